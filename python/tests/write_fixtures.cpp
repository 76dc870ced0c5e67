// write_py_fixtures: the PSF files of the Python tests, written by our own
// writer (testkit/psfwriter.h) into DIR.
//
//   write_py_fixtures DIR
//
// The values follow formulas that python/tests/fixtures.py repeats, all
// exact in binary so that the tests compare them bit for bit. Point i of a
// swept file (N points):
//   sweep  i * 0.5                 v (double)   1.5 * i - 3
//   n (int32)  7 * i - 20          b (int8)     (3 * i) % 200 - 100
//   z (complex)  (i, -2 i)         s (struct)   {x: i / 4, k: -i, c: i % 100 - 50}
//   g0, g1 (double, group "grp")   i + 0.25, -i - 0.25
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "psfwriter.h"
#include "resultsdir.h"

using namespace psftest;

namespace {

const int kPoints = 40;
const int kBigPoints = 20000;

std::vector<Prop> swept_header(int npoints, std::vector<Prop> more) {
    std::vector<Prop> h{{"PSF sweeps", 1}, {"PSF sweep points", npoints}, {"PSF version", "1.00"}};
    h.insert(h.end(), more.begin(), more.end());
    return h;
}

// The types every swept fixture shares.
void swept_types(PsfBuilder& b) {
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(3, "count", DT_INT32, {{"key", "node"}});
    b.type(4, "byte", DT_INT8, {{"key", "node"}, {"units", "bit"}});
    b.type(5, "phasor", DT_COMPLEX, {{"key", "node"}, {"units", "A"}});
    b.struct_type(
        6, "op",
        {member(61, "x", DT_DOUBLE, {{"units", "m"}}), member(62, "k", DT_INT32), member(63, "c", DT_INT8)},
        {{"key", "inst"}});
    b.sweep(10, "time", 1);
}

double sweep_at(int i) { return i * 0.5; }
Val v_at(int i) { return 1.5 * i - 3; }
Val n_at(int i) { return 7 * i - 20; }
Val b_at(int i) { return (3 * i) % 200 - 100; }
Val z_at(int i) { return std::complex<double>(i, -2.0 * i); }
Val s_at(int i) { return {i / 4.0, -i, i % 100 - 50}; }
Val g0_at(int i) { return i + 0.25; }
Val g1_at(int i) { return -i - 0.25; }

// Simple layout: v, n, b, z, s at the top level, then the group grp {g0, g1}.
PsfBuilder simple(int npoints, const std::string& analysis) {
    PsfBuilder b;
    b.header(swept_header(npoints, {{"analysis name", analysis}, {"temp", 27.0}}));
    swept_types(b);
    b.trace(20, "v", 2, {{"probe", "p1"}, {"index", 3}});
    b.trace(21, "n", 3);
    b.trace(22, "b", 4);
    b.trace(23, "z", 5);
    b.trace(24, "s", 6);
    b.group(25, "grp", {{26, "g0", 2}, {27, "g1", 2}});
    for (int i = 0; i < npoints; ++i)
        b.point(sweep_at(i), {v_at(i), n_at(i), b_at(i), z_at(i), s_at(i), g0_at(i), g1_at(i)});
    return b;
}

// Windowed layout: the same traces in two groups, windows of 128 bytes
// (8 complex values), so 40 points take 5 blocks and the last is short.
PsfBuilder windowed(int npoints) {
    const int window = 128;
    const int per_block = 8;
    PsfBuilder b;
    b.header(
        swept_header(npoints, {{"PSF window size", window}, {"PSF traces", 7}, {"analysis name", "ac"}}));
    swept_types(b);
    b.group(30, "all",
            {{20, "v", 2, {{"probe", "p1"}, {"index", 3}}},
             {21, "n", 3},
             {22, "b", 4},
             {23, "z", 5},
             {24, "s", 6}});
    b.group(25, "grp", {{26, "g0", 2}, {27, "g1", 2}});
    b.windowed(window, 4);
    for (int first = 0; first < npoints; first += per_block) {
        std::vector<Val> params;
        std::vector<std::vector<Val>> traces(7);
        for (int i = first; i < npoints && i < first + per_block; ++i) {
            params.push_back(sweep_at(i));
            const Val values[] = {v_at(i), n_at(i), b_at(i), z_at(i), s_at(i), g0_at(i), g1_at(i)};
            for (int k = 0; k < 7; ++k) traces[size_t(k)].push_back(values[k]);
        }
        b.block(params, traces);
    }
    return b;
}

// A DC operating point: one value of every kind, a nested struct, and
// properties of the values.
PsfBuilder nonswept() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0},
              {"PSF version", "1.00"},
              {"analysis name", "dcOp"},
              {"temp", 27.0},
              {"points", 3}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}, {"key", "node"}});
    b.type(2, "count", DT_INT32);
    b.type(3, "byte", DT_INT8);
    b.type(4, "phasor", DT_COMPLEX, {{"units", "A"}});
    // Members out of name order: the file order is kept.
    b.struct_type(5, "mos",
                  {member(50, "vth", DT_DOUBLE, {{"units", "V"}}), member(51, "region", DT_INT32),
                   member(52, "alpha", DT_INT8)},
                  {{"key", "inst"}});
    b.struct_type(6, "cell",
                  {member(60, "w", DT_DOUBLE),
                   struct_member(61, "dev", {member(62, "q", DT_INT32), member(63, "p", DT_COMPLEX)})});
    b.value("out", 1, 0.75, {{"probe", "p1"}, {"rank", 2}, {"gain", 0.5}});
    b.value("cnt", 2, -7);
    b.value("flag", 3, -3);
    b.value("i", 4, std::complex<double>(1.0, -2.0));
    b.value("m1", 5, {0.45, 2, 65}, {{"model", "nch"}});
    b.value("c1", 6, {1.25, {3, std::complex<double>(0.5, 0.25)}});
    return b;
}

