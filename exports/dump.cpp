// DumpPsf: a human-readable text dump of one PSF file.
//
// Every label is written before the value that follows it is fetched, so a
// failed fetch leaves the label at the end of the dump. Lines end with a plain
// line feed: the stream is flushed once when the dump is complete and once
// when it fails, so the partial dump of a failure is on disk before DumpPsf
// returns, without a system call per line.
#include "exports/dump.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "exports/korvel.h"
#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"

using namespace psf;

namespace {

// How the dump writes the texts it takes from the file: as they are (DumpPsf),
// or each on one line (psf::one_line) for a front-end that keeps one line per
// signal whatever a string holds.
struct Texts {
    std::ostream& os;
    bool one_line;

    Texts& operator<<(const std::string& text) {
        if (one_line)
            os << psf::one_line(text);
        else
            os << text;
        return *this;
    }
    void value(const PSFScalar& scalar) {
        if (one_line)
            os << psf::one_line(scalar.to_string());
        else
            scalar.print(os);
    }
};

// Writes element i of a vector of any element type as its scalar text form
// would print it (for doubles, the stream's default double insertion).
void write_element(std::ostream& os, const PSFVector& vec, size_t i) {
    visit(vec, [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        PSFScalarT<T>(typed[i]).print(os);
    });
}

void write_properties(Texts& texts, const std::map<std::string, PSFScalar*>& properties) {
    for (const auto& prop : properties) {
        texts.os << ", ";
        texts << prop.first;
        texts.os << "=";
        texts.value(*prop.second);
    }
}

// name = first ... last
void write_swept_line(Texts& texts, const std::string& name, const PSFVector& vec) {
    std::ostream& dump = texts.os;
    texts << name;
    dump << " = ";
    if (vec.size() > 0) {
        write_element(dump, vec, 0);
        dump << " ... ";
        write_element(dump, vec, size_t(vec.size() - 1));
    }
    dump << '\n';
}

void write_swept_signal(Texts& texts, const PSFReader& reader, const std::string& name) {
    std::unique_ptr<PSFVector> vec(reader.get_signal_vector(name));
    // A swept file without swept values has no vector to show.
    if (!vec) throw NotFound();
    write_swept_line(texts, name, *vec);
}

// A line shows two points of a trace, but every point is checked. One pass
// over the points checks them all for every signal and keeps the two; only
// when that pass fails are the signals read one query each, which writes the
// lines of the signals before the failing one and fails as that one does.
void write_swept_signals(Texts& texts, const PSFReader& reader, const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<PSFVector>> ends;
    bool complete = true;
    try {
        ends = reader.get_signal_ends(names);
    } catch (const std::exception&) {
        complete = false;
    }
    for (const auto& vec : ends) complete = complete && vec;
    if (!complete) {
        for (const std::string& name : names) write_swept_signal(texts, reader, name);
        return;
    }
    for (size_t i = 0; i < names.size(); ++i) write_swept_line(texts, names[i], *ends[i]);
}

void write_nonswept_signal(Texts& texts, const SignalEntry& signal) {
    const DataTypeDef* type_view = signal.type;
    const PSFScalar* scalar = signal.value;
    if (!type_view || !scalar) throw NotFound();
    std::ostream& dump = texts.os;
    texts << signal.name;
    dump << " = ";
    texts.value(*scalar);
    dump << ", Type=";
    texts << type_view->get_name();
    write_properties(texts, type_view->get_properties().get_property_map());
    write_properties(texts, *signal.properties);
    dump << '\n';
}

}  // namespace

void psf::write_dump(std::ostream& dump, const PSFReader& reader, const std::string& psf_path,
                     bool one_line) {
    Texts texts{dump, one_line};
    dump << "PSF File : " << psf_path << '\n';
    dump << '\n';
    dump << "Header properties :" << '\n';
    for (const auto& prop : reader.get_header_properties()) {
        dump << "    ";
        texts << prop.first;
        dump << " = ";
        texts.value(*prop.second);
        dump << '\n';
    }
    dump << '\n';
    dump << "is_swept = ";
    dump << reader.is_swept() << '\n';
    if (reader.is_swept()) {
        dump << "get_nsweeps = ";
        dump << reader.get_nsweeps() << '\n';
        dump << "get_sweep_npoints = ";
        dump << reader.get_sweep_npoints() << '\n';
        dump << "sweep_param_names :" << '\n';
        const std::vector<std::string> names = reader.get_sweep_param_names();
        std::unique_ptr<PSFVector> values(reader.get_sweep_values());
        // A swept file without swept values has nothing to pair the names with.
        if (!values) throw NotFound();
        for (size_t i = 0; i < names.size(); ++i) {
            dump << "    ";
            texts << names[i];
            dump << " = ";
            if (i < values->size()) write_element(dump, *values, i);
            dump << '\n';
        }
    }
    dump << '\n';
    dump << "Signal (value or trace) names :" << '\n';
    if (reader.is_swept())
        write_swept_signals(texts, reader, reader.get_signal_names());
    else
        reader.visit_signals_once([&](const SignalEntry& signal) { write_nonswept_signal(texts, signal); });
    dump << '\n';
}

bool DumpPsf(const std::string& psf_path, const std::string& dump_path) {
    try {
        // The reader comes first: a PSF file that cannot be opened leaves no
        // dump file behind and an existing one untouched.
        PSFReader reader(psf_path);
        std::ofstream dump(dump_path);
        if (!dump) throw std::runtime_error("Error opening dump file " + dump_path);
        try {
            write_dump(dump, reader, psf_path);
        } catch (...) {
            // Everything written so far, a partly written line included.
            dump.flush();
            throw;
        }
        // A write that fails once the file is open (a full disk) only sets the
        // stream's state; closing writes what is still buffered. Either way the
        // dump is lost, which is a failure, not a success.
        dump.close();
        if (!dump) throw std::runtime_error("Error writing dump file " + dump_path);
    } catch (const std::exception& e) {
        std::cerr << "caught exception : " << e.what() << std::endl;
        return false;
    }
    return true;
}
