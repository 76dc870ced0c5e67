// The plain C interface (exports/korvel_c.h): what it reads from files of
// both forms and both layouts, and every way a call can be refused: NULL
// arguments, buffers of the wrong size, missing names, the wrong kind, a
// closed file. A refused call writes nothing and says why in
// korvel_last_error().
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exports/korvel_c.h"
#include "fileset.h"
#include "psfwriter.h"
#include "testsupport.h"
#include "threadrounds.h"

using namespace psftest;
using testsupport::TempFile;

namespace {

constexpr int kPoints = 40;
constexpr double kSentinel = -12345.0;

// The file set of fileset.h, at kPoints points.
PsfBuilder simple() { return fileset::simple(kPoints); }
PsfBuilder windowed() { return fileset::windowed(kPoints); }
PsfBuilder nonswept() { return fileset::nonswept(); }

// A file written once per test.
struct Written {
    TempFile file;
    explicit Written(const std::string& bytes, const std::string& name = "file.psf") : file(name) {
        file.write(bytes);
    }
    const char* path() const { return file.path().c_str(); }
};

// An open file, closed with the object.
struct Open {
    korvel_file* f = nullptr;
    explicit Open(const char* path) {
        const int rc = korvel_open(path, &f);
        EXPECT_EQ(rc, KORVEL_OK) << korvel_last_error();
    }
    ~Open() { korvel_close(f); }
};

// The names that `name_at` (korvel_signal_name, korvel_property_name) gives
// for 0 .. count - 1; a refused one fails the test and stands as "".
std::vector<std::string> names_by_index(const korvel_file* f, size_t count,
                                        int (*name_at)(const korvel_file*, size_t, const char**)) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        EXPECT_EQ(name_at(f, i, &name), KORVEL_OK) << korvel_last_error();
        names.push_back(name ? name : "");
    }
    return names;
}

std::vector<double> sweep_of(korvel_file* f) {
    size_t n = 0;
    EXPECT_EQ(korvel_sweep_points(f, &n), KORVEL_OK) << korvel_last_error();
    std::vector<double> out(n, kSentinel);
    EXPECT_EQ(korvel_read_sweep(f, out.data(), n), KORVEL_OK) << korvel_last_error();
    return out;
}

// ---- reading ------------------------------------------------------------------------

struct Form {
    const char* label;
    std::string bytes;
    const char* form;
};

std::vector<Form> swept_forms() {
    return {{"simple", simple().build(), "binary"},
            {"windowed", windowed().build(), "binary"},
            {"text", simple().text(), "text"}};
}

