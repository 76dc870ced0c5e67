// Benchmarks of the reader and the exports on large non-swept files (the
// swept ones are in bench_swept.cpp).
//
// The files are written at start-up by our own writer (testkit/) into a
// scratch directory and removed at exit:
//   dcop.psf      KORVEL_BENCH_VALUES doubles (default 1000000) with
//                 hierarchical names (xtop.xblk12.n345), every tenth value
//                 with a property of its own
//   devices.psf   KORVEL_BENCH_DEVICES struct values (default 100000) of 4
//                 members (3 doubles, 1 int32), each with a property
//
// References, all in this file and timed in the same iterations as the reader:
//   open          the file read into one buffer of its size with one read call
//   walk          the file read once, then a plain loop over its value chunks,
//                 knowing the layout the file was written with, into a flat
//                 vector of (name, type id, value) plus the values' properties,
//                 with a hash index of the names
//   walk+format   the walk, then the dump's signal lines formatted into one
//                 string (the reference of DumpPsf)
// The export's time over the reference's is the counter x_ref; the program
// ends with a table of those ratios and of the peak heap use over the file
// size against the targets.
//
// Bytes processed is the size of the file for every benchmark that reads or
// walks the whole file; items are the values decoded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "benchdump.h"
#include "benchsupport.h"
#include "exports/korvel.h"
#include "heapcount.h"
#include "psf/reader.h"
#include "psfwriter.h"

namespace {

using namespace psftest;
using benchsupport::FileBytes;
using benchsupport::Versus;

// Targets of the exports against their references (ratios in one run), and
// of their peak heap use over the file size.
constexpr double kDcOpTarget = 1.0;
constexpr double kDcOpPeakTarget = 5.0;
constexpr double kDeviceInfoTarget = 1.5;
constexpr double kDeviceInfoPeakTarget = 8.0;
constexpr double kDumpTarget = 3.0;

constexpr int kDevicesMembers = 4;
constexpr double kMinSeconds = 4.0;  // of the exports' own time, per benchmark

enum class Kind { DcOp, Devices };

struct BenchFile {
    Kind kind = Kind::DcOp;
    std::string label;
    std::string path;
    int64_t bytes = 0;
    int64_t count = 0;          // value chunks
    int64_t values = 0;         // values (or struct members) an open decodes
    int64_t values_offset = 0;  // first byte of the value section
};

BenchFile save(const benchsupport::ScratchDir& dir, Kind kind, const std::string& label, const PsfBuilder& b,
               int64_t count, int64_t values) {
    BenchFile f;
    f.kind = kind;
    f.label = label;
    f.path = dir.file(label + ".psf");
    const PsfImage image = b.image();
    benchsupport::write_file(f.path, image.bytes);
    f.bytes = int64_t(image.bytes.size());
    f.count = count;
    f.values = values;
    f.values_offset = int64_t(image.at("values"));
    return f;
}

// A name of a flattened post-layout netlist: instance path, then the node.
std::string hier_name(long i, const char* leaf) {
    return "xtop.xblk" + std::to_string(i / 1000) + "." + leaf + std::to_string(i % 1000);
}

BenchFile make_dcop(const benchsupport::ScratchDir& dir, long n) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"simulator", "bench"}});
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(2, "I", DT_DOUBLE, {{"key", "branch"}, {"units", "A"}});
    for (long i = 0; i < n; ++i) {
        std::vector<Prop> props;
        if (i % 10 == 0) props.push_back({"origin", "xtop"});
        b.value(hier_name(i, "n"), i % 2 ? 2 : 1, double(i) * 0.5, props);
    }
    return save(dir, Kind::DcOp, "dcop", b, n, n);
}

