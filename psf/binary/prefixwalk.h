// A swept binary file that its writer has not finished: no section table and
// no trailer yet, perhaps end offsets that are still placeholders.
//
// A simulator writes the sections one after another (header, types, sweeps,
// traces, values) and the table and trailer only when it closes the file.
// While it runs, and after it was killed, the file is a prefix of the whole:
// each section's end word is either written as the section closes or only
// patched when the file is closed, so it may be zero or point past the end
// of what is there. The sections before the values end where their own
// content ends (the header's and the sweeps' terminator word, the indexed
// sections' index chunk), which PSFFileImage::open_prefix reads when the end
// word cannot be trusted. This file holds the part of that walk that follows
// the values as they grow: which points are complete, and the bytes a query
// of those points reads.
//
// Complete points: in the simple layout every point whose whole record is
// there; in the windowed layout every point of every whole block and, of the
// block the file ends in, the points whose value in every trace's window is
// there (a trace's values lie at the end of its window, so a block cut short
// can still hold a few complete points).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psf/io/bytesource.h"

namespace psf {

class PointWalk {
public:
    // One trace's window in a block's trace area: its offset and the bytes
    // of one value.
    struct Run {
        int64_t offset;
        int64_t datasize;
    };

    // The simple layout: records of `record_bytes` from `first`.
    void start_simple(int64_t first, int64_t record_bytes, int64_t limit);
    // The windowed layout: blocks from `first`, each a head of 8 bytes, m
    // parameter values of `param_size` bytes and a trace area of
    // `trace_area` bytes in windows of `window` bytes.
    void start_windowed(int64_t first, int64_t param_size, int64_t window, int64_t trace_area,
                        std::vector<Run> runs, int64_t limit);

    // Walks on over the points in [first, end) of `source` (`end`: what the
    // file holds now, or the section's end where that is known): whole
    // records or blocks are counted once, the block the file ends in is
    // looked at again on every call. `limit` (set by start) bounds the points.
    void advance(const ByteSource& source, int64_t end);

    int64_t points() const { return whole_points + tail_points; }
    int64_t first_point() const { return first; }
    // The end of the whole records or blocks.
    int64_t whole_end() const { return pos; }
    // The block the file ends in, rewritten to hold its complete points only
    // (its count word and windows made for that many points); empty when it
    // has none.
    const std::string& tail() const { return tail_bytes; }

private:
    void walk_blocks(const ByteSource& source, int64_t end);
    void skip_like_blocks(const ByteSource& source, int64_t end);

    bool windowed = false;
    int64_t first = 0;
    int64_t pos = 0;
    int64_t record_bytes = 0;
    int64_t param_size = 0;
    int64_t window = 0;
    int64_t trace_area = 0;
    std::vector<Run> runs;
    int64_t limit = 0;
    int64_t whole_points = 0;
    int64_t tail_points = 0;
    std::string tail_bytes;
};

// The bytes a query of a prefix's complete points reads: the first `at`
// bytes of `base` (the whole records or blocks), then `tail` (the rewritten
// block, if any). Reads of the base go through its checks.
class SplicedSource : public ByteSource {
public:
    SplicedSource(const ByteSource& base, int64_t at, std::string tail);
    int64_t size() const override { return at + int64_t(tail.size()); }
    int64_t mtime_ns() const override { return base.mtime_ns(); }
    void read(int64_t offset, int64_t length, char* dst) const override;
    void check_unchanged() const override { base.check_unchanged(); }

private:
    const ByteSource& base;
    int64_t at;
    std::string tail;
};

// The reason a prefix gives for being one: "no section table: the file ends
// at byte K; N of the points are complete".
std::string prefix_reason(int64_t file_end, int64_t points);

// What a file is whose section table and trailer are written but not yet
// its end words: the start of its reason read in part, and what a strict
// open says of it (IncompleteFile::cause).
extern const char* const UNPATCHED_CAUSE;

}  // namespace psf
