// Runs of points read where they lie (PSFReader::read_point_run): every run
// of a double or int32 trace, and of the sweep, holds the values of the
// whole trace, in both layouts, behind positional reads and in memory;
// what is not read so says false; a run outside the sweep, a name that is
// no trace and a broken head are errors, never values.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/io/bytesource.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "testsupport.h"

using namespace psftest;
using psf::PSFReader;
using testsupport::TempFile;

namespace {

void swept_types(PsfBuilder& b) {
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "count", DT_INT32, {{"key", "node"}});
    b.type(4, "phasor", DT_COMPLEX, {{"key", "node"}});
    b.type(5, "byte", DT_INT8, {{"key", "node"}});
    b.sweep(10, "time", 1);
}

double x_at(int i) { return i * 0.5; }
double v_at(int i) { return 1.5 * i - 3; }
int n_at(int i) { return 7 * i - 20; }

// 23 points, one record each.
PsfBuilder simple_file() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 23}});
    swept_types(b);
    b.trace(20, "v", 2);
    b.trace(21, "n", 3);
    b.trace(22, "z", 4);
    b.trace(23, "b", 5);
    for (int i = 0; i < 23; ++i) b.point(x_at(i), {v_at(i), n_at(i), std::complex<double>(i, -i), i % 100});
    return b;
}

// 23 points in blocks of 4 (windows of 64 bytes), the last of 3.
PsfBuilder windowed_file() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 23}, {"PSF window size", 64}, {"PSF traces", 3}});
    swept_types(b);
    b.group(30, "g", {{20, "v", 2}, {21, "n", 3}, {22, "z", 4}});
    b.windowed(64, 4);
    for (int first = 0; first < 23; first += 4) {
        std::vector<Val> xs;
        std::vector<std::vector<Val>> traces(3);
        for (int i = first; i < 23 && i < first + 4; ++i) {
            xs.push_back(x_at(i));
            traces[0].push_back(v_at(i));
            traces[1].push_back(n_at(i));
            traces[2].push_back(std::complex<double>(i, -i));
        }
        b.block(xs, traces);
    }
    return b;
}

struct Opened {
    std::unique_ptr<PSFReader> reader;
    std::string what;
};

// The file behind positional reads and in memory.
std::vector<Opened> open_both(const TempFile& file, const std::string& bytes) {
    std::vector<Opened> out;
    out.push_back({PSFReader::open_any(file.path()), "positional"});
    out.push_back({std::make_unique<PSFReader>("in-memory.psf", std::string(bytes)), "in memory"});
    return out;
}

TEST(PointRuns, EveryRunHoldsTheWholeTracesValues) {
    for (const auto& [layout, bytes] : {std::make_pair("simple", simple_file().build()),
                                        std::make_pair("windowed", windowed_file().build())}) {
        TempFile file;
        file.write(bytes);
        for (Opened& o : open_both(file, bytes)) {
            // Runs at the ends, across blocks of 4, single points, none.
            for (const auto& [first, count] : std::vector<std::pair<int64_t, int64_t>>{
                     {0, 23}, {0, 1}, {22, 1}, {3, 2}, {4, 4}, {5, 13}, {20, 3}, {23, 0}, {0, 0}}) {
                std::vector<double> x(size_t(count) + 1, -1), v(x), n(x);
                ASSERT_TRUE(
                    o.reader->read_point_run({"v", "n"}, first, count, x.data(), {v.data(), n.data()}))
                    << layout << ", " << o.what;
                for (int64_t i = 0; i < count; ++i) {
                    const int p = int(first + i);
                    EXPECT_EQ(x[size_t(i)], x_at(p)) << layout << ", " << o.what << ": point " << p;
                    EXPECT_EQ(v[size_t(i)], v_at(p)) << layout << ", " << o.what << ": point " << p;
                    EXPECT_EQ(n[size_t(i)], double(n_at(p))) << layout << ", " << o.what << ": point " << p;
                }
                EXPECT_EQ(x[size_t(count)], -1) << "nothing is written past the run";
            }
            // Without the sweep.
            std::vector<double> v(3);
            ASSERT_TRUE(o.reader->read_point_run({"v"}, 10, 3, nullptr, {v.data()}));
            EXPECT_EQ(v, (std::vector<double>{v_at(10), v_at(11), v_at(12)}));
        }
    }
}

TEST(PointRuns, WhatIsNotReadSoSaysFalse) {
    const std::string bytes = simple_file().build();
    TempFile file;
    file.write(bytes);
    for (Opened& o : open_both(file, bytes)) {
        double x = 0, y = 0;
        EXPECT_FALSE(o.reader->read_point_run({"z"}, 0, 1, &x, {&y})) << o.what << ": complex";
        EXPECT_FALSE(o.reader->read_point_run({"b"}, 0, 1, &x, {&y})) << o.what << ": int8";
    }
    TempFile text("text.psf");
    text.write(simple_file().text());
    double x = 0, y = 0;
    EXPECT_FALSE(PSFReader::open_any(text.path())->read_point_run({"v"}, 0, 1, &x, {&y})) << "the text form";
}

TEST(PointRuns, RunsOutsideTheSweepAndNamesThatAreNoTraceAreErrors) {
    const std::string bytes = windowed_file().build();
    TempFile file;
    file.write(bytes);
    for (Opened& o : open_both(file, bytes)) {
        std::vector<double> x(30), y(30);
        for (const auto& [first, count] : std::vector<std::pair<int64_t, int64_t>>{
                 {-1, 1}, {0, 24}, {23, 1}, {int64_t(1) << 40, 1}, {0, -1}})
            EXPECT_THROW(o.reader->read_point_run({"v"}, first, count, x.data(), {y.data()}),
                         std::out_of_range)
                << o.what << ": " << first << " + " << count;
        EXPECT_THROW(o.reader->read_point_run({"nothing"}, 0, 1, x.data(), {y.data()}), psf::NotFound)
            << o.what;
        EXPECT_THROW(o.reader->read_point_run({"v", "n"}, 0, 1, x.data(), {y.data()}), std::invalid_argument)
            << o.what << ": one output per trace";
    }
}

// Where the last record or block head is in the file: the typed-item id 16
// followed by the sweep's id (simple) or the block's count (windowed).
size_t last_head(const std::string& bytes, int32_t second) {
    std::string head(8, '\0');
    const int32_t words[2] = {16, second};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j)
            head[size_t(4 * k + j)] = char((uint32_t(words[k]) >> (24 - 8 * j)) & 0xFF);
    const size_t at = bytes.rfind(head);
    EXPECT_NE(at, std::string::npos);
    return at;
}

TEST(PointRuns, ABrokenHeadIsAnErrorNotAValue) {
    for (const auto& [layout, bytes, second] : {std::make_tuple("simple", simple_file().build(), 10),
                                                std::make_tuple("windowed", windowed_file().build(), 3)}) {
        std::string broken = bytes;
        const size_t at = last_head(broken, second);  // the last record's, or the last block's (3 points)
        broken[at + 3] = 99;
        TempFile file;
        file.write(broken);
        for (Opened& o : open_both(file, broken)) {
            std::vector<double> x(4), y(4);
            EXPECT_TRUE(o.reader->read_point_run({"v"}, 0, 4, x.data(), {y.data()}))
                << layout << ", " << o.what;
            EXPECT_EQ(y[3], v_at(3));
            EXPECT_ANY_THROW(o.reader->read_point_run({"v"}, 22, 1, x.data(), {y.data()}))
                << layout << ", " << o.what;
        }
    }
}

}  // namespace
