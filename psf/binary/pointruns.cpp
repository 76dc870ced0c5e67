// ValueSectionSweep::read_point_run: a run of points of plain-word traces
// (and of the sweep) read where they lie, for a front-end that shows a trace
// too large to hold. Only the records, or per block the head and the runs,
// that hold the run's points are read; every head read is checked.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/filecontext.h"
#include "psf/binary/header.h"
#include "psf/binary/sweep.h"
#include "psf/binary/sweptvalues.h"
#include "psf/binary/sweptvalues_detail.h"
#include "psf/binary/trace.h"
#include "psf/io/bytesource.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"

namespace psf {

using swept_detail::check_record_header;
using swept_detail::is_word_vector;
using swept_detail::sweep_parameter;
using swept_detail::word_storage;

namespace {

// A column of a run query: where its value lies (in a record, or in a
// block's trace area) and whether it is a double (8) or an int32 (4).
struct RunColumn {
    int64_t offset;
    int64_t word;
    double* out;
};

// The word size of a plain-word type (8 double, 4 int32), 0 for any other.
int64_t plain_word(const DataTypeDef& type) {
    const std::unique_ptr<PSFVector> vec = type.new_vector();
    if (!is_word_vector(*vec)) return 0;
    int64_t word = 0;
    word_storage(*vec, word);  // null storage (it holds nothing), but its word size
    return word == type.get_datasize() ? word : 0;
}

// One big-endian word at `bytes` as a double; the caller checked its bytes.
double decode_word(const char* bytes, int64_t word) {
    return word == 8 ? wire_detail::decode<double>(bytes) : double(wire_detail::decode<int>(bytes));
}

// The most bytes one positional read of a run takes.
constexpr int64_t kRunReadBytes = int64_t(4) << 20;
// ... and of whole blocks: few enough to stay in the cache while they are decoded.
constexpr int64_t kRunBlockBytes = int64_t(64) << 10;

}  // namespace

bool ValueSectionSweep::read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count,
                                       double* sweep, const std::vector<double*>& outs) const {
    if (outs.size() != names.size()) return false;
    // The header's count, or a prefix's complete points.
    const int64_t n = point_count();
    if (n < 0) throw InvalidFileError();
    if (first < 0 || count < 0 || first > n || count > n - first)
        throw std::out_of_range("points outside the sweep");
    const std::vector<const Chunk*> filter = names.empty() ? std::vector<const Chunk*>{} : find_traces(names);
    const DataTypeDef& paramdef = sweep_parameter(*file_image).get_datatype();
    const int64_t param_size = paramdef.get_datasize();
    const int64_t param_word = sweep ? plain_word(paramdef) : 0;
    if (sweep && param_word == 0) return false;
    if (param_size <= 0) throw InvalidFileError();
    std::vector<RunColumn> columns;
    for (size_t k = 0; k < filter.size(); ++k) {
        const auto& trace = dynamic_cast<const DataTypeRef&>(*filter[k]);
        const int64_t word = plain_word(trace.get_datatype());
        if (word == 0) return false;
        columns.push_back({get_trace_offset(trace.get_id()), word, outs[k]});
    }
    if (count == 0) return true;
    // The points' bytes from their first: behind the source, or in memory.
    const int64_t begin = 0;
    const int64_t base = source ? points_begin : data.offset();  // where they lie in the file
    const int64_t end = source ? points_end - points_begin : data.remaining();
    auto read = [&](int64_t offset, int64_t length, char* dst) {
        if (offset < 0 || length < 0 || offset > end || length > end - offset) throw InvalidFileError();
        if (source) {
            source->read(points_begin + offset, length, dst);
            return;
        }
        Cursor at = data;
        at.skip(offset);
        if (length) std::memcpy(dst, at.span(length), size_t(length));
    };
    if (source) source->check_unchanged();
    std::vector<char> buffer;
    if (!windowed) {
        // Records of one length, one after the other from the first point.
        const int64_t length = 8 + param_size + record_size;
        if (n > (end - begin) / length) throw InvalidFileError(base);
        for (const RunColumn& c : columns)
            if (c.offset + c.word > record_size) throw InvalidFileError();
        const int64_t per_read = std::max<int64_t>(1, kRunReadBytes / length);
        for (int64_t done = 0; done < count;) {
            const int64_t m = std::min(per_read, count - done);
            buffer.resize(static_cast<size_t>(m * length));
            read(begin + (first + done) * length, m * length, buffer.data());
            const char* bytes = Cursor(buffer.data(), buffer.data() + m * length).span(m * length);
            for (int64_t i = 0; i < m; ++i) {
                const char* record = bytes + i * length;
                const int32_t id = wire_detail::decode<int>(record);
                if (id != CHUNK_TYPED_ITEM) throw IncorrectChunk(id);
                if (sweep) sweep[done + i] = decode_word(record + 8, param_word);
                for (const RunColumn& c : columns)
                    c.out[done + i] = decode_word(record + 8 + param_size + c.offset, c.word);
            }
            done += m;
        }
    } else {
        // Blocks of the first block's points (the last one the rest), each a
        // head, its parameter values and a window per trace whose values
        // fill the window's end.
        const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
        const int64_t traces = file_image->get_header_int(PROP_TRACES);
        if (window <= 0 || traces < 0 || traces * window < record_size) throw InvalidFileError();
        const int64_t area = traces * window;
        char head[8];
        if (end - begin < 8) throw InvalidFileError(base);
        read(begin, 8, head);
        const Cursor at_head(head, head + 8);
        check_record_header(at_head);
        const int64_t m0 = uint32_t(at_head.value_at<int>(4)) & 0xFFFFu;
        if (m0 == 0) throw InvalidFileError(base);
        const int64_t block_bytes = 8 + m0 * param_size + area;
        const int64_t blocks = (n + m0 - 1) / m0;
        for (const RunColumn& c : columns)
            if (c.offset + window > record_size || m0 * c.word > window) throw InvalidFileError();
        // The head and the parameter's values, then each trace's run: whole
        // blocks, several in one read, when most of a block is wanted.
        const bool whole = 2 * (8 + m0 * param_size + int64_t(columns.size()) * m0 * 8) >= block_bytes;
        const int64_t last_block = (first + count - 1) / m0;
        std::vector<char> run;
        for (int64_t b = first / m0; b <= last_block;) {
            if (b > (end - begin) / block_bytes) throw InvalidFileError(base + end);
            // Blocks b .. b + together - 1 in this read; every one but the
            // file's last is block_bytes long.
            const int64_t together =
                whole ? std::min(last_block - b + 1, std::max<int64_t>(1, kRunBlockBytes / block_bytes)) : 1;
            const int64_t last_m = b + together < blocks ? m0 : n - (b + together - 1) * m0;
            const int64_t pos = begin + b * block_bytes;
            const int64_t span = (together - 1) * block_bytes +
                                 (whole ? 8 + last_m * param_size + area : 8 + last_m * param_size);
            if (end - pos < span) throw InvalidFileError(base + pos);
            buffer.resize(static_cast<size_t>(span));
            read(pos, span, buffer.data());
            for (int64_t k = 0; k < together; ++k, ++b) {
                const int64_t m = b + 1 < blocks ? m0 : n - b * m0;
                const int64_t at = k * block_bytes;
                const int64_t length = whole ? 8 + m * param_size + area : 8 + m * param_size;
                Cursor block(buffer.data(), buffer.data() + buffer.size());
                block.skip(at);
                block = block.until(block.offset() + length);
                check_record_header(block);
                if ((uint32_t(block.value_at<int>(4)) & 0xFFFFu) != uint32_t(m))
                    throw InvalidFileError(base + pos + at);
                // The points of this block that the run wants: [lo, hi).
                const int64_t lo = std::max<int64_t>(first, b * m0) - b * m0;
                const int64_t hi = std::min<int64_t>(first + count, b * m0 + m) - b * m0;
                const char* bytes = block.span(length);
                if (sweep) {
                    double* const sweep_at = sweep + (b * m0 + lo - first);
                    for (int64_t i = lo; i < hi; ++i)
                        sweep_at[i - lo] = decode_word(bytes + 8 + i * param_size, param_word);
                }
                for (const RunColumn& c : columns) {
                    const int64_t from = 8 + m * param_size + c.offset + window - m * c.word;
                    // The values of points lo .. hi - 1 of the block.
                    const char* values = nullptr;
                    if (whole) {
                        values = bytes + from + lo * c.word;
                    } else {
                        run.resize(static_cast<size_t>((hi - lo) * c.word));
                        read(pos + at + from + lo * c.word, (hi - lo) * c.word, run.data());
                        values = Cursor(run.data(), run.data() + run.size()).span(int64_t(run.size()));
                    }
                    double* out = c.out + (b * m0 + lo - first);
                    for (int64_t i = 0; i < hi - lo; ++i) out[i] = decode_word(values + i * c.word, c.word);
                }
            }
        }
    }
    if (source) source->check_unchanged();
    return true;
}

}  // namespace psf
