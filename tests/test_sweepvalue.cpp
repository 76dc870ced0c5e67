// The swept value section in both layouts: where each trace lies in a point
// record or block, the values read on demand through the facade and through
// read_values, and how every bad layout fails without reading outside the
// section.

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/sweep.h"
#include "psf/binary/sweptvalues.h"
#include "psf/binary/trace.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psftest;
using psf::PSFFileImage;
using psf::PSFVector;
using psf::PSFVectorT;
using testsupport::elements;
using testsupport::open_image;
using testsupport::open_reader;
using cplx = std::complex<double>;

namespace {

using Mos = std::pair<double, int>;  // the members vth and region of type "mos"

// Turns struct values into pairs that compare with ==. Members are looked up by name, so their
// order in the type does not matter, but each value must have both vth and region: find() returns
// null for a missing name and the result is dereferenced.
std::vector<Mos> structs(const PSFVector* vec) {
    std::vector<Mos> out;
    for (const psf::Struct& s : elements<psf::Struct>(vec))
        out.push_back({s.find("vth")->to_double(), s.find("region")->to_int()});
    return out;
}

std::vector<double> sweep_values(const psf::PSFReader& reader) {
    std::unique_ptr<PSFVector> vec(reader.get_sweep_values());
    return elements<double>(vec.get());
}

// T has to be the element type that the trace's data type gives: double for "out", int for "n",
// std::complex for "z". Struct traces go through structs() instead.
template <typename T>
std::vector<T> trace_values(const psf::PSFReader& reader, const std::string& name) {
    std::unique_ptr<PSFVector> vec(reader.get_signal_vector(name));
    return elements<T>(vec.get());
}

// The reference points into the image's trace section, so it may be used only while the image is
// alive. read_values() takes the addresses of such references as its filter.
const psf::DataTypeRef& trace(const PSFFileImage& image, const std::string& name) {
    return image.get_trace_section()->find_trace(name);
}

enum class Form { Simple, Windowed };
const char* form_name(Form f) { return f == Form::Simple ? "simple" : "windowed"; }

// Types shared by every fixture.
void add_types(PsfBuilder& b) {
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "I", DT_INT32, {{"key", "branch"}});
    b.type(4, "Z", DT_COMPLEX, {{"key", "node"}});
    b.struct_type(5, "mos", {member(50, "vth", DT_DOUBLE), member(51, "region", DT_INT32)},
                  {{"key", "instance"}});
}

// The values of the full fixture, point by point.
const std::vector<double> kTime = {0.0, 0.5, 1.0};
// This and the arrays around it hold one entry per point, and the fixture indexes them together by
// point number. A point added to one must be added to the rest, and the point counts, the loop
// limit and the block ranges in full_fixture changed with them.
const std::vector<double> kOut = {1.5, -2.25, 3.0};
const std::vector<int> kN = {7, -8, 2147483647};
const std::vector<Mos> kM1 = {{0.45, 1}, {0.5, 2}, {0.55, 3}};
const std::vector<Mos> kM2 = {{-0.4, 0}, {-0.41, -1}, {-0.42, 5}};
const std::vector<cplx> kZ = {{1, -1}, {2, 0.5}, {-3, 4}};
const std::vector<double> kB0 = {10.0, 20.0, 30.0};
const std::vector<int> kB1 = {100, 200, 300};

Val mos(const Mos& m) { return Val{m.first, m.second}; }

// Three points of a double, an int, a struct and a complex trace spread over
// groups and the top level.
//   simple:   time (sweep key), out, n, group devs {m1, m2}, z, group bus {b0, b1}
//   windowed: group nodes {out, n}, group devs {m1, m2, z}, group bus {b0, b1},
//             blocks of 2 and 1 points, W = 48, padding filled with 0xFF
PsfBuilder full_fixture(Form form) {
    PsfBuilder b;
    if (form == Form::Simple) {
        b.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}});
        add_types(b);
        b.sweep(10, "time", 1);
        // Typed with the sweep key, this trace is the parameter itself: the point() calls below
        // give seven values for eight traces.
        b.trace(11, "time", 1);
        b.trace(12, "out", 2);
        b.trace(13, "n", 3);
        b.group(20, "devs", {{21, "m1", 5}, {22, "m2", 5}});
        b.trace(14, "z", 4);
        b.group(30, "bus", {{31, "b0", 2}, {32, "b1", 3}});
        for (size_t i = 0; i < 3; ++i)
            b.point(kTime[i], {kOut[i], kN[i], mos(kM1[i]), mos(kM2[i]), kZ[i], kB0[i], kB1[i]});
        return b;
    }
    // The seven traces are the members of the groups; the three groups themselves are not counted.
    // A window of 48 bytes has room for three complex values, so two points leave padding for
    // every type used here: 48 - 2 x 16 = 16 bytes for z and 40 for n.
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"PSF window size", 48}, {"PSF traces", 7}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.group(20, "nodes", {{21, "out", 2}, {22, "n", 3}});
    b.group(30, "devs", {{31, "m1", 5}, {32, "m2", 5}, {33, "z", 4}});
    b.group(40, "bus", {{41, "b0", 2}, {42, "b1", 3}});
    b.windowed(48, 12);
    // A value read from the padding by mistake would be made of 0xFF bytes: a NaN for a double, -1
    // for an int.
    b.window_fill(0xFF);
    // Takes the points from `from` up to but not including `to` and turns them round: the fixture
    // arrays go point by point, while a block holds, trace by trace, the values of its whole
    // range. block(0, 2) thus gives traces[1] the values 7 and -8.
    auto block = [&](size_t from, size_t to) {
        std::vector<Val> params;
        std::vector<std::vector<Val>> traces(7);
        for (size_t i = from; i < to; ++i) {
            params.push_back(kTime[i]);
            traces[0].push_back(kOut[i]);
            traces[1].push_back(kN[i]);
            traces[2].push_back(mos(kM1[i]));
            traces[3].push_back(mos(kM2[i]));
            traces[4].push_back(kZ[i]);
            traces[5].push_back(kB0[i]);
            traces[6].push_back(kB1[i]);
        }
        b.block(params, traces);
    };
    block(0, 2);
    block(2, 3);
    return b;
}

