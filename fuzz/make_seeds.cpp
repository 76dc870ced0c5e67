// Writes the seed corpus of the fuzz targets into a directory: small, valid
// PSF files made by our own writer that between them hold every section
// kind, every data type, groups, both swept layouts and properties of every
// kind, so the fuzzer starts from inputs that reach deep into the reader.
//
//   make_seeds <directory>
#include <complex>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "psfwriter.h"
#include "resultsdir.h"

using namespace psftest;

namespace {

// Types of every data type, shared by the seeds below.
void all_scalar_types(PsfBuilder& b) {
    b.type(1, "int8", DT_INT8, {{"key", "flag"}});
    b.type(2, "int32", DT_INT32, {{"key", "count"}, {"limit", 7}});
    b.type(3, "real", DT_DOUBLE, {{"key", "node"}, {"units", "V"}, {"tolerance", 1e-6}});
    b.type(4, "complex", DT_COMPLEX, {{"key", "node"}});
}

PsfBuilder dcop() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"simulator", "seed"}, {"temp", 27.0}});
    all_scalar_types(b);
    b.value("flag", 1, -1);
    b.value("count", 2, 42, {{"origin", "seed"}});
    b.value("out", 3, 1.5, {{"units", "V"}, {"scale", 2}, {"weight", 0.5}});
    b.value("ac", 4, std::complex<double>(1.0, -2.0));
    return b;
}

PsfBuilder devices() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}});
    b.struct_type(1, "mos",
                  {member(10, "vth", DT_DOUBLE, {{"units", "V"}}), member(11, "region", DT_INT32),
                   member(12, "flag", DT_INT8), member(13, "y", DT_COMPLEX)},
                  {{"key", "instance"}});
    b.struct_type(2, "nested",
                  {member(20, "a", DT_DOUBLE),
                   struct_member(21, "inner", {member(22, "b", DT_INT32), member(23, "c", DT_DOUBLE)})});
    b.value("m1", 1, {0.45, 3, 1, std::complex<double>(0.5, 0.25)}, {{"model", "nch"}});
    b.value("m2", 1, {0.5, 2, 0, std::complex<double>(0.0, 1.0)}, {{"model", "pch"}, {"w", 1e-6}});
    b.value("x1", 2, {1.0, {4, 2.5}});
    return b;
}

// A simple-layout sweep over time: traces of every type, a struct trace, a
// group and the sweep's own trace (key "sweep", no room in the records).
PsfBuilder simple() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"PSF version", "1.0"}});
    all_scalar_types(b);
    b.type(5, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.struct_type(6, "pair", {member(30, "re", DT_DOUBLE), member(31, "n", DT_INT32)}, {{"key", "pair"}});
    b.sweep(10, "time", 5, {{"units", "s"}});
    b.trace(12, "out", 3, {{"units", "V"}});
    b.trace(13, "flag", 1);
    b.trace(14, "n", 2);
    b.trace(15, "ac", 4);
    b.trace(16, "p", 6);
    b.group(17, "bus", {{18, "b0", 3}, {19, "b1", 2}});
    b.trace(11, "time", 5);  // last: its query fails (no room), the others come first
    b.point(0.0, {1.0, 1, 2, std::complex<double>(1, 0), {0.5, 1}, 3.0, 4});
    b.point(1e-9, {1.1, 0, 3, std::complex<double>(0, 1), {0.6, 2}, 3.1, 5});
    b.point(2e-9, {1.2, -1, 4, std::complex<double>(-1, 0), {0.7, 3}, 3.2, 6});
    return b;
}

// The windowed layout: two groups, a zero pad, two blocks.
PsfBuilder windowed() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"PSF window size", 32}, {"PSF traces", 3}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "N", DT_INT32, {{"key", "count"}});
    b.sweep(10, "time", 1);
    b.group(20, "all", {{21, "a", 2}, {22, "b", 2}});
    b.group(23, "more", {{24, "c", 3}});
    b.windowed(32, 4);
    b.block({0.0, 1.0}, {{10.0, 11.0}, {20.0, 21.0}, {1, 2}});
    b.block({2.0}, {{12.0}, {22.0}, {3}});
    return b;
}