// A swept file of no points.
PsfBuilder empty_sweep() {
    PsfBuilder b;
    b.header(swept_header(0, {}));
    swept_types(b);
    b.trace(20, "v", 2);
    b.trace(24, "s", 6);
    b.section(SEC_VALUES).present = true;  // the section, with no point in it
    return b;
}

// A swept trace of a nested struct: point i holds
// {w: i * 2, dev: {q: i - 5, p: (i, 0.5)}, flag: i % 3}.
PsfBuilder nested(int npoints) {
    PsfBuilder b;
    b.header(swept_header(npoints, {}));
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.struct_type(2, "cell",
                  {member(20, "w", DT_DOUBLE),
                   struct_member(21, "dev", {member(22, "q", DT_INT32), member(23, "p", DT_COMPLEX)}),
                   member(24, "flag", DT_INT8)},
                  {{"key", "inst"}});
    b.sweep(10, "time", 1);
    b.trace(30, "cell", 2);
    for (int i = 0; i < npoints; ++i)
        b.point(sweep_at(i), {{i * 2.0, {i - 5, std::complex<double>(i, 0.5)}, i % 3}});
    return b;
}

// A struct type that defines "x" twice (a double, then a complex) and has a
// member named "x_1" of its own: swept, point i holds
// {x: i + 0.5, k: -i, x: (i, 2 i), x_1: i - 1}; the non-swept value "d" holds
// point 1's members.
PsfBuilder repeated_members(bool swept) {
    PsfBuilder b;
    b.header(swept ? swept_header(3, {}) : std::vector<Prop>{{"PSF sweeps", 0}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.struct_type(2, "dup",
                  {member(20, "x", DT_DOUBLE), member(21, "k", DT_INT32), member(22, "x", DT_COMPLEX),
                   member(23, "x_1", DT_INT8)},
                  {{"key", "inst"}});
    auto at = [](int i) -> Val { return {i + 0.5, -i, std::complex<double>(i, 2.0 * i), i - 1}; };
    if (!swept) {
        b.value("d", 2, at(1));
        return b;
    }
    b.sweep(10, "time", 1);
    b.trace(30, "d", 2);
    for (int i = 0; i < 3; ++i) b.point(sweep_at(i), {at(i)});
    return b;
}

// Only a header and a type: no value of any signal.
PsfBuilder header_only() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"analysis name", "none"}});
    b.type(1, "V", DT_DOUBLE);
    return b;
}

