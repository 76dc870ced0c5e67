// Files a simulation has not finished: every prefix of a file, as its writer
// leaves it after any byte (end words stored as each chunk closes, or only
// when the file closes), reads as exactly the first k points of the whole
// file, k never decreasing as the prefix grows; a prefix of a file without a
// sweep is refused. And refresh: a prefix that grows reads its new points.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/base/thousands.h"
#include "psf/io/bytesource.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "testsupport.h"

using namespace psftest;

namespace {

// Every value of a vector in its text form.
std::vector<std::string> texts(const psf::PSFVector& vec) {
    std::vector<std::string> out;
    psf::visit(vec, [&](const auto& typed) {
        for (const auto& v : typed) out.push_back(psf::scalar_ops::to_string(v));
    });
    return out;
}

// What a reader shows: the sweep's values and every trace's, by name.
struct Shown {
    int64_t npoints = 0;
    bool complete = false;
    std::vector<std::vector<std::string>> columns;  // the sweep first
};

// `point_runs`: also a run of points read where they lie (which blocks of
// different sizes are refused, complete or not).
Shown show(const psf::PSFReader& reader, bool point_runs = true) {
    Shown shown;
    shown.npoints = reader.npoints();
    shown.complete = reader.complete();
    shown.columns.push_back(texts(*reader.get_sweep_values()));
    const std::vector<std::string> names = reader.get_signal_names();
    for (const std::string& name : names) shown.columns.push_back(texts(*reader.get_signal_vector(name)));
    // The one pass over several traces answers the same, and so does a run
    // of points read where they lie, for the traces of plain doubles.
    const auto vectors = reader.get_signal_vectors(names);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(texts(*vectors[i]), shown.columns[i + 1]) << names[i];
        const auto* doubles = dynamic_cast<const psf::PSFVectorT<double>*>(vectors[i].get());
        if (!doubles || doubles->empty()) continue;
        const int64_t first = int64_t(doubles->size()) / 2;
        const int64_t count = int64_t(doubles->size()) - first;
        std::vector<double> run(static_cast<size_t>(count));
        std::vector<double> sweep(static_cast<size_t>(count));
        if (!point_runs || !reader.read_point_run({names[i]}, first, count, sweep.data(), {run.data()}))
            continue;
        EXPECT_EQ(run, std::vector<double>(doubles->begin() + first, doubles->end())) << names[i];
    }
    return shown;
}

std::unique_ptr<psf::PSFReader> open_partial(const std::string& bytes) {
    return psf::PSFReader::open_any("prefix", psf::FileBytes(std::vector<char>(bytes.begin(), bytes.end())),
                                    psf::OpenOptions{true});
}

// A simple-layout file: doubles, a complex, an int and a struct trace, and
// a group.
PsfBuilder simple_fixture(int points) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}, {"PSF version", "1.0"}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "Z", DT_COMPLEX, {{"key", "node"}});
    b.type(4, "N", DT_INT32, {{"key", "node"}});
    b.struct_type(5, "op", {member(20, "vth", DT_DOUBLE), member(21, "region", DT_INT32)}, {{"key", "op"}});
    b.sweep(10, "time", 1);
    b.trace(12, "out", 2);
    b.trace(13, "z", 3);
    b.trace(14, "n", 4);
    b.trace(15, "m1", 5);
    b.group(16, "bus", {{17, "b0", 2}, {18, "b1", 2}});
    for (int i = 0; i < points; ++i)
        b.point(i * 1e-9,
                {0.5 * i, std::complex<double>(i, -i), 3 * i, Val{0.1 * i, i % 3}, 1.0 + i, 2.0 - i});
    return b;
}

