// --diff: two files compared value for value, within tolerances.
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "psf/describe.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"
#include "tools/psfdump/leaves.h"
#include "tools/psfdump/psfdump_modes.h"
#include "tools/psfdump/selection.h"

namespace psfdump {

using psf::DataTypeDef;
using psf::PSFReader;
using psf::PSFScalar;
using psf::PSFScalarT;
using psf::PSFVector;
using psf::PSFVectorT;
using psf::Struct;

namespace {

// The overloads let difference treat real and complex values alike; a complex value counts as NaN
// as soon as either part is.
inline bool is_nan(double x) { return std::isnan(x); }
inline bool is_nan(std::complex<double> x) { return std::isnan(x.real()) || std::isnan(x.imag()); }

// |a - b|: 0 for equal values (equal infinities, two NaNs), infinite when
// only one is NaN.
template <typename T>
double difference(const T& a, const T& b) {
    // This test must come before the subtraction: two equal infinities would otherwise give inf -
    // inf, which is NaN.
    if (a == b) return 0;
    const bool na = is_nan(a), nb = is_nan(b);
    if (na || nb) return na && nb ? 0 : std::numeric_limits<double>::infinity();
    return std::abs(a - b);
}

// Points of one compared series that are out of tolerance, and the largest
// difference among them.
struct Mismatch {
    int64_t count = 0;
    // Below any real difference, so the first point out of tolerance is always recorded. A count
    // of 0 means the other fields hold nothing.
    double largest = -1;
    int64_t at = -1;
    std::string a_text, b_text;
};

// Holds the tolerances and the output for one run of write_diff. It keeps references to both, so
// they must outlive it.
class Comparison {
public:
    Comparison(const DiffOptions& options, Output& out) : options_(options), out_(out) {}

    // The limit is relative to B's value, so swapping the files can change the verdict: with atol
    // 0 and rtol 0.095, A = 1 and B = 1.1 differ by 0.1 within a limit of 0.1045, but the other
    // way round the limit is 0.095.
    bool out_of_tolerance(double d, double b_magnitude) const {
        // An infinite difference is always out; without that test a finite A against an infinite B
        // would pass, as the limit is infinite too when rtol is positive. The negated comparison
        // makes a NaN limit count as out of tolerance.
        return std::isinf(d) || !(d <= options_.atol + options_.rtol * b_magnitude);
    }

    // Compares two series of n values, given as functions of the point.
    template <typename T, typename GetA, typename GetB>
    Mismatch compare(int64_t n, GetA a_at, GetB b_at, Progress& shown, int64_t& done) {
        Mismatch m;
        for (int64_t i = 0; i < n; ++i) {
            const T a = a_at(i), b = b_at(i);
            const double d = difference(a, b);
            // Equal values must skip the tolerance test. For two NaNs the limit is NaN, and for
            // equal infinities with rtol 0 it is 0 * inf, also NaN, so both pairs would be counted
            // as mismatches.
            if (d != 0 && out_of_tolerance(d, std::abs(b))) {
                ++m.count;
                // Strictly greater, so among equal differences the earliest point is kept. The
                // texts are made only when a new largest difference is found, not for every point.
                if (d > m.largest) {
                    m.largest = d;
                    m.at = i;
                    m.a_text = text_of(a);
                    m.b_text = text_of(b);
                }
            }
            // The counter belongs to the caller and runs on from one series to the next, so
            // progress covers the whole comparison.
            shown.update(++done);
        }
        return m;
    }

    void line(const std::string& text) { out_.write(text + "\n"); }

private:
    const DiffOptions& options_;
    Output& out_;
};

// A name or a text in quotes, on one line whatever it holds.
std::string quoted(const std::string& name) { return "\"" + psf::one_line(name) + "\""; }

std::string element_kind(const PSFVector& v) { return psf::kind_name(v); }

// Two missing values both give "absent" and so agree in kind, while a missing one against a
// present one is reported as a difference of kind.
std::string scalar_kind(const PSFScalar* s) { return s ? psf::kind_name(*s) : "absent"; }

// A leaf of a scalar as a complex number (a real one for real values); NaN
// when the value has no such leaf, so that it never matches.
std::complex<double> leaf_value(const PSFScalar* s) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::complex<double> out(nan, nan);
    if (s) {
        // Values that are neither complex nor arithmetic leave the NaN in place. Against a number
        // that gives an infinite difference, out of any tolerance; against another NaN, difference
        // gives 0.
        visit_scalar(*s, [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::complex<double>>)
                out = v;
            else if constexpr (std::is_arithmetic_v<T>)
                out = std::complex<double>(double(v), 0.0);
        });
    }
    return out;
}