// Files the plot refuses or draws in its own way: a sweep parameter of a
// struct type, a trace of a struct type without members, and twelve traces
// of one kind (t0 ... t11, point i of tk holds k + i / 4) over a sweep of
// 1 ns steps.
PsfBuilder struct_sweep() {
    PsfBuilder b;
    b.header(swept_header(2, {}));
    b.struct_type(1, "pair", {member(11, "a", DT_DOUBLE), member(12, "b", DT_DOUBLE)}, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.sweep(10, "p", 1);
    b.trace(20, "v", 2);
    for (int i = 0; i < 2; ++i) b.point({i * 1.0, i * 2.0}, {v_at(i)});
    return b;
}

PsfBuilder empty_struct() {
    PsfBuilder b;
    b.header(swept_header(2, {}));
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.struct_type(2, "nothing", {}, {{"key", "inst"}});
    b.sweep(10, "time", 1);
    b.trace(20, "e", 2);
    for (int i = 0; i < 2; ++i) b.point(sweep_at(i), {Val()});
    return b;
}

PsfBuilder many_traces() {
    const int traces = 12;
    PsfBuilder b;
    b.header(swept_header(4, {{"analysis name", "tran"}}));
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.sweep(10, "time", 1);
    for (int k = 0; k < traces; ++k) b.trace(20 + k, "t" + std::to_string(k), 2);
    for (int i = 0; i < 4; ++i) {
        std::vector<Val> values;
        for (int k = 0; k < traces; ++k) values.push_back(k + i / 4.0);
        b.point(i * 1e-9, values);
    }
    return b;
}

// A complex trace whose phase turns by 100 degrees a point: z = exp(j 100 i deg)
// over 8 points of freq 1 kHz ... 8 kHz.
PsfBuilder turning_phase() {
    PsfBuilder b;
    b.header(swept_header(8, {{"analysis name", "ac"}}));
    b.type(1, "freq", DT_DOUBLE, {{"key", "sweep"}, {"units", "Hz"}});
    b.type(2, "V", DT_COMPLEX, {{"key", "node"}, {"units", "V"}});
    b.sweep(10, "freq", 1);
    b.trace(20, "z", 2);
    for (int i = 0; i < 8; ++i)
        b.point(1e3 * (i + 1), {std::polar(1.0, i * 100.0 * 3.14159265358979323846 / 180.0)});
    return b;
}

// A noise analysis: out in V^2/Hz, 3.5e-17 (i + 1) over 8 points of freq
// 1 kHz ... 8 kHz (a unit that takes no SI prefix).
PsfBuilder noise() {
    PsfBuilder b;
    b.header(swept_header(8, {{"analysis name", "noise"}}));
    b.type(1, "freq", DT_DOUBLE, {{"key", "sweep"}, {"units", "Hz"}});
    b.type(2, "PSD", DT_DOUBLE, {{"key", "node"}, {"units", "V^2/Hz"}});
    b.sweep(10, "freq", 1);
    b.trace(20, "out", 2);
    for (int i = 0; i < 8; ++i) b.point(1e3 * (i + 1), {3.5e-17 * (i + 1)});
    return b;
}

// Points 1 ns apart at 842 us: time 842e-6 + i * 1e-9, v = i % 7 over
// 2000 points (five digits of the time cannot tell neighbours apart).
PsfBuilder dense() {
    PsfBuilder b;
    b.header(swept_header(2000, {{"analysis name", "tran"}}));
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.sweep(10, "time", 1);
    b.trace(20, "v", 2);
    for (int i = 0; i < 2000; ++i) b.point(842e-6 + i * 1e-9, {double(i % 7)});
    return b;
}

// A long file for the viewer's large traces (its values python/tests/
// test_viewer_pyramid.py repeats), written through the writer's low level:
// points 0 .. N - 1 of time i * 1e-9 (rising) or (N - 1 - i) * 1e-9
// (falling), v (double) ((7919 i) mod 10007) * 1e-3 - 5, but 1000 where i
// mod 65537 is 3 and NaN where i mod 100003 is 11, and n (int32)
// (31 i) mod 2001 - 1000; in the simple layout or the windowed one (windows
// of 4096 bytes: blocks of 512 points).
double long_v(int64_t i) {
    if (i % 100003 == 11) return std::nan("");
    if (i % 65537 == 3) return 1000.0;
    return double((i * 7919) % 10007) * 1e-3 - 5.0;
}

void write_long(const std::string& path, int64_t points, bool windowed, bool falling) {
    const int32_t window = 4096;
    const int64_t per_block = window / 8;
    PsfBuilder b;
    std::vector<Prop> header{{"PSF sweeps", 1},
                             {"PSF sweep points", int(points)},
                             {"PSF version", "1.00"},
                             {"analysis name", "tran"}};
    if (windowed) {
        header.push_back({"PSF window size", window});
        header.push_back({"PSF traces", 2});
    }
    b.header(header);
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(3, "count", DT_INT32, {{"key", "node"}});
    b.sweep(10, "time", 1);
    if (windowed) {
        b.group(30, "all", {{20, "v", 2}, {21, "n", 3}});
    } else {
        b.trace(20, "v", 2);
        b.trace(21, "n", 3);
    }
    const auto x = [&](int64_t i) { return double(falling ? points - 1 - i : i) * 1e-9; };
    const auto n = [](int64_t i) { return int32_t((i * 31) % 2001 - 1000); };
    b.raw_section(SEC_VALUES, [&](ByteWriter& w) {
        const size_t section = w.open(CH_SECTION);
        if (windowed) {
            w.i32(CH_ZEROPAD).u32(8).zeros(8);
            for (int64_t first = 0; first < points; first += per_block) {
                const int64_t m = std::min<int64_t>(per_block, points - first);
                w.i32(CH_ITEM).u32(uint32_t(m));
                for (int64_t i = first; i < first + m; ++i) w.f64(x(i));
                w.zeros(size_t(window - 8 * m));
                for (int64_t i = first; i < first + m; ++i) w.f64(long_v(i));
                w.zeros(size_t(window - 4 * m));
                for (int64_t i = first; i < first + m; ++i) w.i32(n(i));
            }
        } else {
            for (int64_t i = 0; i < points; ++i) {
                w.i32(CH_ITEM).i32(10).f64(x(i));
                w.i32(CH_ITEM).i32(20).f64(long_v(i));
                w.i32(CH_ITEM).i32(21).i32(n(i));
            }
        }
        w.close(section);
    });
    write_file(path, b.image().bytes);
}

// A DC sweep of the source "vi" with a node of the same name (real files
// have that shape): two points of vi = 0, 1 whose node vi reads 0.25, 0.75
// (not the swept values), and vo = -1, -2.
PsfBuilder sweep_named_trace() {
    PsfBuilder b;
    b.header(swept_header(2, {{"analysis name", "dc"}}));
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(2, "vsrc", DT_DOUBLE, {{"key", "sweep"}, {"units", "V"}});
    b.sweep(10, "vi", 2);
    b.trace(20, "vi", 1);
    b.trace(21, "vo", 1);
    b.point(0.0, {0.25, -1.0});
    b.point(1.0, {0.75, -2.0});
    return b;
}

// The sweep parameter listed among the traces as well, by its own type
// (key "sweep": no room in a point record).
PsfBuilder sweep_as_trace() {
    PsfBuilder b;
    b.header(swept_header(2, {}));
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(2, "vsrc", DT_DOUBLE, {{"key", "sweep"}, {"units", "V"}});
    b.sweep(10, "vi", 2);
    b.trace(20, "vi", 2);
    b.trace(21, "vo", 1);
    b.point(0.0, {-1.0});
    b.point(1.0, {-2.0});
    return b;
}

// The text form's own values, non-swept: strings (one with a quote and a
// backslash, one with a NUL byte), arrays of doubles, strings, complex
// numbers and of no element, a nested array, one whose rows differ in
// length, an array of structs, a struct holding a string and an array, and
// names, units and a string whose bytes are not UTF-8 (Latin-1 "\xe9" and a
// lone "\xff").
PsfBuilder text_values() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"analysis name", "info"}, {"tool", "sim\xff"}});
    b.type(1, "text", DT_STRING);
    TypeDef doubles = member(2, "doubles", DT_ARRAY);
    doubles.members = {member(20, "x", DT_DOUBLE)};
    b.type(doubles);
    TypeDef texts = member(3, "texts", DT_ARRAY);
    texts.members = {member(30, "t", DT_STRING)};
    b.type(texts);
    TypeDef phasors = member(4, "phasors", DT_ARRAY);
    phasors.members = {member(40, "z", DT_COMPLEX)};
    b.type(phasors);
    TypeDef matrix = member(5, "matrix", DT_ARRAY);
    matrix.members = {member(50, "row", DT_ARRAY)};
    matrix.members[0].members = {member(51, "x", DT_DOUBLE)};
    b.type(matrix);
    TypeDef records = member(6, "records", DT_ARRAY);
    records.members = {struct_member(60, "r", {member(61, "a", DT_DOUBLE), member(62, "b", DT_INT32)})};
    b.type(records);
    TypeDef info = member(7, "info", DT_STRUCT);
    info.members = {member(70, "label", DT_STRING), member(71, "steps", DT_ARRAY)};
    info.members[1].members = {member(72, "n", DT_INT32)};
    b.type(info);
    b.type(8, "V\xe9", DT_DOUBLE, {{"units", "\xe9V"}});
    b.value("s1", 1, "say \"hi\" \\ there");
    b.value("s0", 1, std::string("nul\0byte", 8));
    b.value("a1", 2, {1.0, 2.0, 3.0});
    b.value("a0", 2, Val(std::vector<Val>{}));
    b.value("names", 3, {"x", "y\xff"});
    b.value("zs", 4, {std::complex<double>(1, 2), std::complex<double>(-1, 0.5)});
    b.value("m", 5, {{1.0, 2.0}, {3.0, 4.0}});
    b.value("ragged", 5, {{1.0, 2.0}, {3.0}});
    b.value("recs", 6, {{0.5, 1}, {1.5, 2}});
    b.value("st", 7, {"lbl", {1, 2, 3}});
    b.value("v\xff", 8, 0.5, {{"note", "n\xe9"}});
    return b;
}

