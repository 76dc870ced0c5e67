// The facade's const queries from several threads at once on one reader, as
// the Python module runs them: every thread must see what a single thread
// sees, and ThreadSanitizer (this program is built with it) must report
// nothing. The file set of fileset.h: a swept file in each layout, its
// text twin and a non-swept file, each with every kind of value.
//
//   tsan_const_queries DIR     (DIR: where the files are written)
#include <complex>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileset.h"
#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/io/bytesource.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "threadrounds.h"

using namespace psftest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;
constexpr int kPoints = 300;
constexpr int kMoreValues = 50;  // of each kind, in the non-swept file

// Tries the element types one after another. A vector of another type would print its size alone,
// so a new element type needs a branch here before its values are compared.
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

// The map iterates in key order, so equal properties give equal text whichever thread prints them.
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
        // The temporary that owns the vector lives until the end of the statement, so the raw
        // pointer is good for the whole print.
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
            // The same signal again by the general query. If the result is no vector, the cast
            // gives null and the text says so, which the comparison would then show.
            std::unique_ptr<psf::PSFBase> signal = r.get_signal(name);
            print_vector(os, dynamic_cast<psf::PSFVector*>(signal.get()));
        } else {
            const psf::DataTypeDef* type = r.get_signal_type(name);
            os << type->get_name() << psf::kind_name(*type) << psf::struct_members(*type).size();
            r.get_signal_value(name)->print(os) << ";";
            print_props(os, r.get_signal_properties(name));
            // The result is dropped: the call runs here for its access to the shared reader, and
            // only a throw from it would change the text.
            r.get_signal(name);
        }
    }
    // Asks for all the signals in one call, after the queries one by one. This runs for a
    // non-swept file as well, and an exception it throws becomes the compared text.
    for (const auto& vec : r.get_signal_vectors(names)) print_vector(os, vec.get());
    for (const psf::DataTypeDef* def : r.get_type_views())
        os << def->get_name() << psf::units_of(*def) << ",";
    return os.str();
}

// Every const query as text, or what the first failing one threw.
std::string everything_or_failure(const psf::PSFReader& r) {
    // An exception that left a thread's function would end the program. As text it can be
    // compared, so a damaged file passes when each thread fails just as the single one did.
    try {
        return everything(r);
    } catch (const psf::IncorrectChunk& e) {
        // The chunk type is part of the text, so threads that stop at different kinds of chunk
        // count as different.
        return "IncorrectChunk " + std::to_string(e.chunk_type);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// How the reader under test reads its file: whole, through positional
// reads (a binary file's swept values, only as a query needs them), or in
// whichever form the file has (open_any, as the Python module opens it).
enum class Opened { Whole, Positional, Any };

std::unique_ptr<psf::PSFReader> open(const std::string& path, Opened how) {
    switch (how) {
        case Opened::Whole: return std::make_unique<psf::PSFReader>(path);
        case Opened::Positional: return std::make_unique<psf::PSFReader>(path, psf::open_positional(path));
        case Opened::Any: break;
    }
    return psf::PSFReader::open_any(path);
}

// What one thread sees comes from a reader of its own, so that the threads
// make the first queries of the reader under test (the first walk of the
// records checks their framing) all at once.
bool run(const std::string& path, Opened how) {
    const std::string expected = everything_or_failure(*open(path, how));
    const std::unique_ptr<psf::PSFReader> owned = open(path, how);
    const psf::PSFReader& reader = *owned;
    const int total = threadrounds::failed_rounds(
        kThreads, kRounds, [&](int, int) { return everything_or_failure(reader) == expected; });
    if (total) std::cerr << path << ": " << total << " of " << kThreads * kRounds << " rounds differ\n";
    return total == 0;
}

}  // namespace

int main(int argc, char** argv) {
    return threadrounds::thread_test_main(argc, argv, "tsan_const_queries", [](const std::string& dir) {
        const fileset::Paths files = fileset::write_set(dir, "tsan-", kPoints, kMoreValues);
        // A record late in the file whose head is wrong.
        PsfImage bad = fileset::simple(kPoints).image();
        set_i32(bad.bytes, bad.at("point.250"), CH_GROUP);
        const std::string bad_framing = dir + "/tsan-bad-framing.psf";
        write_file(bad_framing, bad.bytes);
        bool ok = true;
        for (const std::string& path : {files.simple, files.windowed, files.nonswept, bad_framing})
            for (Opened how : {Opened::Whole, Opened::Positional}) ok = run(path, how) && ok;
        return run(files.text, Opened::Any) && ok;
    });
}