// Windowed complex values and a struct trace; windows filled with 0xAA.
PsfBuilder windowed_wide() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}, {"PSF window size", 48}, {"PSF traces", 2}});
    b.type(1, "freq", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "Y", DT_COMPLEX, {{"key", "node"}});
    b.struct_type(3, "s", {member(30, "x", DT_DOUBLE), member(31, "k", DT_INT8)});
    b.sweep(10, "freq", 1);
    b.group(20, "g", {{21, "y", 2}, {22, "s", 3}});
    b.windowed(48, 0);
    b.window_fill(0xAA);
    b.block({1e3, 1e4}, {{std::complex<double>(1, 2), std::complex<double>(3, 4)}, {{1.0, 1}, {2.0, 2}}});
    return b;
}

// A simple sweep of zero points: nothing after the section head is read.
PsfBuilder no_points() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 0}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.sweep(10, "time", 1);
    b.trace(11, "out", 2);
    b.section(SEC_VALUES).present = true;
    return b;
}

// Sections in an unusual physical order and table order.
PsfBuilder shuffled() {
    PsfBuilder b = simple();
    b.file_order({SEC_VALUES, SEC_TRACES, SEC_HEADER, SEC_SWEEPS, SEC_TYPES});
    b.table_order({SEC_VALUES, SEC_HEADER, SEC_TRACES, SEC_TYPES, SEC_SWEEPS});
    return b;
}

// Two values of one name, and a name that is only in a group.
PsfBuilder duplicates() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF sweeps", 0}, {"title", ""}});
    b.type(1, "real", DT_DOUBLE);
    b.type(1, "real again", DT_DOUBLE, {{"key", "node"}});
    b.value("v", 1, 1.0);
    b.value("v", 1, 2.0, {{"note", "later"}});
    b.value("", 1, 3.0);
    return b;
}

// Only a header: no types, no values.
PsfBuilder header_only() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"long text", std::string(37, 'x')}});
    return b;
}

// A swept header without sweep or value sections.
PsfBuilder swept_without_values() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 2}, {"PSF sweep points", 5}});
    b.type(1, "V", DT_DOUBLE);
    b.trace(11, "out", 1);
    return b;
}

// A simple sweep whose traces all sit in groups, the parameter an int.
PsfBuilder simple_groups() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    b.type(1, "index", DT_INT32, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE);
    b.type(3, "flag", DT_INT8);
    b.sweep(10, "index", 1);
    b.group(20, "g1", {{21, "a", 2}, {22, "f", 3}});
    b.group(23, "g2", {{24, "b", 2}});
    b.point(0, {1.0, 1, 2.0});
    b.point(1, {1.5, 0, 2.5});
    return b;
}

// A table without entry 0 (the header is read at offset 0) and an entry
// numbered beyond the sections.
PsfBuilder odd_table() {
    PsfBuilder b = dcop();
    b.table([](const Layout& l) {
        return std::vector<TableEntry>{{SEC_TYPES, int32_t(l.at("types"))},
                                       {SEC_VALUES, int32_t(l.at("values"))},
                                       {7, int32_t(l.at("header"))}};
    });
    return b;
}

// The index of a results directory (text form only): a struct of strings
// and an array of strings, FLOAT SINGLE and nested arrays.
PsfBuilder results_index() {
    PsfBuilder b;
    b.header({{"PSFversion", "1.00"}, {"simulator", "seed"}});
    b.type(index_entry_type(1));
    b.type(2, "gain", DT_SINGLE, {{"units", "dB"}});
    TypeDef grid = member(3, "grid", DT_ARRAY);
    grid.members = {member(17, "row", DT_ARRAY)};
    grid.members[0].members = {member(18, "x", DT_DOUBLE)};
    b.type(grid);
    b.value("ac1-ac", 1,
            {"ac", "ac1.ac", "PSF", "", {"freq"}, "AC Analysis `ac1': freq = (100 kHz -> 10 GHz)"},
            {{"data_type", "swept_scalar"}});
    b.value("dc1-dc", 1, {"dc", "dc1.dc", "PSF", "ac1-ac", {}, "a \"quoted\" one"},
            {{"data_type", "scalar"}});
    b.value("g", 2, 0.5);
    b.value("m", 3, {{1.0, 2.0}, {}, {3.0}});
    return b;
}

