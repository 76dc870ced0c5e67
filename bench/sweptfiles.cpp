/*
 * Builds a swept PSF file in memory, writes it to disk and returns its size and the offset of its
 * first point data. The builder takes the declarations first; a callback then emits the values as
 * raw bytes, so ids, value widths and trace order must agree between the two. Sample values are
 * computed from the point and trace indexes alone.
 */
#include "sweptfiles.h"

#include <algorithm>
#include <vector>

#include "benchsupport.h"
#include "psfwriter.h"

namespace benchsupport {

using namespace psftest;

namespace {
constexpr int32_t kSweepId = 10;
constexpr int32_t kGroupId = 20;
constexpr int32_t kFirstTraceId = 100;
}  // namespace

// Header, types, sweep and trace sections; the point data is written through
// the writer's low level, since its per-value objects would cost far more
// than the file itself at these sizes.
SweptImage write_swept_file(const std::string& path, bool windowed, int64_t points, int traces) {
    PsfBuilder b;
    std::vector<Prop> header{{"PSF sweeps", 1}, {"PSF sweep points", int(points)}, {"PSF version", "1.0"}};
    if (windowed) {
        header.push_back({"PSF window size", kSweptWindow});
        header.push_back({"PSF traces", traces});
    }
    b.header(header);
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.sweep(kSweepId, "time", 1);
    if (windowed) {
        std::vector<Ref> members;
        // Windowed values carry no trace ids, so this member order must match the order in which
        // the windows are written below.
        for (int k = 0; k < traces; ++k) members.emplace_back(kFirstTraceId + k, swept_trace_name(k), 2);
        b.group(kGroupId, "all", members);
    } else {
        for (int k = 0; k < traces; ++k) b.trace(kFirstTraceId + k, swept_trace_name(k), 2);
    }
    b.raw_section(SEC_VALUES, [&](ByteWriter& w) {
        const size_t section = w.open(CH_SECTION);
        if (windowed) {
            w.i32(CH_ZEROPAD).u32(8).zeros(8);
            // Marked after the padding chunk, so the returned offset is that of the first block.
            w.mark("data");
            for (int64_t first = 0; first < points; first += kSweptBlockPoints) {
                // The last block may be short: 1000 points give blocks of 512 and 488.
                const int64_t m = std::min<int64_t>(kSweptBlockPoints, points - first);
                w.i32(CH_ITEM).u32(uint32_t(m));
                for (int64_t i = first; i < first + m; ++i) w.f64(swept_sweep_value(i));
                // Each window: padding at the front, the trace's m values at its end.
                for (int k = 0; k < traces; ++k) {
                    // A full block gets no padding; 488 points get 4096 - 3904 = 192 bytes.
                    w.zeros(size_t(kSweptWindow - 8 * m));
                    for (int64_t i = first; i < first + m; ++i) w.f64(swept_trace_value(i, k));
                }
            }
        } else {
            w.mark("data");
            for (int64_t i = 0; i < points; ++i) {
                // Unlike in a windowed block, each value follows its declared id.
                w.i32(CH_ITEM).i32(kSweepId).f64(swept_sweep_value(i));
                for (int k = 0; k < traces; ++k)
                    w.i32(CH_ITEM).i32(kFirstTraceId + k).f64(swept_trace_value(i, k));
            }
        }
        w.close(section);
    });
    const PsfImage image = b.image();
    write_file(path, image.bytes);
    SweptImage out;
    out.bytes = int64_t(image.bytes.size());
    out.data_offset = int64_t(image.at("data"));
    return out;
}

}  // namespace benchsupport