// Files that do not hold together, one per way the reader refuses them
// (name, bytes): a chunk id that is no property's, a data type id the format
// does not define, a string length that is negative, a trace of a type that
// is not defined, a trace type without the "key" that says whether it takes
// room in a point.
std::vector<std::pair<std::string, std::string>> broken() {
    std::vector<std::pair<std::string, std::string>> out;
    PsfBuilder dc;
    dc.header({{"PSF sweeps", 0}});
    dc.type(1, "V", DT_DOUBLE);
    dc.value("out", 1, 0.5);
    out.emplace_back("bad_chunk", with_word(dc, "header.PSF sweeps", 0, 99));
    out.emplace_back("long_string", with_word(dc, "header.PSF sweeps", 4, -8));
    PsfBuilder type;
    type.header({{"PSF sweeps", 0}});
    type.type(1, "V", 7);
    out.emplace_back("bad_type", type.build());
    auto swept = [](int32_t typedef_id, std::vector<Prop> props) {
        PsfBuilder b;
        b.header(swept_header(1, {}));
        b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
        b.type(2, "V", DT_DOUBLE, std::move(props));
        b.sweep(10, "time", 1);
        b.trace(20, "v", typedef_id);
        return b;
    };
    PsfBuilder no_type = swept(9, {{"key", "node"}});
    no_type.point(0.0, {Val::raw(std::string(8, '\0'))});
    out.emplace_back("missing_type", no_type.build());
    PsfBuilder no_key = swept(2, {{"units", "V"}});
    no_key.point(0.0, {1.0});
    out.emplace_back("missing_key", no_key.build());
    return out;
}

