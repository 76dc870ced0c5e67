// make_examples: writes the example PSF files of `make demo` with our own
// writer (testkit/psfwriter.h).
//
//   make_examples DIR
//
// Five small files shaped like a simulator's results for an amplifier test
// bench: a DC operating point (dcOp.psf), its device-information table
// (dcOpInfo.psf), a transient run in the simple layout (tran.psf: one record
// per time point), an AC sweep in the windowed layout (ac.psf: blocks of
// points, one window per trace) and the loop gain of the amplifier in its
// feedback loop (loop.psf), the AC sweep of a stability test. The values are
// computed, not measured: a small-signal amplifier with a gain of -40 and a
// pole at 1 MHz; a loop of 60 dB with poles at 10 kHz and 20 MHz.
//
// The same results also as the simulator writes a whole run: the results
// directory run/, with one file per analysis, in either form of PSF
// (tran.tran and dcOp.dc as text, ac.ac and dcOpInfo.info binary), and its
// index logFile in the text form.
#include <cmath>
#include <complex>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "psfwriter.h"
#include "resultsdir.h"

using namespace psftest;

namespace {

const double kPi = 3.14159265358979323846;
const char* const kDate = "10:42:07 AM, Tue Mar 4, 2025";

// Header properties every example shares, after its own.
std::vector<Prop> header(std::vector<Prop> own) {
    own.insert(own.end(), {{"PSF version", "1.00"},
                           {"PSF style", 7},
                           {"simulator", "korvel make_examples"},
                           {"version", "1.0"},
                           {"date", kDate},
                           {"design", "amp_tb"},
                           {"temp", 27.0},
                           {"tnom", 27.0}});
    return own;
}

PsfBuilder dc_operating_point() {
    PsfBuilder b;
    b.header(header({{"PSF sweeps", 0}, {"analysis type", "dc"}, {"analysis name", "dcOp"}}));
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}, {"key", "node"}, {"tolerance", 1e-6}});
    b.type(2, "I", DT_DOUBLE, {{"units", "A"}, {"key", "branch"}, {"tolerance", 1e-12}});
    b.value("vdd", 1, 1.8);
    b.value("vss", 1, 0.0);
    b.value("in", 1, 0.9);
    b.value("out", 1, 0.912345);
    b.value("net12", 1, 0.453216);
    b.value("bias", 1, 0.612374);
    b.value("V0:p", 2, -1.23456e-4);
    b.value("VIN:p", 2, 0.0);
    b.value("IBIAS:p", 2, -2.5e-5);
    return b;
}

PsfBuilder device_information() {
    PsfBuilder b;
    b.header(header({{"PSF sweeps", 0}, {"analysis type", "info"}, {"analysis name", "dcOpInfo"}}));
    b.struct_type(
        1, "bsim4",
        {member(10, "vth", DT_DOUBLE, {{"units", "V"}}), member(11, "ids", DT_DOUBLE, {{"units", "A"}}),
         member(12, "gm", DT_DOUBLE, {{"units", "S"}}), member(13, "gds", DT_DOUBLE, {{"units", "S"}}),
         member(14, "vgs", DT_DOUBLE, {{"units", "V"}}), member(15, "vds", DT_DOUBLE, {{"units", "V"}}),
         member(16, "region", DT_INT32)},
        {{"key", "inst"}, {"description", "BSIM4 operating point"}});
    b.struct_type(
        2, "resistor",
        {member(20, "r", DT_DOUBLE, {{"units", "Ohm"}}), member(21, "i", DT_DOUBLE, {{"units", "A"}}),
         member(22, "v", DT_DOUBLE, {{"units", "V"}}), member(23, "pwr", DT_DOUBLE, {{"units", "W"}})},
        {{"key", "inst"}});
    //                   vth     ids       gm        gds      vgs      vds      region
    b.value("M1", 1, {0.452, 2.51e-5, 4.12e-4, 1.05e-5, 0.9, 0.453216, 2},
            {{"model", "nch"}, {"w", 2e-6}, {"l", 1.8e-7}, {"m", 1}});
    b.value("M2", 1, {0.448, 2.51e-5, 3.87e-4, 9.8e-6, 0.612374, 0.459129, 2},
            {{"model", "nch"}, {"w", 2e-6}, {"l", 1.8e-7}, {"m", 1}});
    b.value("M3", 1, {-0.471, -5.02e-5, 6.3e-4, 2.1e-5, -0.887655, -0.887655, 2},
            {{"model", "pch"}, {"w", 4e-6}, {"l", 1.8e-7}, {"m", 2}});
    b.value("R0", 2, {10e3, 4.5e-5, 0.45, 2.025e-5}, {{"model", "rppoly"}});
    return b;
}

// 50 time points, 0 to 49 ns: a 50 MHz sine of 100 mV on the input and the
// amplified, inverted output, with the supply currents in a group.
PsfBuilder transient() {
    const int npoints = 50;
    PsfBuilder s;
    s.header(header({{"PSF sweeps", 1},
                     {"PSF sweep points", npoints},
                     {"analysis type", "tran"},
                     {"analysis name", "tran"},
                     {"start", 0.0},
                     {"stop", 49e-9}}));
    s.type(1, "time", DT_DOUBLE, {{"units", "s"}, {"key", "sweep"}});
    s.type(2, "V", DT_DOUBLE, {{"units", "V"}, {"key", "node"}});
    s.type(3, "I", DT_DOUBLE, {{"units", "A"}, {"key", "branch"}});
    s.sweep(100, "time", 1);
    s.trace(101, "in", 2);
    s.trace(102, "out", 2);
    s.trace(103, "net12", 2);
    s.group(104, "currents", {{105, "V0:p", 3}, {106, "VIN:p", 3}});
    for (int i = 0; i < npoints; ++i) {
        const double t = i * 1e-9;
        const double x = 0.1 * std::sin(2 * kPi * 50e6 * t);
        const double out = 0.912345 - 4.0 * x / (1.0 + 16.0 * x * x);  // soft clipping
        s.point(t, {0.9 + x, out, 0.453216 + 0.5 * x, -1.23456e-4 - 2e-5 * x, 0.0 - 1e-6 * x});
    }
    return s;
}