// What a call threw, for tables of failures.
enum class Threw { Nothing, Invalid, Incorrect, NotFound, PropertyNotFound, OutOfRange, Other };

const char* threw_name(Threw t) {
    switch (t) {
        case Threw::Nothing: return "nothing";
        case Threw::Invalid: return "InvalidFileError";
        case Threw::Incorrect: return "IncorrectChunk";
        case Threw::NotFound: return "NotFound";
        case Threw::PropertyNotFound: return "PropertyNotFound";
        case Threw::OutOfRange: return "std::out_of_range";
        case Threw::Other: return "another exception";
    }
    return "?";
}

// GoogleTest prints a failed comparison with this operator, which it finds because it lies in the
// same namespace as Threw.
std::ostream& operator<<(std::ostream& os, Threw t) { return os << threw_name(t); }

// Handlers are tried from top to bottom, and an exception not named here ends as Other. chunk_type
// is written only for an IncorrectChunk and keeps its old value otherwise, so a caller must reset
// it between calls. The exception itself is dropped; only its kind and the chunk id come out.
Threw what_throws(const std::function<void()>& call, int32_t* chunk_type = nullptr) {
    try {
        call();
    } catch (const psf::InvalidFileError&) {
        return Threw::Invalid;
    } catch (const psf::IncorrectChunk& e) {
        if (chunk_type) *chunk_type = e.chunk_type;
        return Threw::Incorrect;
    } catch (const psf::NotFound&) {
        return Threw::NotFound;
    } catch (const psf::PropertyNotFound&) {
        return Threw::PropertyNotFound;
    } catch (const std::out_of_range&) {
        return Threw::OutOfRange;
    } catch (...) {
        return Threw::Other;
    }
    return Threw::Nothing;
}

}  // namespace

// --- reading every kind of trace in both layouts -----------------------------------

TEST(SweptValues, EveryTraceAtEveryPointInBothLayouts) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        auto reader = open_reader(full_fixture(form).build());
        EXPECT_TRUE(reader->is_swept());
        EXPECT_EQ(reader->get_sweep_param_names(), std::vector<std::string>{"time"});
        std::vector<std::string> names = {"out", "n", "m1", "m2", "z", "b0", "b1"};
        // The name list includes the sweep-keyed trace, although its values cannot be asked for by
        // that name.
        if (form == Form::Simple) names.insert(names.begin(), "time");
        EXPECT_EQ(reader->get_signal_names(), names);

        EXPECT_EQ(sweep_values(*reader), kTime);
        EXPECT_EQ(trace_values<double>(*reader, "out"), kOut);
        EXPECT_EQ(trace_values<int>(*reader, "n"), kN);
        EXPECT_EQ(trace_values<cplx>(*reader, "z"), kZ);
        EXPECT_EQ(trace_values<double>(*reader, "b0"), kB0);
        EXPECT_EQ(trace_values<int>(*reader, "b1"), kB1);
        std::unique_ptr<PSFVector> m1(reader->get_signal_vector("m1"));
        EXPECT_EQ(structs(m1.get()), kM1);
        std::unique_ptr<PSFVector> m2(reader->get_signal_vector("m2"));
        EXPECT_EQ(structs(m2.get()), kM2);
        // Queries keep nothing: asking again reads the same.
        EXPECT_EQ(trace_values<double>(*reader, "out"), kOut);
        // A swept file has no non-swept values.
        EXPECT_EQ(reader->get_signal_value("out"), nullptr);
        EXPECT_EQ(reader->get_signal_type("out"), nullptr);
    }
}

TEST(SweptValues, GetSignalGivesAVectorStructOnlyWhenAsked) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        auto reader = open_reader(full_fixture(form).build());

        std::unique_ptr<psf::PSFBase> plain(reader->get_signal("m2"));
        ASSERT_NE(dynamic_cast<PSFVectorT<psf::Struct>*>(plain.get()), nullptr);
        EXPECT_EQ(structs(dynamic_cast<PSFVector*>(plain.get())), kM2);

        // The flag works on an open reader: the same call now gives a VectorStruct, with one
        // vector for each member under its name, in place of one vector of structs.
        reader->set_use_vector_struct(true);
        std::unique_ptr<psf::PSFBase> got(reader->get_signal("m2"));
        auto* regrouped = dynamic_cast<psf::VectorStruct*>(got.get());
        ASSERT_NE(regrouped, nullptr);
        EXPECT_EQ(regrouped->npoints, 3u);
        ASSERT_EQ(regrouped->vectors.size(), 2u);
        EXPECT_EQ(elements<double>(regrouped->vectors.at("vth").get()),
                  (std::vector<double>{-0.4, -0.41, -0.42}));
        EXPECT_EQ(elements<int>(regrouped->vectors.at("region").get()), (std::vector<int>{0, -1, 5}));

        // Other traces are returned as they are, flag or not.
        std::unique_ptr<psf::PSFBase> out(reader->get_signal("out"));
        EXPECT_EQ(elements<double>(dynamic_cast<PSFVector*>(out.get())), kOut);
        // "devs" is a group and not a trace, and asking for it gives a bad_cast, distinct from the
        // NotFound of an unknown name.
        EXPECT_THROW(reader->get_signal("devs"), std::bad_cast);
    }
}

TEST(SweptValues, ReadValuesWithSeveralTracesInOnePass) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        auto image = open_image(full_fixture(form).build());
        const psf::ValueSectionSweep& section = *image->get_value_section_sweep();
        // Filter order, not file order; the same trace twice is read twice.
        std::unique_ptr<psf::SweepValue> values(section.read_values(
            {&trace(*image, "b1"), &trace(*image, "m1"), &trace(*image, "out"), &trace(*image, "b1")}));
        ASSERT_EQ(values->size(), 4u);
        EXPECT_EQ(elements<int>((*values)[0].get()), kB1);
        EXPECT_EQ(structs((*values)[1].get()), kM1);
        EXPECT_EQ(elements<double>((*values)[2].get()), kOut);
        EXPECT_EQ(elements<int>((*values)[3].get()), kB1);
        EXPECT_EQ(elements<double>(values->get_param_values()), kTime);
        // Taken, the parameter vector is the caller's.
        std::unique_ptr<PSFVector> params = values->take_param_values();
        EXPECT_EQ(values->get_param_values(), nullptr);
        EXPECT_EQ(elements<double>(params.get()), kTime);
    }
}