TEST(CInterface, SweptFilesOfEveryFormReadTheSameValues) {
    for (const Form& form : swept_forms()) {
        SCOPED_TRACE(form.label);
        Written w(form.bytes);
        Open o(w.path());
        ASSERT_NE(o.f, nullptr);
        EXPECT_EQ(korvel_is_swept(o.f), 1);
        const char* text = nullptr;
        ASSERT_EQ(korvel_form(o.f, &text), KORVEL_OK);
        EXPECT_STREQ(text, form.form);

        size_t count = 0;
        ASSERT_EQ(korvel_signal_count(o.f, &count), KORVEL_OK);
        EXPECT_EQ(names_by_index(o.f, count, korvel_signal_name),
                  (std::vector<std::string>{"v", "n", "b", "z", "s"}));

        const char* sweep = nullptr;
        ASSERT_EQ(korvel_sweep_name(o.f, &sweep), KORVEL_OK);
        EXPECT_STREQ(sweep, "time");
        const char* units = nullptr;
        ASSERT_EQ(korvel_sweep_units(o.f, &units), KORVEL_OK);
        EXPECT_STREQ(units, "s");
        const std::vector<double> t = sweep_of(o.f);
        ASSERT_EQ(t.size(), size_t(kPoints));
        for (int i = 0; i < kPoints; ++i) EXPECT_DOUBLE_EQ(t[size_t(i)], i * 1e-9);

        // name, real part at i, imaginary part at i
        struct Case {
            const char* name;
            double (*re)(int);
            double (*im)(int);
        };
        const Case cases[] = {
            {"v", [](int i) { return i * 1.5; }, [](int) { return 0.0; }},
            {"n", [](int i) { return double(i - 7); }, [](int) { return 0.0; }},
            {"b", [](int i) { return double(i % 100); }, [](int) { return 0.0; }},
            {"z", [](int i) { return double(i); }, [](int i) { return -2.0 * i; }},
            {"s.x", [](int i) { return i * 0.25; }, [](int) { return 0.0; }},
            {"s.k", [](int i) { return double(-i); }, [](int) { return 0.0; }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<double> re(kPoints, kSentinel), im(kPoints, kSentinel);
            ASSERT_EQ(korvel_read_signal(o.f, c.name, re.data(), im.data(), kPoints), KORVEL_OK)
                << korvel_last_error();
            EXPECT_STREQ(korvel_last_error(), "");
            for (int i = 0; i < kPoints; ++i) {
                EXPECT_EQ(re[size_t(i)], c.re(i)) << i;
                EXPECT_EQ(im[size_t(i)], c.im(i)) << i;
            }
            // Real kinds need no imaginary buffer.
            if (std::string(c.name) != "z") {
                std::vector<double> only(kPoints, kSentinel);
                ASSERT_EQ(korvel_read_signal(o.f, c.name, only.data(), nullptr, kPoints), KORVEL_OK);
                EXPECT_EQ(only, re);
            }
        }
    }
}

// Several signals in one call read what one call each reads; a refusal of
// any of them writes into none of the buffers.
TEST(CInterface, SeveralSignalsAtOnce) {
    for (const Form& form : swept_forms()) {
        SCOPED_TRACE(form.label);
        Written w(form.bytes);
        Open o(w.path());
        const char* names[] = {"z", "v", "s.k", "n", "s.x", "b"};
        constexpr size_t kCount = sizeof names / sizeof names[0];
        std::vector<std::vector<double>> re(kCount, std::vector<double>(kPoints, kSentinel));
        std::vector<std::vector<double>> im = re;
        double* re_ptrs[kCount];
        double* im_ptrs[kCount];
        for (size_t k = 0; k < kCount; ++k) {
            re_ptrs[k] = re[k].data();
            im_ptrs[k] = im[k].data();
        }
        ASSERT_EQ(korvel_read_signals(o.f, names, kCount, re_ptrs, im_ptrs, kPoints), KORVEL_OK)
            << korvel_last_error();
        for (size_t k = 0; k < kCount; ++k) {
            SCOPED_TRACE(names[k]);
            std::vector<double> one_re(kPoints), one_im(kPoints);
            ASSERT_EQ(korvel_read_signal(o.f, names[k], one_re.data(), one_im.data(), kPoints), KORVEL_OK);
            EXPECT_EQ(re[k], one_re);
            EXPECT_EQ(im[k], one_im);
        }

        // Real kinds only: no imaginary buffers at all.
        const char* reals[] = {"v", "n"};
        ASSERT_EQ(korvel_read_signals(o.f, reals, 2, re_ptrs, nullptr, kPoints), KORVEL_OK);
        EXPECT_EQ(korvel_read_signals(o.f, names, 0, nullptr, nullptr, kPoints), KORVEL_OK);

        const char* with_unknown[] = {"v", "w", "n"};
        const char* with_struct[] = {"v", "s"};
        const char* with_null[] = {"v", nullptr};
        const struct {
            const char* label;
            const char* const* names;
            size_t count;
            double* const* im;
            size_t n;
            int code;
        } refusals[] = {
            {"an unknown name", with_unknown, 3, im_ptrs, kPoints, KORVEL_ERR_NOT_FOUND},
            {"a struct whole", with_struct, 2, im_ptrs, kPoints, KORVEL_ERR_KIND},
            {"a NULL name", with_null, 2, im_ptrs, kPoints, KORVEL_ERR_ARG},
            {"a complex without im", names, kCount, nullptr, kPoints, KORVEL_ERR_ARG},
            {"the wrong size", names, kCount, im_ptrs, kPoints - 1, KORVEL_ERR_SIZE},
            {"NULL names", nullptr, 2, im_ptrs, kPoints, KORVEL_ERR_ARG},
        };
        for (auto& v : re) std::fill(v.begin(), v.end(), kSentinel);
        for (auto& v : im) std::fill(v.begin(), v.end(), kSentinel);
        for (const auto& c : refusals) {
            EXPECT_EQ(korvel_read_signals(o.f, c.names, c.count, re_ptrs, c.im, c.n), c.code) << c.label;
            for (size_t k = 0; k < kCount; ++k)
                for (int i = 0; i < kPoints; ++i) {
                    ASSERT_EQ(re[k][size_t(i)], kSentinel) << c.label;
                    ASSERT_EQ(im[k][size_t(i)], kSentinel) << c.label;
                }
        }
    }
}

TEST(CInterface, KindsAndUnitsOfSignalsAndMembers) {
    Written w(simple().build());
    Open o(w.path());
    const struct {
        const char* name;
        const char* kind;
        const char* units;
    } cases[] = {
        {"v", KORVEL_KIND_DOUBLE, "V"},  {"n", KORVEL_KIND_INT32, ""},  {"b", KORVEL_KIND_INT8, ""},
        {"z", KORVEL_KIND_COMPLEX, "A"}, {"s", KORVEL_KIND_STRUCT, ""}, {"s.x", KORVEL_KIND_DOUBLE, "F"},
        {"s.k", KORVEL_KIND_INT32, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* kind = nullptr;
        const char* units = nullptr;
        ASSERT_EQ(korvel_signal_info(o.f, c.name, &kind, &units), KORVEL_OK) << korvel_last_error();
        EXPECT_STREQ(kind, c.kind);
        EXPECT_STREQ(units, c.units);
        // Either output may be left out.
        EXPECT_EQ(korvel_signal_info(o.f, c.name, nullptr, nullptr), KORVEL_OK);
    }
    size_t members = 0;
    ASSERT_EQ(korvel_member_count(o.f, "s", &members), KORVEL_OK);
    ASSERT_EQ(members, 2u);
    const char* member = nullptr;
    ASSERT_EQ(korvel_member_name(o.f, "s", 1, &member), KORVEL_OK);
    EXPECT_STREQ(member, "k");
    EXPECT_EQ(korvel_member_name(o.f, "s", 2, &member), KORVEL_ERR_NOT_FOUND);
    EXPECT_EQ(korvel_member_count(o.f, "v", &members), KORVEL_ERR_KIND);
    EXPECT_EQ(korvel_member_count(o.f, "nothing", &members), KORVEL_ERR_NOT_FOUND);
}

TEST(CInterface, NonSweptValuesHeaderAndMembers) {
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        Written w(text ? nonswept().text() : nonswept().build());
        Open o(w.path());
        EXPECT_EQ(korvel_is_swept(o.f), 0);
        size_t count = 0;
        ASSERT_EQ(korvel_signal_count(o.f, &count), KORVEL_OK);
        EXPECT_EQ(count, 7u);

        const struct {
            const char* name;
            double re, im;
        } cases[] = {
            {"vdd", 1.8, 0},     {"n1", -3, 0},  {"b1", 7, 0},
            {"z1", 0.5, -0.25},  {"m1.k", 4, 0}, {"m1.x", 99, 0},  // the value named "m1.x", not the member
            {"o.in.y", 1.25, 0}, {"o.w", 8, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            double re = kSentinel, im = kSentinel;
            ASSERT_EQ(korvel_read_value(o.f, c.name, &re, &im), KORVEL_OK) << korvel_last_error();
            EXPECT_EQ(re, c.re);
            EXPECT_EQ(im, c.im);
        }
        const char* units = nullptr;
        ASSERT_EQ(korvel_signal_info(o.f, "vdd", nullptr, &units), KORVEL_OK);
        EXPECT_STREQ(units, "mV");  // the value's own units before its type's

        // Header properties in name order, each as text.
        ASSERT_EQ(korvel_property_count(o.f, &count), KORVEL_OK);
        EXPECT_EQ(names_by_index(o.f, count, korvel_property_name),
                  (std::vector<std::string>{"PSF sweeps", "analysis name", "temperature"}));
        const char* value = nullptr;
        ASSERT_EQ(korvel_property(o.f, "analysis name", &value), KORVEL_OK);
        EXPECT_STREQ(value, "dcOp");
        ASSERT_EQ(korvel_property(o.f, "temperature", &value), KORVEL_OK);
        EXPECT_STREQ(value, "27");
        EXPECT_EQ(korvel_property(o.f, "absent", &value), KORVEL_ERR_NOT_FOUND);
        EXPECT_NE(std::string(korvel_last_error()).find("absent"), std::string::npos);
    }
}

// A struct may define a name twice: the later member goes by the first
// suffix no other member has, and each member reads its own values.
TEST(CInterface, RepeatedMemberNamesEachReadTheirOwn) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "dup",
                  {member(20, "x", DT_DOUBLE), member(21, "k", DT_INT32), member(22, "x", DT_COMPLEX),
                   member(23, "x_1", DT_INT8)});
    b.value("d", 1, {0.5, -1, std::complex<double>(1, 2), 3});
    Written w(b.build());
    Open o(w.path());
    const struct {
        const char* key;
        double re, im;
    } members[] = {{"x", 0.5, 0}, {"k", -1, 0}, {"x_2", 1, 2}, {"x_1", 3, 0}};
    size_t count = 0;
    ASSERT_EQ(korvel_member_count(o.f, "d", &count), KORVEL_OK);
    ASSERT_EQ(count, 4u);
    for (size_t k = 0; k < count; ++k) {
        const char* key = nullptr;
        ASSERT_EQ(korvel_member_name(o.f, "d", k, &key), KORVEL_OK);
        EXPECT_STREQ(key, members[k].key);
        double re = kSentinel, im = kSentinel;
        ASSERT_EQ(korvel_read_value(o.f, ("d." + std::string(key)).c_str(), &re, &im), KORVEL_OK) << key;
        EXPECT_EQ(re, members[k].re) << key;
        EXPECT_EQ(im, members[k].im) << key;
    }
}

