// The windowed layout of the swept values: blocks of points, each holding
// the parameter's values and then one contiguous run per trace.
#include <algorithm>
#include <atomic>
#include <complex>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "psf/base/debug_assert.h"
#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/decode.h"
#include "psf/binary/filecontext.h"
#include "psf/binary/header.h"
#include "psf/binary/sweep.h"
#include "psf/binary/sweptvalues.h"
#include "psf/binary/sweptvalues_detail.h"
#include "psf/binary/trace.h"
#include "psf/io/bytesource.h"
#include "psf/io/workerpool.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"

namespace psf {

using namespace swept_detail;

// The run of `count` values at `at`, points s .. s + count - 1 of `n`; or,
// when only the ends are kept, the first and the last point among them. The
// run lies inside its block, whose bytes were required before.
void SweepValueWindowed::append_ends_or_run(PSFVector& vec, const Cursor& at, int64_t s, int64_t count,
                                            int64_t n, int64_t datasize) const {
    if (!ends_only) {
        append_run(vec, at, count, datasize);
        return;
    }
    if (s == 0) append_run(vec, at, 1, datasize);
    if (s + count == n && n > 1) {
        Cursor last = at;
        last.skip((count - 1) * datasize);
        append_run(vec, last, 1, datasize);
    }
}

// Windowed layout: per block, each wanted column is one contiguous run.
int64_t SweepValueWindowed::read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                                        const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
    const int64_t traces = file_image->get_header_int(PROP_TRACES);
    // Every member trace owns one window of the trace area.
    if (window <= 0 || traces < 0 || traces * window < section.get_record_size()) throw InvalidFileError();
    const int64_t trace_area_size = traces * window;

    const DataTypeRef& paramtype = sweep_parameter(*file_image);
    const DataTypeDef& paramdef = paramtype.get_datatype();
    const int64_t param_size = paramdef.get_datasize();  // > 0, checked at open
    if (!param_values) param_values = paramdef.new_vector();
    const bool with_params = decodes_params(paramdef);
    const std::vector<Wanted> wanted = resolve(section, filter);
    for (const Wanted& w : wanted) {
        if (int64_t(w.offset) + window > section.get_record_size()) throw InvalidFileError();
        push_back(w.type->new_vector());
    }

    const int64_t n = npoints;
    const int64_t start = data.offset();
    int64_t s = 0;
    while (s < n) {
        check_record_header(data);
        const int64_t m = uint32_t(data.value_at<int>(4)) & 0xFFFFu;
        if (m == 0) throw InvalidFileError(data.offset());  // a block without points would never end the walk
        // The whole block, its m parameter values and its trace area, must be
        // there before room is made for its points: a count word alone, in a
        // block cut short, must not reserve for a block of 65535 points.
        const int64_t block_bytes = 8 + m * param_size + trace_area_size;
        data.require(block_bytes);
        if (s == 0 && !ends_only) reserve_for_blocks(data.remaining(), n, m, block_bytes, with_params);

        Cursor values = data;
        values.skip(8);
        if (with_params) append_run(*param_values, values, m, param_size);
        Cursor trace_area = values;
        trace_area.skip(m * param_size);

        // A block that overruns the point count fails on the first value past it.
        const int64_t count = std::min(m, n - s);
        for (size_t j = 0; j < wanted.size(); ++j) {
            const int64_t run = m * wanted[j].datasize;
            if (run > window) throw InvalidFileError(trace_area.offset());
            Cursor at = trace_area;
            at.skip(wanted[j].offset + window - run);
            append_ends_or_run(*(*this)[j], at, s, count, n, wanted[j].datasize);
            if (count < m) throw std::out_of_range("invalid vector subscript");
        }
        trace_area.skip(trace_area_size);
        data = trace_area;
        s += m;
    }
    return data.offset() - start;
}

namespace {
constexpr int64_t kTouchStride = 4096;  // no page is smaller
}  // namespace