// Results directories:
//   run/        logFile listing tran-tran (simple.psf's content as text, in
//               tran.tran), dcOp-dc (dcop.psf, binary, in dcOp.dc) and
//               ac-ac (the windowed file, binary, in ac.ac), in that order
//   reordered/  the same index with the members of analysisInst in another
//               order and without format and parent
//   plain/      no logFile: b.tran (text), a.dc (binary) and notes.txt,
//               which is no PSF file
void results_directories(const std::string& dir) {
    for (const char* sub : {"run", "reordered", "plain"})
        std::filesystem::create_directories(dir + "/" + sub);
    IndexEntry tran{"tran-tran", "tran", "tran.tran"};
    tran.sweep_variables = {"time"};
    tran.description = "Transient Analysis `tran': time = (0 s -> 19.5 s)";
    tran.data_type = "swept_scalar";
    IndexEntry dc{"dcOp-dc", "dc", "dcOp.dc"};
    dc.description = "DC Analysis `dcOp'";
    IndexEntry ac{"ac-ac", "ac", "ac.ac"};
    ac.parent = "tran-tran";
    ac.sweep_variables = {"time"};
    const std::string text = simple(kPoints, "tran").text();
    write_results_directory(dir + "/run",
                            {{tran, text}, {dc, nonswept().build()}, {ac, windowed(kPoints).build()}});
    write_file(dir + "/reordered/tran.tran", text);
    write_file(dir + "/reordered/logFile", psftest::results_index({tran, dc}, {"description", "sweepVariable",
                                                                               "dataFile", "analysisType"}));
    write_file(dir + "/plain/b.tran", text);
    nonswept().write(dir + "/plain/a.dc");
    write_file(dir + "/plain/notes.txt", "a note beside the results, which is no PSF file\n");
}

