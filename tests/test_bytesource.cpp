// Byte sources: the positional source answers every query exactly as the
// whole file in memory does (values, exceptions, offsets, what is written to
// the standard error stream), however the file is cut or corrupted; a file
// that changes after the open fails the next query; the simple layout's
// record framing, checked once per reader, fails every later query as the
// first one failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "psf/base/exceptions.h"
#include "psf/io/bytesource.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psftest;
using psf::PSFReader;
using testsupport::CaptureStderr;
using testsupport::TempFile;

namespace {

void add_swept_types(PsfBuilder& b) {
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "count", DT_INT32, {{"key", "node"}});
    b.type(4, "byte", DT_INT8, {{"key", "node"}});
    b.type(5, "phasor", DT_COMPLEX, {{"key", "node"}});
    b.struct_type(6, "op", {member(61, "x", DT_DOUBLE), member(62, "k", DT_INT32)}, {{"key", "inst"}});
    b.sweep(10, "time", 1);
}

// Simple layout: a sweep-keyed trace, one trace of every kind, a group.
PsfBuilder simple_file(int points = 3) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}});
    add_swept_types(b);
    b.trace(11, "time", 1);
    b.trace(20, "v", 2);
    b.trace(21, "n", 3);
    b.group(22, "grp", {{23, "b", 4}, {24, "z", 5}, {25, "s", 6}});
    for (int i = 0; i < points; ++i)
        b.point(i * 1e-9, {i * 1.5, i - 7, i % 100, std::complex<double>(i, -i), {i * 0.25, -i}});
    return b;
}

// Windowed layout: W = 32, blocks of two points and a last block of one.
PsfBuilder windowed_file() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 5}, {"PSF window size", 32}, {"PSF traces", 3}});
    add_swept_types(b);
    b.group(20, "g", {{21, "a", 2}, {22, "n", 3}});
    b.group(30, "h", {{31, "z", 5}});
    b.windowed(32, 4);
    b.block({0.0, 1.0}, {{10, 11}, {1, 2}, {std::complex<double>(1, 2), std::complex<double>(3, 4)}});
    b.block({2.0, 3.0}, {{12, 13}, {3, 4}, {std::complex<double>(5, 6), std::complex<double>(7, 8)}});
    b.block({4.0}, {{14}, {5}, {std::complex<double>(9, 10)}});
    return b;
}

void print_vector(std::ostream& os, const psf::PSFVector* vec) {
    if (!vec) {
        os << "null";
        return;
    }
    os << vec->size() << ":";
    psf::visit(*vec, [&](const auto& typed) {
        for (const auto& x : typed) psf::scalar_ops::print(os, x) << ",";
    });
}

// What a front-end that wants arrays asks: the words decoded straight into
// arrays where the reader can, else the vectors; written as print_vector
// writes them, so either way reads the same.
void print_words(std::ostream& os, const psf::WordArray& w) {
    os << w.size() << ":";
    for (int64_t i = 0; i < w.size(); ++i) {
        if (w.word_size() == 8) {
            double x;
            std::memcpy(&x, w.data() + 8 * i, 8);
            psf::scalar_ops::print(os, x) << ",";
        } else {
            int x;
            std::memcpy(&x, w.data() + 4 * i, 4);
            psf::scalar_ops::print(os, x) << ",";
        }
    }
}

void print_words_or_vectors(std::ostream& os, const PSFReader& r, const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<psf::WordArray>> words = r.get_signal_words(names);
    if (words.empty()) {
        for (const auto& v : r.get_signal_vectors(names)) print_vector(os, v.get());
        return;
    }
    for (const auto& w : words) print_words(os, *w);
}

// The same for the sweep parameter's values.
void print_sweep_words_or_vector(std::ostream& os, const PSFReader& r) {
    const std::unique_ptr<psf::WordArray> words = r.get_sweep_words();
    if (words) {
        print_words(os, *words);
        return;
    }
    print_vector(os, r.get_sweep_values().get());
}

// Runs `query`, writing its result or what it threw.
void note(std::ostream& os, const std::function<void()>& query) {
    try {
        query();
    } catch (const psf::InvalidFileError& e) {
        os << "InvalidFileError at " << e.offset;
    } catch (const psf::IncorrectChunk& e) {
        os << "IncorrectChunk " << e.chunk_type;
    } catch (const std::exception& e) {
        os << typeid(e).name() << " " << e.what();
    }
    os << "\n";
}