// The one-pass query must give, vector for vector, what one query per name gives.
void expect_same_vector(const PSFVector* got, const PSFVector* want) {
    // These ASSERTs leave only this helper, so the calling test goes on with the next name. They
    // must come first: a null pointer cannot be visited, and the visitor below picks the type from
    // want and then reads got with it.
    ASSERT_NE(got, nullptr);
    ASSERT_NE(want, nullptr);
    ASSERT_EQ(typeid(*got), typeid(*want));
    psf::visit(*want, [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        // Structs are compared through structs(), that is by vth and region only. The constexpr
        // branch keeps the other comparison from being compiled for Struct.
        if constexpr (std::is_same<T, psf::Struct>::value)
            EXPECT_EQ(structs(got), structs(want));
        else
            EXPECT_EQ(elements<T>(got), elements<T>(want));
    });
}

TEST(SweptValues, SignalVectorsOfOnePassAreThoseOfOneQueryPerName) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        auto reader = open_reader(full_fixture(form).build());
        // Any order, every kind of trace, the same name twice.
        const std::vector<std::string> names = {"b1", "m1", "out", "z", "n", "m2", "b0", "out"};
        const std::vector<std::unique_ptr<PSFVector>> vectors = reader->get_signal_vectors(names);
        ASSERT_EQ(vectors.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            std::unique_ptr<PSFVector> one(reader->get_signal_vector(names[i]));
            expect_same_vector(vectors[i].get(), one.get());
        }
        EXPECT_NE(vectors[2].get(), vectors[7].get());  // each vector is the caller's own
        EXPECT_TRUE(reader->get_signal_vectors({}).empty());
    }
}

// The ends of a vector: its first and its last element (its only one when it
// has one, none when it has none), of the same element type.
template <typename T>
std::unique_ptr<PSFVector> ends_as(const PSFVector& full) {
    // A null result means that T is not the element type, which ends_of() uses to try the next
    // one.
    const auto* typed = dynamic_cast<const PSFVectorT<T>*>(&full);
    if (!typed) return nullptr;
    auto ends = std::make_unique<PSFVectorT<T>>();
    if (!typed->empty()) ends->push_back(typed->front());
    // The test for more than one keeps a single element from coming out twice: {5} gives {5}, and
    // {5, 6, 7} gives {5, 7}.
    if (typed->size() > 1) ends->push_back(typed->back());
    return ends;
}

// Tries the four element types that the fixtures use. For another type the result stays null, and
// expect_same_vector() then fails on its want argument.
std::unique_ptr<PSFVector> ends_of(const PSFVector& full) {
    std::unique_ptr<PSFVector> ends = ends_as<double>(full);
    if (!ends) ends = ends_as<int>(full);
    if (!ends) ends = ends_as<cplx>(full);
    if (!ends) ends = ends_as<psf::Struct>(full);
    return ends;
}

TEST(SweptValues, SignalEndsAreTheFirstAndLastPointsOfTheFullVectors) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        auto reader = open_reader(full_fixture(form).build());
        const std::vector<std::string> names = {"b1", "m1", "out", "z", "n", "m2", "b0", "out"};
        const std::vector<std::unique_ptr<PSFVector>> ends = reader->get_signal_ends(names);
        ASSERT_EQ(ends.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            std::unique_ptr<PSFVector> one(reader->get_signal_vector(names[i]));
            expect_same_vector(ends[i].get(), ends_of(*one).get());
        }
        EXPECT_TRUE(reader->get_signal_ends({}).empty());
        EXPECT_THROW(reader->get_signal_ends({"out", "nosuch"}), psf::NotFound);
        EXPECT_THROW(reader->get_signal_ends({"out", "devs"}), std::bad_cast);
    }
}

TEST(SweptValues, SignalVectorsFailAsTheFirstNameThatDoesNotResolve) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        auto reader = open_reader(full_fixture(form).build());
        // The first bad name decides the exception: "nosuch" before "devs" gives NotFound, the
        // other order a bad_cast. The good name "out" in front yields no partial result.
        EXPECT_THROW(reader->get_signal_vectors({"out", "nosuch", "devs"}), psf::NotFound);
        EXPECT_THROW(reader->get_signal_vectors({"out", "devs", "nosuch"}), std::bad_cast);
        // Only the simple fixture has a trace "time"; it is listed, but being sweep-keyed it has
        // no place in a record.
        if (form == Form::Simple) {
            EXPECT_THROW(reader->get_signal_vectors({"out", "time"}), psf::NotFound);
        }
    }
    // Without swept values every single query answers null, and so does each element.
    PsfBuilder b;
    // Zero sweeps make this a file of single values, with "out" stored through value() and not in
    // points.
    b.header({{"PSF sweeps", 0}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.value("out", 2, 1.0);
    auto reader = open_reader(b.build());
    const auto vectors = reader->get_signal_vectors({"out", "other"});
    // The result keeps one place per name, even for "other", which the file does not contain: a
    // null here says that there are no swept values, not that the name is unknown.
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[0], nullptr);
    EXPECT_EQ(vectors[1], nullptr);
}