// A windowed file: blocks of `per_block` points (the last one shorter),
// but for block `odd`, which holds `odd_points`.
// windows of 64 bytes for a double, a complex, an int and a struct trace.
PsfBuilder windowed_fixture(int points, int per_block, int odd = -1, int odd_points = 0) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1},
              {"PSF sweep points", points},
              {"PSF window size", 64},
              {"PSF traces", 4},
              {"PSF version", "1.0"}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "Z", DT_COMPLEX);
    b.type(4, "N", DT_INT32);
    b.struct_type(5, "pair", {member(20, "a", DT_DOUBLE), member(21, "b", DT_INT32)});
    b.sweep(10, "time", 1);
    b.group(30, "all", {{31, "a", 2}, {32, "z", 3}, {33, "n", 4}, {34, "p", 5}});
    b.windowed(64, 12);
    for (int s = 0, block = 0, m = 0; s < points; s += m, ++block) {
        m = std::min(block == odd ? odd_points : per_block, points - s);
        std::vector<Val> params;
        std::vector<std::vector<Val>> traces(4);
        for (int j = s; j < s + m; ++j) {
            params.push_back(j * 1e-6);
            traces[0].push_back(0.25 * j);
            traces[1].push_back(std::complex<double>(j, 2 * j));
            traces[2].push_back(7 * j);
            traces[3].push_back(Val{1.5 * j, j});
        }
        b.block(params, traces);
    }
    return b;
}

PsfBuilder nonswept_fixture() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}});
    b.type(1, "real", DT_DOUBLE, {{"key", "node"}});
    for (int i = 0; i < 20; ++i) b.value("v" + std::to_string(i), 1, 0.5 * i);
    return b;
}

// The first k values of every column of `whole`.
void expect_first_points(const Shown& whole, const Shown& part, const std::string& where) {
    ASSERT_EQ(part.columns.size(), whole.columns.size()) << where;
    for (size_t c = 0; c < whole.columns.size(); ++c) {
        ASSERT_EQ(int64_t(part.columns[c].size()), part.npoints) << where << " column " << c;
        for (int64_t i = 0; i < part.npoints; ++i)
            ASSERT_EQ(part.columns[c][size_t(i)], whole.columns[c][size_t(i)]) << where << " column " << c;
    }
}

// The places to cut at: every byte of the first `every` bytes, and each
// named place (records, blocks, sections) and its neighbours after that.
std::vector<size_t> cuts(const PsfImage& image, size_t every) {
    std::set<size_t> at;
    for (size_t n = 0; n <= std::min(every, image.bytes.size()); ++n) at.insert(n);
    for (const auto& mark : image.layout.marks())
        for (size_t n : {mark.second - 1, mark.second, mark.second + 1})
            if (n <= image.bytes.size()) at.insert(n);
    at.insert(image.bytes.size());
    return {at.begin(), at.end()};
}

struct Fixture {
    const char* name;
    std::function<PsfBuilder()> make;
    size_t every;  // cut at every byte up to here
};

const Fixture kFixtures[] = {
    {"simple", [] { return simple_fixture(12); }, 4096},
    {"windowed", [] { return windowed_fixture(14, 4); }, 4096},
    {"windowed, many blocks", [] { return windowed_fixture(150, 3); }, 1024},
};

struct Writer {
    const char* name;
    EndWords mode;
    int32_t placeholder;
};

const Writer kWriters[] = {
    {"end words as each chunk closes, zero until then", EndWords::AsClosed, 0},
    {"end words as each chunk closes, past the end until then", EndWords::AsClosed, 0x7FFFFFF0},
    {"end words only when the file closes", EndWords::AtFileClose, 0},
};

// Opens every prefix and checks what each shows.
void walk_prefixes(const Shown& whole, const std::vector<size_t>& at,
                   const std::function<std::string(size_t)>& prefix_of, const std::string& what) {
    int64_t last = -1;
    bool opened = false;
    for (size_t n : at) {
        const std::string where = what + ", " + std::to_string(n) + " bytes";
        std::unique_ptr<psf::PSFReader> reader;
        try {
            reader = open_partial(prefix_of(n));
        } catch (const psf::IncompleteFile& e) {
            // Only a prefix that ends before its first point can be refused,
            // and not once a shorter one was read.
            ASSERT_FALSE(e.readable_in_part && opened) << where << ": " << e.cause;
            ASSERT_FALSE(opened) << where << " refused after a shorter prefix opened: " << e.cause;
            ASSERT_EQ(e.file_end, int64_t(n)) << where;
            continue;
        } catch (const psf::IncorrectChunk& e) {
            FAIL() << where << ": chunk " << e.chunk_type;
        }
        opened = true;
        const Shown part = show(*reader);
        expect_first_points(whole, part, where);
        ASSERT_GE(part.npoints, last) << where;
        last = part.npoints;
        if (!part.complete) {
            EXPECT_NE(reader->partial_reason().find("the file ends at byte "), std::string::npos)
                << where << ": " << reader->partial_reason();
        }
    }
    EXPECT_EQ(last, whole.npoints) << what << ": the whole file";
}