// Everything the front-ends ask of a swept file, twice (the second round
// after the first has walked the records), as text with what the standard
// error stream received. `open` makes the reader; with `fresh`, every query
// gets a reader of its own, so each is the first query of its reader.
std::string transcript(const std::function<std::unique_ptr<PSFReader>()>& open, bool fresh) {
    std::ostringstream os;
    os << std::setprecision(17);
    CaptureStderr err;
    std::unique_ptr<PSFReader> first;
    note(os, [&] { first = open(); });
    if (!first) return os.str() + err.text();
    auto reader = [&]() -> std::unique_ptr<PSFReader> {
        if (!fresh) return nullptr;
        return open();
    };
    auto on = [&](const std::function<void(const PSFReader&)>& query) {
        note(os, [&] {
            std::unique_ptr<PSFReader> own = reader();
            query(own ? *own : *first);
        });
    };
    std::vector<std::string> names;
    note(os, [&] { names = first->get_signal_names(); });
    for (int round = 0; round < 2; ++round) {
        on([&](const PSFReader& r) { print_vector(os, r.get_sweep_values().get()); });
        for (const std::string& name : names) {
            on([&](const PSFReader& r) { print_vector(os, r.get_signal_vector(name).get()); });
            on([&](const PSFReader& r) {
                for (const auto& v : r.get_signal_ends({name})) print_vector(os, v.get());
            });
        }
        on([&](const PSFReader& r) {
            for (const auto& v : r.get_signal_vectors(names)) print_vector(os, v.get());
        });
        on([&](const PSFReader& r) {
            for (const auto& v : r.get_signal_ends(names)) print_vector(os, v.get());
        });
        for (const std::string& name : names)
            on([&](const PSFReader& r) { print_words_or_vectors(os, r, {name}); });
        on([&](const PSFReader& r) { print_words_or_vectors(os, r, names); });
        on([&](const PSFReader& r) { print_sweep_words_or_vector(os, r); });
    }
    return os.str() + err.text();
}

// The transcript of `bytes` over the whole file in memory, each query the
// first of its reader: what every other way of reading must give.
std::string reference(const std::string& bytes) {
    return transcript([&] { return std::make_unique<PSFReader>(testsupport::kInMemoryName, bytes); }, true);
}

// The same file read through the positional source of `file`.
std::string positional(const TempFile& file, bool fresh) {
    return transcript(
        [&] {
            return std::make_unique<PSFReader>(testsupport::kInMemoryName, psf::open_positional(file.path()));
        },
        fresh);
}

struct Fixture {
    const char* name;
    PsfBuilder builder;
};

std::vector<Fixture> swept_fixtures() { return {{"simple", simple_file()}, {"windowed", windowed_file()}}; }

// Checks every way of reading `bytes` against the reference. The debug
// configuration's assertions write a line per open (a reader per query opens
// more often) and may write one twice when a positional open falls back to
// parsing the whole file: there only the answers are compared.
void expect_same_everywhere(const TempFile& file, const std::string& bytes, const std::string& what) {
    const std::string expected = reference(bytes);
    file.write(bytes);
    const std::string one_reader =
        transcript([&] { return std::make_unique<PSFReader>(testsupport::kInMemoryName, bytes); }, false);
    const std::string one_positional = positional(file, false);
    const std::string per_query_positional = positional(file, true);
    if (testsupport::debug_config()) {
        auto answers = [](const std::string& t) { return t.substr(0, t.find("Assertion failed")); };
        EXPECT_EQ(answers(one_reader), answers(expected)) << what << ": one reader over the file in memory";
        EXPECT_EQ(answers(one_positional), answers(expected)) << what << ": one positional reader";
        EXPECT_EQ(answers(per_query_positional), answers(expected))
            << what << ": a positional reader per query";
        return;
    }
    EXPECT_EQ(one_reader, expected) << what << ": one reader over the file in memory";
    EXPECT_EQ(one_positional, expected) << what << ": one positional reader";
    EXPECT_EQ(per_query_positional, expected) << what << ": a positional reader per query";
}

}  // namespace

