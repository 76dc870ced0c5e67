#include "psf/binary/prefixwalk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/base/thousands.h"
#include "psf/binary/chunk.h"
#include "psf/binary/cursor.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/header.h"
#include "psf/binary/sweep.h"
#include "psf/binary/sweptvalues.h"
#include "psf/binary/sweptvalues_detail.h"
#include "psf/binary/trace.h"
#include "psf/binary/typesection.h"
#include "psf/io/workerpool.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psf/model/scalar.h"

namespace psf {

// ---- PointWalk -------------------------------------------------------------------

namespace {
// Fewer blocks than this are walked one at a time.
constexpr int64_t kParallelBlocks = 256;
}  // namespace

void PointWalk::start_simple(int64_t first_arg, int64_t record_bytes_arg, int64_t limit_arg) {
    *this = PointWalk();
    first = pos = first_arg;
    record_bytes = record_bytes_arg;
    limit = limit_arg;
}

void PointWalk::start_windowed(int64_t first_arg, int64_t param_size_arg, int64_t window_arg,
                               int64_t trace_area_arg, std::vector<Run> runs_arg, int64_t limit_arg) {
    *this = PointWalk();
    windowed = true;
    first = pos = first_arg;
    param_size = param_size_arg;
    window = window_arg;
    trace_area = trace_area_arg;
    runs = std::move(runs_arg);
    limit = limit_arg;
}

void PointWalk::advance(const ByteSource& source, int64_t end) {
    tail_points = 0;
    tail_bytes.clear();
    if (end <= pos) return;
    if (windowed) {
        walk_blocks(source, end);
        return;
    }
    // Whole records only; a record's framing is checked by the queries, as
    // in a complete file.
    if (record_bytes <= 0) return;
    const int64_t more = std::min((end - pos) / record_bytes, limit - whole_points);
    if (more <= 0) return;
    whole_points += more;
    pos += more * record_bytes;
}

// Blocks of the same size, as a simulator writes them, lie at places the
// first block's head tells: their heads are checked there by several
// threads at once (one small read each), up to the first that is not as
// expected, where the walk below goes on one block at a time.
void PointWalk::skip_like_blocks(const ByteSource& source, int64_t end) {
    if (end - pos < 8) return;
    char first_head[8];
    source.read(pos, 8, first_head);
    const Cursor first_at(first_head, first_head + 8);
    if (first_at.peek_i32() != CHUNK_TYPED_ITEM) return;
    const int64_t m = uint32_t(first_at.value_at<int>(4)) & 0xFFFFu;
    if (m == 0) return;
    const int64_t block = 8 + m * param_size + trace_area;
    const int64_t count = std::min((end - pos) / block, (limit - whole_points) / m);
    if (count < kParallelBlocks) return;
    const int threads = int(std::min<int64_t>(8, std::max<int64_t>(1, std::thread::hardware_concurrency())));
    std::vector<int64_t> first_other(size_t(threads), count);
    run_tasks(threads, [&](int t) {
        char head[8];
        for (int64_t b = count * t / threads; b < count * (t + 1) / threads; ++b) {
            source.read(pos + b * block, 8, head);
            const Cursor at(head, head + 8);
            if (at.peek_i32() != CHUNK_TYPED_ITEM ||
                (uint32_t(at.value_at<int>(4)) & 0xFFFFu) != uint32_t(m)) {
                first_other[size_t(t)] = b;
                return;
            }
        }
    });
    const int64_t like = *std::min_element(first_other.begin(), first_other.end());
    whole_points += like * m;
    pos += like * block;
}

void PointWalk::walk_blocks(const ByteSource& source, int64_t end) {
    skip_like_blocks(source, end);
    while (whole_points < limit && end - pos >= 8) {
        char head_bytes[8];
        source.read(pos, 8, head_bytes);
        const Cursor head(head_bytes, head_bytes + 8);
        // What is not a block head (yet) ends the walk: nothing after it is
        // shown, and the query of a complete file decides what it is.
        if (head.peek_i32() != CHUNK_TYPED_ITEM) return;
        const int64_t m = uint32_t(head.value_at<int>(4)) & 0xFFFFu;
        if (m == 0) return;
        const int64_t values_at = pos + 8 + m * param_size;
        const int64_t block_end = values_at + trace_area;
        if (block_end <= end) {
            whole_points = std::min(limit, whole_points + m);
            pos = block_end;
            continue;
        }
        // The block the file ends in: point j is complete when its value in
        // every trace's window is there. The values lie at each window's end,
        // so the points missing from a window are those whose bytes lie past
        // `end`.
        // A block without traces promises points that nothing shows complete.
        if (values_at > end || runs.empty()) return;
        int64_t complete = m;
        for (const Run& run : runs) {
            if (run.datasize <= 0 || m * run.datasize > window) return;
            const int64_t past = values_at + run.offset + window - end;
            if (past <= 0) continue;
            complete = std::min(complete, std::max<int64_t>(0, m - (past + run.datasize - 1) / run.datasize));
        }
        complete = std::min(complete, limit - whole_points);
        if (complete <= 0) return;
        // The rewritten block is no larger than the block, of which all but
        // part of its last window is there; a trace area that the header
        // makes larger than that (windows that no trace owns, past the
        // bytes there are) is not made up.
        const int64_t have = end - pos;
        const int64_t rewritten = 8 + complete * param_size + trace_area;
        if (rewritten > have + window) return;
        // The block rewritten as a block of `complete` points: its head, its
        // first parameter values and, in every window, the first values of
        // its trace at the window's end.
        std::string block(size_t(have), '\0');
        source.read(pos, have, &block[0]);
        std::string out;
        out.reserve(size_t(rewritten));
        out.append(block, 0, 4);
        const uint32_t count = uint32_t(complete);
        const char count_word[4] = {char(count >> 24), char(count >> 16), char(count >> 8), char(count)};
        out.append(count_word, 4);
        out.append(block, 8, size_t(complete * param_size));
        const size_t area = out.size();
        out.append(size_t(trace_area), '\0');
        const int64_t area_in_block = 8 + m * param_size;
        for (const Run& run : runs) {
            const int64_t from = area_in_block + run.offset + window - m * run.datasize;
            const int64_t to = int64_t(area) + run.offset + window - complete * run.datasize;
            std::memcpy(&out[size_t(to)], block.data() + from, size_t(complete * run.datasize));
        }
        tail_points = complete;
        tail_bytes = std::move(out);
        return;
    }
}

// ---- SplicedSource -------------------------------------------------------------

SplicedSource::SplicedSource(const ByteSource& base_arg, int64_t at_arg, std::string tail_arg)
    : base(base_arg), at(at_arg), tail(std::move(tail_arg)) {}

void SplicedSource::read(int64_t offset, int64_t length, char* dst) const {
    if (offset < 0 || length < 0 || offset > size() - length) throw std::out_of_range("read past the end");
    if (offset < at) {
        const int64_t n = std::min(length, at - offset);
        base.read(offset, n, dst);
        dst += n;
        offset += n;
        length -= n;
    }
    if (length > 0) std::memcpy(dst, tail.data() + (offset - at), size_t(length));
}

const char* const UNPATCHED_CAUSE = "end offsets not written yet";

std::string prefix_reason(int64_t file_end, int64_t points) {
    return "no section table: the file ends at byte " + with_thousands(file_end) + "; " +
           with_thousands(points) + " of the points are complete";
}

// ---- PSFFileImage: the walk ------------------------------------------------------

namespace {

constexpr int64_t kFirstRead = 64 * 1024;
// The bytes of the sections before the values that a refresh compares with
// what the open saw: a file rewritten from the start differs there.
constexpr int64_t kFingerprint = 64 * 1024;

// Where the section table starts, when the file ends in a trailer that
// points into it; -1 otherwise.
int64_t table_of(const ByteSource& source) {
    const int64_t length = source.size();
    if (length < 12) return -1;
    char trailer[12];
    source.read(length - 12, 12, trailer);
    if (std::memcmp(trailer, "Clarissa", 8) != 0) return -1;
    const int32_t table_offset = Cursor(trailer + 8, trailer + 12).i32();
    return table_offset >= 0 && table_offset <= length - 12 ? table_offset : -1;
}

}  // namespace

bool PSFFileImage::valid_end(int32_t end, int64_t start) const {
    return int64_t(end) >= start + 8 && int64_t(end) <= prefix.length;
}

void PSFFileImage::open_prefix() {
    if (!source) {
        if (has_bytes) {
            source = std::make_unique<WholeFileSource>(std::move(buffer));
            buffer = FileBytes();
            has_bytes = false;
        } else {
            source = psf::open_growing(filename);
        }
    }
    source->allow_growth();
    // A file with its trailer is complete, unless it does not read as one:
    // a writer that patches its end words only when it closes the file has
    // written its table and trailer a moment before it patches them. Its
    // points are walked as a prefix's then, up to the table.
    const int64_t table_at = table_of(*source);
    if (table_at >= 0 && open_if_complete()) return;
    walk_prefix(table_at);
}

void PSFFileImage::walk_prefix(int64_t table_at) {
    prefix = PrefixState();
    prefix.active = true;
    prefix.length = source->size();
    prefix.table_at = table_at;
    // The sections before the values, from the first bytes of the file: as
    // many as a first read holds, else more, up to the whole prefix.
    int64_t want = std::min(prefix.length, kFirstRead);
    for (;;) {
        std::vector<char> bytes(static_cast<size_t>(want));
        source->read(0, want, bytes.data());
        reset_sections();
        prefix.masks.clear();
        try {
            prefix.values_at = read_prefix_sections(Cursor(bytes.data(), bytes.data() + bytes.size()));
            const int64_t print = std::min(prefix.values_at, kFingerprint);
            prefix.fingerprint.assign(bytes.data(), size_t(print));
            mask(prefix.fingerprint);
            break;
        } catch (const IncompleteFile&) {
            throw;
        } catch (const InvalidFileError& error) {
            if (want < prefix.length) {
                want = std::min(prefix.length, want * 4);
                continue;
            }
            IncompleteFile incomplete(error, prefix.length, "the file ends before its first point");
            incomplete.readable_in_part = false;
            throw incomplete;
        }
    }
    swept_values = std::make_unique<ValueSectionSweep>(this);
    prefix.walk_started = false;
    walk_values();
    if (prefix.table_at >= 0) prefix.end_words = read_end_words();
}

int64_t PSFFileImage::unpatched_end() {
    // The lines the reader writes as it fails are the strict open's; this
    // second look writes none of its own.
    const QuietDiagnostics quiet;
    try {
        // What the failed open left: the whole file's bytes, or the source
        // it read them from.
        if (!source) {
            if (!has_bytes) return -1;
            source = std::make_unique<WholeFileSource>(std::move(buffer));
            buffer = FileBytes();
            has_bytes = false;
        }
        const int64_t table_at = table_of(*source);
        if (table_at < 0) return -1;
        walk_prefix(table_at);
        // A placeholder is 0 or an offset past the end; an end word that
        // points inside the file was written, and the file is corrupt
        // rather than unfinished.
        const std::string words = read_end_words();
        for (size_t at = 0; at + 4 <= words.size(); at += 4) {
            const uint32_t word = uint32_t(Cursor(words.data() + at, words.data() + at + 4).peek_i32());
            if (word == 0 || int64_t(word) > prefix.length) return prefix.length;
        }
        return -1;
    } catch (const std::exception&) {
        // Not a file the walk reads either: the strict open's failure stands.
        return -1;
    }
}

std::string PSFFileImage::read_end_words() const {
    std::string words;
    std::vector<int64_t> at = prefix.masks;
    at.push_back(prefix.values_at + 4);
    for (const int64_t word : at) {
        char bytes[4] = {0, 0, 0, 0};
        if (word >= 0 && word + 4 <= prefix.length) source->read(word, 4, bytes);
        words.append(bytes, 4);
    }
    return words;
}

bool PSFFileImage::open_if_complete() {
    reset_sections();
    auto read_whole = [this]() {
        has_bytes = true;
        try {
            read_sections(Cursor(buffer.data(), buffer.data() + buffer.size()));
            return true;
        } catch (const FileChangedError&) {
            throw;
        } catch (const Error&) {
            // Whatever does not parse (an end word that is a placeholder
            // makes a section's content look wrong in any of its ways).
            reset_sections();
            has_bytes = false;
            return false;
        }
    };
    if (source->whole()) {
        buffer = static_cast<WholeFileSource&>(*source).take();
        if (!read_whole()) {
            source = std::make_unique<WholeFileSource>(std::move(buffer));
            buffer = FileBytes();
            return false;
        }
    } else {
        try {
            if (open_positional()) {
                source->check_unchanged();
                return true;
            }
        } catch (const FileChangedError&) {
            throw;
        } catch (const Error&) {
            // Decided over the whole file below, as open decides it.
        }
        reset_sections();
        buffer = source->read_all();
        if (!read_whole()) {
            buffer = FileBytes();
            return false;
        }
        source->check_unchanged();
    }
    source.reset();
    if (!swept_values && !nonswept_values) buffer = FileBytes();
    return true;
}

void PSFFileImage::mask(std::string& print) const {
    for (const int64_t at : prefix.masks)
        if (at + 4 <= int64_t(print.size())) std::memset(&print[size_t(at)], 0, 4);
}

int64_t PSFFileImage::read_prefix_sections(const Cursor& file) {
    auto word_at = [&](int64_t at) {
        Cursor c = file;
        c.seek_to(at);
        return c.i32();
    };
    auto is_indexed = [&](int64_t at) { return word_at(at + 8) == CHUNK_SUBCONTAINER; };
    auto not_swept = [&]() {
        IncompleteFile error(InvalidFileError(), prefix.length,
                             "no section table, and a file without a sweep has no complete points");
        error.readable_in_part = false;
        return error;
    };

    // The header: its end word, or its terminator.
    int32_t end = word_at(4);
    Cursor at = file;
    header = std::make_unique<HeaderSection>();
    header->set_open_ended(!valid_end(end, 0));
    header->deserialize(at);
    prefix.masks.push_back(4);
    int64_t p = valid_end(end, 0) ? end : at.offset();
    if (header->get_properties().has_property(PROP_SWEEPS) && get_header_int(PROP_SWEEPS) <= 0)
        throw not_swept();

    // An indexed section: its end word and list end, or its index chunk.
    auto read_indexed = [&](auto& section) {
        const int32_t section_end = word_at(p + 4);
        const int32_t list_end = word_at(p + 12);
        section->set_open_ended(!valid_end(section_end, p) || !valid_end(list_end, p));
        Cursor c = file;
        c.seek_to(p);
        const int64_t length = section->deserialize(c);
        prefix.masks.push_back(p + 4);
        prefix.masks.push_back(p + 12);
        p = valid_end(section_end, p) ? int64_t(section_end) : p + length;
    };
    if (is_indexed(p)) {
        types = std::make_unique<TypeSection>();
        read_indexed(types);
    }
    // A file with a sweep has its sweep section next; an indexed section
    // there holds non-swept values.
    if (is_indexed(p)) throw not_swept();
    end = word_at(p + 4);
    sweeps = std::make_unique<SweepSection>(this);
    sweeps->set_open_ended(!valid_end(end, p));
    at = file;
    at.seek_to(p);
    const int64_t length = sweeps->deserialize(at);
    prefix.masks.push_back(p + 4);
    p = valid_end(end, p) ? int64_t(end) : p + length;
    if (is_indexed(p)) {
        traces = std::make_unique<TraceSection>(this);
        read_indexed(traces);
    }
    // The value section starts here; its head is read with the points.
    return p;
}

void PSFFileImage::walk_values() {
    const int64_t length = prefix.length;
    const int64_t at = prefix.values_at;
    if (!prefix.walk_started) {
        // The section's head (and the windowed layout's zero pad) must be
        // there before the first point is.
        const bool windowed = swept_values->is_windowed();
        const int64_t head = windowed ? 16 : 8;
        if (length >= at + head) {
            char bytes[16];
            source->read(at, head, bytes);
            const Cursor c(bytes, bytes + head);
            if (c.peek_i32() != CHUNK_SECTION) throw IncorrectChunk(c.peek_i32());
            prefix.values_end = c.value_at<int>(4);
            int64_t first = at + 8;
            if (windowed) {
                if (c.value_at<int>(8) != CHUNK_ZERO_PAD) throw IncorrectChunk(c.value_at<int>(8));
                first += 8 + int64_t(uint32_t(c.value_at<int>(12)));
            }
            if (length >= first) {
                const int64_t limit = get_header_block().has_property(PROP_SWEEP_POINTS)
                                          ? std::max(0, get_header_int(PROP_SWEEP_POINTS))
                                          : int64_t(std::numeric_limits<int32_t>::max());
                swept_values->set_prefix(first, first, 0, nullptr);
                const DataTypeDef& param = swept_detail::sweep_parameter(*this).get_datatype();
                if (windowed) {
                    const int64_t window = get_header_int(PROP_WINDOW_SIZE);
                    const int64_t count = get_header_int(PROP_TRACES);
                    // Every member trace owns a window of the trace area, as
                    // the queries check it.
                    if (window <= 0 || count < 0 || count * window < swept_values->get_record_size())
                        throw InvalidFileError();
                    std::vector<PointWalk::Run> runs;
                    if (traces) {
                        for (const auto& child : traces->get_children()) {
                            const auto* group = dynamic_cast<const GroupDef*>(child.get());
                            if (!group) continue;
                            for (const auto& member : group->get_children())
                                runs.push_back({swept_values->get_trace_offset(member->get_id()),
                                                member->get_datasize()});
                        }
                    }
                    prefix.walk.start_windowed(first, param.get_datasize(), window, count * window,
                                               std::move(runs), limit);
                } else {
                    prefix.walk.start_simple(
                        first, 8 + int64_t(param.get_datasize()) + swept_values->get_record_size(), limit);
                }
                prefix.walk_started = true;
            }
        }
    }
    if (!prefix.walk_started) {
        // No point yet: queries answer with no values.
        prefix.spliced = std::make_unique<SplicedSource>(*source, length, std::string());
        swept_values->set_prefix(length, length, 0, prefix.spliced.get());
        return;
    }
    int64_t points_end = valid_end(prefix.values_end, at) ? int64_t(prefix.values_end) : length;
    // The values end where the table starts, whatever their end word says.
    if (prefix.table_at >= 0) points_end = std::min(points_end, prefix.table_at);
    prefix.walk.advance(*source, points_end);
    prefix.spliced = std::make_unique<SplicedSource>(*source, prefix.walk.whole_end(), prefix.walk.tail());
    swept_values->set_prefix(prefix.walk.first_point(), prefix.spliced->size(), prefix.walk.points(),
                             prefix.spliced.get());
}

bool PSFFileImage::complete() const { return !prefix.active; }

int64_t PSFFileImage::complete_points() const {
    if (prefix.active) return prefix.walk_started ? prefix.walk.points() : 0;
    return get_header_int(PROP_SWEEP_POINTS);
}

std::string PSFFileImage::partial_reason() const {
    if (!prefix.active) return {};
    if (prefix.table_at >= 0)
        return std::string(UNPATCHED_CAUSE) + ": the file ends at byte " + with_thousands(prefix.length) +
               "; " + with_thousands(complete_points()) + " of the points are complete";
    return prefix_reason(prefix.length, complete_points());
}

int64_t PSFFileImage::refresh() {
    if (!prefix.active) return 0;
    const int64_t before = complete_points();
    const int64_t length = source->grow();
    // A file rewritten from the start (a new run) differs in its first
    // sections; one that shrank is not the file that was read either.
    std::string print(prefix.fingerprint.size(), '\0');
    if (!print.empty()) source->read(0, int64_t(print.size()), &print[0]);
    mask(print);
    if (print != prefix.fingerprint) throw FileChangedError();
    // A file with its trailer but without its end words is patched in
    // place: its length stays, its end words change.
    if (length == prefix.length && (prefix.table_at < 0 || read_end_words() == prefix.end_words)) return 0;
    prefix.length = length;
    if (table_of(*source) >= 0) {
        // Finished, or about to be: read again as every complete file is,
        // or else walked again up to its table.
        reset_sections();
        prefix = PrefixState();
        open_prefix();
        const int64_t now = complete_points();
        if (now < before) throw FileChangedError();
        return now - before;
    }
    walk_values();
    const int64_t now = complete_points();
    if (now < before) throw FileChangedError();
    return now - before;
}

}  // namespace psf
