// Text files of thousands of values and points, past the first ones whose
// size the open measures to make room for the rest: what is read is every
// value and point of the file, whatever the rest holds (values of other
// sizes, a large array at the end, names with escapes and repeats), and a
// file cut short keeps its complete points.
#include <gtest/gtest.h>

#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psf/io/filebytes.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "readersupport.h"
#include "testsupport.h"

using psf::PSFReader;
using testsupport::elements;

namespace {

std::unique_ptr<PSFReader> open_text(const std::string& text, bool partial = false) {
    psf::OpenOptions options;
    options.partial = partial;
    return PSFReader::open_any("sizes.txt", psf::FileBytes(std::string(text)), options);
}

// A name as the text writes it: quotes and backslashes escaped.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct NonSwept {
    std::string text;
    std::vector<std::string> names;            // in file order
    std::map<std::string, std::string> value;  // the last value of each name, as shown()
    std::map<std::string, size_t> properties;  // how many the last value of each name has
    size_t array_size = 0;
};

// Short values first, then values with long names and properties (fewer a
// byte than the first foretold), then short ones again and a large array.
NonSwept nonswept_file() {
    NonSwept f;
    f.text =
        "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n\"V\" FLOAT DOUBLE\n\"n\" INT LONG\n\"b\" INT BYTE\n"
        "\"s\" STRING *\n\"st\" STRUCT(\n\"x\" FLOAT DOUBLE\n\"k\" INT LONG\n)\n"
        "\"a\" ARRAY ( * ) FLOAT DOUBLE\nVALUE\n";
    auto add = [&](const std::string& name, const char* type, const std::string& text,
                   const std::string& shown, bool props = false) {
        f.text +=
            quoted(name) + " \"" + type + "\" " + text + (props ? " PROP(\n\"units\" \"V\"\n)" : "") + "\n";
        f.names.push_back(name);
        f.value[name] = shown;
        f.properties[name] = props ? 1 : 0;
    };
    for (int i = 0; i < 6000; ++i) {
        const std::string k = std::to_string(i);
        switch (i % 5) {
            case 0: add("v" + k, "V", k + ".5", k + ".5"); break;
            case 1: add("n" + k, "n", "-" + k, "-" + k); break;
            case 2: add("b" + k, "b", std::to_string(i % 100), std::to_string(i % 100)); break;
            case 3: add("q\"" + k, "V", "0.25", "0.25"); break;
            default: add("back\\slash" + k, "n", k, k);
        }
    }
    const std::string long_name(300, 'L');
    for (int i = 0; i < 3000; ++i) {
        const std::string k = std::to_string(i);
        if (i % 3 == 0)
            add(long_name + k, "st", "( 1.5 " + k + " )", "Struct((k," + k + ")(x,1.5))", true);
        else
            add(long_name + "s" + k, "s", "\"text " + k + "\"", "text " + k);
    }
    // Names given again: the later value answers for every place.
    add("v5", "V", "-2.5", "-2.5");
    add("q\"3", "n", "77", "77");
    add("back\\slash4", "V", "1.25", "1.25", true);
    for (int i = 0; i < 2000; ++i) add("t" + std::to_string(i), "n", std::to_string(i), std::to_string(i));
    f.text += "\"big\" \"a\" (\n";
    f.array_size = 50000;
    for (size_t i = 0; i < f.array_size; ++i) f.text += std::to_string(i) + ".125\n";
    f.text += ")\nEND\n";
    f.names.push_back("big");
    return f;
}

// A value as the test writes it (a byte as its number).
std::string shown(const psf::PSFScalar* value) {
    if (const auto* byte = dynamic_cast<const psf::PSFScalarT<signed char>*>(value))
        return std::to_string(int(byte->value));
    return value ? value->to_string() : "null";
}

}  // namespace

TEST(TextSizes, NonSweptValuesPastTheFirstAllAnswer) {
    const NonSwept f = nonswept_file();
    const auto reader = open_text(f.text);
    EXPECT_EQ(reader->get_signal_names(), f.names);
    EXPECT_EQ(reader->get_signal_count(), f.names.size());
    for (const auto& entry : f.value) {
        if (entry.first == "big") continue;
        const psf::PSFScalar* value = reader->get_signal_value(entry.first);
        ASSERT_NE(value, nullptr) << entry.first;
        EXPECT_EQ(shown(value), entry.second) << entry.first;
    }
    const auto* big = dynamic_cast<const psf::PSFScalarT<psf::Array>*>(reader->get_signal_value("big"));
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->value.reals.size(), f.array_size);
    EXPECT_EQ(big->value.reals.back(), double(f.array_size - 1) + 0.125);
    EXPECT_THROW(reader->get_signal_value("v6000"), psf::NotFound);

    // The walks see every place of every name, each with its name's answer.
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once ? "visit_signals_once" : "visit_signals");
        size_t p = 0;
        auto check = [&](const psf::SignalEntry& e) {
            ASSERT_LT(p, f.names.size());
            EXPECT_EQ(e.name, f.names[p]);
            if (e.name != "big") {
                EXPECT_EQ(shown(e.value), f.value.at(e.name)) << e.name;
            }
            ASSERT_NE(e.properties, nullptr);
            EXPECT_EQ(e.properties->size(), f.properties.count(e.name) ? f.properties.at(e.name) : 0)
                << e.name;
            ++p;
        };
        const auto fresh = open_text(f.text);
        if (once)
            fresh->visit_signals_once(check);
        else
            fresh->visit_signals(check);
        EXPECT_EQ(p, f.names.size());
    }
}

