// Non-swept values kept as their bytes after the open: a struct value and
// properties are decoded when asked for, once, the same object for every
// caller and thread; the exports' walk decodes them for its call only and
// sees what the queries by name answer.
#include <gtest/gtest.h>

#include <complex>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psf/model/scalar.h"
#include "psf/model/valueview.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"

using namespace psftest;
using psf::PSFReader;
using psf::SignalEntry;

namespace {

PsfBuilder devices(int count) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(2, "n", DT_INT32);
    b.struct_type(5, "mos", {member(20, "vth", DT_DOUBLE), member(21, "region", DT_INT32)}, {{"key", "dev"}});
    for (int i = 0; i < count; ++i) {
        const std::string k = std::to_string(i);
        b.value("m" + k, 5, {i * 0.5, i}, {{"model", "nch" + k}});
        b.value("v" + k, 1, i * 1.5, i % 2 ? std::vector<Prop>{{"units", "V"}} : std::vector<Prop>{});
        b.value("n" + k, 2, i);
    }
    return b;
}

std::string text(const SignalEntry& e) {
    std::ostringstream os;
    os << e.name << "=" << (e.value ? e.value->to_string() : "null") << ";";
    if (e.properties)
        for (const auto& p : *e.properties) os << p.first << ":" << p.second->to_string() << ",";
    return os.str();
}

}  // namespace

// Both forms keep their non-swept values undecoded after the open (the
// binary form as its bytes, the text form as records over its text).
TEST(KeptValues, TheWalkOnceSeesWhatTheQueriesByNameAnswer) {
    for (const bool text_form : {false, true}) {
        SCOPED_TRACE(text_form ? "text form" : "binary form");
        const std::string bytes = text_form ? devices(50).text() : devices(50).build();
        const auto walked_reader = PSFReader::open_any(testsupport::kInMemoryName, std::string(bytes));
        const auto asked_reader = PSFReader::open_any(testsupport::kInMemoryName, std::string(bytes));
        PSFReader& walked = *walked_reader;
        PSFReader& asked = *asked_reader;
        std::vector<std::string> once, by_name;
        walked.visit_signals_once([&](const SignalEntry& e) { once.push_back(text(e)); });
        asked.visit_signals([&](const SignalEntry& e) { by_name.push_back(text(e)); });
        EXPECT_EQ(once, by_name);
        EXPECT_EQ(once.size(), 150u);
        EXPECT_EQ(once[0], "m0=Struct((region,0)(vth,0));model:nch0,");
        // After the walk, the queries by name still answer (decoded now).
        EXPECT_EQ(walked.get_signal_value("m7")->to_string(), "Struct((region,7)(vth,3.5))");
        EXPECT_EQ(walked.get_signal_properties("m7").at("model")->to_string(), "nch7");
        EXPECT_EQ(walked.get_signal_properties("v3").at("units")->to_string(), "V");
        EXPECT_TRUE(walked.get_signal_properties("v4").empty());
        // A value asked for before the walk is the walk's too.
        const psf::PSFScalar* m9 = walked.get_signal_value("m9");
        walked.visit_signals_once([&](const SignalEntry& e) {
            if (e.name == "m9") {
                EXPECT_EQ(e.value, m9);
            }
        });
    }
}

TEST(KeptValues, FirstQueriesFromManyThreadsGetTheSameObjects) {
    for (const bool text_form : {false, true}) {
        SCOPED_TRACE(text_form ? "text form" : "binary form");
        const std::string bytes = text_form ? devices(20).text() : devices(20).build();
        for (int round = 0; round < 5; ++round) {
            const auto reader = PSFReader::open_any(testsupport::kInMemoryName, std::string(bytes));
            PSFReader& r = *reader;
            std::vector<const psf::PSFScalar*> values(8);
            std::vector<const void*> props(8);
            std::vector<std::thread> threads;
            for (size_t t = 0; t < values.size(); ++t) {
                threads.emplace_back([&, t] {
                    values[t] = r.get_signal_value("m13");
                    props[t] = &r.get_signal_properties("m13");
                });
            }
            for (auto& t : threads) t.join();
            for (size_t t = 0; t < values.size(); ++t) {
                EXPECT_EQ(values[t], values[0]);
                EXPECT_EQ(props[t], props[0]);
            }
            EXPECT_EQ(values[0]->to_string(), "Struct((region,13)(vth,6.5))");
            EXPECT_EQ(r.get_signal_value("m13"), values[0]);
        }
    }
}