BenchFile make_devices(const benchsupport::ScratchDir& dir, long devices) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}});
    b.struct_type(1, "mos",
                  {member(10, "vth", DT_DOUBLE), member(11, "id", DT_DOUBLE), member(12, "gm", DT_DOUBLE),
                   member(13, "region", DT_INT32)},
                  {{"key", "instance"}});
    for (long i = 0; i < devices; ++i)
        b.value(hier_name(i, "m"), 1, {0.4 + double(i) * 1e-6, 1e-3, 2e-3, int(i % 4)}, {{"model", "nch"}});
    return save(dir, Kind::Devices, "devices", b, devices, devices * kDevicesMembers);
}

// ---- the reference walk ---------------------------------------------------------------

using benchsupport::be_double;
using benchsupport::be_i32;
using benchsupport::be_u32;

// A string: length word, the bytes, filler to a multiple of 4.
inline std::string take_string(const char*& p) {
    const uint32_t n = be_u32(p);
    std::string s(p + 4, n);
    p += 4 + ((n + 3) & ~3u);
    return s;
}

struct RefProp {
    uint32_t owner;  // the entry it follows
    int32_t kind;    // 33 string, 34 int32, 35 double
    std::string name;
    std::string text;
    double number;
};

struct RefEntry {
    std::string name;
    int32_t type;
    double value;    // the value of a double (dcop)
    uint32_t first;  // its first member in `members` (devices)
};

struct Walk {
    FileBytes file;
    std::vector<RefEntry> entries;
    std::vector<double> members;
    std::vector<RefProp> props;
    std::unordered_map<std::string_view, uint32_t> index;
};

Walk reference_walk(const BenchFile& f) {
    Walk w;
    w.file = benchsupport::read_file_once(f.path);
    const char* section = w.file.data.get() + f.values_offset;
    const char* list_end = w.file.data.get() + be_i32(section + 12);
    w.entries.reserve(size_t(f.count));
    if (f.kind == Kind::Devices) w.members.reserve(size_t(f.count) * kDevicesMembers);
    for (const char* p = section + 16; p < list_end;) {
        if (be_i32(p) != 16) throw std::runtime_error("bench: the reference walk is lost");
        p += 8;  // chunk type and id
        RefEntry e;
        e.name = take_string(p);
        e.type = be_i32(p);
        p += 4;
        if (f.kind == Kind::DcOp) {
            e.value = be_double(p);
            e.first = 0;
            p += 8;
        } else {
            e.value = 0;
            e.first = uint32_t(w.members.size());
            for (int m = 0; m < 3; ++m, p += 8) w.members.push_back(be_double(p));
            w.members.push_back(double(be_i32(p)));
            p += 4;
        }
        for (int32_t kind = be_i32(p); kind >= 33 && kind <= 35; kind = be_i32(p)) {
            p += 4;
            RefProp prop;
            prop.owner = uint32_t(w.entries.size());
            prop.kind = kind;
            prop.name = take_string(p);
            prop.number = 0;
            if (kind == 33) {
                prop.text = take_string(p);
            } else if (kind == 34) {
                prop.number = be_i32(p);
                p += 4;
            } else {
                prop.number = be_double(p);
                p += 8;
            }
            w.props.push_back(std::move(prop));
        }
        w.entries.push_back(std::move(e));
    }
    w.index.reserve(w.entries.size());
    for (uint32_t i = 0; i < w.entries.size(); ++i) w.index[w.entries[i].name] = i;
    return w;
}

// The dump's signal lines of the dcop file: the value as a stream writes a
// double by default (%g), the type's name and properties (known: the file
// was written with them), then the value's own properties.
std::string format_signal_lines(const Walk& w) {
    static const char* const type_text[3] = {"", ", Type=V, key=node, units=V",
                                             ", Type=I, key=branch, units=A"};
    std::string out;
    out.reserve(w.entries.size() * 64);
    size_t prop = 0;
    char number[32];
    for (uint32_t i = 0; i < w.entries.size(); ++i) {
        const RefEntry& e = w.entries[i];
        out += e.name;
        out += " = ";
        out.append(number, size_t(std::snprintf(number, sizeof number, "%g", e.value)));
        out += type_text[e.type == 2 ? 2 : 1];
        for (; prop < w.props.size() && w.props[prop].owner == i; ++prop) {
            out += ", ";
            out += w.props[prop].name;
            out += "=";
            out += w.props[prop].text;
        }
        out += '\n';
    }
    return out;
}