TEST(PartialRead, EveryBinaryPrefixShowsTheFirstPointsOfTheWholeFile) {
    for (const Fixture& fixture : kFixtures) {
        const PsfImage image = fixture.make().image();
        const Shown whole = show(*open_partial(image.bytes));
        ASSERT_TRUE(whole.complete);
        ASSERT_GT(whole.npoints, 0);
        const std::vector<size_t> at = cuts(image, fixture.every);
        for (const Writer& writer : kWriters) {
            walk_prefixes(
                whole, at,
                [&](size_t n) { return written_prefix(image, n, writer.mode, writer.placeholder); },
                std::string(fixture.name) + ", " + writer.name);
        }
    }
}

TEST(PartialRead, EveryTextPrefixShowsTheFirstPointsOfTheWholeFile) {
    for (const Fixture& fixture : kFixtures) {
        const std::string text = fixture.make().text();
        const Shown whole = show(*open_partial(text));
        ASSERT_TRUE(whole.complete);
        std::vector<size_t> at;
        for (size_t n = 0; n <= text.size(); n += (n < fixture.every ? 1 : 37)) at.push_back(n);
        at.push_back(text.size());
        walk_prefixes(
            whole, at, [&](size_t n) { return text.substr(0, n); }, std::string(fixture.name) + ", text");
    }
}

TEST(PartialRead, AFileWithItsTrailerButNotYetItsEndWordsShowsEveryPoint) {
    // A writer that patches its end words when it closes the file has
    // written its table and trailer a moment before: the file is all there,
    // its section ends still placeholders. It reads as a prefix of all its
    // points or as complete, never as something else, with partial or not.
    for (const Fixture& fixture : kFixtures) {
        const PsfImage image = fixture.make().image();
        const Shown whole = show(*open_partial(image.bytes));
        for (const int32_t placeholder : {0, 0x7FFFFFF0}) {
            const std::string what =
                std::string(fixture.name) + ", placeholder " + std::to_string(placeholder);
            const std::string bytes = unpatched(image, placeholder);
            std::unique_ptr<psf::PSFReader> reader;
            ASSERT_NO_THROW(reader = open_partial(bytes)) << what;
            const Shown part = show(*reader);
            EXPECT_EQ(part.npoints, whole.npoints) << what;
            expect_first_points(whole, part, what);
            if (!part.complete) {
                EXPECT_NE(reader->partial_reason().find("the file ends at byte "), std::string::npos)
                    << what << ": " << reader->partial_reason();
            }
            // Without partial: read as complete with every value, or refused
            // as a file that does not parse (the strict reading of the exports).
            std::unique_ptr<psf::PSFReader> plain;
            try {
                plain = psf::PSFReader::open_any(
                    "unpatched", psf::FileBytes(std::vector<char>(bytes.begin(), bytes.end())));
            } catch (const psf::Error&) {
                continue;
            }
            const Shown shown = show(*plain);
            EXPECT_TRUE(shown.complete) << what;
            EXPECT_EQ(shown.columns, whole.columns) << what;
        }
    }
}

// What an open throws, as the front-ends word it: its type, what() and
// reason(); empty when it opens.
std::string failure_of(const std::function<void()>& open) {
    try {
        open();
    } catch (const psf::IncompleteFile& e) {
        return "IncompleteFile " + e.cause + " " + std::to_string(e.file_end) +
               (e.readable_in_part ? " readable in part" : "");
    } catch (const psf::Error& e) {
        return std::string(e.what()) + ": " + e.reason();
    }
    return "";
}