TEST(PositionalSource, QueriesAnswerAsTheWholeFileInBothLayouts) {
    TempFile file;
    for (const Fixture& f : swept_fixtures()) {
        const std::string bytes = f.builder.build();
        const std::string expected = reference(bytes);
        // The fixture really is read: values, not failures.
        EXPECT_EQ(expected.find("Error"), std::string::npos) << f.name << "\n" << expected;
        expect_same_everywhere(file, bytes, f.name);
    }
    // A non-swept file is read whole through the positional source too.
    PsfBuilder dc;
    dc.header({{"PSF sweeps", 0}});
    dc.type(1, "V", DT_DOUBLE, {{"key", "node"}});
    dc.value("out", 1, 1.5);
    file.write(dc.build());
    PSFReader r(file.path(), psf::open_positional(file.path()));
    EXPECT_EQ(r.get_signal_value("out")->to_double(), 1.5);
}

// The sections cut anywhere, the table and trailer kept behind the cut: the
// open and the queries meet data that stops anywhere, with the same
// exception and offset as over the whole file.
TEST(PositionalSource, EveryTruncationFailsAtTheSamePlace) {
    TempFile file;
    for (const Fixture& f : swept_fixtures()) {
        const PsfImage img = f.builder.image();
        const size_t table = img.at("table");
        const std::string tail = img.bytes.substr(table, img.bytes.size() - 4 - table);
        for (size_t cut = 0; cut <= table; ++cut) {
            ByteWriter w;
            w.raw(img.bytes.substr(0, cut)).raw(tail).i32(int32_t(cut));
            expect_same_everywhere(file, w.bytes(), std::string(f.name) + " cut at " + std::to_string(cut));
        }
    }
}

// Every word replaced by values that make ids, counts, lengths and offsets
// point anywhere.
TEST(PositionalSource, CorruptedWordsFailAsOverTheWholeFile) {
    TempFile file;
    const int32_t nasty[] = {0, -1, 0x7fffffff, INT32_MIN, 3, 17};
    for (const Fixture& f : swept_fixtures()) {
        const std::string bytes = f.builder.build();
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            for (int32_t v : nasty) {
                std::string b = bytes;
                set_i32(b, at, v);
                expect_same_everywhere(
                    file, b, std::string(f.name) + " word " + std::to_string(at) + " = " + std::to_string(v));
            }
        }
    }
}

// Failures that only the bytes past the small reads can decide: their
// offsets are those of the file, not of a buffer.
TEST(PositionalSource, OffsetsOfFailuresCountInTheFile) {
    TempFile file;
    struct Case {
        const char* what;
        std::string bytes;
    };
    PsfImage simple = simple_file().image();
    PsfImage windowed = windowed_file().image();
    std::string simple_short = simple.bytes;
    set_i32(simple_short, simple.at("values") + 4,
            int32_t(simple.at("point.2") + 12));  // ends in the last record
    std::string windowed_long = windowed.bytes;
    set_i32(windowed_long, windowed.at("block.2") + 4,
            3);  // the last block claims more than the section holds
    for (const Case& c : {Case{"simple: section ends in the last record", simple_short},
                          Case{"windowed: last block past the section", windowed_long}}) {
        const std::string expected = reference(c.bytes);
        EXPECT_NE(expected.find("InvalidFileError at "), std::string::npos) << c.what << "\n" << expected;
        file.write(c.bytes);
        EXPECT_EQ(positional(file, false), expected) << c.what;
    }
}

namespace {

// Windowed, W = 32: `points` points in blocks of four (the last holds the
// rest), a double and an int trace; `sizes` overrides the points per block.
PsfBuilder many_blocks(int points, std::vector<int> sizes = {}) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}, {"PSF window size", 32}, {"PSF traces", 2}});
    add_swept_types(b);
    b.group(20, "g", {{21, "a", 2}, {22, "n", 3}});
    b.windowed(32, 4);
    int first = 0;
    for (size_t k = 0; first < points; ++k) {
        const int m = std::min(points - first, k < sizes.size() ? sizes[k] : 4);
        std::vector<Val> params, a, n;
        for (int i = first; i < first + m; ++i) {
            params.push_back(i * 1e-3);
            a.push_back(i * 0.5);
            n.push_back(i - 100);
        }
        b.block(params, {a, n});
        first += m;
    }
    return b;
}

