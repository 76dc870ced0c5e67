// Non-swept values kept as their bytes after the open: a struct value and
// properties are decoded when asked for, once, the same object for every
// caller and thread; the exports' walk decodes them for its call only and
// sees what the queries by name answer.
#include <gtest/gtest.h>

#include <complex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "psf/exceptions.h"
#include "psf/propertyblock.h"
#include "psf/reader.h"
#include "psf/scalar.h"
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

TEST(KeptValues, TheWalkOnceSeesWhatTheQueriesByNameAnswer) {
    const std::string bytes = devices(50).build();
    PSFReader walked(testsupport::kInMemoryName, bytes);
    PSFReader asked(testsupport::kInMemoryName, bytes);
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

TEST(KeptValues, FirstQueriesFromManyThreadsGetTheSameObjects) {
    const std::string bytes = devices(20).build();
    for (int round = 0; round < 5; ++round) {
        PSFReader r(testsupport::kInMemoryName, bytes);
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