// The runs of korvel.open_runs, under runs/. Run k of a study: the swept
// traces v (double) 1.5 i - 3 + k, n (int32) 7 i - 20 + k, z (complex)
// (i, -2 i + k) and s (struct) {i / 4 + k, -i, i % 100 - 50}, over the
// sweep "time" step * i; its header has "mciteration" k, "corner" "cK" and
// "temp" 27 (the same in every run).
struct McRun {
    int k = 0;
    int npoints = kPoints;
    double step = 0.5;
    bool windowed = false;
    bool with_z = true;     // false: a run lacking z
    bool n_double = false;  // true: n of another type (double)
};

PsfBuilder mc_run(const McRun& r) {
    const int window = 128;
    const int per_block = 8;
    std::vector<Prop> more{{"analysis name", "tran"},
                           {"mciteration", r.k},
                           {"corner", "c" + std::to_string(r.k)},
                           {"temp", 27.0}};
    if (r.windowed) {
        more.push_back({"PSF window size", window});
        more.push_back({"PSF traces", r.with_z ? 4 : 3});
    }
    PsfBuilder b;
    b.header(swept_header(r.npoints, more));
    swept_types(b);
    std::vector<Ref> traces{{20, "v", 2}, {21, "n", r.n_double ? 2 : 3}};
    if (r.with_z) traces.emplace_back(23, "z", 5);
    traces.emplace_back(24, "s", 6);
    auto values = [&](int i) {
        std::vector<Val> out{1.5 * i - 3 + r.k, r.n_double ? Val(7.0 * i - 20.5) : Val(7 * i - 20 + r.k)};
        if (r.with_z) out.emplace_back(std::complex<double>(i, -2.0 * i + r.k));
        out.push_back({i / 4.0 + r.k, -i, i % 100 - 50});
        return out;
    };
    if (!r.windowed) {
        for (const Ref& t : traces) b.trace(t.id, t.name, t.typedef_id);
        for (int i = 0; i < r.npoints; ++i) b.point(r.step * i, values(i));
        return b;
    }
    b.group(30, "all", traces);
    b.windowed(window, 4);
    for (int first = 0; first < r.npoints; first += per_block) {
        std::vector<Val> params;
        std::vector<std::vector<Val>> columns(traces.size());
        for (int i = first; i < r.npoints && i < first + per_block; ++i) {
            params.push_back(r.step * i);
            const std::vector<Val> v = values(i);
            for (size_t t = 0; t < traces.size(); ++t) columns[t].push_back(v[t]);
        }
        b.block(params, columns);
    }
    return b;
}

// A non-swept run k: vdd (double) 1.8 + k / 8, i (int32) k - 2, c (complex)
// (k, -k), with "corner" "cK" in its header.
PsfBuilder op_run(int k) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.00"}, {"corner", "c" + std::to_string(k)}});
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(2, "count", DT_INT32, {{"key", "node"}});
    b.type(3, "phasor", DT_COMPLEX, {{"key", "node"}});
    b.value("vdd", 1, 1.8 + k / 8.0);
    b.value("i", 2, k - 2);
    b.value("c", 3, std::complex<double>(k, -k));
    return b;
}