// Texts handed out stay where they are while the file is open, however many
// others are asked for after them.
TEST(CInterface, TextsStayValidUntilClose) {
    Written w(nonswept().build());
    Open o(w.path());
    const char* first_name = nullptr;
    const char* first_units = nullptr;
    const char* first_value = nullptr;
    ASSERT_EQ(korvel_signal_name(o.f, 0, &first_name), KORVEL_OK);
    ASSERT_EQ(korvel_signal_info(o.f, "vdd", nullptr, &first_units), KORVEL_OK);
    ASSERT_EQ(korvel_property(o.f, "analysis name", &first_value), KORVEL_OK);
    for (const char* name : {"n1", "b1", "z1", "m1", "m1.x", "m1.k", "o", "o.in", "o.in.y", "o.w"}) {
        const char* units = nullptr;
        ASSERT_EQ(korvel_signal_info(o.f, name, nullptr, &units), KORVEL_OK) << name;
    }
    for (const char* prop : {"PSF sweeps", "temperature"}) {
        const char* value = nullptr;
        ASSERT_EQ(korvel_property(o.f, prop, &value), KORVEL_OK);
    }
    EXPECT_STREQ(first_name, "vdd");
    EXPECT_STREQ(first_units, "mV");
    EXPECT_STREQ(first_value, "dcOp");
}