// Windows has no positional reads: a file is read whole, and nothing is
// decoded into arrays.
bool positional_reads_here() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

}  // namespace

// Enough blocks that several threads read them at once: each head is checked
// where the walk would find it, and a file whose blocks are not all alike
// (or whose head is wrong anywhere) is read by the walk, with its answers.
TEST(PositionalSource, BlocksReadByManyThreadsAnswerAsTheWalk) {
    TempFile file;
    const int points = 4001;  // 1001 blocks, the last of one point
    struct Case {
        std::string what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"alike blocks", many_blocks(points).build()});
    std::vector<int> sizes(500, 4);
    sizes.push_back(3);
    cases.push_back({"a shorter block in the middle", many_blocks(points, sizes).build()});
    for (const char* place : {"block.0", "block.500", "block.1000"}) {
        for (int32_t word : {int32_t(CH_GROUP), 3, 0}) {
            PsfImage img = many_blocks(points).image();
            // The chunk id, then the count word.
            set_i32(img.bytes, img.at(place) + (word == int32_t(CH_GROUP) ? 0 : 4), word);
            cases.push_back({std::string(place) + " word " + std::to_string(word), img.bytes});
        }
    }
    PsfImage cut = many_blocks(points).image();
    set_i32(cut.bytes, cut.at("values") + 4, int32_t(cut.at("block.1000") + 20));
    cases.push_back({"section ends in the last block", cut.bytes});
    for (const Case& c : cases) expect_same_everywhere(file, c.bytes, c.what);
}

// Enough records that several threads read them at once: the same values
// as over the file in memory, and a wrong head anywhere fails every query
// as the walk does.
TEST(PositionalSource, RecordsReadByManyThreadsAnswerAsTheWalk) {
    const int points = 150000;  // 32-byte records: 4.8 MB
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}});
    add_swept_types(b);
    b.trace(20, "v", 2);
    for (int i = 0; i < points; ++i) b.point(i * 1e-9, {i * 0.5});
    const PsfImage img = b.image();
    TempFile file;
    for (int bad : {-1, 0, 77777, points - 1}) {
        std::string bytes = img.bytes;
        if (bad >= 0) set_i32(bytes, img.at("point." + std::to_string(bad)), CH_GROUP);
        file.write(bytes);
        const std::string what = "bad record " + std::to_string(bad);
        PSFReader memory(testsupport::kInMemoryName, bytes);
        PSFReader positional(file.path(), psf::open_positional(file.path()));
        for (int round = 0; round < 2; ++round) {
            if (bad < 0) {
                EXPECT_EQ(testsupport::elements<double>(positional.get_signal_vector("v").get()),
                          testsupport::elements<double>(memory.get_signal_vector("v").get()))
                    << what;
                EXPECT_EQ(testsupport::elements<double>(positional.get_sweep_values().get()),
                          testsupport::elements<double>(memory.get_sweep_values().get()))
                    << what;
                continue;
            }
            for (const auto& query : std::vector<std::function<void(const PSFReader&)>>{
                     [](const PSFReader& r) { r.get_signal_vector("v"); },
                     [](const PSFReader& r) { r.get_sweep_values(); },
                     [](const PSFReader& r) { r.get_signal_ends({"v"}); }}) {
                for (const PSFReader* r : {&memory, &positional}) {
                    try {
                        query(*r);
                        ADD_FAILURE() << what << ": no failure";
                    } catch (const psf::IncorrectChunk& e) {
                        EXPECT_EQ(e.chunk_type, CH_GROUP) << what;
                    }
                }
            }
        }
    }
}

namespace {

std::vector<double> doubles_of(psf::WordArray& w) {
    std::vector<double> out(size_t(w.size()));
    if (!out.empty()) std::memcpy(out.data(), w.data(), out.size() * 8);
    return out;
}

}  // namespace

