// DumpPsf: a human-readable text dump of one PSF file.
//
// Every label is written before the value that follows it is fetched, so a
// failed fetch leaves the label at the end of the dump. Lines end with a plain
// line feed: the stream is flushed once when the dump is complete and once
// when it fails, so the partial dump of a failure is on disk before DumpPsf
// returns, without a system call per line.
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "exports/korvel.h"
#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/reader.h"
#include "psf/vector.h"
#include "psf/visit.h"

using namespace psf;

namespace {

// Writes element i of a vector of any element type as its scalar text form
// would print it (for doubles, the stream's default double insertion).
void write_element(std::ostream& os, const PSFVector& vec, size_t i) {
    visit(vec, [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        PSFScalarT<T>(typed[i]).print(os);
    });
}

void write_properties(std::ostream& os, const std::map<std::string, PSFScalar*>& properties) {
    for (const auto& prop : properties) {
        os << ", " << prop.first << "=";
        prop.second->print(os);
    }
}

// name = first ... last
void write_swept_line(std::ostream& Dump, const std::string& name, const PSFVector& vec) {
    Dump << name << " = ";
    if (vec.size() > 0) {
        write_element(Dump, vec, 0);
        Dump << " ... ";
        write_element(Dump, vec, size_t(vec.size() - 1));
    }
    Dump << '\n';
}

void write_swept_signal(std::ostream& Dump, const PSFReader& PsfFile, const std::string& name) {
    std::unique_ptr<PSFVector> vec(PsfFile.get_signal_vector(name));
    // A swept file without swept values has no vector to show.
    if (!vec) throw NotFound();
    write_swept_line(Dump, name, *vec);
}

// A line shows two points of a trace, but every point is checked. One pass
// over the points checks them all for every signal and keeps the two; only
// when that pass fails are the signals read one query each, which writes the
// lines of the signals before the failing one and fails as that one does.
void write_swept_signals(std::ostream& Dump, const PSFReader& PsfFile, const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<PSFVector>> ends;
    bool complete = true;
    try {
        ends = PsfFile.get_signal_ends(names);
    } catch (const std::exception&) {
        complete = false;
    }
    for (const auto& vec : ends) complete = complete && vec;
    if (!complete) {
        for (const std::string& name : names) write_swept_signal(Dump, PsfFile, name);
        return;
    }
    for (size_t i = 0; i < names.size(); ++i) write_swept_line(Dump, names[i], *ends[i]);
}

void write_nonswept_signal(std::ostream& Dump, const SignalEntry& signal) {
    const DataTypeDef* TypeView = signal.type;
    const PSFScalar* scalar = signal.value;
    if (!TypeView || !scalar) throw NotFound();
    Dump << signal.name << " = ";
    scalar->print(Dump);
    Dump << ", Type=" << TypeView->get_name();
    write_properties(Dump, TypeView->get_properties().get_property_map());
    write_properties(Dump, *signal.properties);
    Dump << '\n';
}

void write_dump(std::ostream& Dump, const PSFReader& PsfFile, const std::string& psf_path) {
    Dump << "PSF File : " << psf_path << '\n';
    Dump << '\n';
    Dump << "Header properties :" << '\n';
    for (const auto& prop : PsfFile.get_header_properties()) {
        Dump << "    " << prop.first << " = ";
        prop.second->print(Dump);
        Dump << '\n';
    }
    Dump << '\n';
    Dump << "is_swept = ";
    Dump << PsfFile.is_swept() << '\n';
    if (PsfFile.is_swept()) {
        Dump << "get_nsweeps = ";
        Dump << PsfFile.get_nsweeps() << '\n';
        Dump << "get_sweep_npoints = ";
        Dump << PsfFile.get_sweep_npoints() << '\n';
        Dump << "sweep_param_names :" << '\n';
        const std::vector<std::string> names = PsfFile.get_sweep_param_names();
        std::unique_ptr<PSFVector> values(PsfFile.get_sweep_values());
        // A swept file without swept values has nothing to pair the names with.
        if (!values) throw NotFound();
        for (size_t i = 0; i < names.size(); ++i) {
            Dump << "    " << names[i] << " = ";
            if (i < values->size()) write_element(Dump, *values, i);
            Dump << '\n';
        }
    }
    Dump << '\n';
    Dump << "Signal (value or trace) names :" << '\n';
    if (PsfFile.is_swept())
        write_swept_signals(Dump, PsfFile, PsfFile.get_signal_names());
    else
        PsfFile.visit_signals([&](const SignalEntry& signal) { write_nonswept_signal(Dump, signal); });
    Dump << '\n';
}

}  // namespace

bool DumpPsf(const std::string& psf_path, const std::string& dump_path) {
    try {
        // The reader comes first: a PSF file that cannot be opened leaves no
        // dump file behind and an existing one untouched.
        PSFReader PsfFile(psf_path);
        std::ofstream Dump(dump_path);
        if (!Dump) throw std::runtime_error("Error opening dump file " + dump_path);
        try {
            write_dump(Dump, PsfFile, psf_path);
        } catch (...) {
            // Everything written so far, a partly written line included.
            Dump.flush();
            throw;
        }
        // A write that fails once the file is open (a full disk) only sets the
        // stream's state; closing writes what is still buffered. Either way the
        // dump is lost, which is a failure, not a success.
        Dump.close();
        if (!Dump) throw std::runtime_error("Error writing dump file " + dump_path);
    } catch (const std::exception& e) {
        std::cerr << "caught exception : " << e.what() << std::endl;
        return false;
    }
    return true;
}