// Finds the part of a scalar that a leaf names: the scalar itself for an empty path, else the
// struct member. Null when there is no value or it is not a struct.
const PSFScalar* leaf_of(const PSFScalar* s, const Leaf& leaf) {
    if (!s || leaf.path.empty()) return s;
    const auto* st = dynamic_cast<const PSFScalarT<Struct>*>(s);
    return st ? member_at(st->value, leaf.path) : nullptr;
}

// The real value of a vector at point i (a sweep parameter's), NaN for
// structs.
double real_at(const PSFVector& v, uint64_t i) {
    // Used for the sweep value shown in a report; a complex sweep shows its real part only. The
    // index is not checked here, so the caller must keep it below the vector's size.
    return psf::visit(v, [&](const auto& typed) {
        using E = typename std::decay_t<decltype(typed)>::value_type;
        if constexpr (std::is_same_v<E, Struct>)
            return std::numeric_limits<double>::quiet_NaN();
        else
            return double(std::real(typed[size_t(i)]));
    });
}

// The number a scalar holds (an int8, int32 or double), or false: the
// header properties that two forms of one run write as numbers agree to the
// precision of the text, not by their text.
bool number_of(const PSFScalar& s, double& out) {
    // Leaves out untouched when it returns false, so callers must look at the result first.
    return psf::visit(s, [&](const auto& typed) {
        using T = std::decay_t<decltype(typed.value)>;
        if constexpr (std::is_arithmetic_v<T>) {
            out = double(typed.value);
            return true;
        } else {
            return false;
        }
    });
}

// One file's part in the comparison. The reader is only referenced and must outlive this; index
// makes the test whether the other file has a name a lookup rather than a scan.
struct DiffSide {
    const PSFReader& reader;
    bool swept;
    std::vector<std::string> names;  // selected, in file order
    std::map<std::string, size_t> index;
};

DiffSide make_side(const PSFReader& reader, const std::vector<std::string>& patterns) {
    DiffSide side{reader, reader.is_swept(), selected_signals(reader, patterns), {}};
    for (size_t k = 0; k < side.names.size(); ++k) side.index.emplace(side.names[k], k);
    return side;
}

// "at point 12 (time = 1e-08)" for swept series, nothing for a single value.
std::string where(const Mismatch& m, bool swept, const std::string& sweep_name, const PSFVector* sweep) {
    if (!swept) return "";
    std::string text = " at point " + std::to_string(m.at);
    // The sweep value is added only when the point lies inside the sweep, since real_at does not
    // check its index.
    if (sweep && m.at >= 0 && uint64_t(m.at) < sweep->size())
        text += " (" + sweep_name + " = " + text_of(real_at(*sweep, uint64_t(m.at))) + ")";
    return text;
}

}  // namespace