// runs/mc/     a results directory: the family of "mc1" (a file of its own,
//              non-swept, and its members
//              mc1-00K_tran-tran, K = 1..4: binary simple, binary windowed,
//              text, binary simple) beside dcOp-dc, which is no member
// runs/same/   r0.psf .. r2.psf (binary, both layouts) and r3.txt (text):
//              one grid
// runs/grid/   a.psf (40 points), short.psf (30 points, the same step),
//              fine.psf (40 points, step 0.25)
// runs/bad/    lacking.psf (no z), othertype.psf (n a double), nopsf.psf
//              (no PSF file)
// runs/op/     op0.psf .. op2.psf, non-swept
void runs_fixtures(const std::string& dir) {
    const std::string root = dir + "/runs";
    for (const char* sub : {"mc", "same", "grid", "bad", "op"})
        std::filesystem::create_directories(root + "/" + sub);
    std::vector<std::pair<IndexEntry, std::string>> mc;
    IndexEntry parent{"mc1", "montecarlo", "mc1.mc"};
    parent.description = "Monte Carlo Analysis `mc1'";
    mc.emplace_back(parent, op_run(9).build());
    for (int k = 1; k <= 4; ++k) {
        const std::string name = "mc1-00" + std::to_string(k) + "_tran";
        IndexEntry e{name + "-tran", "tran", name + ".tran"};
        e.parent = "mc1";
        e.sweep_variables = {"time"};
        McRun r;
        r.k = k;
        r.windowed = k == 2;
        const PsfBuilder b = mc_run(r);
        mc.emplace_back(e, k == 3 ? b.text() : b.build());
    }
    IndexEntry dc{"dcOp-dc", "dc", "dcOp.dc"};
    mc.emplace_back(dc, op_run(0).build());
    write_results_directory(root + "/mc", mc);

    for (int k = 0; k < 4; ++k) {
        McRun r;
        r.k = k;
        r.windowed = k == 1;
        if (k == 3)
            mc_run(r).write_text(root + "/same/r3.txt");
        else
            mc_run(r).write(root + "/same/r" + std::to_string(k) + ".psf");
    }
    McRun a;
    mc_run(a).write(root + "/grid/a.psf");
    McRun shorter;
    shorter.k = 1;
    shorter.npoints = 30;
    mc_run(shorter).write(root + "/grid/short.psf");
    McRun fine;
    fine.k = 2;
    fine.step = 0.25;
    fine.windowed = true;
    mc_run(fine).write(root + "/grid/fine.psf");

    McRun lacking;
    lacking.k = 5;
    lacking.with_z = false;
    mc_run(lacking).write(root + "/bad/lacking.psf");
    McRun other;
    other.k = 6;
    other.n_double = true;
    mc_run(other).write(root + "/bad/othertype.psf");
    write_file(root + "/bad/nopsf.psf", "these are the notes of a run that failed, no PSF file\n");

    for (int k = 0; k < 3; ++k) op_run(k).write(root + "/op/op" + std::to_string(k) + ".psf");
}