namespace {

// A swept file of `points` points: the sweep, an integer trace, a complex
// trace and a struct trace with a nested struct. Numbers grow longer after
// the first thousands, so the room the first points foretell runs out.
std::string swept_file(int points) {
    std::string text =
        "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n\"t\" FLOAT DOUBLE\n\"n\" INT LONG\n\"c\" COMPLEX DOUBLE\n"
        "\"dev\" STRUCT(\n\"vgs\" FLOAT DOUBLE\n\"region\" INT LONG\n\"inner\" STRUCT(\n\"q\" FLOAT "
        "DOUBLE\n)\n)\n"
        "SWEEP\n\"time\" \"t\"\nTRACE\n\"n1\" \"n\"\n\"c1\" \"c\"\n\"m1\" \"dev\"\nVALUE\n";
    for (int i = 0; i < points; ++i) {
        const std::string k = std::to_string(i);
        const std::string pad = i < 5000 ? "" : "000000000000";
        text += "\"time\" " + k + "e-9\n\"n1\" " + k + "\n\"c1\" (" + k + ".5" + pad + " -" + k +
                ")\n\"m1\" (" + k + ".25" + pad + " " + std::to_string(i % 7) + " (" + k + ".75" + pad +
                "))\n";
    }
    return text;
}

void expect_points(const PSFReader& reader, int points) {
    ASSERT_EQ(reader.get_sweep_npoints(), points);
    const std::vector<double> time = elements<double>(reader.get_sweep_values().get());
    const std::vector<int> n = elements<int>(reader.get_signal_vector("n1").get());
    const std::vector<std::complex<double>> c =
        elements<std::complex<double>>(reader.get_signal_vector("c1").get());
    const std::unique_ptr<psf::PSFVector> m1 = reader.get_signal_vector("m1");
    const auto* m = dynamic_cast<const psf::PSFVectorT<psf::Struct>*>(m1.get());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(time.size(), size_t(points));
    ASSERT_EQ(n.size(), size_t(points));
    ASSERT_EQ(c.size(), size_t(points));
    ASSERT_EQ(m->size(), size_t(points));
    for (int i = 0; i < points; i += points / 97 + 1) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_EQ(time[size_t(i)], std::stod(std::to_string(i) + "e-9"));
        EXPECT_EQ(n[size_t(i)], i);
        EXPECT_EQ(c[size_t(i)], std::complex<double>(i + 0.5, -i));
        const psf::Struct& s = (*m)[size_t(i)];
        ASSERT_EQ(s.members.size(), 3u);
        EXPECT_EQ(s.members[0]->to_double(), i + 0.25);
        EXPECT_EQ(s.members[1]->to_double(), i % 7);
        EXPECT_EQ(s.members[2]->to_string(), "Struct((q," + std::to_string(i) + ".75))");
    }
    EXPECT_EQ(time.back(), std::stod(std::to_string(points - 1) + "e-9"));
}

}  // namespace

TEST(TextSizes, SweptPointsPastTheFirstAllReadWholeAndInPart) {
    const int points = 9000;
    const std::string whole = swept_file(points) + "END\n";
    expect_points(*open_text(whole), points);
    expect_points(*open_text(whole, true), points);
    // Cut inside the last point's struct, and after the END went missing.
    const std::string cut = swept_file(points);
    expect_points(*open_text(cut.substr(0, cut.size() - 8), true), points - 1);
    expect_points(*open_text(cut, true), points);
}

// A text that grows is read on from its last complete point: the points of
// the first read are fewer than the measure, and the refresh reads past it.
TEST(TextSizes, AGrowingTextReadOnPastTheFirstMeasure) {
    const std::string whole = swept_file(9000);
    const size_t first = whole.find("\"time\" 3000e-9\n");
    ASSERT_NE(first, std::string::npos);
    testsupport::TempFile file("grow.txt");
    file.write(whole.substr(0, first + 3));
    const auto reader = PSFReader::open_any(file.path(), psf::OpenOptions{true});
    expect_points(*reader, 3000);
    file.write(whole.substr(0, whole.size() - 5));
    EXPECT_EQ(reader->refresh(), 8999 - 3000);
    expect_points(*reader, 8999);
    file.write(whole + "END\n");
    EXPECT_EQ(reader->refresh(), 1);
    expect_points(*reader, 9000);
}