TEST(PartialRead, WithoutPartialAFileWithoutItsEndWordsIsIncompleteWhereTheStrictOpenFails) {
    // The front-ends' open (OpenOptions, not partial) says what such a file
    // is, from bytes and from a path; the plain open_any (the C interface's)
    // fails as the strict open does. A file the strict open reads is read.
    const psf::OpenOptions strict{false};
    int refused = 0;
    for (const Fixture& fixture : kFixtures) {
        const PsfImage image = fixture.make().image();
        for (const int32_t placeholder : {0, 0x7FFFFFF0}) {
            const std::string what =
                std::string(fixture.name) + ", placeholder " + std::to_string(placeholder);
            const std::string bytes = unpatched(image, placeholder);
            const auto as_bytes = [&] {
                return psf::FileBytes(std::vector<char>(bytes.begin(), bytes.end()));
            };
            testsupport::TempFile file;
            file.write(bytes);
            const std::string plain = failure_of([&] { psf::PSFReader::open_any("unpatched", as_bytes()); });
            EXPECT_EQ(plain.rfind("IncompleteFile", 0), std::string::npos) << what << ": " << plain;
            EXPECT_EQ(failure_of([&] { psf::PSFReader::open_any(file.path()); }), plain) << what;
            const std::string said = plain.empty() ? std::string()
                                                   : "IncompleteFile end offsets not written yet " +
                                                         std::to_string(bytes.size()) + " readable in part";
            EXPECT_EQ(failure_of([&] { psf::PSFReader::open_any("unpatched", as_bytes(), strict); }), said)
                << what;
            EXPECT_EQ(failure_of([&] { psf::PSFReader::open_any(file.path(), strict); }), said) << what;
            if (!plain.empty()) ++refused;
        }
    }
    EXPECT_GT(refused, 0) << "no fixture that the strict open refuses";

    // Not a file a partial read gives the points of, or not unpatched: the
    // strict open's failure stands.
    const PsfImage image = simple_fixture(12).image();
    std::string corrupt_too = unpatched(image);
    set_i32(corrupt_too, image.at("types"), 99);
    std::string bad_values = image.bytes;
    set_i32(bad_values, image.at("values"), 98);
    for (const std::string& bytes : {corrupt_too, bad_values}) {
        const auto as_bytes = [&] { return psf::FileBytes(std::vector<char>(bytes.begin(), bytes.end())); };
        const std::string plain = failure_of([&] { psf::PSFReader::open_any("corrupt", as_bytes()); });
        EXPECT_NE(plain, "");
        EXPECT_EQ(failure_of([&] { psf::PSFReader::open_any("corrupt", as_bytes(), strict); }), plain);
    }
}

TEST(PartialRead, APrefixSaysHowManyPointsAreCompleteAndWhereItEnds) {
    const PsfImage image = simple_fixture(12).image();
    const std::string prefix = written_prefix(image, image.at("point.5") + 3, EndWords::AtFileClose);
    const auto reader = open_partial(prefix);
    EXPECT_FALSE(reader->complete());
    EXPECT_EQ(reader->npoints(), 5);
    EXPECT_EQ(reader->get_sweep_npoints(), 5);
    EXPECT_EQ(reader->partial_reason(), "no section table: the file ends at byte " +
                                            psf::with_thousands(int64_t(prefix.size())) +
                                            "; 5 of the points are complete");
    const auto whole = open_partial(image.bytes);
    EXPECT_TRUE(whole->complete());
    EXPECT_EQ(whole->npoints(), 12);
    EXPECT_EQ(whole->partial_reason(), "");
}

TEST(PartialRead, ABlockCutShortGivesThePointsWhoseEveryWindowIsThere) {
    // Block 1 holds points 4..7; each trace's values lie at the end of its
    // window, so the last window decides: cut inside it, the points whose
    // value in it is there are complete.
    const PsfImage image = windowed_fixture(14, 4).image();
    const size_t traces = image.at("block.1.traces");
    const size_t last_window_end = traces + 4 * 64;
    struct Case {
        size_t cut;
        int64_t points;
    } cases[] = {
        {traces, 4},                         // the trace area not begun
        {last_window_end - 4 * 12 + 11, 4},  // no value of the last window whole
        {last_window_end - 4 * 12 + 12, 5},  // its first value
        {last_window_end - 12, 7},           // all but its last
        {last_window_end - 1, 7},
        {last_window_end, 8},  // the whole block
    };
    for (const Case& c : cases) {
        const auto reader = open_partial(written_prefix(image, c.cut, EndWords::AtFileClose));
        EXPECT_EQ(reader->npoints(), c.points) << c.cut;
    }
}

