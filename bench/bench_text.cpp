// Benchmark of the text form of PSF: opening a large swept text file and
// reading every trace, against the cost of the text itself.
//
// The file is written at start-up into a scratch directory under /tmp (and
// removed at exit) as the simulator writes a transient: KORVEL_BENCH_TEXT_POINTS
// points (default 1000000), each the sweep parameter and
// KORVEL_BENCH_TEXT_TRACES double traces (default 3), one "name" value line
// each, numbers with 16 significant digits: about 100 MB.
//
// Reference, timed in the same iterations as the reader: the file read into
// one buffer with one read call, then a loop that splits the same bytes into
// tokens (quoted names, numbers) and converts every number with
// std::from_chars into arrays allocated beforehand at their final size. That
// is the cost of the text, which no reader of it can avoid.
//
// Three more shapes, each with a reference of the same kind (the file read
// once, its tokens split and every number converted with std::from_chars
// into one array allocated beforehand at its final size):
//   array     a non-swept file of one ARRAY ( * ) FLOAT DOUBLE value of
//             KORVEL_BENCH_TEXT_ARRAY elements (default 4000000), one a line;
//             the reader opens it and asks for the value
//   nonswept  KORVEL_BENCH_TEXT_VALUES non-swept doubles (default 2000000),
//             "name" "type" value a line; the reader opens it and walks every
//             value as the exports and the dump do (visit_signals_once),
//             reading each number
//   struct    a swept file of KORVEL_BENCH_TEXT_STRUCT_POINTS points (default
//             700000) with one trace of a 4-member struct of doubles; the
//             reader opens it and reads the sweep and the trace
//
// Targets: the reader's time at most 1.5 x the reference's; its peak heap
// use at most 1.5 x (file size + the decoded values, 8 bytes a number).
//
// Two shapes ask the reader for more than the reference does, and print a
// floor beside their time, without a target: the reference plus that
// work alone, timed in the same iterations, over the reference.
//   nonswept  every name is kept and checked against the names before it (a
//             later value of the same name answers for both), and each value
//             is handed to the walk's callback: the floor adds the names
//             (found by the reference's own split, outside the timing)
//             indexed by psf::NameIndex, as the reader's duplicate check,
//             and one std::function call per value with its name and number
//   struct    the query's answer is a vector of Struct, each point a Struct
//             with one scalar object per member: the floor adds building
//             that vector (and the sweep's) from the decoded numbers
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "benchsupport.h"
#include "heapcount.h"
#include "psf/model/datatype.h"
#include "psf/model/nameindex.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/reader.h"

namespace {

constexpr double kTimeTarget = 1.5;
constexpr double kPeakTarget = 1.5;

struct TextFile {
    std::string path;
    int64_t points = 0;
    int traces = 0;
    int64_t bytes = 0;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int k = 0; k < traces; ++k) out.push_back("v" + std::to_string(k));
        return out;
    }
};

double value_at(int64_t i, int k) {
    if (k < 0) return double(i) * 1e-9;  // the sweep: time
    return std::sin(double(i) * 1e-3 + k) * (k + 1);
}

TextFile write_text_file(const std::string& path, int64_t points, int traces) {
    std::string out =
        "HEADER\n\"PSFversion\" \"1.00\"\n\"analysis type\" \"tran\"\nTYPE\n"
        "\"time\" FLOAT DOUBLE PROP(\n\"key\" \"sweep\"\n\"units\" \"s\"\n)\n"
        "\"V\" FLOAT DOUBLE PROP(\n\"key\" \"node\"\n\"units\" \"V\"\n)\n"
        "SWEEP\n\"time\" \"time\"\nTRACE\n";
    for (int k = 0; k < traces; ++k) out += "\"v" + std::to_string(k) + "\" \"V\"\n";
    out += "VALUE\n";
    out.reserve(size_t(points) * size_t(30 * (traces + 1)));
    char buf[64];
    for (int64_t i = 0; i < points; ++i) {
        for (int k = -1; k < traces; ++k) {
            const int n = k < 0 ? std::snprintf(buf, sizeof buf, "\"time\" %.15e\n", value_at(i, k))
                                : std::snprintf(buf, sizeof buf, "\"v%d\" %.15e\n", k, value_at(i, k));
            out.append(buf, size_t(n));
        }
    }
    out += "END\n";
    benchsupport::write_file(path, out);
    return TextFile{path, points, traces, int64_t(out.size())};
}