// Twenty thousand simple-layout records: every value in place, and a bad
// record anywhere in the data fails every query that reads it.
TEST(SweptValues, ManySimpleRecords) {
    constexpr int kPoints = 20000;
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", kPoints}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.trace(12, "out", 2);
    b.trace(13, "n", 3);
    std::vector<double> time, out;
    std::vector<int> n;
    for (int i = 0; i < kPoints; ++i) {
        // Each series follows from the point number alone, so a value taken from a neighbouring
        // record would differ: point 4 holds 1.0, -6.0 and 5.
        time.push_back(i * 0.25);
        out.push_back(-i * 1.5);
        n.push_back(3 * i - 7);
        b.point(time.back(), {out.back(), n.back()});
    }
    const PsfImage image = b.image();
    {
        auto reader = open_reader(image.bytes);
        EXPECT_EQ(sweep_values(*reader), time);
        EXPECT_EQ(trace_values<double>(*reader, "out"), out);
        EXPECT_EQ(trace_values<int>(*reader, "n"), n);
        const auto both = reader->get_signal_vectors({"n", "out"});
        EXPECT_EQ(elements<int>(both[0].get()), n);
        EXPECT_EQ(elements<double>(both[1].get()), out);
    }
    // The bad record is the second, one of two neighbours at 8192, one further in, or the last.
    // The file opens in each case, as the damage is met only when a query reads the records.
    for (int bad : {1, 8191, 8192, 13000, kPoints - 1}) {
        SCOPED_TRACE(bad);
        std::string bytes = image.bytes;
        set_i32(bytes, image.at("point." + std::to_string(bad)), 17);
        auto reader = open_reader(bytes);
        int32_t chunk_type = 0;
        EXPECT_EQ(what_throws([&] { (void)trace_values<double>(*reader, "out"); }, &chunk_type),
                  Threw::Incorrect);
        EXPECT_EQ(chunk_type, 17);
        EXPECT_EQ(what_throws([&] { (void)reader->get_signal_vectors({"n"}); }), Threw::Incorrect);
        // The ends need only the first and the last point, yet a bad record 13000 in between fails
        // the query too: the records on the way are checked and not skipped.
        EXPECT_EQ(what_throws([&] { (void)reader->get_signal_ends({"n", "out"}); }), Threw::Incorrect);
        EXPECT_EQ(what_throws([&] { (void)sweep_values(*reader); }), Threw::Incorrect);
        EXPECT_TRUE(reader->get_signal_vectors({}).empty());  // no name: nothing is read
    }
}

// Windowed blocks of varying size, the last one short: the vectors are sized
// from the first block but must come out exact.
// Blocks of any number of points up to a full window (4 values of 8 bytes in
// 32), in any order: the values of every block, in block order, for the
// sweep values, each trace, several traces in one pass and the ends.
TEST(SweptValues, WindowedBlocksOfVaryingSizeAreConcatenatedInBlockOrder) {
    // The case {1} is a file of a single point, {4} one full block, and {4, 4, 1, 4, 3, 2} puts a
    // short block between full ones, so the place of a value cannot be worked out from the size of
    // the first block alone.
    const std::vector<std::vector<int>> cases = {{4, 4, 1, 4, 3, 2}, {3, 1, 2}, {1}, {4}, {1, 1, 1}};
    for (const std::vector<int>& sizes : cases) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        PsfBuilder b;
        int total = 0;
        for (int m : sizes) total += m;
        b.header(
            {{"PSF sweeps", 1}, {"PSF sweep points", total}, {"PSF window size", 32}, {"PSF traces", 2}});
        add_types(b);
        b.sweep(10, "time", 1);
        b.group(20, "g", {{21, "v", 2}, {22, "n", 3}});
        b.windowed(32);
        std::vector<double> time, v;
        std::vector<int> n;
        for (int m : sizes) {
            std::vector<Val> params, vs, ns;
            for (int k = 0; k < m; ++k) {
                // The size before the push is the number of the point in the file, so the
                // numbering runs on across blocks: for {3, 1, 2} the blocks hold points 0 to 2,
                // then 3, then 4 and 5, and v is 0, 2.5, 5, then 7.5, then 10, 12.5.
                const int i = int(time.size());
                time.push_back(i / 10.0);
                v.push_back(i * 2.5);
                n.push_back(-i);
                params.push_back(time.back());
                vs.push_back(v.back());
                ns.push_back(n.back());
            }
            b.block(params, {vs, ns});
        }
        auto reader = open_reader(b.build());
        EXPECT_EQ(sweep_values(*reader), time);
        EXPECT_EQ(trace_values<double>(*reader, "v"), v);
        EXPECT_EQ(trace_values<int>(*reader, "n"), n);
        const auto both = reader->get_signal_vectors({"v", "n"});
        EXPECT_EQ(elements<double>(both[0].get()), v);
        EXPECT_EQ(elements<int>(both[1].get()), n);
        const auto ends = reader->get_signal_ends({"v", "n"});
        const std::vector<double> v_ends =
            v.size() > 1 ? std::vector<double>{v.front(), v.back()} : std::vector<double>{v.front()};
        const std::vector<int> n_ends =
            n.size() > 1 ? std::vector<int>{n.front(), n.back()} : std::vector<int>{n.front()};
        EXPECT_EQ(elements<double>(ends[0].get()), v_ends);
        EXPECT_EQ(elements<int>(ends[1].get()), n_ends);
    }
}

// A trace whose values take no bytes (an empty struct) shares its bytes with
// any number of others: reading it is refused, the other traces read as ever.
TEST(SweptValues, TraceWhoseValuesTakeNoBytesIsRefused) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        PsfBuilder b;
        if (form == Form::Simple)
            b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
        else
            b.header(
                {{"PSF sweeps", 1}, {"PSF sweep points", 2}, {"PSF window size", 16}, {"PSF traces", 3}});
        add_types(b);
        // A struct without members has size 0, so "e1" and "e2" have no bytes of their own, with
        // "v" between them in the group.
        b.struct_type(6, "none", {}, {{"key", "node"}});
        b.sweep(10, "time", 1);
        b.group(20, "g", {{21, "e1", 6}, {22, "v", 2}, {23, "e2", 6}});
        if (form == Form::Simple) {
            b.point(0.0, {Val(), 1.5, Val()});
            b.point(1.0, {Val(), 2.5, Val()});
        } else {
            b.windowed(16);
            b.block({0.0, 1.0}, {{}, {1.5, 2.5}, {}});
        }
        auto reader = open_reader(b.build());
        EXPECT_EQ(trace_values<double>(*reader, "v"), (std::vector<double>{1.5, 2.5}));
        EXPECT_EQ(sweep_values(*reader), (std::vector<double>{0.0, 1.0}));
        EXPECT_EQ(what_throws([&] { std::unique_ptr<PSFVector> e(reader->get_signal_vector("e1")); }),
                  Threw::Invalid);
        // One trace of size 0 refuses the whole call, although "v" alone was read above.
        EXPECT_EQ(what_throws([&] { (void)reader->get_signal_vectors({"v", "e2"}); }), Threw::Invalid);
    }
}