// A path is UTF-8 on every platform: a name outside ASCII opens (on Windows
// through its wide form; a narrow name there is taken in the ANSI code page).
TEST(CInterface, OpensAUtf8Path) {
    TempFile dir("unused.psf");
    const std::string path = dir.dir() + "/tr\xc3\xa4n \xe6\xb3\xa2\xe5\xbd\xa2.psf";  // "trän 波形.psf"
    const std::string bytes = nonswept().build();
    {
        std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    korvel_file* f = nullptr;
    ASSERT_EQ(korvel_open(path.c_str(), &f), KORVEL_OK) << korvel_last_error();
    double re = 0;
    EXPECT_EQ(korvel_read_value(f, "vdd", &re, nullptr), KORVEL_OK);
    EXPECT_EQ(re, 1.8);
    korvel_close(f);
    std::filesystem::remove(std::filesystem::u8path(path));
    // Bytes that are no UTF-8 name no file that exists.
    EXPECT_EQ(korvel_open((dir.dir() + "/\xff\xfe.psf").c_str(), &f), KORVEL_ERR_OPEN);
}

// ---- refusals ------------------------------------------------------------------------

TEST(CInterface, OpenFailuresLeaveTheOutputAlone) {
    TempFile missing("missing.psf");
    Written garbage(std::string(100, 'x'), "garbage.psf");
    Written truncated(simple().build().substr(0, 200), "truncated.psf");
    const struct {
        const char* label;
        const char* path;
        int code;
    } cases[] = {
        {"missing", missing.path().c_str(), KORVEL_ERR_OPEN},
        {"directory", missing.dir().c_str(), KORVEL_ERR_OPEN},
        {"garbage", garbage.path(), KORVEL_ERR_INVALID},
        {"truncated", truncated.path(), KORVEL_ERR_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int untouched = 0;
        korvel_file* f = reinterpret_cast<korvel_file*>(&untouched);
        testsupport::CaptureStderr err;
        EXPECT_EQ(korvel_open(c.path, &f), c.code);
        EXPECT_EQ(f, reinterpret_cast<korvel_file*>(&untouched));
        // The reason names the file; the reader's own lines stay off stderr.
        EXPECT_NE(std::string(korvel_last_error()).find(c.path), std::string::npos) << korvel_last_error();
        EXPECT_EQ(err.text(), "");
    }
    korvel_file* f = nullptr;
    EXPECT_EQ(korvel_open(nullptr, &f), KORVEL_ERR_ARG);
    EXPECT_EQ(korvel_open(garbage.path(), nullptr), KORVEL_ERR_ARG);
}

// Every function that takes a file, a name or an output refuses NULL.
TEST(CInterface, NullArgumentsAreRefused) {
    Written w(simple().build());
    Open o(w.path());
    korvel_file* f = o.f;
    double re[kPoints], im[kPoints];
    const char* text = nullptr;
    size_t n = 0;
    const struct {
        const char* label;
        int code;
    } cases[] = {
        {"form file", korvel_form(nullptr, &text)},
        {"form out", korvel_form(f, nullptr)},
        {"signal_count file", korvel_signal_count(nullptr, &n)},
        {"signal_count out", korvel_signal_count(f, nullptr)},
        {"signal_name file", korvel_signal_name(nullptr, 0, &text)},
        {"signal_name out", korvel_signal_name(f, 0, nullptr)},
        {"signal_info file", korvel_signal_info(nullptr, "v", &text, &text)},
        {"signal_info name", korvel_signal_info(f, nullptr, &text, &text)},
        {"member_count name", korvel_member_count(f, nullptr, &n)},
        {"member_count out", korvel_member_count(f, "s", nullptr)},
        {"member_name out", korvel_member_name(f, "s", 0, nullptr)},
        {"sweep_name out", korvel_sweep_name(f, nullptr)},
        {"sweep_units out", korvel_sweep_units(f, nullptr)},
        {"sweep_points file", korvel_sweep_points(nullptr, &n)},
        {"sweep_points out", korvel_sweep_points(f, nullptr)},
        {"read_sweep out", korvel_read_sweep(f, nullptr, kPoints)},
        {"read_signal file", korvel_read_signal(nullptr, "v", re, im, kPoints)},
        {"read_signal name", korvel_read_signal(f, nullptr, re, im, kPoints)},
        {"read_signal re", korvel_read_signal(f, "v", nullptr, im, kPoints)},
        {"read_signal complex without im", korvel_read_signal(f, "z", re, nullptr, kPoints)},
        {"read_value file", korvel_read_value(nullptr, "v", re, im)},
        {"property_count out", korvel_property_count(f, nullptr)},
        {"property_name out", korvel_property_name(f, 0, nullptr)},
        {"property name", korvel_property(f, nullptr, &text)},
        {"property out", korvel_property(f, "simulator", nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, KORVEL_ERR_ARG) << c.label;
    EXPECT_EQ(korvel_is_swept(nullptr), 0);
    EXPECT_NE(std::string(korvel_last_error()), "");
    EXPECT_EQ(korvel_match(nullptr, "v"), 0);
    EXPECT_EQ(korvel_match("v", nullptr), 0);
    korvel_close(nullptr);  // a no-op
}

TEST(CInterface, WrongSizesWriteNothing) {
    for (const Form& form : swept_forms()) {
        SCOPED_TRACE(form.label);
        Written w(form.bytes);
        Open o(w.path());
        for (const size_t n : {size_t(0), size_t(kPoints - 1), size_t(kPoints + 1)}) {
            SCOPED_TRACE(n);
            std::vector<double> re(kPoints + 1, kSentinel), im(kPoints + 1, kSentinel);
            for (const char* name : {"v", "n", "b", "z", "s.x"}) {
                EXPECT_EQ(korvel_read_signal(o.f, name, re.data(), im.data(), n), KORVEL_ERR_SIZE) << name;
                EXPECT_NE(std::string(korvel_last_error()).find(std::to_string(kPoints)), std::string::npos);
            }
            EXPECT_EQ(korvel_read_sweep(o.f, re.data(), n), KORVEL_ERR_SIZE);
            for (size_t i = 0; i < re.size(); ++i) {
                EXPECT_EQ(re[i], kSentinel);
                EXPECT_EQ(im[i], kSentinel);
            }
        }
    }
}

TEST(CInterface, MissingNamesAndWrongKinds) {
    Written sw(simple().build(), "swept.psf");
    Written ns(nonswept().build(), "nonswept.psf");
    Open s(sw.path());
    Open d(ns.path());
    double re[kPoints], im[kPoints];
    const char* text = nullptr;
    size_t n = 0;
    const struct {
        const char* label;
        int got;
        int code;
    } cases[] = {
        {"swept: unknown name", korvel_read_signal(s.f, "w", re, im, kPoints), KORVEL_ERR_NOT_FOUND},
        {"swept: unknown member", korvel_read_signal(s.f, "s.q", re, im, kPoints), KORVEL_ERR_NOT_FOUND},
        {"swept: member of no struct", korvel_read_signal(s.f, "v.x", re, im, kPoints), KORVEL_ERR_NOT_FOUND},
        {"swept: a group is no signal", korvel_read_signal(s.f, "grp", re, im, kPoints),
         KORVEL_ERR_NOT_FOUND},
        {"swept: empty name", korvel_read_signal(s.f, "", re, im, kPoints), KORVEL_ERR_NOT_FOUND},
        {"swept: info of unknown", korvel_signal_info(s.f, "w", &text, &text), KORVEL_ERR_NOT_FOUND},
        {"swept: name past the end", korvel_signal_name(s.f, 5, &text), KORVEL_ERR_NOT_FOUND},
        {"swept: property past the end", korvel_property_name(s.f, 3, &text), KORVEL_ERR_NOT_FOUND},
        {"swept: a struct whole", korvel_read_signal(s.f, "s", re, im, kPoints), KORVEL_ERR_KIND},
        {"swept: one value", korvel_read_value(s.f, "v", re, im), KORVEL_ERR_KIND},
        {"non-swept: sweep name", korvel_sweep_name(d.f, &text), KORVEL_ERR_KIND},
        {"non-swept: sweep units", korvel_sweep_units(d.f, &text), KORVEL_ERR_KIND},
        {"non-swept: sweep points", korvel_sweep_points(d.f, &n), KORVEL_ERR_KIND},
        {"non-swept: sweep", korvel_read_sweep(d.f, re, 1), KORVEL_ERR_KIND},
        {"non-swept: a trace", korvel_read_signal(d.f, "vdd", re, im, 1), KORVEL_ERR_KIND},
        {"non-swept: a struct whole", korvel_read_value(d.f, "m1", re, im), KORVEL_ERR_KIND},
        {"non-swept: nested struct whole", korvel_read_value(d.f, "o.in", re, im), KORVEL_ERR_KIND},
        {"non-swept: unknown", korvel_read_value(d.f, "vss", re, im), KORVEL_ERR_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.code) << c.label;
    }
    // A string value of the text form is not a number.
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "label", DT_STRING);
    b.value("name", 1, "hello");
    Written str(b.text(), "string.psf");
    Open t(str.path());
    double v = kSentinel;
    const char* kind = nullptr;
    ASSERT_EQ(korvel_signal_info(t.f, "name", &kind, nullptr), KORVEL_OK) << korvel_last_error();
    EXPECT_STREQ(kind, KORVEL_KIND_STRING);
    EXPECT_EQ(korvel_read_value(t.f, "name", &v, nullptr), KORVEL_ERR_KIND);
    EXPECT_EQ(v, kSentinel);
}

// A closed file is no longer an open korvel_file: every call refuses it
// without reading through the pointer, and so does a pointer that was never
// opened. (A closed pointer whose address a later korvel_open reuses names
// that new file: the one case the library cannot tell.)
TEST(CInterface, ClosedAndUnknownFilesAreRefused) {
    Written w(simple().build());
    korvel_file* f = nullptr;
    ASSERT_EQ(korvel_open(w.path(), &f), KORVEL_OK);
    korvel_close(f);
    int never = 0;
    for (korvel_file* bad : {f, reinterpret_cast<korvel_file*>(&never)}) {
        double re[kPoints];
        const char* text = nullptr;
        size_t n = 0;
        EXPECT_EQ(korvel_signal_count(bad, &n), KORVEL_ERR_ARG);
        EXPECT_NE(std::string(korvel_last_error()).find("not an open korvel_file"), std::string::npos);
        EXPECT_EQ(korvel_signal_name(bad, 0, &text), KORVEL_ERR_ARG);
        EXPECT_EQ(korvel_read_signal(bad, "v", re, nullptr, kPoints), KORVEL_ERR_ARG);
        EXPECT_EQ(korvel_read_sweep(bad, re, kPoints), KORVEL_ERR_ARG);
        EXPECT_EQ(korvel_property(bad, "simulator", &text), KORVEL_ERR_ARG);
        EXPECT_EQ(korvel_is_swept(bad), 0);
        korvel_close(bad);  // closing again is refused quietly
        EXPECT_NE(std::string(korvel_last_error()), "");
    }
}

// Each thread has its own last error.
TEST(CInterface, LastErrorBelongsToItsThread) {
    korvel_file* f = nullptr;
    ASSERT_EQ(korvel_open(nullptr, &f), KORVEL_ERR_ARG);
    const std::string mine = korvel_last_error();
    std::string theirs = "unset";
    std::thread([&] { theirs = korvel_last_error(); }).join();
    EXPECT_EQ(theirs, "");
    EXPECT_EQ(korvel_last_error(), mine);
    EXPECT_NE(mine, "");
}

TEST(CInterface, MatchSelectsAsPsfdump) {
    const struct {
        const char* pattern;
        const char* name;
        int match;
    } cases[] = {
        {"out", "out", 1}, {"out", "out2", 0},   {"in*", "in", 1},   {"in*", "input", 1}, {"in*", "vin", 0},
        {"v?", "v1", 1},   {"v?", "v12", 0},     {"[ab]c", "bc", 1}, {"[!ab]c", "bc", 0}, {"x\\*", "x*", 1},
        {"x\\*", "xy", 0}, {"*.gm", "m1.gm", 1}, {"*", "", 1},       {"", "", 1},         {"", "a", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvel_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(CInterface, VersionIsTheProjects) { EXPECT_STREQ(korvel_version(), KORVEL_TEST_VERSION); }

// Files of both layouts and both kinds opened, read and closed from several
// threads at once, each thread with files of its own: every thread reads
// what one thread alone reads.
TEST(CInterface, ManyFilesFromSeveralThreads) {
    const TempFile dir("unused.psf");
    const std::vector<std::string> files = fileset::write_set(dir.dir(), "", kPoints).all();
    const int failed = threadrounds::failed_rounds(8, 10, [&](int t, int r) {
        const std::string& path = files[size_t(t + r) % files.size()];
        korvel_file* f = nullptr;
        if (korvel_open(path.c_str(), &f) != KORVEL_OK) return false;
        bool ok = true;
        if (korvel_is_swept(f)) {
            double re[kPoints], im[kPoints];
            if (korvel_read_signal(f, "z", re, im, kPoints) != KORVEL_OK || re[kPoints - 1] != kPoints - 1 ||
                im[kPoints - 1] != -2.0 * (kPoints - 1))
                ok = false;
            if (korvel_read_signal(f, "v", re, nullptr, kPoints - 1) != KORVEL_ERR_SIZE) ok = false;
        } else {
            double re = 0;
            if (korvel_read_value(f, "vdd", &re, nullptr) != KORVEL_OK || re != 1.8) ok = false;
        }
        korvel_close(f);
        return ok;
    });
    EXPECT_EQ(failed, 0);
}

}  // namespace