// The reference: tokens and from_chars, the values column by column.
std::vector<std::vector<double>> reference_read(const TextFile& f) {
    const benchsupport::FileBytes file = benchsupport::read_file_once(f.path);
    const size_t columns = size_t(f.traces) + 1;
    std::vector<std::vector<double>> values(columns, std::vector<double>(size_t(f.points)));
    const char* p = file.data.get();
    const char* end = p + file.size;
    // Past the sections before the values: the word VALUE on a line of its own.
    const std::string_view text(p, size_t(file.size));
    p += text.find("\nVALUE\n") + 7;
    size_t column = 0, point = 0;
    while (p < end) {
        const char c = *p;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '"') {
            ++p;
            while (p < end && *p != '"') ++p;
            ++p;
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            const char* q = p;
            while (q < end && *q != ' ' && *q != '\n') ++q;
            if (point >= size_t(f.points)) throw std::runtime_error("bench: more values than points");
            std::from_chars(p, q, values[column][point]);
            if (++column == columns) column = 0, ++point;
            p = q;
        } else {
            while (p < end && *p != ' ' && *p != '\n') ++p;  // END
        }
    }
    return values;
}

const std::vector<double>& doubles(const psf::PSFVector* v) {
    const auto* typed = dynamic_cast<const psf::PSFVectorT<double>*>(v);
    if (!typed) throw std::runtime_error("bench: the reader returned no vector of doubles");
    return *typed;
}

// ---- the other shapes: one flat array of every number after VALUE ----------------------

struct Shape {
    std::string label;  // "array", "nonswept", "struct"
    std::string path;
    int64_t numbers = 0;  // every number after VALUE
    int64_t bytes = 0;
};

std::string number_text(double v) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.15e", v);
    return std::string(buf, size_t(n));
}

Shape write_array_file(const std::string& path, int64_t n) {
    std::string out =
        "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n\"a\" ARRAY ( * ) FLOAT DOUBLE\nVALUE\n\"big\" \"a\" (\n";
    out.reserve(size_t(n) * 23 + 100);
    for (int64_t i = 0; i < n; ++i) out += number_text(value_at(i, 1)) + "\n";
    out += ")\nEND\n";
    benchsupport::write_file(path, out);
    return Shape{"array", path, n, int64_t(out.size())};
}

Shape write_nonswept_file(const std::string& path, int64_t n) {
    std::string out =
        "HEADER\n\"PSFversion\" \"1.00\"\n\"analysis type\" \"dc\"\nTYPE\n"
        "\"V\" FLOAT DOUBLE PROP(\n\"key\" \"node\"\n\"units\" \"V\"\n)\nVALUE\n";
    out.reserve(size_t(n) * 40 + 100);
    char buf[96];
    for (int64_t i = 0; i < n; ++i) {
        const int k = std::snprintf(buf, sizeof buf, "\"x%lld.n%lld\" \"V\" %.9e\n", (long long)(i / 100),
                                    (long long)(i % 100), value_at(i, 2));
        out.append(buf, size_t(k));
    }
    out += "END\n";
    benchsupport::write_file(path, out);
    return Shape{"nonswept", path, n, int64_t(out.size())};
}

constexpr int kStructMembers = 4;