TEST(PartialRead, ManyBlocksOfOneSizeAndOneOfAnotherAreCountedWhole) {
    // Enough blocks that their heads are checked by several threads at once;
    // block 150 holds 2 points where the others hold 3.
    for (const int odd : {-1, 150}) {
        const PsfImage image = windowed_fixture(900, 3, odd, 2).image();
        const Shown whole = show(*open_partial(image.bytes), odd < 0);
        int64_t last = 0;
        for (const char* place : {"block.149", "block.150", "block.151", "block.299"}) {
            for (const size_t delta : {size_t(0), size_t(9)}) {
                const std::string where = std::to_string(odd) + " " + place + "+" + std::to_string(delta);
                const auto reader =
                    open_partial(written_prefix(image, image.at(place) + delta, EndWords::AtFileClose));
                const Shown part = show(*reader, odd < 0);
                const int64_t block = std::stoi(std::string(place).substr(6));
                EXPECT_EQ(part.npoints, block * 3 - (odd >= 0 && block > odd ? 1 : 0)) << where;
                expect_first_points(whole, part, where);
                EXPECT_GE(part.npoints, last);
                last = part.npoints;
            }
        }
    }
}

TEST(PartialRead, AWindowedHeaderThatCannotHoldItsTracesIsInvalid) {
    // A trace area the header makes negative or too small for the traces'
    // windows would move the walk backwards: refused, as the queries of a
    // complete file refuse it.
    struct Case {
        const char* name;
        int traces;
        int window;
    } cases[] = {{"negative trace count", -3, 64}, {"fewer windows than traces", 2, 64}, {"no window", 4, 0}};
    for (const Case& c : cases) {
        PsfBuilder b = windowed_fixture(14, 4);
        const PsfImage image = b.image();
        std::string bytes = written_prefix(image, image.at("block.2") + 20, EndWords::AtFileClose);
        set_i32(bytes, image.at("header.PSF traces") + 4 + 4 + 12, c.traces);
        set_i32(bytes, image.at("header.PSF window size") + 4 + 4 + 16, c.window);
        EXPECT_THROW(open_partial(bytes), psf::InvalidFileError) << c.name;
    }
}

TEST(PartialRead, APrefixOfAFileWithoutASweepIsRefused) {
    const PsfImage image = nonswept_fixture().image();
    for (size_t n : {size_t(0), size_t(40), image.at("values") + 20, image.bytes.size() - 13}) {
        for (const EndWords mode : {EndWords::AsClosed, EndWords::AtFileClose}) {
            try {
                open_partial(written_prefix(image, n, mode));
                ADD_FAILURE() << n << " bytes opened";
            } catch (const psf::IncompleteFile& e) {
                EXPECT_FALSE(e.readable_in_part) << n;
                EXPECT_EQ(e.file_end, int64_t(n));
            }
        }
    }
    // The whole file reads as always.
    EXPECT_TRUE(open_partial(image.bytes)->complete());
    // Text: refused as well once its values are there.
    const std::string text = nonswept_fixture().text();
    try {
        open_partial(text.substr(0, text.size() - 10));
        ADD_FAILURE() << "a text prefix opened";
    } catch (const psf::IncompleteFile& e) {
        EXPECT_FALSE(e.readable_in_part);
        EXPECT_NE(e.cause.find("without a sweep"), std::string::npos) << e.cause;
    }
}

TEST(PartialRead, WithoutPartialAPrefixIsIncompleteAndTheExportsSeeTheSameError) {
    const PsfImage image = simple_fixture(12).image();
    const std::string prefix = written_prefix(image, image.at("point.3"), EndWords::AsClosed);
    try {
        psf::PSFReader::open_any("prefix", psf::FileBytes(std::vector<char>(prefix.begin(), prefix.end())));
        ADD_FAILURE() << "opened";
    } catch (const psf::IncompleteFile& e) {
        EXPECT_TRUE(e.readable_in_part);
        EXPECT_EQ(e.file_end, int64_t(prefix.size()));
        EXPECT_STREQ(e.what(), "Invalid PSF binary File");
    }
    // A file that is no PSF file at all stays "invalid".
    const std::string garbage(100, 'x');
    EXPECT_THROW(
        {
            try {
                psf::PSFReader("garbage", psf::FileBytes(std::vector<char>(garbage.begin(), garbage.end())));
            } catch (const psf::IncompleteFile&) {
                ADD_FAILURE() << "garbage called incomplete";
                throw;
            }
        },
        psf::InvalidFileError);
}