struct WalkAndLines {
    Walk walk;
    std::string lines;
};

WalkAndLines reference_dump(const BenchFile& f) {
    WalkAndLines r;
    r.walk = reference_walk(f);
    r.lines = format_signal_lines(r.walk);
    return r;
}

// ---- checks: nothing is measured if the exports and the references disagree ------------

void check_dcop(const BenchFile& f) {
    const Walk w = reference_walk(f);
    KivDcOpData data;
    std::string error;
    if (!ReadKivDcOp(f.path, data, error)) throw std::runtime_error("bench: ReadKivDcOp: " + error);
    if (data.values.size() != w.entries.size()) throw std::runtime_error("bench: dcop: wrong count");
    for (size_t i = 0; i < w.entries.size(); ++i) {
        const auto& got = data.values[i];
        if (std::get<0>(got) != w.entries[i].name ||
            boost::get<double>(std::get<2>(got)) != w.entries[i].value || w.index.at(std::get<0>(got)) != i)
            throw std::runtime_error("bench: dcop: entry " + std::to_string(i) + " reads back wrong");
    }
}

void check_devices(const BenchFile& f) {
    const Walk w = reference_walk(f);
    KivDeviceInfoData data;
    std::string error;
    if (!ReadKivDeviceInfo(f.path, data, error))
        throw std::runtime_error("bench: ReadKivDeviceInfo: " + error);
    if (data.signals.size() != w.entries.size()) throw std::runtime_error("bench: devices: wrong count");
    // The record holds the members in name order (gm, id, region, vth), the
    // file in declaration order (vth, id, gm, region).
    static const int order[kDevicesMembers] = {2, 1, 3, 0};
    for (size_t i = 0; i < w.entries.size(); ++i) {
        const KivSignalValue& s = data.signals[i];
        bool same = s.name == w.entries[i].name && s.values.size() == kDevicesMembers;
        for (int m = 0; same && m < kDevicesMembers; ++m)
            same =
                boost::get<double>(s.values[size_t(m)]) == w.members[w.entries[i].first + size_t(order[m])];
        if (!same)
            throw std::runtime_error("bench: devices: signal " + std::to_string(i) + " reads back wrong");
    }
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void check_dump(const BenchFile& f, const std::string& out) {
    benchsupport::dump_or_throw(f.path, out);
    const std::string dump = read_text(out);
    const std::string want = "Signal (value or trace) names :\n" + reference_dump(f).lines + "\n";
    if (dump.size() < want.size() || dump.compare(dump.size() - want.size(), want.size(), want) != 0)
        throw std::runtime_error("bench: the dump's signal lines differ from the reference's");
}

// ---- benchmarks ----------------------------------------------------------------------

void set_counts(benchmark::State& state, const BenchFile& f) {
    state.SetBytesProcessed(int64_t(state.iterations()) * f.bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * f.values);
}

// Construction reads the file and decodes every value of it; the reference
// is reading the file into one buffer with one read call.
void open_file(benchmark::State& state, const BenchFile* f) {
    {
        heapcount::Peak peak;
        psf::PSFReader reader(f->path);
        benchsupport::report_peak(state, "open " + f->label, peak.bytes(), f->bytes, 0, 0);
    }
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return benchsupport::read_file_once(f->path); },
            [&] { return std::make_unique<psf::PSFReader>(f->path); });
    set_counts(state, *f);
    benchsupport::report_ratio(state, "open " + f->label, versus.ratio(), 0);
}