Shape write_struct_file(const std::string& path, int64_t points) {
    std::string out =
        "HEADER\n\"PSFversion\" \"1.00\"\n\"analysis type\" \"tran\"\nTYPE\n"
        "\"time\" FLOAT DOUBLE PROP(\n\"key\" \"sweep\"\n\"units\" \"s\"\n)\n"
        "\"mos\" STRUCT(\n\"vgs\" FLOAT DOUBLE\n\"vds\" FLOAT DOUBLE\n\"id\" FLOAT DOUBLE\n\"gm\" FLOAT "
        "DOUBLE\n"
        ") PROP(\n\"key\" \"inst\"\n)\nSWEEP\n\"time\" \"time\"\nTRACE\n\"m1\" \"mos\"\nVALUE\n";
    out.reserve(size_t(points) * 150 + 100);
    for (int64_t i = 0; i < points; ++i) {
        out += "\"time\" " + number_text(value_at(i, -1)) + "\n\"m1\" (\n";
        for (int k = 0; k < kStructMembers; ++k) out += number_text(value_at(i, k)) + "\n";
        out += ")\n";
    }
    out += "END\n";
    benchsupport::write_file(path, out);
    return Shape{"struct", path, points * (kStructMembers + 1), int64_t(out.size())};
}

// The reference of a shape: every number after VALUE into one flat array.
std::vector<double> flat_reference(const Shape& f) {
    const benchsupport::FileBytes file = benchsupport::read_file_once(f.path);
    std::vector<double> values(size_t(f.numbers));
    const char* p = file.data.get();
    const char* end = p + file.size;
    const std::string_view text(p, size_t(file.size));
    p += text.find("\nVALUE\n") + 7;
    size_t n = 0;
    auto delimiter = [](char c) {
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '(' || c == ')';
    };
    while (p < end) {
        const char c = *p;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '(' || c == ')') {
            ++p;
        } else if (c == '"') {
            ++p;
            while (p < end && *p != '"') ++p;
            ++p;
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            const char* q = p;
            while (q < end && !delimiter(*q)) ++q;
            if (n >= values.size()) throw std::runtime_error("bench: more numbers than written");
            std::from_chars(p, q, values[n++]);
            p = q;
        } else {
            while (p < end && !delimiter(*p)) ++p;  // END
        }
    }
    if (n != values.size()) throw std::runtime_error("bench: fewer numbers than written");
    return values;
}

// What the reader makes of a shape, kept until the iteration ends.
struct ShapeResult {
    std::unique_ptr<psf::PSFReader> reader;
    std::unique_ptr<psf::PSFVector> sweep;
    std::vector<std::unique_ptr<psf::PSFVector>> traces;
    std::vector<double> walked;
    double sum = 0;
};

ShapeResult shape_read(const Shape& f) {
    ShapeResult r;
    r.reader = psf::PSFReader::open_any(f.path);
    if (f.label == "array") {
        const psf::PSFScalar* value = r.reader->get_signal_value("big");
        if (!value) throw std::runtime_error("bench: no array value");
    } else if (f.label == "nonswept") {
        r.reader->visit_signals_once([&](const psf::SignalEntry& e) { r.sum += e.value->to_double(); });
    } else {
        r.sweep = r.reader->get_sweep_values();
        r.traces = r.reader->get_signal_vectors({"m1"});
    }
    return r;
}

void check_shape(const Shape& f) {
    const std::vector<double> want = flat_reference(f);
    std::vector<double> got;
    const std::unique_ptr<psf::PSFReader> reader = psf::PSFReader::open_any(f.path);
    if (f.label == "array") {
        const auto* array = dynamic_cast<const psf::PSFScalarT<psf::Array>*>(reader->get_signal_value("big"));
        if (!array) throw std::runtime_error("bench: the array value is no array");
        const psf::Array& a = array->value;
        if (a.storage != psf::Array::Reals) throw std::runtime_error("bench: the array keeps no doubles");
        got = a.reals;
    } else if (f.label == "nonswept") {
        reader->visit_signals([&](const psf::SignalEntry& e) { got.push_back(e.value->to_double()); });
    } else {
        const std::unique_ptr<psf::PSFVector> sweep = reader->get_sweep_values();
        const std::vector<double>& time = doubles(sweep.get());
        const auto trace = reader->get_signal_vectors({"m1"});
        const auto* m1 = dynamic_cast<const psf::PSFVectorT<psf::Struct>*>(trace.at(0).get());
        if (!m1) throw std::runtime_error("bench: the struct trace is no vector of structs");
        for (size_t i = 0; i < time.size(); ++i) {
            got.push_back(time[i]);
            for (const auto& member : (*m1)[i].members) got.push_back(member->to_double());
        }
    }
    if (got != want) throw std::runtime_error("bench: the " + f.label + " file reads back wrong");
}