// ---- refresh --------------------------------------------------------------------

using testsupport::TempFile;

TEST(PartialRefresh, AGrowingFileReadsItsNewPointsUntilItIsComplete) {
    for (const Fixture& fixture : kFixtures) {
        const PsfImage image = fixture.make().image();
        const Shown whole = show(*open_partial(image.bytes));
        for (const Writer& writer : kWriters) {
            const std::string what = std::string(fixture.name) + ", " + writer.name;
            TempFile file;
            size_t written = image.at("data") + 5;
            file.write(written_prefix(image, written, writer.mode, writer.placeholder));
            auto reader = psf::PSFReader::open_any(file.path(), psf::OpenOptions{true});
            int64_t points = reader->npoints();
            // The writer goes on in pieces; its end words are patched when it
            // closes the file (the pieces written again from the start keep
            // every byte written before, but for the end words).
            const size_t step = image.bytes.size() / 7 + 1;
            auto refresh = [&](const std::string& where) {
                const int64_t more = reader->refresh();
                ASSERT_GE(more, 0) << where;
                points += more;
                ASSERT_EQ(reader->npoints(), points) << where;
                expect_first_points(whole, show(*reader), where);
            };
            while (written < image.bytes.size()) {
                written = std::min(image.bytes.size(), written + step);
                if (written == image.bytes.size() && writer.mode == EndWords::AtFileClose) {
                    // The table and trailer written, the end words not yet:
                    // then they are patched, the length staying the same.
                    file.write(unpatched(image, writer.placeholder));
                    refresh(what + ", before the end words are patched");
                    EXPECT_EQ(points, whole.npoints) << what;
                    EXPECT_EQ(reader->refresh(), 0) << what << ": nothing patched yet";
                    EXPECT_FALSE(reader->complete()) << what;
                }
                file.write(written == image.bytes.size()
                               ? image.bytes
                               : written_prefix(image, written, writer.mode, writer.placeholder));
                refresh(what + ", " + std::to_string(written));
            }
            EXPECT_TRUE(reader->complete()) << what;
            EXPECT_EQ(points, whole.npoints) << what;
            EXPECT_EQ(reader->refresh(), 0) << what;
        }
    }
}

// What a reader shows of a prefix, and how it says it is one.
struct Seen {
    Shown shown;
    std::string reason;
};

Seen seen(const psf::PSFReader& reader) { return {show(reader), reader.partial_reason()}; }

TEST(PartialRefresh, ATextThatGrowsInPiecesReadsAsAFreshOpenAtEveryStep) {
    // The writer stops anywhere: inside a name, a number, a complex or a
    // struct value, between records, inside END. After every piece the
    // refreshed reader shows what a fresh open of the same bytes shows.
    for (const Fixture& fixture : kFixtures) {
        const std::string text = fixture.make().text();
        const size_t values = text.find("VALUE");
        ASSERT_NE(values, std::string::npos);
        for (const size_t piece : {size_t(1), size_t(7), size_t(61), text.size() / 3}) {
            const std::string what = std::string(fixture.name) + ", pieces of " + std::to_string(piece);
            TempFile file;
            size_t written = values + 6;
            file.write(text.substr(0, written));
            auto reader = psf::PSFReader::open_any(file.path(), psf::OpenOptions{true});
            while (written < text.size()) {
                // Byte by byte over the first records, in larger pieces after.
                written = std::min(text.size(),
                                   written + (written < values + 800 ? piece : std::max(piece, size_t(37))));
                const std::string now = text.substr(0, written);
                file.write(now);
                const int64_t before = reader->npoints();
                const int64_t more = reader->refresh();
                const std::string where = what + ", " + std::to_string(written) + " bytes";
                const Seen fresh = seen(*open_partial(now));
                const Seen refreshed = seen(*reader);
                ASSERT_EQ(more, refreshed.shown.npoints - before) << where;
                ASSERT_EQ(refreshed.shown.npoints, fresh.shown.npoints) << where;
                ASSERT_EQ(refreshed.shown.complete, fresh.shown.complete) << where;
                ASSERT_EQ(refreshed.shown.columns, fresh.shown.columns) << where;
                ASSERT_EQ(refreshed.reason, fresh.reason) << where;
            }
            EXPECT_TRUE(reader->complete()) << what;
            EXPECT_EQ(reader->refresh(), 0) << what;
        }
    }
}