namespace {

// What a view answers, as text: its name, type, the value's text, each
// member's to_double in the definition's order (or what it threw) and the
// properties as a map takes them (the later of a name).
std::string view_text(const psf::ValueView& v) {
    std::ostringstream os;
    os << v.name() << ":" << (v.type() ? v.type()->get_name() : "null") << "=";
    if (!v.has_value()) return os.str() + "none";
    os << v.with_scalar([](const psf::PSFScalar& s) { return s.to_string(); });
    if (v.is_struct()) {
        os << " members";
        const size_t n = v.type()->get_struct_def()->get_children().size();
        std::vector<double> one_by_one(n);
        bool refused = false;
        for (size_t k = 0; k < n; ++k) {
            os << " ";
            try {
                one_by_one[k] = v.member_to_double(k);
                os << one_by_one[k];
            } catch (const psf::NotImplemented&) {
                os << "NotImplemented";
                refused = true;
            }
        }
        // All members in one call, last first: the same numbers, or the
        // same refusal when one member cannot be given.
        std::vector<size_t> ks;
        for (size_t k = n; k-- > 0;) ks.push_back(k);
        std::vector<double> bulk(n, -7.0);
        try {
            v.members_to_double(ks.data(), n, bulk.data());
            EXPECT_FALSE(refused) << v.name();
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(bulk[i], one_by_one[ks[i]]) << v.name() << " member " << ks[i];
        } catch (const psf::NotImplemented&) {
            EXPECT_TRUE(refused) << v.name();
        }
    }
    std::map<std::string, std::string> props;
    v.for_each_property([&](std::string_view name, const psf::PSFScalar& value) {
        props[std::string(name)] = value.to_string();
    });
    // The texts in one call: the same map, and a name the caller's map
    // already holds is replaced, never kept.
    std::map<std::string, std::string> texts{{"p", "caller's"}, {"zz", "caller's"}};
    v.property_texts(texts);
    std::map<std::string, std::string> want = props;
    want.emplace("p", "caller's");
    want.emplace("zz", "caller's");
    EXPECT_EQ(texts, want) << v.name();
    for (const auto& p : props) os << ";" << p.first << ":" << p.second;
    return os.str();
}

// The same from the queries by name.
std::string query_text(const PSFReader& r, const std::string& name) {
    std::ostringstream os;
    const psf::DataTypeDef* type = r.get_signal_type(name);
    os << name << ":" << (type ? type->get_name() : "null") << "=";
    const psf::PSFScalar* value = r.get_signal_value(name);
    os << value->to_string();
    if (const auto* s = dynamic_cast<const psf::PSFScalarT<psf::Struct>*>(value)) {
        os << " members";
        for (const auto& m : s->value.members) {
            try {
                os << " " << m->to_double();
            } catch (const psf::NotImplemented&) {
                os << "NotImplemented";
            }
        }
    }
    for (const auto& p : r.get_signal_properties(name)) os << ";" << p.first << ":" << p.second->to_string();
    return os.str();
}

}  // namespace

// The exports read the views, the other front-ends the queries: both must
// give the same, from the binary form's bytes and from the text form's
// objects, for every kind of value, a name stored twice (the later value,
// both times), members of one name and properties of one name.
TEST(KeptValues, ViewsAnswerWhatTheQueriesByNameAnswer) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(2, "n", DT_INT32);
    b.type(3, "b", DT_INT8);
    b.type(4, "c", DT_COMPLEX);
    b.struct_type(5, "mos",
                  {member(20, "vth", DT_DOUBLE), member(21, "id", DT_INT32), member(22, "b", DT_INT8),
                   struct_member(23, "geom", {member(24, "w", DT_DOUBLE)}), member(25, "id", DT_DOUBLE),
                   member(26, "z", DT_COMPLEX)},
                  {{"key", "dev"}});
    b.value("x", 2, 1);
    b.value("w", 1, 0.25, {{"p", "a"}, {"q", 2}, {"r", 0.5}, {"p", "b"}});
    b.value("n", 2, -7);
    b.value("c8", 3, 65, {{"u", 1}});
    b.value("z", 4, std::complex<double>(1, -2));
    b.value("m1", 5, {0.4, 3, -1, {Val(2e-6)}, 0.75, std::complex<double>(0, 1)}, {{"model", "nch"}});
    b.value("x", 2, 9, {{"last", "yes"}});
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text form" : "binary form");
        std::unique_ptr<PSFReader> r =
            PSFReader::open_any(testsupport::kInMemoryName, text ? b.text() : b.build());
        std::vector<std::string> views, queries;
        r->visit_values([&](const psf::ValueView& v) { views.push_back(view_text(v)); });
        for (const std::string& name : r->get_signal_names()) queries.push_back(query_text(*r, name));
        EXPECT_EQ(views, queries);
        ASSERT_EQ(views.size(), 7u);
        EXPECT_EQ(views[0], "x:n=9;last:yes");
        EXPECT_EQ(views[1], "w:V=0.25;p:b;q:2;r:0.5");
        EXPECT_EQ(views[6], views[0]);
        EXPECT_EQ(
            views[5],
            "m1:mos=Struct((b,\xff)(geom,Struct((w,2e-06)))(id,0.75)(vth,0.4)(z,(0,1))) members 0.4 3 -1 -1 "
            "0.75 NotImplemented;model:nch");
    }
}