// The names after VALUE, where the reference's split finds them: what the
// nonswept floor indexes.
std::vector<std::string_view> value_names(const std::string& text) {
    std::vector<std::string_view> names;
    size_t at = text.find("\nVALUE\n") + 7;
    while (at < text.size() && text[at] == '"') {
        const size_t close = text.find('"', at + 1);
        names.emplace_back(text.data() + at + 1, close - at - 1);
        at = text.find('\n', close) + 1;
    }
    return names;
}

// What a shape's floor adds to the reference (see the top of the file),
// over what the reference decoded; kept until the timing ends.
struct FloorInput {
    std::string text;
    std::vector<std::string_view> names;
    std::vector<double> numbers;
    std::unique_ptr<psf::PSFReader> reader;  // which keeps the struct type
    const psf::StructDef* mos = nullptr;
};

struct FloorResult {
    psf::NameIndex index;
    double sum = 0;
    std::unique_ptr<psf::PSFVectorT<double>> sweep;
    std::unique_ptr<psf::PSFVectorT<psf::Struct>> trace;
};

FloorResult floor_extra(const Shape& f, const FloorInput& in) {
    FloorResult r;
    if (f.label == "nonswept") {
        const size_t distinct = r.index.build(in.names.size(), [&](size_t p) { return in.names[p]; });
        if (distinct != in.names.size()) throw std::runtime_error("bench: the names repeat");
        const std::function<void(std::string_view, double)> visit = [&](std::string_view, double v) {
            r.sum += v;
        };
        std::string label;
        for (size_t p = 0; p < in.names.size(); ++p) {
            label.assign(in.names[p].data(), in.names[p].size());
            visit(label, in.numbers[p]);
        }
    } else {
        const size_t columns = kStructMembers + 1;
        const size_t points = in.numbers.size() / columns;
        r.sweep = std::make_unique<psf::PSFVectorT<double>>(0.0);
        r.sweep->reserve(points);
        r.trace = std::make_unique<psf::PSFVectorT<psf::Struct>>(psf::Struct());
        r.trace->reserve(points);
        for (size_t i = 0; i < points; ++i) {
            r.sweep->push_back(in.numbers[i * columns]);
            psf::Struct point(in.mos);
            point.members.reserve(kStructMembers);
            for (size_t k = 1; k < columns; ++k)
                point.members.push_back(
                    std::make_unique<psf::PSFScalarT<double>>(in.numbers[i * columns + k]));
            r.trace->push_back(std::move(point));
        }
    }
    return r;
}

void open_shape(benchmark::State& state, const Shape* f) {
    const std::string label = "text " + f->label + " " + std::to_string(f->numbers) + " numbers, " +
                              std::to_string(f->bytes / 1000000) + " MB";
    {
        heapcount::Peak peak;
        ShapeResult r = shape_read(*f);
        benchsupport::report_peak(state, label, peak.bytes(), f->bytes + f->numbers * 8, kPeakTarget, 0);
    }
    const bool has_floor = f->label != "array";
    FloorInput floor_input;
    if (has_floor) {
        const benchsupport::FileBytes file = benchsupport::read_file_once(f->path);
        floor_input.text.assign(file.data.get(), size_t(file.size));
        if (f->label == "nonswept") floor_input.names = value_names(floor_input.text);
        floor_input.numbers = flat_reference(*f);
        if (f->label == "struct") {
            floor_input.reader = psf::PSFReader::open_any(f->path);
            floor_input.mos = floor_input.reader->get_trace_type("m1")->get_struct_def();
        }
    }
    benchsupport::Versus versus;
    double reference_seconds = 0, floor_seconds = 0;
    for (auto _ : state) {
        if (has_floor) {
            // Timed as the reader is: what it made is freed after the timing,
            // before the reference and the reader run.
            auto t0 = benchsupport::Clock::now();
            const FloorResult extra = floor_extra(*f, floor_input);
            floor_seconds += benchsupport::seconds_since(t0);
            benchmark::DoNotOptimize(&extra);
        }
        versus.iteration(
            state,
            [&] {
                auto t0 = benchsupport::Clock::now();
                auto values = flat_reference(*f);
                reference_seconds += benchsupport::seconds_since(t0);
                return values;
            },
            [&] { return shape_read(*f); });
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f->bytes);
    benchsupport::report_ratio(state, label, versus.ratio(), kTimeTarget);
    if (has_floor && reference_seconds > 0)
        benchsupport::report_value(label + " (floor)",
                                   (reference_seconds + floor_seconds) / reference_seconds, "x reference", 0);
}