TEST(PartialRefresh, ATextReadsOnFromItsLastCompletePointOnly) {
    // What lies before the last complete point (past the first bytes, which
    // tell a file written again) is not read again: a value changed there
    // after the read stays as it was read, while a fresh open sees it.
    const std::string text = simple_fixture(200).text();
    const size_t cut = text.size() / 2;
    const size_t changed = text.find("\"out\" ", text.size() / 4);
    ASSERT_GT(changed, size_t(4096));
    TempFile file;
    file.write(text.substr(0, cut));
    auto reader = psf::PSFReader::open_any(file.path(), psf::OpenOptions{true});
    const std::vector<std::string> before = texts(*reader->get_signal_vector("out"));
    std::string grown = text;
    grown.replace(changed + 6, 1, "9");
    file.write(grown);
    EXPECT_GT(reader->refresh(), 0);
    const std::vector<std::string> after = texts(*reader->get_signal_vector("out"));
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + std::ptrdiff_t(before.size())), before);
    EXPECT_NE(texts(*open_partial(grown)->get_signal_vector("out")), after);
}

TEST(PartialRefresh, AnErrorInWhatATextAppendedIsTheErrorOfAFreshOpen) {
    const std::string text = simple_fixture(12).text();
    const size_t cut = text.find("\"time\"", text.find("VALUE"));
    const std::string broken = text.substr(0, cut) + "\"time\" oops " + text.substr(cut);
    TempFile file;
    file.write(text.substr(0, cut));
    auto reader = psf::PSFReader::open_any(file.path(), psf::OpenOptions{true});
    file.write(broken);
    std::string fresh_error;
    try {
        psf::PSFReader::open_any(file.path(), psf::OpenOptions{true});
    } catch (const psf::InvalidFileError& e) {
        fresh_error = e.what();
    }
    ASSERT_NE(fresh_error, "");
    try {
        reader->refresh();
        ADD_FAILURE() << "refreshed";
    } catch (const psf::InvalidFileError& e) {
        EXPECT_EQ(e.what(), fresh_error);
    }
}

TEST(PartialRefresh, NothingAppendedIsNoNewPoint) {
    const PsfImage image = windowed_fixture(14, 4).image();
    TempFile file;
    file.write(written_prefix(image, image.at("block.2"), EndWords::AtFileClose));
    auto reader = psf::PSFReader::open_any(file.path(), psf::OpenOptions{true});
    EXPECT_EQ(reader->npoints(), 8);
    EXPECT_EQ(reader->refresh(), 0);
    EXPECT_EQ(reader->npoints(), 8);
}

TEST(PartialRefresh, AFileThatShrankOrWasWrittenAgainIsAChangedFile) {
    const PsfImage image = simple_fixture(12).image();
    struct Case {
        const char* name;
        std::function<std::string()> next;
    } cases[] = {
        {"shrank", [&] { return written_prefix(image, image.at("point.2"), EndWords::AtFileClose); }},
        {"written again with another header",
         [&] {
             PsfBuilder other = simple_fixture(12);
             other.header({{"PSF extra", 1}});
             return written_prefix(other.image(), image.at("point.9"), EndWords::AtFileClose);
         }},
    };
    for (const Case& c : cases) {
        TempFile file;
        file.write(written_prefix(image, image.at("point.4"), EndWords::AtFileClose));
        auto reader = psf::PSFReader::open_any(file.path(), psf::OpenOptions{true});
        file.write(c.next());
        EXPECT_THROW(reader->refresh(), psf::FileChangedError) << c.name;
    }
    // The text form too.
    const std::string text = simple_fixture(12).text();
    TempFile file;
    file.write(text.substr(0, text.size() / 2));
    auto reader = psf::PSFReader::open_any(file.path(), psf::OpenOptions{true});
    file.write(text.substr(0, text.size() / 4));
    EXPECT_THROW(reader->refresh(), psf::FileChangedError);
}

}  // namespace