// --- trace offsets -------------------------------------------------------------------

TEST(SweptValues, SimpleLayoutOffsetsAndRecordSize) {
    // Offsets leave out the parameter that precedes the traces. A top-level trace or a group
    // starts with 8 bytes of its own, and the members of a group follow each other without any. In
    // the full case out begins at 0 with its value at 8, n at 16 with its value at 24, devs at 28
    // with m1 at 36 and m2 at 48, and z at 60 with its value at 68; 68 + 16 gives the record size
    // of 84.
    struct Case {
        const char* what;
        std::function<void(PsfBuilder&)> traces;
        std::vector<std::pair<int32_t, int32_t>> offsets;  // trace id, offset
        int32_t record_size;
    };
    const std::vector<Case> cases = {
        {"sweep-keyed trace takes no room",
         [](PsfBuilder& b) {
             b.trace(11, "time", 1);
             b.trace(12, "out", 2);
         },
         {{12, 8}},
         16},
        {"group of members of size 8 and 4",
         [](PsfBuilder& b) {
             b.group(20, "g", {{21, "v", 2}, {22, "i", 3}});
         },
         {{21, 8}, {22, 16}},
         20},
        {"the full fixture",
         [](PsfBuilder& b) {
             b.trace(11, "time", 1);
             b.trace(12, "out", 2);
             b.trace(13, "n", 3);
             b.group(20, "devs", {{21, "m1", 5}, {22, "m2", 5}});
             b.trace(14, "z", 4);
         },
         // out 8+8, n 8+4, group 8+12+12, z 8+16
         {{12, 8}, {13, 24}, {21, 36}, {22, 48}, {14, 68}},
         84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsfBuilder b;
        b.header({{"PSF sweeps", 1}, {"PSF sweep points", 0}});
        add_types(b);
        b.sweep(10, "time", 1);
        c.traces(b);
        // Makes the builder write a value section without points; the offsets follow from the
        // traces and their types, so no data is needed.
        b.section(SEC_VALUES).present = true;
        auto image = open_image(b.build());
        const psf::ValueSectionSweep& section = *image->get_value_section_sweep();
        EXPECT_FALSE(section.is_windowed());
        EXPECT_EQ(section.get_record_size(), c.record_size);
        for (const auto& entry : c.offsets) EXPECT_EQ(section.get_trace_offset(entry.first), entry.second);
    }
}

TEST(SweptValues, SweepKeyedTraceOfTheSimpleLayoutIsNotFound) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.trace(11, "time", 1);
    b.trace(12, "out", 2);
    // One value per point: the trace "time" stands for the parameter, so 5.0 belongs to "out" and
    // the record has no second copy of the time.
    b.point(0.0, {5.0});
    b.point(1.0, {6.0});
    auto reader = open_reader(b.build());
    EXPECT_EQ(reader->get_signal_names(), (std::vector<std::string>{"time", "out"}));
    EXPECT_THROW(reader->get_signal_vector("time"), psf::NotFound);
    EXPECT_EQ(trace_values<double>(*reader, "out"), (std::vector<double>{5.0, 6.0}));
}

TEST(SweptValues, WindowedOffsetsCountMembersAcrossGroups) {
    auto image = open_image(full_fixture(Form::Windowed).build());
    const psf::ValueSectionSweep& section = *image->get_value_section_sweep();
    EXPECT_TRUE(section.is_windowed());
    // Each member trace has one window, in file order, so its offset is 48 times its number
    // counted over group borders: id 33 is the fifth, 4 x 48 = 192, and 41, the first of the next
    // group, goes on at 240.
    const std::vector<std::pair<int32_t, int32_t>> offsets = {{21, 0},   {22, 48},  {31, 96}, {32, 144},
                                                              {33, 192}, {41, 240}, {42, 288}};
    for (const auto& entry : offsets) EXPECT_EQ(section.get_trace_offset(entry.first), entry.second);
    // In the windowed layout this is the size of a block's trace area, 336 bytes, however many
    // points the block holds.
    EXPECT_EQ(section.get_record_size(), 7 * 48);
    EXPECT_THROW(section.get_trace_offset(20), psf::NotFound);  // a group owns no window
}

TEST(SweptValues, FullWindowHasNoPadding) {
    // W = 16: two doubles fill the window; two int32 values leave 8 bytes of
    // 0xEE in front of them.
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}, {"PSF window size", 16}, {"PSF traces", 2}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.group(20, "g", {{21, "v", 2}, {22, "i", 3}});
    b.windowed(16);
    b.window_fill(0xEE);
    b.block({0.0, 1.0}, {{-1.0, 2.0}, {-3, 4}});
    const PsfImage img = b.image();
    const std::string first_window = img.bytes.substr(img.at("block.0.traces"), 16);
    // In big-endian order BF F0 and six zero bytes are -1.0, and 40 00 and six zero bytes are 2.0,
    // so no fill byte is left in this window.
    EXPECT_EQ(hex(first_window), "BF F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00");

    auto reader = open_reader(img.bytes);
    EXPECT_EQ(trace_values<double>(*reader, "v"), (std::vector<double>{-1.0, 2.0}));
    EXPECT_EQ(trace_values<int>(*reader, "i"), (std::vector<int>{-3, 4}));
}

TEST(SweptValues, HighBitsOfTheCountWordAreIgnored) {
    std::vector<double> expected_sweep, expected_v;
    // The point count is the low 16 bits of its word. With 0xFFFF above them the word is
    // 0xFFFF0002, negative as an int32, and still means two points. The loop variable is unsigned,
    // so the shift stays defined when the top bit is set.
    for (uint32_t high : {0x0000u, 0x0001u, 0x8000u, 0xFFFFu}) {
        SCOPED_TRACE(high);
        PsfBuilder b;
        b.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"PSF window size", 16}, {"PSF traces", 1}});
        add_types(b);
        b.sweep(10, "time", 1);
        b.group(20, "g", {{21, "v", 2}});
        b.windowed(16);
        b.block({0.0, 1.0}, {{10.0, 11.0}}, (high << 16) | 2u);
        b.block({2.0}, {{12.0}}, (high << 16) | 1u);
        auto reader = open_reader(b.build());
        EXPECT_EQ(sweep_values(*reader), (std::vector<double>{0.0, 1.0, 2.0}));
        EXPECT_EQ(trace_values<double>(*reader, "v"), (std::vector<double>{10.0, 11.0, 12.0}));
    }
}