// Where several threads read a query of plain words, its values go straight
// into arrays of their own, the vectors' values; everywhere else the reader
// answers nothing and leaves the query to the vectors.
TEST(SignalWords, LargeQueriesOfPlainWordsAreDecodedIntoArrays) {
    PsfBuilder records;
    const int points = 150000;
    records.header({{"PSF sweeps", 1}, {"PSF sweep points", points}});
    add_swept_types(records);
    records.trace(20, "v", 2);
    records.trace(21, "n", 3);
    for (int i = 0; i < points; ++i) records.point(i * 1e-9, {i * 0.5, i - 7});
    std::vector<int> uneven(500, 4);
    uneven.push_back(3);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
        bool decoded;
    };
    // The debug configuration walks every record (its assertions report the
    // records' parameter ids in order): there no record is read in parallel.
    const bool positional_reads = positional_reads_here();
    const bool parallel_records = positional_reads && !testsupport::debug_config();
    const std::vector<Case> cases = {
        {"records, one trace", records.build(), {"v"}, parallel_records},
        {"records, a double and an int trace", records.build(), {"v", "n"}, parallel_records},
        {"blocks, one trace", many_blocks(4001).build(), {"a"}, positional_reads},
        {"blocks, both traces", many_blocks(4001).build(), {"n", "a"}, positional_reads},
        {"blocks not all alike", many_blocks(4001, uneven).build(), {"a"}, false},
        {"a small file", simple_file().build(), {"v"}, false},
        {"an int8 trace", simple_file().build(), {"b"}, false},
    };
    TempFile file;
    for (const Case& c : cases) {
        file.write(c.bytes);
        PSFReader positional(file.path(), psf::open_positional(file.path()));
        PSFReader memory(testsupport::kInMemoryName, c.bytes);
        EXPECT_TRUE(memory.get_signal_words(c.names).empty()) << c.what << ": the file in memory";
        EXPECT_EQ(memory.get_sweep_words(), nullptr) << c.what << ": the file in memory";
        for (int round = 0; round < 2; ++round) {
            // The sweep's values are a query like the traces' (of the
            // parameter alone).
            const std::unique_ptr<psf::WordArray> sweep = positional.get_sweep_words();
            ASSERT_EQ(sweep == nullptr, !c.decoded) << c.what << ": the sweep";
            if (sweep) {
                EXPECT_EQ(doubles_of(*sweep), testsupport::elements<double>(memory.get_sweep_values().get()))
                    << c.what << ": the sweep";
            }
            std::vector<std::unique_ptr<psf::WordArray>> words = positional.get_signal_words(c.names);
            ASSERT_EQ(words.empty(), !c.decoded) << c.what;
            if (words.empty()) continue;
            ASSERT_EQ(words.size(), c.names.size()) << c.what;
            for (size_t j = 0; j < c.names.size(); ++j) {
                const std::unique_ptr<psf::PSFVector> vec = memory.get_signal_vector(c.names[j]);
                if (words[j]->word_size() == 8) {
                    EXPECT_EQ(doubles_of(*words[j]), testsupport::elements<double>(vec.get())) << c.what;
                } else {
                    ASSERT_EQ(words[j]->size(), int64_t(vec->size())) << c.what;
                    const auto& ints = dynamic_cast<const psf::PSFVectorT<int>&>(*vec);
                    EXPECT_EQ(std::memcmp(words[j]->data(), ints.data(), ints.size() * 4), 0) << c.what;
                }
            }
        }
    }
    file.write(records.build());
    PSFReader r(file.path(), psf::open_positional(file.path()));
    EXPECT_THROW(r.get_signal_words({"v", "nothing"}), psf::NotFound);
}

