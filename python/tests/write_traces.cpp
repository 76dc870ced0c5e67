// write_traces: a swept PSF file of traces the caller computed, written by
// our own writer (testkit/psfwriter.h); the measurement tests write their
// waveforms on their own uneven sweeps through it.
//
//   write_traces OUT.psf SWEEP SWEEP_UNITS NAME:KIND:UNITS... < values
//
// KIND is "double" or "complex". Standard input holds the points one after
// the other, each as little-endian float64s: the sweep value, then each
// trace's value in the order given (a complex one as its real and imaginary
// parts). The file is in the simple layout, one record per point.
#include <complex>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "psfwriter.h"

using namespace psftest;

namespace {

struct Column {
    std::string name;
    bool complex = false;
    std::string units;
};

Column parse_column(const std::string& spec) {
    const auto a = spec.find(':');
    const auto b = a == std::string::npos ? std::string::npos : spec.find(':', a + 1);
    if (b == std::string::npos) throw std::runtime_error("a trace is NAME:KIND:UNITS, not " + spec);
    Column c{spec.substr(0, a), false, spec.substr(b + 1)};
    const std::string kind = spec.substr(a + 1, b - a - 1);
    if (kind == "complex")
        c.complex = true;
    else if (kind != "double")
        throw std::runtime_error("KIND is double or complex, not " + kind);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: write_traces OUT.psf SWEEP SWEEP_UNITS NAME:KIND:UNITS... < values\n";
        return 2;
    }
    try {
        std::vector<Column> columns;
        size_t width = 1;
        for (int i = 4; i < argc; ++i) {
            columns.push_back(parse_column(argv[i]));
            width += columns.back().complex ? 2 : 1;
        }
        std::vector<double> values;
        double buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, sizeof(double), 4096, stdin)) > 0)
            values.insert(values.end(), buffer, buffer + got);
        if (values.size() % width != 0) throw std::runtime_error("the values do not fill whole points");
        const size_t npoints = values.size() / width;

        PsfBuilder s;
        s.header({{"PSF sweeps", 1},
                  {"PSF sweep points", int(npoints)},
                  {"PSF version", "1.00"},
                  {"analysis name", "measure"}});
        s.type(1, argv[2], DT_DOUBLE, {{"key", "sweep"}, {"units", argv[3]}});
        int type_id = 2;
        for (const Column& c : columns)
            s.type(type_id++, c.name + "_type", c.complex ? DT_COMPLEX : DT_DOUBLE,
                   {{"key", "node"}, {"units", c.units}});
        s.sweep(100, argv[2], 1);
        for (size_t k = 0; k < columns.size(); ++k)
            s.trace(int32_t(101 + k), columns[k].name, int32_t(2 + k));
        for (size_t p = 0; p < npoints; ++p) {
            const double* v = &values[p * width];
            std::vector<Val> row;
            size_t at = 1;
            for (const Column& c : columns) {
                if (c.complex) {
                    row.emplace_back(std::complex<double>(v[at], v[at + 1]));
                    at += 2;
                } else {
                    row.emplace_back(v[at++]);
                }
            }
            s.point(v[0], row);
        }
        s.write(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "write_traces: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