// Blocks of the same size, as a simulator writes them (every block holds as
// many points as the first, but the last, which holds the rest), lie at
// places known from the first block's head: several threads then read and
// decode disjoint ranges of blocks at once, each checking that every head
// it reads is the one the walk would find there. Only plain words (double
// or int traces and parameter) are decoded so; any block that is not as
// expected, and every other case, leaves the query to the walk (false).
bool SweepValueWindowed::read_blocks_in_parallel(const ValueSectionSweep& section, const ByteSource& source,
                                                 int64_t begin, int64_t end, int64_t n, int64_t window,
                                                 int64_t trace_area_size, int64_t param_size,
                                                 bool with_params, const std::vector<int64_t>& offsets,
                                                 const std::vector<int64_t>& datasizes, bool whole_blocks) {
    if (n <= 0 || end - begin < 8) return false;
    if (with_params && !is_word_vector(*param_values)) return false;
    for (const auto& vec : *this)
        if (!is_word_vector(*vec)) return false;
    // Heads checked by an earlier query of this reader need no second look.
    const int64_t known = section.known_block_points();
    int64_t m0 = known;
    if (!known) {
        char first[8];
        source.read(begin, 8, first);
        const Cursor at_first(first, first + 8);
        if (at_first.peek_i32() != CHUNK_TYPED_ITEM) return false;
        m0 = uint32_t(at_first.value_at<int>(4)) & 0xFFFFu;
        if (m0 == 0) return false;
    }
    const bool read_heads = !known || with_params || whole_blocks;
    const int64_t blocks = (n + m0 - 1) / m0;
    const int64_t block_bytes = 8 + m0 * param_size + trace_area_size;
    const int64_t wanted_bytes = int64_t(offsets.size()) * m0 * 8 + (with_params ? m0 * param_size : 0);
    const int threads = threads_for(blocks * wanted_bytes, blocks * int64_t(1 + offsets.size()));
    if (!reads_at_once(threads)) return false;
    // Every block lies inside the section (the last one the shortest).
    const int64_t m_last = n - (blocks - 1) * m0;
    if ((blocks - 1) > (end - begin) / block_bytes) return false;
    if (end - begin - (blocks - 1) * block_bytes < 8 + m_last * param_size + trace_area_size) return false;
    for (size_t j = 0; j < datasizes.size(); ++j) {
        int64_t size = 0;
        word_storage(*(*this)[j], size);
        // One value is one word of the vector's type, as the run decodes it.
        if (datasizes[j] != size || m0 * datasizes[j] > window) return false;
    }
    if (with_params) {
        int64_t size = 0;
        word_storage(*param_values, size);
        if (param_size != size) return false;
    }

    // Room first (which asks for huge pages where the system gives them),
    // then the values' places, which the threads fill.
    const size_t params_before = size_t(param_values->size());
    int64_t param_word = 0;
    unsigned char* params = nullptr;
    if (with_params && param_destination) {
        word_storage(*param_values, param_word);
        params = param_destination->allocate(n);
    } else if (with_params) {
        param_values->reserve(params_before + uint64_t(n));
        param_values->resize(params_before + uint64_t(n));
        params = word_storage(*param_values, param_word) + params_before * param_word;
    }
    std::vector<unsigned char*> outs;
    std::vector<int64_t> words;
    for (size_t j = 0; j < size(); ++j) {
        int64_t word = 0;
        word_storage(*(*this)[j], word);
        outs.push_back(trace_storage(j, n, word));
        words.push_back(word);
    }

    std::atomic<bool> unexpected{false};
    std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
    auto work = [&](int t) {
        try {
            std::vector<char> bytes;
            for (int64_t b = blocks * t / threads; b < blocks * (t + 1) / threads && !unexpected; ++b) {
                const int64_t pos = begin + b * block_bytes;
                const int64_t m = b + 1 < blocks ? m0 : m_last;
                const int64_t length = 8 + m * param_size + trace_area_size;
                const int64_t head = !read_heads    ? 0
                                     : whole_blocks ? length
                                                    : 8 + (with_params ? m * param_size : 0);
                bytes.resize(static_cast<size_t>(head));
                if (head) source.read(pos, head, bytes.data());
                const Cursor at(bytes.data(), bytes.data() + head);
                if (read_heads && (at.peek_i32() != CHUNK_TYPED_ITEM ||
                                   (uint32_t(at.value_at<int>(4)) & 0xFFFFu) != uint32_t(m))) {
                    unexpected = true;
                    return;
                }
                if (with_params) {
                    Cursor values = at;
                    values.skip(8);
                    swap_run(values, m, param_size, params + b * m0 * param_word);
                }
                for (size_t j = 0; j < outs.size(); ++j) {
                    const int64_t run = m * datasizes[j];
                    const int64_t from = 8 + m * param_size + offsets[j] + window - run;
                    unsigned char* dst = outs[j] + b * m0 * words[j];
                    if (whole_blocks) {
                        Cursor values = at;
                        values.skip(from);
                        swap_run(values, m, words[j], dst);
                    } else {
                        // The run's bytes are read into their own place and
                        // swapped there: one pass over the memory, not two.
                        // Pages the read would be the first to touch are
                        // touched here first: a fault taken inside the
                        // system's copy costs several times one taken by
                        // a write of ours (measured: 5 ms against 2 ms
                        // for a trace of 8 MB in fresh memory).
                        char* bytes_at = reinterpret_cast<char*>(dst);
                        for (int64_t k = 0; k < run; k += kTouchStride)
                            reinterpret_cast<volatile char*>(bytes_at)[k] = 0;
                        source.read(pos + from, run, bytes_at);
                        swap_run(Cursor(bytes_at, bytes_at + run), m, words[j], dst);
                    }
                }
            }
        } catch (...) {
            errors[size_t(t)] = std::current_exception();
            unexpected = true;
        }
    };
    run_tasks(threads, work);
    // A file that changed says so; anything else unexpected goes to the walk.
    for (const auto& error : errors) {
        if (!error) continue;
        try {
            std::rethrow_exception(error);
        } catch (const FileChangedError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
        }
    }
    if (!unexpected) {
        section.set_block_points(m0);
        destinations_filled = has_destinations();
        return true;
    }
    if (with_params && !param_destination) param_values->resize(params_before);
    for (const auto& vec : *this) vec->resize(0);
    return false;
}

