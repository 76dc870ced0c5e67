// The set of files that the C interface's tests and the thread tests read:
// a swept file of each binary layout, its text twin and a non-swept file,
// each with a value of every kind the binary form has, so that every
// reading path (records, windows, the text form, non-swept values, structs
// and a nested one) is taken. Header-only, on our writer alone: the thread
// tests are programs of their own, built against a reader compiled with
// ThreadSanitizer.
//
// Point i of the swept files: v double, n int32, b int8, z complex
// (i, -2i), s a struct {x double, k int32} of (i / 4, -i).
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "psfwriter.h"

namespace fileset {

inline std::vector<psftest::Val> values_at(int i) {
    return {i * 1.5, i - 7, i % 100, std::complex<double>(i, -2.0 * i), {i * 0.25, -i}};
}

// The types of the swept files and their sweep "time". Units: "s" for the
// sweep, "V" for v, "A" for z, and "F" for the struct's x, by its member.
inline void swept_types(psftest::PsfBuilder& b) {
    using namespace psftest;
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(3, "count", DT_INT32, {{"key", "node"}});
    b.type(4, "byte", DT_INT8, {{"key", "node"}});
    b.type(5, "phasor", DT_COMPLEX, {{"key", "node"}, {"units", "A"}});
    b.struct_type(6, "op", {member(61, "x", DT_DOUBLE, {{"units", "F"}}), member(62, "k", DT_INT32)},
                  {{"key", "inst"}});
    b.sweep(10, "time", 1);
}

// The simple layout: traces v (with a property of its own) and n, and a
// group "grp" of b, z and s.
inline psftest::PsfBuilder simple(int points) {
    using namespace psftest;
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}, {"simulator", "ours"}});
    swept_types(b);
    b.trace(20, "v", 2, {{"probe", "p"}});
    b.trace(21, "n", 3);
    b.group(22, "grp", {{23, "b", 4}, {24, "z", 5}, {25, "s", 6}});
    for (int i = 0; i < points; ++i) b.point(i * 1e-9, values_at(i));
    return b;
}

// The windowed layout: the same signals in one group, 8 points a block.
inline psftest::PsfBuilder windowed(int points) {
    using namespace psftest;
    const int window = 128;  // 8 complex values
    PsfBuilder b;
    b.header({{"PSF sweeps", 1},
              {"PSF sweep points", points},
              {"PSF window size", window},
              {"PSF traces", 5},
              {"simulator", "ours"}});
    swept_types(b);
    b.group(30, "all", {{20, "v", 2}, {21, "n", 3}, {23, "b", 4}, {24, "z", 5}, {25, "s", 6}});
    b.windowed(window, 4);
    for (int first = 0; first < points; first += 8) {
        std::vector<Val> params;
        std::vector<std::vector<Val>> traces(5);
        for (int i = first; i < points && i < first + 8; ++i) {
            params.push_back(i * 1e-9);
            const std::vector<Val> v = values_at(i);
            for (size_t k = 0; k < v.size(); ++k) traces[k].push_back(v[k]);
        }
        b.block(params, traces);
    }
    return b;
}

// A DC operating point: vdd 1.8 (units "mV" of its own), n1 -3, b1 7, z1
// (0.5, -0.25), m1 {x 2e-15, k 4}, a value named "m1.x" (99) beside the
// member, and o {in {y 1.25}, w 8}, a struct in a struct. Then, for the
// thread tests, `more` values of each kind (xv<i> with a property, xn<i>,
// xb<i>, xz<i>, xs<i>), named apart from the ones above.
inline psftest::PsfBuilder nonswept(int more = 0) {
    using namespace psftest;
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"analysis name", "dcOp"}, {"temperature", 27.0}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    b.type(2, "count", DT_INT32);
    b.type(3, "byte", DT_INT8);
    b.type(4, "phasor", DT_COMPLEX);
    b.struct_type(5, "op", {member(50, "x", DT_DOUBLE, {{"units", "F"}}), member(51, "k", DT_INT32)});
    b.struct_type(6, "outer",
                  {struct_member(60, "in", {member(61, "y", DT_DOUBLE)}), member(62, "w", DT_INT32)});
    b.value("vdd", 1, 1.8, {{"units", "mV"}});
    b.value("n1", 2, -3);
    b.value("b1", 3, 7);
    b.value("z1", 4, std::complex<double>(0.5, -0.25));
    b.value("m1", 5, {2e-15, 4});
    b.value("m1.x", 1, 99.0);  // a value whose name has a dot: the name itself wins
    b.value("o", 6, {{1.25}, 8});
    for (int i = 0; i < more; ++i) {
        const std::string n = std::to_string(i);
        b.value("xv" + n, 1, i * 0.5, {{"rank", i}});
        b.value("xn" + n, 2, -i);
        b.value("xb" + n, 3, i);
        b.value("xz" + n, 4, std::complex<double>(i, 1));
        b.value("xs" + n, 5, {i * 2.0, i});
    }
    return b;
}

// The set written into `dir` as <prefix>simple.psf, <prefix>windowed.psf,
// <prefix>text.psf (the simple file's text twin) and <prefix>dcop.psf:
// their paths in that order.
struct Paths {
    std::string simple, windowed, text, nonswept;
    std::vector<std::string> all() const { return {simple, windowed, text, nonswept}; }
};

inline Paths write_set(const std::string& dir, const std::string& prefix, int points, int more_values = 0) {
    Paths p{dir + "/" + prefix + "simple.psf", dir + "/" + prefix + "windowed.psf",
            dir + "/" + prefix + "text.psf", dir + "/" + prefix + "dcop.psf"};
    simple(points).write(p.simple);
    windowed(points).write(p.windowed);
    simple(points).write_text(p.text);
    nonswept(more_values).write(p.nonswept);
    return p;
}

}  // namespace fileset