// A query that lends memory of exactly a trace's size gets every value there
// however small the file (one thread reads what several would), and the
// sweep's of the same pass with it; memory of another size is left alone
// and the values are the array's own; a query the threads cannot read
// (blocks not all alike, a trace of no plain words, the file in memory)
// answers nothing, as without a loan.
TEST(SignalWords, LentMemoryTakesTheValuesOfSmallFilesToo) {
    std::vector<int> uneven(10, 4);
    uneven[3] = 3;
    const bool positional_reads = positional_reads_here();
    const bool parallel_records = positional_reads && !testsupport::debug_config();
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
        bool decoded;
    };
    const std::vector<Case> cases = {
        {"records, a double and an int trace", simple_file(7).build(), {"v", "n"}, parallel_records},
        {"records, one point", simple_file(1).build(), {"n"}, parallel_records},
        {"blocks, a shorter last one", windowed_file().build(), {"n", "a"}, positional_reads},
        {"blocks, many", many_blocks(41).build(), {"a", "n"}, positional_reads},
        {"blocks not all alike", many_blocks(41, uneven).build(), {"a"}, false},
        {"an int8 trace", simple_file(7).build(), {"v", "b"}, false},
    };
    TempFile file;
    for (const Case& c : cases) {
        file.write(c.bytes);
        PSFReader memory(testsupport::kInMemoryName, c.bytes);
        const std::vector<double> sweep_values =
            testsupport::elements<double>(memory.get_sweep_values().get());
        const int64_t n = int64_t(sweep_values.size());
        for (const int64_t room : {n, n + 1}) {
            const std::string what = std::string(c.what) + (room == n ? "" : ", a loan of another size");
            for (const bool with_sweep : {false, true}) {
                PSFReader positional(file.path(), psf::open_positional(file.path()));
                std::vector<std::vector<double>> rows(c.names.size(),
                                                      std::vector<double>(size_t(room), -1.0));
                std::vector<psf::WordLoan> loans;
                for (size_t j = 0; j < c.names.size(); ++j) {
                    const int32_t word = positional.get_trace_type(c.names[j])->get_datasize() == 4 ? 4 : 8;
                    loans.push_back({reinterpret_cast<unsigned char*>(rows[j].data()), room, word});
                }
                std::vector<double> sweep_row(size_t(room), -1.0);
                psf::WordArray sweep(8);
                sweep.lend({reinterpret_cast<unsigned char*>(sweep_row.data()), room, 8});
                EXPECT_TRUE((with_sweep ? memory.get_signal_words(c.names, loans, sweep)
                                        : memory.get_signal_words(c.names, loans))
                                .empty())
                    << what << ": the file in memory";
                std::vector<std::unique_ptr<psf::WordArray>> words =
                    with_sweep ? positional.get_signal_words(c.names, loans, sweep)
                               : positional.get_signal_words(c.names, loans);
                ASSERT_EQ(words.empty(), !c.decoded) << what;
                if (words.empty()) continue;
                ASSERT_EQ(words.size(), c.names.size()) << what;
                for (size_t j = 0; j < c.names.size(); ++j) {
                    EXPECT_EQ(words[j]->in_loan(), room == n) << what << ": " << c.names[j];
                    if (room == n) {
                        EXPECT_EQ(words[j]->data(), loans[j].memory) << what << ": " << c.names[j];
                    }
                    const std::unique_ptr<psf::PSFVector> vec = memory.get_signal_vector(c.names[j]);
                    ASSERT_EQ(words[j]->size(), int64_t(vec->size())) << what << ": " << c.names[j];
                    if (words[j]->word_size() == 8) {
                        EXPECT_EQ(doubles_of(*words[j]), testsupport::elements<double>(vec.get()))
                            << what << ": " << c.names[j];
                    } else {
                        const auto& ints = dynamic_cast<const psf::PSFVectorT<int>&>(*vec);
                        EXPECT_EQ(std::memcmp(words[j]->data(), ints.data(), ints.size() * 4), 0)
                            << what << ": " << c.names[j];
                    }
                }
                if (!with_sweep) {
                    EXPECT_EQ(sweep.size(), 0) << what << ": no sweep asked for";
                    continue;
                }
                EXPECT_EQ(sweep.in_loan(), room == n) << what << ": the sweep";
                EXPECT_EQ(doubles_of(sweep), sweep_values) << what << ": the sweep";
            }
        }
    }
}

#ifndef _WIN32