// The reference walk alone: its time and peak, for the reader's budget.
void walk(benchmark::State& state, const BenchFile* f) {
    {
        heapcount::Peak peak;
        Walk w = reference_walk(*f);
        benchmark::DoNotOptimize(&w);
        benchsupport::report_peak(state, "reference walk " + f->label, peak.bytes(), f->bytes, 0, 0);
    }
    for (auto _ : state) {
        Walk w = reference_walk(*f);
        benchmark::DoNotOptimize(&w);
    }
    set_counts(state, *f);
}

std::unique_ptr<KivDcOpData> run_dcop(const BenchFile& f) {
    auto data = std::make_unique<KivDcOpData>();
    std::string error;
    if (!ReadKivDcOp(f.path, *data, error)) throw std::runtime_error("bench: ReadKivDcOp: " + error);
    return data;
}

std::unique_ptr<KivDeviceInfoData> run_device_info(const BenchFile& f) {
    auto data = std::make_unique<KivDeviceInfoData>();
    std::string error;
    if (!ReadKivDeviceInfo(f.path, *data, error))
        throw std::runtime_error("bench: ReadKivDeviceInfo: " + error);
    return data;
}

// The export with its record against the walk (which builds no record).
void read_dcop(benchmark::State& state, const BenchFile* f) {
    {
        heapcount::Peak peak;
        auto data = run_dcop(*f);
        benchsupport::report_peak(state, "ReadKivDcOp " + f->label, peak.bytes(), f->bytes, kDcOpPeakTarget,
                                  0);
    }
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reference_walk(*f); }, [&] { return run_dcop(*f); });
    set_counts(state, *f);
    benchsupport::report_ratio(state, "ReadKivDcOp " + f->label, versus.ratio(), kDcOpTarget);
}

void read_device_info(benchmark::State& state, const BenchFile* f) {
    {
        heapcount::Peak peak;
        auto data = run_device_info(*f);
        benchsupport::report_peak(state, "ReadKivDeviceInfo " + f->label, peak.bytes(), f->bytes,
                                  kDeviceInfoPeakTarget, 0);
    }
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reference_walk(*f); }, [&] { return run_device_info(*f); });
    set_counts(state, *f);
    benchsupport::report_ratio(state, "ReadKivDeviceInfo " + f->label, versus.ratio(), kDeviceInfoTarget);
}

void dump(benchmark::State& state, const BenchFile* f, const std::string* out) {
    benchsupport::report_dump_peak(state, f->label, f->path, *out, f->bytes);
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reference_dump(*f); },
            [&] {
                benchsupport::dump_or_throw(f->path, *out);
                return true;
            });
    set_counts(state, *f);
    benchsupport::report_ratio(state, "DumpPsf " + f->label + " (vs walk+format)", versus.ratio(),
                               kDumpTarget);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        benchsupport::ScratchDir dir;
        const BenchFile dcop = make_dcop(dir, benchsupport::env_count("KORVEL_BENCH_VALUES", 1000000));
        const BenchFile devices = make_devices(dir, benchsupport::env_count("KORVEL_BENCH_DEVICES", 100000));
        const std::string dump_path = dir.file("dump.txt");
        check_dcop(dcop);
        check_devices(devices);
        check_dump(dcop, dump_path);

        for (const BenchFile* f : {&dcop, &devices}) {
            benchmark::RegisterBenchmark(("open/" + f->label).c_str(), open_file, f)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("walk/" + f->label).c_str(), walk, f)
                ->Unit(benchmark::kMillisecond);
        }
        // The ratios sum several iterations: one alone moves with whatever
        // else the machine runs.
        benchmark::RegisterBenchmark("ReadKivDcOp/dcop", read_dcop, &dcop)
            ->UseManualTime()
            ->MinTime(kMinSeconds)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ReadKivDeviceInfo/devices", read_device_info, &devices)
            ->UseManualTime()
            ->MinTime(kMinSeconds)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("dump/dcop", dump, &dcop, &dump_path)
            ->UseManualTime()
            ->MinTime(kMinSeconds)
            ->Unit(benchmark::kMillisecond);
        benchsupport::run_and_report();
    } catch (const std::exception& e) {
        std::cerr << "bench_nonswept: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
