// The facade's const queries from several threads at once on one reader, as
// the Python module runs them: every thread must see what a single thread
// sees, and ThreadSanitizer (this program is built with it) must report
// nothing. One swept file in each layout and one non-swept file, each with
// every kind of value.
//
//   tsan_const_queries DIR     (DIR: where the files are written)
#include <complex>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/io/bytesource.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"

using namespace psftest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;
constexpr int kPoints = 300;

void swept_types(PsfBuilder& b) {
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(3, "count", DT_INT32, {{"key", "node"}});
    b.type(4, "byte", DT_INT8, {{"key", "node"}});
    b.type(5, "phasor", DT_COMPLEX, {{"key", "node"}});
    b.struct_type(6, "op", {member(61, "x", DT_DOUBLE), member(62, "k", DT_INT32)}, {{"key", "inst"}});
    b.sweep(10, "time", 1);
}

std::vector<Val> values_at(int i) {
    return {i * 1.5, i - 7, i % 100, std::complex<double>(i, -i), {i * 0.25, -i}};
}

PsfBuilder simple() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", kPoints}});
    swept_types(b);
    b.trace(20, "v", 2, {{"probe", "p"}});
    b.trace(21, "n", 3);
    b.group(22, "grp", {{23, "b", 4}, {24, "z", 5}, {25, "s", 6}});
    for (int i = 0; i < kPoints; ++i) b.point(i * 1e-9, values_at(i));
    return b;
}

PsfBuilder windowed() {
    const int window = 128;  // 8 complex values
    PsfBuilder b;
    b.header(
        {{"PSF sweeps", 1}, {"PSF sweep points", kPoints}, {"PSF window size", window}, {"PSF traces", 5}});
    swept_types(b);
    b.group(30, "all", {{20, "v", 2}, {21, "n", 3}, {23, "b", 4}, {24, "z", 5}, {25, "s", 6}});
    b.windowed(window, 4);
    for (int first = 0; first < kPoints; first += 8) {
        std::vector<Val> params;
        std::vector<std::vector<Val>> traces(5);
        for (int i = first; i < kPoints && i < first + 8; ++i) {
            params.push_back(i * 1e-9);
            const std::vector<Val> v = values_at(i);
            for (size_t k = 0; k < v.size(); ++k) traces[k].push_back(v[k]);
        }
        b.block(params, traces);
    }
    return b;
}

PsfBuilder nonswept() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"analysis name", "dcOp"}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    b.type(2, "count", DT_INT32);
    b.type(3, "byte", DT_INT8);
    b.type(4, "phasor", DT_COMPLEX);
    b.struct_type(5, "op", {member(50, "x", DT_DOUBLE), member(51, "k", DT_INT32)});
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        b.value("v" + n, 1, i * 0.5, {{"rank", i}});
        b.value("n" + n, 2, -i);
        b.value("b" + n, 3, i);
        b.value("z" + n, 4, std::complex<double>(i, 1));
        b.value("s" + n, 5, {i * 2.0, i});
    }
    return b;
}

void print_vector(std::ostream& os, psf::PSFVector* vec) {
    if (!vec) {
        os << "null;";
        return;
    }
    os << vec->size() << ":";
    if (auto* d = dynamic_cast<psf::PSFVectorT<double>*>(vec))
        for (double x : *d) os << x << ",";
    else if (auto* n = dynamic_cast<psf::PSFVectorT<int>*>(vec))
        for (int x : *n) os << x << ",";
    else if (auto* b = dynamic_cast<psf::PSFVectorT<signed char>*>(vec))
        for (signed char x : *b) os << int(x) << ",";
    else if (auto* z = dynamic_cast<psf::PSFVectorT<std::complex<double>>*>(vec))
        for (const auto& x : *z) os << x << ",";
    else if (auto* s = dynamic_cast<psf::PSFVectorT<psf::Struct>*>(vec))
        for (const auto& x : *s) psf::PSFScalarT<psf::Struct>(x).print(os) << ",";
    os << ";";
}