// The same walk with positional reads: per block its head (and the
// parameter's values when they are decoded), then each wanted trace's run;
// a block of which most is wanted is read in one piece. Every value is
// decoded through a cursor over the bytes read, with the checks above; a
// bounds check that fails in such a small buffer is InvalidFileError, which
// sends the query to the whole file.
void SweepValueWindowed::read_points_from(const ByteSource& source, int64_t begin, int64_t end, int npoints,
                                          const FileContext* file_image,
                                          const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
    const int64_t traces = file_image->get_header_int(PROP_TRACES);
    if (window <= 0 || traces < 0 || traces * window < section.get_record_size()) throw InvalidFileError();
    const int64_t trace_area_size = traces * window;

    const DataTypeRef& paramtype = sweep_parameter(*file_image);
    const DataTypeDef& paramdef = paramtype.get_datatype();
    const int64_t param_size = paramdef.get_datasize();
    if (!param_values) param_values = paramdef.new_vector();
    const bool with_params = decodes_params(paramdef);
    const std::vector<Wanted> wanted = resolve(section, filter);
    int64_t wanted_bytes = 0;
    for (const Wanted& w : wanted) {
        if (int64_t(w.offset) + window > section.get_record_size()) throw InvalidFileError();
        push_back(w.type->new_vector());
        wanted_bytes += window;
    }
    const bool whole_blocks = wanted.size() > 1 && 2 * wanted_bytes >= trace_area_size;
    if (!ends_only) {
        std::vector<int64_t> offsets;
        std::vector<int64_t> datasizes;
        for (const Wanted& w : wanted) {
            offsets.push_back(w.offset);
            datasizes.push_back(w.datasize);
        }
        if (read_blocks_in_parallel(section, source, begin, end, npoints, window, trace_area_size, param_size,
                                    with_params, offsets, datasizes, whole_blocks))
            return;
    }
    if (has_destinations()) return;

    const int64_t n = npoints;
    int64_t pos = begin;
    int64_t s = 0;
    std::vector<char> head;
    std::vector<char> bytes;
    int64_t last_m = 0;
    while (s < n) {
        // The head, and as many parameter values as the block before had.
        const int64_t left = end - pos;
        if (left < 8) throw InvalidFileError();
        head.resize(size_t(std::min(left, 8 + (with_params ? last_m * param_size : 0))));
        source.read(pos, int64_t(head.size()), head.data());
        const Cursor at_head(head.data(), head.data() + head.size());
        check_record_header(at_head);
        const int64_t m = uint32_t(at_head.value_at<int>(4)) & 0xFFFFu;
        if (m == 0) throw InvalidFileError();
        const int64_t block_bytes = 8 + m * param_size + trace_area_size;
        if (left < block_bytes) throw InvalidFileError();
        if (s == 0 && !ends_only) reserve_for_blocks(left, n, m, block_bytes, with_params);
        last_m = m;

        const int64_t count = std::min(m, n - s);
        const int64_t trace_area = pos + 8 + m * param_size;
        if (whole_blocks) {
            bytes.resize(size_t(block_bytes));
            source.read(pos, block_bytes, bytes.data());
            const Cursor block(bytes.data(), bytes.data() + block_bytes);
            if (with_params) {
                Cursor values = block;
                values.skip(8);
                append_run(*param_values, values, m, param_size);
            }
            for (size_t j = 0; j < wanted.size(); ++j) {
                const int64_t run = m * wanted[j].datasize;
                if (run > window) throw InvalidFileError();
                Cursor at = block;
                at.skip(trace_area - pos + wanted[j].offset + window - run);
                append_ends_or_run(*(*this)[j], at, s, count, n, wanted[j].datasize);
                if (count < m) throw std::out_of_range("invalid vector subscript");
            }
        } else {
            if (with_params) {
                if (int64_t(head.size()) < 8 + m * param_size) {
                    head.resize(size_t(8 + m * param_size));
                    source.read(pos, int64_t(head.size()), head.data());
                }
                Cursor values(head.data(), head.data() + head.size());
                values.skip(8);
                append_run(*param_values, values, m, param_size);
            }
            for (size_t j = 0; j < wanted.size(); ++j) {
                const int64_t run = m * wanted[j].datasize;
                if (run > window) throw InvalidFileError();
                bytes.resize(size_t(run));
                source.read(trace_area + wanted[j].offset + window - run, run, bytes.data());
                const Cursor at(bytes.data(), bytes.data() + run);
                append_ends_or_run(*(*this)[j], at, s, count, n, wanted[j].datasize);
                if (count < m) throw std::out_of_range("invalid vector subscript");
            }
        }
        pos = trace_area + trace_area_size;
        s += m;
    }
}

// The number of points is known up front, but only the bytes say how many
// can really follow: room is made for min(n, the points of as many blocks
// like the first as fit in the data), which is exact for a complete file
// and never more than the file's bytes can hold.
void SweepValueWindowed::reserve_for_blocks(int64_t remaining, int64_t n, int64_t m, int64_t block_bytes,
                                            bool with_params) {
    // The last block of a complete file is usually shorter: it counts too.
    const int64_t blocks = (remaining + block_bytes - 1) / block_bytes;
    const int64_t points = std::min(n, blocks * m);
    if (with_params) param_values->reserve(param_values->size() + uint64_t(points));
    for (const auto& vec : *this) vec->reserve(uint64_t(points));
}

}  // namespace psf