namespace {

void set_mtime(const std::string& path, time_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(PositionalSource, FileChangedAfterTheOpenFailsTheNextQuery) {
    for (const Fixture& f : swept_fixtures()) {
        TempFile file;
        const std::string bytes = f.builder.build();
        file.write(bytes);
        set_mtime(file.path(), 1000000000);
        PSFReader r(file.path(), psf::open_positional(file.path()));
        const std::string first = std::string(f.name) == "simple" ? "v" : "a";
        EXPECT_NE(r.get_signal_vector(first), nullptr);

        // Longer: the size tells.
        {
            std::ofstream out(file.path(), std::ios::binary | std::ios::app);
            out << "xxxx";
        }
        EXPECT_THROW(r.get_signal_vector(first), psf::FileChangedError) << f.name;
        EXPECT_THROW(r.get_sweep_values(), psf::FileChangedError) << f.name;
        EXPECT_THROW(r.get_signal_words({first}), psf::FileChangedError) << f.name;
        EXPECT_THROW(r.get_sweep_words(), psf::FileChangedError) << f.name;

        // The same length and bytes again, but a new modification time.
        file.write(bytes);
        set_mtime(file.path(), 1000000000);
        EXPECT_NE(r.get_signal_vector(first), nullptr) << f.name << ": the file as it was opened";
        set_mtime(file.path(), 1000000001);
        try {
            r.get_signal_vector(first);
            ADD_FAILURE() << f.name << ": no error for a changed file";
        } catch (const psf::FileChangedError& e) {
            EXPECT_STREQ(e.what(), "The file changed after it was opened");
        }
    }
}

TEST(PositionalSource, APipeIsReadWholeOnce) {
    TempFile file;
    const std::string fifo = file.dir() + "/fifo.psf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = simple_file().build();
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out << bytes;
    });
    std::unique_ptr<PSFReader> r;
    EXPECT_NO_THROW(r = std::make_unique<PSFReader>(fifo, psf::open_positional(fifo)));
    writer.join();
    ::unlink(fifo.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(testsupport::elements<double>(r->get_signal_vector("v").get()),
              (std::vector<double>{0.0, 1.5, 3.0}));
}

TEST(PositionalSource, OpenFailuresAreThoseOfLoadingTheFile) {
    TempFile file;
    CaptureStderr err;
    EXPECT_THROW(psf::open_positional(file.dir() + "/missing.psf"), psf::FileOpenError);
    EXPECT_THROW(psf::open_positional(file.dir()), psf::FileOpenError);
    EXPECT_EQ(err.text(), "Error: could not open file " + file.dir() +
                              "/missing.psf\nError: could not open file " + file.dir() + "\n");
}

#endif

// The simple layout's framing is checked by the first query that walks the
// records; every later query (values, ends, several traces, the sweep) fails
// at the same record with the same exception.
TEST(RecordFraming, AFramingFailureKeepsFailingTheSameWay) {
    TempFile file;
    for (int32_t bad : {int32_t(CH_GROUP), 0, -1}) {
        for (int record : {0, 1, 4}) {
            PsfImage img = simple_file(5).image();
            set_i32(img.bytes, img.at("point." + std::to_string(record)), bad);
            const std::string what = "head " + std::to_string(bad) + " at record " + std::to_string(record);
            const std::string expected = reference(img.bytes);
            EXPECT_NE(expected.find("IncorrectChunk " + std::to_string(bad)), std::string::npos) << what;
            expect_same_everywhere(file, img.bytes, what);
        }
    }
}

// Many threads make the first query of one reader at once: each sees what a
// single thread sees, for a good file and for one whose framing fails.
TEST(RecordFraming, FirstQueriesFromManyThreadsAgree) {
    TempFile file;
    PsfImage bad = simple_file(200).image();
    set_i32(bad.bytes, bad.at("point.150"), CH_GROUP);
    for (const std::string& bytes : {simple_file(200).build(), bad.bytes}) {
        file.write(bytes);
        std::ostringstream one;
        one << std::setprecision(17);
        note(one, [&] { print_vector(one, PSFReader(file.path()).get_signal_vector("v").get()); });
        for (bool positional : {false, true}) {
            std::unique_ptr<PSFReader> r =
                positional ? std::make_unique<PSFReader>(file.path(), psf::open_positional(file.path()))
                           : std::make_unique<PSFReader>(file.path());
            std::vector<std::string> seen(8);
            std::vector<std::thread> threads;
            for (size_t t = 0; t < seen.size(); ++t) {
                threads.emplace_back([&, t] {
                    std::ostringstream os;
                    os << std::setprecision(17);
                    note(os, [&] { print_vector(os, r->get_signal_vector("v").get()); });
                    seen[t] = os.str();
                });
            }
            for (auto& t : threads) t.join();
            for (const std::string& s : seen)
                EXPECT_EQ(s, one.str()) << (positional ? "positional" : "in memory");
        }
    }
}