// Non-swept records of doubles one after another, which the parser reads in
// one pass each, and between them records of every shape that leaves that
// pass: another spacing, escapes and a line feed in a name, another type,
// numbers of other spellings, properties.
std::string nonswept_records() {
    return "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n\"V\" FLOAT DOUBLE\n\"I\" INT LONG\n"
           "\"s\" STRING *\nVALUE\n"
           "\"a\" \"V\" 1\n\"b\" \"V\" -2.5e-3\n\"c\"\t\"V\"\r\n  3.\n\"d\"\"V\"4\"e\" \"V\" .5\n"
           "\"f\\\"g\" \"V\" 6\n\"h\nline\" \"V\" 7\n\"i\" \"I\" 8\n\"j\" \"V\" -nan\n"
           "\"k\" \"V\" 1e-999\n\"l\" \"V\" inf\n\"m\" \"V\" 9 PROP(\n\"units\" \"V\"\n)\n"
           "\"n\" \"s\" \"text\"\n\"o\" \"V\" 10\n\"a\" \"V\" 11\nEND\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::vector<std::pair<const char*, std::function<PsfBuilder()>>> seeds = {
        {"dcop", dcop},
        {"devices", devices},
        {"simple", simple},
        {"windowed", windowed},
        {"windowed_wide", windowed_wide},
        {"no_points", no_points},
        {"shuffled", shuffled},
        {"duplicates", duplicates},
        {"header_only", header_only},
        {"swept_without_values", swept_without_values},
        {"simple_groups", simple_groups},
        {"odd_table", odd_table},
    };
    try {
        std::filesystem::create_directories(argv[1]);
        for (const auto& seed : seeds) {
            const PsfBuilder b = seed.second();
            b.write(std::string(argv[1]) + "/" + seed.first + ".psf");
            // The text twin, for the text parser's fuzzer, where the seed has
            // one (groups, raw sections and bad framing have none).
            try {
                const std::string text = b.text();
                write_file(std::string(argv[1]) + "/" + seed.first + ".txt", text);
            } catch (const std::invalid_argument&) {
            }
        }
        write_file(std::string(argv[1]) + "/results_index.txt", results_index().text());
        write_file(std::string(argv[1]) + "/nonswept_records.txt", nonswept_records());
        // Files a writer has not finished, for the prefix walk: cut inside a
        // record or a block, with the end words of either kind of writer, and
        // whole but for the end words.
        for (const char* name : {"simple", "windowed", "windowed_wide"}) {
            const std::function<PsfBuilder()> make = name == std::string("simple")     ? simple
                                                     : name == std::string("windowed") ? windowed
                                                                                       : windowed_wide;
            const PsfImage image = make().image();
            const size_t cut = image.at("data") + (image.bytes.size() - 12 - image.at("data")) * 2 / 3;
            write_file(std::string(argv[1]) + "/" + name + "_cut_closed.psf",
                       written_prefix(image, cut, EndWords::AsClosed));
            write_file(std::string(argv[1]) + "/" + name + "_cut_unpatched.psf",
                       written_prefix(image, cut, EndWords::AtFileClose));
            // The whole file, its table and trailer written but its end
            // words not yet patched.
            write_file(std::string(argv[1]) + "/" + name + "_trailer_unpatched.psf", unpatched(image));
            try {
                const std::string text = make().text();
                write_file(std::string(argv[1]) + "/" + name + "_cut.txt",
                           text.substr(0, text.size() * 2 / 3));
            } catch (const std::invalid_argument&) {
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