// --- point counts ------------------------------------------------------------------

TEST(SweptValues, ZeroPointsGiveEmptyVectorsAndReadNoData) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        PsfBuilder b;
        if (form == Form::Simple) {
            b.header({{"PSF sweeps", 1}, {"PSF sweep points", 0}});
        } else {
            b.header(
                {{"PSF sweeps", 1}, {"PSF sweep points", 0}, {"PSF window size", 16}, {"PSF traces", 2}});
            b.windowed(16, 4);
        }
        add_types(b);
        b.sweep(10, "time", 1);
        b.group(20, "g", {{21, "v", 2}, {22, "s", 5}});
        // An empty section has to exist: without a value section the queries would give null
        // instead of empty vectors.
        b.section(SEC_VALUES).present = true;
        // Where the first point would be: bytes that no record starts with.
        b.section(SEC_VALUES).trailing = from_hex("DE AD BE EF");
        auto reader = open_reader(b.build());
        EXPECT_TRUE(sweep_values(*reader).empty());
        EXPECT_TRUE(trace_values<double>(*reader, "v").empty());
        std::unique_ptr<PSFVector> s(reader->get_signal_vector("s"));
        EXPECT_EQ(s->size(), 0u);
    }
}

TEST(SweptValues, BlocksBeyondThePointCount) {
    // Three points declared, blocks of 2 and 2: the sweep values hold all
    // four parameter values; a trace cannot hold its fourth value.
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"PSF window size", 16}, {"PSF traces", 1}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.group(20, "g", {{21, "v", 2}});
    b.windowed(16);
    b.block({0.0, 1.0}, {{10.0, 11.0}});
    // This block crosses the declared count: its value 13.0 would be element 3 of a vector meant
    // for three, and the query throws instead of dropping the value or growing the vector.
    b.block({2.0, 3.0}, {{12.0, 13.0}});
    auto reader = open_reader(b.build());
    EXPECT_EQ(sweep_values(*reader), (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
    try {
        std::unique_ptr<PSFVector> v(reader->get_signal_vector("v"));
        FAIL() << "a trace was read past its point count";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
}

// --- files without traces, window size and the debug check -------------------------

TEST(SweptValues, FileWithoutTraceSectionReadsItsSweepValues) {
    for (Form form : {Form::Simple, Form::Windowed}) {
        SCOPED_TRACE(form_name(form));
        PsfBuilder b;
        if (form == Form::Simple) {
            b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
            add_types(b);
            b.sweep(10, "time", 1);
            b.point(0.5, {});
            b.point(0.75, {});
        } else {
            // Two parameter values take 16 bytes, more than the window of 8. The window limits
            // only trace values, so this file can still be read.
            b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}, {"PSF window size", 8}, {"PSF traces", 0}});
            add_types(b);
            b.sweep(10, "time", 1);
            b.windowed(8);
            b.block({0.5, 0.75}, {});
        }
        auto reader = open_reader(b.build());
        EXPECT_EQ(sweep_values(*reader), (std::vector<double>{0.5, 0.75}));
        EXPECT_TRUE(reader->get_signal_names().empty());
        EXPECT_THROW(reader->get_signal_vector("time"), psf::NotFound);
    }
}

TEST(SweptValues, WindowSizeZeroSelectsTheWindowedLayoutAndFailsTheOpen) {
    auto header = [](std::vector<Prop> extra) {
        std::vector<Prop> props = {{"PSF sweeps", 1}, {"PSF sweep points", 0}, {"PSF traces", 1}};
        props.insert(props.end(), extra.begin(), extra.end());
        return props;
    };
    // The layout is chosen by the presence of the property alone.
    for (int window : {0, 32}) {
        PsfBuilder b;
        b.header(header({{"PSF window size", window}}));
        add_types(b);
        b.sweep(10, "time", 1);
        // Without a value section the open has no layout to work out, which is why a window of 0
        // passes here; the section object is then made by hand, only to ask for its form.
        auto image = open_image(b.build());  // no value section
        EXPECT_TRUE(psf::ValueSectionSweep(image.get()).is_windowed()) << window;
    }
    {
        PsfBuilder b;
        b.header(header({}));
        auto image = open_image(b.build());
        EXPECT_FALSE(psf::ValueSectionSweep(image.get()).is_windowed());
    }
    // With a value section, a window size of 0 or below has no layout.
    for (int window : {0, -8}) {
        SCOPED_TRACE(window);
        PsfBuilder b;
        b.header(header({{"PSF window size", window}}));
        add_types(b);
        b.sweep(10, "time", 1);
        b.group(20, "g", {{21, "v", 2}});
        b.windowed(window, 4);
        // The layout is worked out during the open, so a window size that cannot hold a value
        // fails there and not at the first query.
        EXPECT_THROW(open_reader(b.build()), psf::InvalidFileError);
    }
}

TEST(SweptValues, ParameterIdOfARecordIsCheckedInTheDebugConfigurationOnly) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.trace(12, "out", 2);
    b.point(0.0, {5.0});
    b.point(1.0, {6.0});
    PsfImage img = b.image();
    // The word after the record header is the parameter id: 99 replaces 10 in the second record,
    // while its values stay right.
    set_i32(img.bytes, img.at("point.1") + 4, 99);
    auto reader = open_reader(img.bytes);
    testsupport::CaptureStderr err;
    EXPECT_EQ(trace_values<double>(*reader, "out"), (std::vector<double>{5.0, 6.0}));
    // Expected once, for the one record with the wrong id; the read goes on in both configurations
    // and returns the values.
    const std::string line = "Assertion failed: paramtypeid == paramtype.get_id()\n";
    if (testsupport::debug_config())
        EXPECT_EQ(err.text(), line);
    else
        EXPECT_EQ(err.text(), "");
}