struct ReaderResult {
    std::unique_ptr<psf::PSFReader> reader;
    std::unique_ptr<psf::PSFVector> sweep;
    std::vector<std::unique_ptr<psf::PSFVector>> traces;
};

ReaderResult reader_read(const TextFile& f, const std::vector<std::string>& names) {
    ReaderResult r;
    r.reader = psf::PSFReader::open_any(f.path);
    r.sweep = r.reader->get_sweep_values();
    r.traces = r.reader->get_signal_vectors(names);
    return r;
}

void check(const TextFile& f) {
    const auto want = reference_read(f);
    const ReaderResult got = reader_read(f, f.names());
    if (doubles(got.sweep.get()) != want[0]) throw std::runtime_error("bench: the sweep reads back wrong");
    for (int k = 0; k < f.traces; ++k)
        if (doubles(got.traces[size_t(k)].get()) != want[size_t(k) + 1])
            throw std::runtime_error("bench: trace v" + std::to_string(k) + " reads back wrong");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15e", value_at(f.points - 1, 0));
    double last = 0;
    std::from_chars(buf, buf + std::strlen(buf), last);
    if (want[1].back() != last) throw std::runtime_error("bench: the reference reads the wrong bytes");
}

void open_and_read_all(benchmark::State& state, const TextFile* f) {
    const std::vector<std::string> names = f->names();
    const std::string label =
        std::to_string(f->points) + " points, " + std::to_string(f->bytes / 1000000) + " MB";
    {
        heapcount::Peak peak;
        ReaderResult r = reader_read(*f, names);
        benchsupport::report_peak(state, "text open + every trace " + label, peak.bytes(),
                                  f->bytes + f->points * (f->traces + 1) * 8, kPeakTarget, 0);
    }
    benchsupport::Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reference_read(*f); }, [&] { return reader_read(*f, names); });
    state.SetBytesProcessed(int64_t(state.iterations()) * f->bytes);
    benchsupport::report_ratio(state, "text open + every trace " + label, versus.ratio(), kTimeTarget);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        benchsupport::ScratchDir dir;
        const long points = benchsupport::env_count("KORVEL_BENCH_TEXT_POINTS", 1000000);
        const long traces = benchsupport::env_count("KORVEL_BENCH_TEXT_TRACES", 3);
        const TextFile f = write_text_file(dir.file("tran.txt"), points, int(traces));
        check(f);
        // Several iterations: the ratio is of the sums, steadier than one run.
        benchmark::RegisterBenchmark("text_open_every_trace", open_and_read_all, &f)
            ->UseManualTime()
            ->MinTime(3.0)
            ->Unit(benchmark::kMillisecond);
        const Shape shapes[] = {
            write_array_file(dir.file("array.txt"),
                             benchsupport::env_count("KORVEL_BENCH_TEXT_ARRAY", 4000000)),
            write_nonswept_file(dir.file("dc.txt"),
                                benchsupport::env_count("KORVEL_BENCH_TEXT_VALUES", 2000000)),
            write_struct_file(dir.file("struct.txt"),
                              benchsupport::env_count("KORVEL_BENCH_TEXT_STRUCT_POINTS", 700000)),
        };
        for (const Shape& shape : shapes) {
            check_shape(shape);
            benchmark::RegisterBenchmark(("text_" + shape.label).c_str(), open_shape, &shape)
                ->UseManualTime()
                ->MinTime(3.0)
                ->Unit(benchmark::kMillisecond);
        }
        benchsupport::run_and_report();
    } catch (const std::exception& e) {
        std::cerr << "bench_text: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