// 21 frequencies, 1 kHz to 1 GHz, in blocks of at most 16 points: the
// complex response of the amplifier with its 1 MHz pole.
PsfBuilder ac_sweep() {
    const int npoints = 21;
    const int window = 256;  // 16 complex values per trace and block
    const int per_block = window / 16;
    PsfBuilder w;
    w.header(header({{"PSF sweeps", 1},
                     {"PSF sweep points", npoints},
                     {"PSF window size", window},
                     {"PSF traces", 4},
                     {"analysis type", "ac"},
                     {"analysis name", "ac"}}));
    w.type(1, "freq", DT_DOUBLE, {{"units", "Hz"}, {"key", "sweep"}});
    w.type(2, "V", DT_COMPLEX, {{"units", "V"}, {"key", "node"}});
    w.type(3, "I", DT_COMPLEX, {{"units", "A"}, {"key", "branch"}});
    w.sweep(100, "freq", 1);
    w.group(101, "nodes", {{102, "in", 2}, {103, "out", 2}, {104, "net12", 2}});
    w.group(105, "currents", {{106, "VIN:p", 3}});
    w.windowed(window, 8);
    for (int first = 0; first < npoints; first += per_block) {
        std::vector<Val> freqs;
        std::vector<std::vector<Val>> traces(4);
        for (int k = first; k < npoints && k < first + per_block; ++k) {
            const double f = std::pow(10.0, 3.0 + 0.3 * k);
            const std::complex<double> pole(1.0, f / 1e6);
            const std::complex<double> out = -40.0 / pole;
            freqs.push_back(f);
            traces[0].push_back(std::complex<double>(1.0, 0.0));
            traces[1].push_back(out);
            traces[2].push_back(0.5 / pole);
            traces[3].push_back(std::complex<double>(0.0, -2 * kPi * f * 1e-12));  // 1 pF input load
        }
        w.block(freqs, traces);
    }
    return w;
}

// 61 frequencies, 1 kHz to 1 GHz (10 a decade): the loop gain
// 1000 / ((1 + jf/10 kHz)(1 + jf/20 MHz)), which crosses 0 dB near 9 MHz
// with a phase margin near 66 degrees.
PsfBuilder loop_gain() {
    const int npoints = 61;
    PsfBuilder s;
    s.header(header({{"PSF sweeps", 1},
                     {"PSF sweep points", npoints},
                     {"analysis type", "ac"},
                     {"analysis name", "loop"}}));
    s.type(1, "freq", DT_DOUBLE, {{"units", "Hz"}, {"key", "sweep"}});
    s.type(2, "V", DT_COMPLEX, {{"units", "V"}, {"key", "node"}});
    s.sweep(100, "freq", 1);
    s.trace(101, "loop", 2);
    for (int k = 0; k < npoints; ++k) {
        const double f = std::pow(10.0, 3.0 + 0.1 * k);
        const std::complex<double> loop =
            1000.0 / (std::complex<double>(1.0, f / 1e4) * std::complex<double>(1.0, f / 2e7));
        s.point(f, {loop});
    }
    return s;
}

// The results directory of the same run: its analyses as the simulator's
// index lists them, each file in the form the simulator was asked for.
void results_directory(const std::string& dir) {
    std::filesystem::create_directories(dir);
    IndexEntry dc("dcOp-dc", "dc", "dcOp.dc");
    dc.description = "DC Analysis `dcOp'";
    IndexEntry info("dcOpInfo-info", "info", "dcOpInfo.info");
    info.parent = "dcOp-dc";
    info.description = "Circuit Information `dcOpInfo'";
    IndexEntry tran("tran-tran", "tran", "tran.tran");
    tran.sweep_variables = {"time"};
    tran.description = "Transient Analysis `tran': time = (0 s -> 49 ns)";
    tran.data_type = "swept_scalar";
    IndexEntry ac("ac-ac", "ac", "ac.ac");
    ac.sweep_variables = {"freq"};
    ac.description = "AC Analysis `ac': freq = (1 kHz -> 1 GHz)";
    ac.data_type = "swept_scalar";
    write_results_directory(dir, {{dc, dc_operating_point().text()},
                                  {info, device_information().build()},
                                  {tran, transient().text()},
                                  {ac, ac_sweep().build()}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]).empty() || argv[1][0] == '-') {
        std::cerr << "usage: make_examples DIR\n"
                     "Writes dcOp.psf, dcOpInfo.psf, tran.psf, ac.psf and loop.psf into the existing "
                     "directory DIR,\n"
                     "and the same run as the results directory DIR/run.\n";
        return 2;
    }
    const std::string dir = argv[1];
    const struct {
        const char* name;
        PsfBuilder (*make)();
    } examples[] = {
        {"dcOp.psf", dc_operating_point}, {"dcOpInfo.psf", device_information},
        {"tran.psf", transient},          {"ac.psf", ac_sweep},
        {"loop.psf", loop_gain},
    };
    try {
        for (const auto& example : examples) {
            const std::string path = dir + "/" + example.name;
            example.make().write(path);
            std::cout << "wrote " << path << "\n";
        }
        results_directory(dir + "/run");
        std::cout << "wrote " << dir << "/run (logFile and one file per analysis)\n";
    } catch (const std::exception& e) {
        std::cerr << "make_examples: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