// The index of a results directory, as the simulator writes it (text only).
PsfBuilder results_index() {
    PsfBuilder b;
    b.header({{"PSFversion", "1.00"}});
    b.type(index_entry_type(1));
    b.type(2, "gain", DT_SINGLE, {{"units", "dB"}});
    b.value("tran-tran", 1, {"tran", "simple.psf", "PSF", "", {"time"}, "Transient Analysis `tran'"},
            {{"data_type", "swept_scalar"}});
    b.value("dcOp-dc", 1, {"dc", "dcop.txt", "PSF", "", {}, "DC Analysis `dcOp'"}, {{"data_type", "scalar"}});
    b.value("g", 2, 0.5);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    // write_py_fixtures --long PATH POINTS simple|windowed rising|falling
    if (argc == 6 && std::string(argv[1]) == "--long") {
        try {
            write_long(argv[2], std::atoll(argv[3]), std::string(argv[4]) == "windowed",
                       std::string(argv[5]) == "falling");
        } catch (const std::exception& e) {
            std::cerr << "write_py_fixtures: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: write_py_fixtures DIR | --long PATH POINTS simple|windowed rising|falling\n";
        return 2;
    }
    const std::string dir = argv[1];
    try {
        simple(kPoints, "tran").write(dir + "/simple.psf");
        windowed(kPoints).write(dir + "/windowed.psf");
        simple(kBigPoints, "tran").write(dir + "/big.psf");
        nonswept().write(dir + "/dcop.psf");
        empty_sweep().write(dir + "/empty_sweep.psf");
        header_only().write(dir + "/header_only.psf");
        nested(5).write(dir + "/nested.psf");
        ac_units_on_reference().write(dir + "/ac_units.psf");
        repeated_members(true).write(dir + "/repeated_members.psf");
        repeated_members(false).write(dir + "/repeated_members_dc.psf");
        struct_sweep().write(dir + "/struct_sweep.psf");
        empty_struct().write(dir + "/empty_struct.psf");
        many_traces().write(dir + "/many.psf");
        turning_phase().write(dir + "/phase.psf");
        noise().write(dir + "/noise.psf");
        dense().write(dir + "/dense.psf");
        sweep_named_trace().write(dir + "/sweep_named.psf");
        sweep_as_trace().write(dir + "/sweep_as_trace.psf");
        sweep_as_trace().write_text(dir + "/sweep_as_trace.txt");
        sweep_named_trace().write_text(dir + "/sweep_named.txt");
        text_values().write_text(dir + "/text_values.txt");
        for (const auto& file : broken()) write_file(dir + "/" + file.first + ".psf", file.second);
        // Files a run has not finished: the simple layout cut inside point
        // 13's record, the windowed one inside block 3's head (24 points in
        // whole blocks), both with the end words a writer patches only when
        // it closes the file; a DC operating point cut inside its values;
        // the pieces a windowed file grows by (growing.<k>.psf, each a
        // prefix of the next, with 0, 8, 16 and 32 complete points, then the
        // whole file); and both layouts whole, table and trailer written,
        // their end words not yet patched: still 0, or past the end
        // (unpatched_<layout>_<0|past>.psf).
        {
            const PsfImage s = simple(kPoints, "tran").image();
            write_file(dir + "/cut_simple.psf",
                       written_prefix(s, s.at("point.13") + 7, EndWords::AtFileClose));
            const PsfImage w = windowed(kPoints).image();
            write_file(dir + "/cut_windowed.psf",
                       written_prefix(w, w.at("block.3") + 9, EndWords::AtFileClose));
            const PsfImage d = nonswept().image();
            write_file(dir + "/cut_dcop.psf", written_prefix(d, d.at("values") + 40, EndWords::AsClosed));
            const std::string text = simple(kPoints, "tran").text();
            write_file(dir + "/cut_simple.txt", text.substr(0, text.size() / 2));
            const size_t pieces[] = {w.at("data") + 3, w.at("block.1") + 9, w.at("block.2") + 9,
                                     w.at("block.4") + 9, w.bytes.size()};
            for (size_t k = 0; k < 5; ++k)
                write_file(dir + "/growing." + std::to_string(k) + ".psf",
                           written_prefix(w, pieces[k], EndWords::AtFileClose));
            for (const auto& layout : {std::make_pair("simple", &s), std::make_pair("windowed", &w)}) {
                const std::string stem = dir + "/unpatched_" + layout.first;
                write_file(stem + "_0.psf", unpatched(*layout.second, 0));
                write_file(stem + "_past.psf", unpatched(*layout.second, 0x7FFFFFF0));
            }
        }
        // Text twins: the same content in the text form.
        simple(kPoints, "tran").write_text(dir + "/simple.txt");
        windowed(kPoints).write_text(dir + "/windowed.txt");
        nonswept().write_text(dir + "/dcop.txt");
        nested(5).write_text(dir + "/nested.txt");
        results_index().write_text(dir + "/logFile");
        results_directories(dir);
        runs_fixtures(dir);
    } catch (const std::exception& e) {
        std::cerr << "write_py_fixtures: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