TEST(SweptValues, FileWithoutValueSectionGivesNull) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.trace(12, "out", 2);
    auto reader = open_reader(b.build());
    EXPECT_EQ(reader->get_sweep_values(), nullptr);
    EXPECT_EQ(reader->get_signal_vector("out"), nullptr);
    reader->set_use_vector_struct(true);
    EXPECT_EQ(reader->get_signal("out"), nullptr);
}

// --- bad layouts ---------------------------------------------------------------------

namespace {

// A small simple-layout file: two points of the parameter and one trace.
PsfBuilder simple_two(std::vector<Prop> header = {{"PSF sweeps", 1}, {"PSF sweep points", 2}}) {
    // The header is a parameter so that a case can leave a property out altogether, which adding a
    // later one of the same name cannot do.
    PsfBuilder b;
    b.header(std::move(header));
    add_types(b);
    b.sweep(10, "time", 1);
    b.trace(12, "out", 2);
    b.point(0.0, {5.0});
    b.point(1.0, {6.0});
    return b;
}

// A small windowed file: W = 16, one block of two points, one trace.
PsfBuilder windowed_two(std::vector<Prop> header = {{"PSF sweeps", 1},
                                                    {"PSF sweep points", 2},
                                                    {"PSF window size", 16},
                                                    {"PSF traces", 1}}) {
    // Two doubles fill the window of 16 exactly. A third point in a block would not fit, which the
    // case with m x d larger than W relies on.
    PsfBuilder b;
    b.header(std::move(header));
    add_types(b);
    b.sweep(10, "time", 1);
    b.group(20, "g", {{21, "out", 2}});
    b.windowed(16, 4);
    b.block({0.0, 1.0}, {{5.0, 6.0}});
    return b;
}

// The section's second word is the absolute file position of its end. Writing it moves no data, so
// records that were inside may now be cut or lie outside.
void set_end(PsfImage& img, size_t end) { set_i32(img.bytes, img.at("values") + 4, int32_t(end)); }

// The bytes of `b` with the value section ending `offset` bytes past the
// named place.
std::string with_end(const PsfBuilder& b, const std::string& place, size_t offset) {
    PsfImage img = b.image();
    set_end(img, img.at(place) + offset);
    return img.bytes;
}

// The start of a windowed file with W = 16 and one trace: the header and
// the types, without sweeps, traces or values.
PsfBuilder windowed_start(int points) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}, {"PSF window size", 16}, {"PSF traces", 1}});
    add_types(b);
    return b;
}

// One file and the three results expected of it. When open is not Nothing, the loop stops after
// the open, so sweeps and values are then unused and stand at Nothing. bytes is a function, so a
// file is built only when its case runs.
struct BadCase {
    const char* what;
    std::function<std::string()> bytes;
    Threw open;              // what opening throws
    Threw sweeps;            // get_sweep_values, when the open succeeds
    Threw values;            // get_signal_vector("out"), when the open succeeds
    int32_t chunk_type = 0;  // for IncorrectChunk
};

// Replaces only the declared count; the records or blocks already added stay as they are. b is a
// copy, so the caller's builder is untouched.
std::string with_points(PsfBuilder b, int points) {
    b.header({{"PSF sweep points", points}});  // the later property of a name is the one kept
    return b.build();
}

}  // namespace