// Returns true when the files agree. Differences are written as they are found, in the order
// header, names, sweep, signals, with a summary line last; the counters and structure_differs
// carry the verdict to the end. Failures are thrown, not returned.
bool write_diff(const PSFReader& a, const std::string& a_path, const PSFReader& b, const std::string& b_path,
                const DiffOptions& options, Output& out) {
    const DiffSide sa = make_side(a, options.patterns);
    const DiffSide sb = make_side(b, options.patterns);
    // It is an error only when the patterns match in neither file. A match in one file alone is a
    // difference, reported below as "only in A" or "only in B".
    if (sa.names.empty() && sb.names.empty() && !options.patterns.empty())
        throw Failure(a_path, "no signal matches the -s patterns, here or in " + b_path);

    int header_diffs = 0, signal_diffs = 0, compared = 0, only_a = 0, only_b = 0;
    bool structure_differs = false;  // the sweep: its presence, parameter, kind, points or values
    Comparison cmp(options, out);
    out.open();
    cmp.line("A = " + a_path);
    cmp.line("B = " + b_path);

    // Header properties: listed; they count only with --strict.
    {
        // Two numbers are held to the same tolerances as signal values, so 1 and 1.0 agree
        // whatever their types. If either side is not a number, the texts must be identical.
        auto same_property = [&](const PSFScalar& x, const PSFScalar& y) {
            double nx = 0, ny = 0;
            if (number_of(x, nx) && number_of(y, ny)) {
                const double d = difference(nx, ny);
                return d == 0 || !cmp.out_of_tolerance(d, std::abs(ny));
            }
            return x.to_string() == y.to_string();
        };
        const auto& ha = a.get_header_properties();
        const auto& hb = b.get_header_properties();
        // This pass finds properties missing from B and those with other values; the pass over B
        // afterwards needs to look only for names that A lacks.
        for (const auto& entry : ha) {
            const auto other = hb.find(entry.first);
            if (other == hb.end()) {
                cmp.line("header " + quoted(entry.first) + ": only in A");
                ++header_diffs;
            } else if (!same_property(*entry.second, *other->second)) {
                cmp.line("header " + quoted(entry.first) + ": " + quoted(entry.second->to_string()) +
                         " in A, " + quoted(other->second->to_string()) + " in B");
                ++header_diffs;
            }
        }
        for (const auto& entry : hb)
            if (!ha.count(entry.first)) {
                cmp.line("header " + quoted(entry.first) + ": only in B");
                ++header_diffs;
            }
    }

    // Kept in A's file order. It fixes the order of the reports and is the list both files are
    // read by, so va[k] and vb[k] belong to the same signal.
    std::vector<std::string> common;
    for (const std::string& name : sa.names) {
        if (sb.index.count(name))
            common.push_back(name);
        else {
            cmp.line("signal " + quoted(name) + ": only in A");
            ++only_a;
        }
    }
    for (const std::string& name : sb.names)
        if (!sa.index.count(name)) {
            cmp.line("signal " + quoted(name) + ": only in B");
            ++only_b;
        }

    // A swept file and a non-swept one have no values to set side by side, so the signals are not
    // compared and the summary counts 0 compared.
    if (sa.swept != sb.swept) {
        cmp.line(std::string("A is ") + (sa.swept ? "swept" : "not swept") + ", B is " +
                 (sb.swept ? "swept" : "not swept"));
        structure_differs = true;
    } else if (sa.swept) {
        const std::vector<std::string> pa = a.get_sweep_param_names(), pb = b.get_sweep_param_names();
        const std::string sweep_name = pa.empty() ? "sweep" : pa.front();
        // Different parameter names alone do not stop the comparison; the sweep values and signals
        // are still compared, under A's name for the sweep.
        if (pa != pb) {
            cmp.line("sweep parameters differ: " + (pa.empty() ? "none" : quoted(pa.front())) + " in A, " +
                     (pb.empty() ? "none" : quoted(pb.front())) + " in B");
            structure_differs = true;
        }
        Progress shown(options.progress, "comparing");
        shown.reading();
        std::unique_ptr<PSFVector> wa(a.get_sweep_values()), wb(b.get_sweep_values());
        const auto va = a.get_signal_vectors(common);
        const auto vb = b.get_signal_vectors(common);
        if (!wa || !wb) throw Failure(wa ? b_path : a_path, "the file holds no swept values");
        // One series for the sweep and one for each common signal: 1000 points and 3 signals make
        // 4000 steps. The shorter sweep is used, as series of unequal length are not compared
        // point by point.
        int64_t total = int64_t(std::min(wa->size(), wb->size())) * int64_t(common.size() + 1);
        int64_t done = 0;
        shown.start(total);

        // One series: the sweep itself or a signal (by leaf for structs).
        auto compare_vectors = [&](const std::string& what, const PSFVector& x, const PSFVector& y,
                                   const DataTypeDef* type) -> bool {
            // Kind and length must agree before any value is read: the cast of y below relies on
            // the first, and indexing both vectors up to n relies on the second.
            const std::string kx = element_kind(x), ky = element_kind(y);
            if (kx != ky) {
                cmp.line(what + ": " + kx + " in A, " + ky + " in B");
                return false;
            }
            if (x.size() != y.size()) {
                cmp.line(what + ": " + std::to_string(x.size()) + " points in A, " +
                         std::to_string(y.size()) + " in B");
                return false;
            }
            const int64_t n = int64_t(x.size());
            bool same = true;
            // Writes one line per series however many points differ, naming the worst of them.
            // Clearing same here lets a single bad struct member mark the whole signal.
            auto report = [&](const std::string& label, const Mismatch& m) {
                if (m.count == 0) return;
                same = false;
                cmp.line(label + ": " + std::to_string(m.count) + " of " + std::to_string(n) +
                         " points out of tolerance, largest difference " + text_of(m.largest) +
                         where(m, true, sweep_name, wa.get()) + ": " + m.a_text + " in A, " + m.b_text +
                         " in B");
            };
            // Both of one element type (checked above): one dispatch for the pair.
            psf::visit(x, [&](const auto& px) {
                using V = std::decay_t<decltype(px)>;
                using E = typename V::value_type;
                const V& py = static_cast<const V&>(y);
                if constexpr (std::is_same_v<E, Struct>) {
                    for (const Leaf& leaf : leaves_of("", type)) {
                        // Each member counts from the same starting point, and done moves on by n
                        // only once after the loop. A struct of 3 members over 1000 points thus
                        // adds 1000 steps, as the total assumes, not 3000.
                        int64_t leaf_done = done;
                        report(
                            what + " member " + quoted(leaf.label.substr(1)),
                            cmp.compare<std::complex<double>>(
                                n, [&](int64_t i) { return leaf_value(member_at(px[size_t(i)], leaf.path)); },
                                [&](int64_t i) { return leaf_value(member_at(py[size_t(i)], leaf.path)); },
                                shown, leaf_done));
                    }
                    done += n;
                } else if constexpr (std::is_same_v<E, std::complex<double>>) {
                    report(what, cmp.compare<std::complex<double>>(
                                     n, [&](int64_t i) { return px[size_t(i)]; },
                                     [&](int64_t i) { return py[size_t(i)]; }, shown, done));
                } else {
                    report(what, cmp.compare<double>(
                                     n, [&](int64_t i) { return double(px[size_t(i)]); },
                                     [&](int64_t i) { return double(py[size_t(i)]); }, shown, done));
                }
            });
            return same;
        };

        // A difference in the sweep counts as structural, not as a differing signal, but the
        // signals are compared all the same, by point number and not by sweep value.
        if (!compare_vectors("sweep " + quoted(sweep_name), *wa, *wb,
                             pa.empty() ? nullptr : a.get_sweep_param_type(pa.front())))
            structure_differs = true;
        for (size_t k = 0; k < common.size(); ++k) {
            ++compared;
            if (!va[k] || !vb[k]) throw Failure(a_path, "a trace without values: " + common[k]);
            if (!compare_vectors("signal " + quoted(common[k]), *va[k], *vb[k], a.get_trace_type(common[k])))
                ++signal_diffs;
        }
    } else {
        // A disabled progress object, here only because compare requires one; single values need
        // no progress line.
        Progress shown(false, "");
        int64_t done = 0;
        for (const std::string& name : common) {
            ++compared;
            const PSFScalar* x = a.get_signal_value(name);
            const PSFScalar* y = b.get_signal_value(name);
            const std::string kx = scalar_kind(x), ky = scalar_kind(y);
            // Values of different kinds are not compared further, so an int32 against a double is
            // a difference even when the numbers are equal.
            if (kx != ky) {
                cmp.line("signal " + quoted(name) + ": " + kx + " in A, " + ky + " in B");
                ++signal_diffs;
                continue;
            }
            bool same = true;
            for (const Leaf& leaf : leaves_of(name, a.get_signal_type(name))) {
                const PSFScalar* lx = leaf_of(x, leaf);
                const PSFScalar* ly = leaf_of(y, leaf);
                // Text (the text form's strings, and arrays as the plain dump
                // shows them) is equal or not: no tolerance applies.
                std::string tx, ty;
                const bool text_x = text_value(lx, tx), text_y = text_value(ly, ty);
                if (text_x || text_y) {
                    // When only one side is text, the other is turned into text just for the
                    // report; the pair is a mismatch anyway because text_x and text_y differ.
                    if (lx && !text_x) tx = lx->to_string();
                    if (ly && !text_y) ty = ly->to_string();
                    if (!lx || !ly || text_x != text_y || tx != ty) {
                        same = false;
                        cmp.line("signal " + quoted(leaf.label) + ": " + quoted(tx) + " in A, " + quoted(ty) +
                                 " in B");
                    }
                    continue;
                }
                // A single value goes through the same code as a series of one point, so both
                // kinds of file share one tolerance rule.
                const Mismatch m = cmp.compare<std::complex<double>>(
                    1, [&](int64_t) { return leaf_value(lx); }, [&](int64_t) { return leaf_value(ly); },
                    shown, done);
                if (m.count == 0) continue;
                same = false;
                // compare worked on complex numbers, so its texts are those of complex values; for
                // a real leaf the real parts are printed afresh.
                const bool real = !leaf.complex;
                const std::string ta = real ? text_of(leaf_value(lx).real()) : m.a_text;
                const std::string tb = real ? text_of(leaf_value(ly).real()) : m.b_text;
                cmp.line("signal " + quoted(leaf.label) + ": out of tolerance, difference " +
                         text_of(m.largest) + ": " + ta + " in A, " + tb + " in B");
            }
            // Counted once per signal however many of its leaves differ, so the summary counts
            // signals and not lines.
            if (!same) ++signal_diffs;
        }
    }

    // Header differences are always listed and counted, but they change the result only under
    // strict.
    const bool differs = structure_differs || signal_diffs > 0 || only_a > 0 || only_b > 0 ||
                         (options.strict && header_diffs > 0);
    cmp.line(std::to_string(compared) + " signals compared: " + std::to_string(signal_diffs) + " differ, " +
             std::to_string(only_a) + " only in A, " + std::to_string(only_b) + " only in B; " +
             (structure_differs ? "the sweep differs; " : "") + std::to_string(header_diffs) +
             " header properties differ" +
             (header_diffs && !options.strict ? " (not counted without --strict)" : "") +
             (differs ? "; the files differ" : "; no differences"));
    // The summary is written and the output finished before returning, whether or not the files
    // differ.
    out.finish();
    return !differs;
}

}  // namespace psfdump