void print_props(std::ostream& os, const std::map<std::string, psf::PSFScalar*>& props) {
    for (const auto& p : props) os << p.first << "=" << p.second->to_string() << ",";
    os << ";";
}

// Every const query of the facade, as text.
std::string everything(const psf::PSFReader& r) {
    std::ostringstream os;
    print_props(os, r.get_header_properties());
    const bool swept = r.is_swept();
    os << swept << r.get_nsweeps() << ";";
    for (const auto& p : r.get_sweep_param_names()) {
        os << p << ":" << r.get_sweep_param_type(p)->get_name() << ";";
        print_vector(os, r.get_sweep_values().get());
    }
    const std::vector<std::string> names = r.get_signal_names();
    for (const std::string& name : names) {
        os << name << ";";
        if (swept) {
            os << r.get_sweep_npoints() << psf::kind_name(*r.get_trace_type(name))
               << psf::units_of(*r.get_trace_type(name));
            print_props(os, r.get_trace_properties(name));
            print_vector(os, r.get_signal_vector(name).get());
            std::unique_ptr<psf::PSFBase> signal = r.get_signal(name);
            print_vector(os, dynamic_cast<psf::PSFVector*>(signal.get()));
        } else {
            const psf::DataTypeDef* type = r.get_signal_type(name);
            os << type->get_name() << psf::kind_name(*type) << psf::struct_members(*type).size();
            r.get_signal_value(name)->print(os) << ";";
            print_props(os, r.get_signal_properties(name));
            r.get_signal(name);
        }
    }
    for (const auto& vec : r.get_signal_vectors(names)) print_vector(os, vec.get());
    for (const psf::DataTypeDef* def : r.get_type_views())
        os << def->get_name() << psf::units_of(*def) << ",";
    return os.str();
}

// Every const query as text, or what the first failing one threw.
std::string everything_or_failure(const psf::PSFReader& r) {
    try {
        return everything(r);
    } catch (const psf::IncorrectChunk& e) {
        return "IncorrectChunk " + std::to_string(e.chunk_type);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// `positional`: the reader reads its swept values with positional reads.
// What one thread sees comes from a reader of its own, so that the threads
// make the first queries of the reader under test (the first walk of the
// records checks their framing) all at once.
bool run(const std::string& path, bool positional) {
    const std::string expected = everything_or_failure(psf::PSFReader(path));
    const std::unique_ptr<psf::PSFReader> owned =
        positional ? std::make_unique<psf::PSFReader>(path, psf::open_positional(path))
                   : std::make_unique<psf::PSFReader>(path);
    const psf::PSFReader& reader = *owned;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                if (everything_or_failure(reader) != expected) ++failures[size_t(t)];
        });
    }
    for (auto& t : threads) t.join();
    int total = 0;
    for (int f : failures) total += f;
    if (total) std::cerr << path << ": " << total << " of " << kThreads * kRounds << " rounds differ\n";
    return total == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tsan_const_queries DIR\n";
        return 2;
    }
    try {
        const std::string dir = argv[1];
        simple().write(dir + "/tsan-simple.psf");
        windowed().write(dir + "/tsan-windowed.psf");
        nonswept().write(dir + "/tsan-dcop.psf");
        // A record late in the file whose head is wrong.
        PsfImage bad = simple().image();
        set_i32(bad.bytes, bad.at("point.250"), CH_GROUP);
        write_file(dir + "/tsan-bad-framing.psf", bad.bytes);
        bool ok = true;
        for (const char* name :
             {"tsan-simple.psf", "tsan-windowed.psf", "tsan-dcop.psf", "tsan-bad-framing.psf"})
            for (bool positional : {false, true}) ok = run(dir + "/" + name, positional) && ok;
        std::cout << (ok ? "every thread saw what one thread sees\n" : "threads disagree\n");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tsan_const_queries: " << e.what() << "\n";
        return 1;
    }
}