TEST(SweptValues, BadLayoutsFailCleanly) {
    // With this count a vector of doubles made before the data is checked would need about 16 GiB,
    // and the count times a record size does not fit 32 bits. The expected result is
    // InvalidFileError, as for a count of 3.
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const Threw N = Threw::Nothing, I = Threw::Invalid, C = Threw::Incorrect, P = Threw::PropertyNotFound;
    const std::vector<BadCase> cases = {
        // simple layout
        {"simple: more points than records", [] { return with_points(simple_two(), 3); }, N, I, I},
        {"simple: the largest point count", [=] { return with_points(simple_two(), kMax); }, N, I, I},
        {"simple: negative point count", [] { return with_points(simple_two(), -1); }, N, I, I},
        {"simple: section ends inside the last record", [] { return with_end(simple_two(), "point.1", 12); },
         N, I, I},
        {"simple: record header 17", [] { return with_word(simple_two(), "point.1", 0, CH_GROUP); }, N, C, C,
         CH_GROUP},
        {"simple: no \"PSF sweep points\"",
         [] {
             // The count is looked up by the queries and not by the open, so the file opens and
             // each query reports the absent property.
             return simple_two({{"PSF sweeps", 1}}).build();
         },
         N, P, P},
        {"simple: trace type without key",
         [] {
             // The types are made here without a key. The simple layout needs the key of a trace's
             // type to tell whether the trace takes room in a record, so its absence fails the
             // open.
             PsfBuilder b;
             b.header({{"PSF sweeps", 1}, {"PSF sweep points", 1}});
             b.type(1, "time", DT_DOUBLE);
             b.type(2, "V", DT_DOUBLE);
             b.sweep(10, "time", 1);
             b.trace(12, "out", 2);
             b.point(0.0, {5.0});
             return b.build();
         },
         P, N, N},
        {"simple: no sweep parameter",
         [] {
             // Even with no points declared the layout needs the parameter, so an empty sweep
             // section fails the open.
             PsfBuilder b;
             b.header({{"PSF sweeps", 1}, {"PSF sweep points", 0}});
             add_types(b);
             b.trace(12, "out", 2);
             b.section(SEC_SWEEPS).present = true;
             b.section(SEC_VALUES).present = true;
             return b.build();
         },
         I, N, N},
        {"section end past the file",
         [] {
             PsfImage img = simple_two().image();
             // One byte past the end is the smallest overrun and must already be refused.
             set_end(img, img.bytes.size() + 1);
             return img.bytes;
         },
         I, N, N},
        {"section end before its data", [] { return with_end(simple_two(), "values", 4); }, I, N, N},
        {"section header 22", [] { return with_word(simple_two(), "values", 0, CH_LIST); }, C, N, N, CH_LIST},
        // windowed layout
        {"windowed: more points than blocks", [] { return with_points(windowed_two(), 3); }, N, I, I},
        {"windowed: the largest point count", [=] { return with_points(windowed_two(), kMax); }, N, I, I},
        {"windowed: negative point count", [] { return with_points(windowed_two(), -5); }, N, I, I},
        // A block of no points would never move the walk forward.
        {"windowed: block of no points", [] { return with_word(windowed_two(), "block.0", 4, 0); }, N, I, I},
        {"windowed: block of no points in the low bits, the largest point count",
         [=] {
             // The count word 0x10000 is not zero, but its low 16 bits are, and only these give
             // the count.
             return with_word(windowed_two({{"PSF sweeps", 1},
                                            {"PSF sweep points", kMax},
                                            {"PSF window size", 16},
                                            {"PSF traces", 1}}),
                              "block.0", 4, 0x10000);
         },
         N, I, I},
        {"windowed: m x d larger than W",
         [] {
             PsfBuilder b = windowed_two();
             // Five points are declared, 2 in the first block and 3 in the second, so the count
             // agrees and only the window is too small: 3 x 8 = 24 bytes against 16. Parameter
             // values do not lie in windows, so the sweep values can still be read.
             b.header({{"PSF sweep points", 5}});
             b.block({2.0, 3.0, 4.0}, {{7.0, 8.0}}, 3u);  // three points, room for two
             return b.build();
         },
         N, N, I},
        {"windowed: fewer windows than member traces",
         [] {
             // The group has two members, but "PSF traces" declares one window of 8 bytes per
             // block, so "other" would lie at 8, past the trace area. Both queries are refused,
             // even the one for the sweep values alone.
             PsfBuilder b;
             b.header(
                 {{"PSF sweeps", 1}, {"PSF sweep points", 1}, {"PSF window size", 8}, {"PSF traces", 1}});
             add_types(b);
             b.sweep(10, "time", 1);
             b.group(20, "g", {{21, "out", 2}, {22, "other", 2}});
             b.windowed(8, 0, 1);
             b.block({0.0}, {{5.0}});
             return b.build();
         },
         N, I, I},
        {"windowed: negative trace count",
         [] {
             // A count of -1 would make the trace area of a block -1 x 16 bytes long, so a walk
             // over the blocks would step backwards.
             return windowed_two({{"PSF sweeps", 1},
                                  {"PSF sweep points", 2},
                                  {"PSF window size", 16},
                                  {"PSF traces", -1}})
                 .build();
         },
         N, I, I},
        {"windowed: no \"PSF traces\"",
         [] {
             return windowed_two({{"PSF sweeps", 1}, {"PSF sweep points", 2}, {"PSF window size", 16}})
                 .build();
         },
         N, P, P},
        {"windowed: section ends inside the trace area",
         [] { return with_end(windowed_two(), "block.0.traces", 8); }, N, I, I},
        {"windowed: block header 17", [] { return with_word(windowed_two(), "block.0", 0, CH_GROUP); }, N, C,
         C, CH_GROUP},
        {"windowed: zero pad header 16", [] { return with_word(windowed_two(), "zeropad", 0, CH_ITEM); }, C,
         N, N, CH_ITEM},
        {"windowed: zero pad beyond the section",
         [] { return with_word(windowed_two(), "zeropad", 4, 0x7FFFFFF0); }, I, N, N},
        {"windowed: top-level trace",
         [] {
             PsfBuilder b = windowed_start(0);
             b.sweep(10, "time", 1);
             // The windowed layout takes its traces from groups, so a trace outside a group, chunk
             // 16, is rejected at the open although the file declares no points.
             b.trace(21, "out", 2);
             b.windowed(16);
             return b.build();
         },
         C, N, N, CH_ITEM},
        {"windowed: no sweep parameter",
         [] {
             PsfBuilder b = windowed_start(0);
             b.group(20, "g", {{21, "out", 2}});
             b.section(SEC_SWEEPS).present = true;
             b.windowed(16);
             return b.build();
         },
         I, N, N},
        {"windowed: parameter of data size 0",
         [] {
             PsfBuilder b = windowed_start(1);
             // The struct has no members, so the parameter has size 0 and its values would take no
             // bytes in a block; the open refuses it.
             b.struct_type(9, "nothing", {});
             b.sweep(10, "p", 9);
             b.group(20, "g", {{21, "out", 2}});
             b.windowed(16);
             b.block({Val{}}, {{5.0}});
             return b.build();
         },
         I, N, N},
        {"windowed: parameter type missing",
         [] {
             PsfBuilder b = windowed_start(0);
             // Type 99 does not exist. The windowed layout needs the parameter's size when the
             // file opens, so NotFound comes from the open.
             b.sweep(10, "p", 99);
             b.group(20, "g", {{21, "out", 2}});
             b.windowed(16);
             return b.build();
         },
         Threw::NotFound, N, N},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.bytes();
        ASSERT_FALSE(bytes.empty());
        testsupport::CaptureStderr err;  // the debug configuration may report record ids
        int32_t chunk = 0;
        std::unique_ptr<psf::PSFReader> reader;
        // reader is set inside the call, so it stays null when the open throws; the loop uses that
        // to go on to the next case.
        const Threw open = what_throws([&] { reader = open_reader(bytes); }, &chunk);
        EXPECT_EQ(open, c.open);
        if (open == Threw::Incorrect) {
            EXPECT_EQ(chunk, c.chunk_type);
        }
        if (!reader) continue;
        // Cleared so that a chunk id left by the previous call cannot satisfy the check of this
        // one.
        chunk = 0;
        const Threw sweeps =
            what_throws([&] { std::unique_ptr<PSFVector> v(reader->get_sweep_values()); }, &chunk);
        EXPECT_EQ(sweeps, c.sweeps) << "sweep values";
        if (sweeps == Threw::Incorrect) {
            EXPECT_EQ(chunk, c.chunk_type);
        }
        chunk = 0;
        const Threw values =
            what_throws([&] { std::unique_ptr<PSFVector> v(reader->get_signal_vector("out")); }, &chunk);
        EXPECT_EQ(values, c.values) << "trace values";
        if (values == Threw::Incorrect) {
            EXPECT_EQ(chunk, c.chunk_type);
        }
    }
}
