// A struct type whose members take no bytes would let a small file make an
// unbounded number of scalars (every value of the type makes one scalar per
// member). Such types are refused when their members make more scalars than
// their values take bytes, plus one; real device tables stay well inside.
#include <gtest/gtest.h>

#include <vector>

#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "testsupport.h"

using namespace psftest;

namespace {

// A struct type "dev" of `empty` members of an empty struct type, plus
// `reals` double members, and one value of it.
std::string device_file(int empty, int reals) {
    std::vector<TypeDef> members;
    int32_t id = 100;
    for (int i = 0; i < empty; ++i) members.push_back(struct_member(id++, "e" + std::to_string(i), {}));
    for (int i = 0; i < reals; ++i) members.push_back(member(id++, "r" + std::to_string(i), DT_DOUBLE));
    std::vector<Val> values;
    for (int i = 0; i < empty; ++i) values.push_back(Val());
    for (int i = 0; i < reals; ++i) values.push_back(Val(double(i)));
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "dev", members);
    b.value("m1", 1, Val(values));
    return b.build();
}

void open_bytes(const std::string& bytes) {
    psf::PSFReader reader(testsupport::kInMemoryName, bytes);
    (void)reader.get_signal_value("m1");
}

}  // namespace

TEST(ValueBudget, StructsWhoseMembersMakeMoreScalarsThanBytesAreRefused) {
    struct Case {
        int empty, reals;
    } cases[] = {{2, 0}, {3000, 0}, {3000, 4}, {30, 4}};  // 4 doubles: 32 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.empty << " empty members, " << c.reals << " reals");
        EXPECT_THROW(open_bytes(device_file(c.empty, c.reals)), psf::InvalidFileError);
    }
}

TEST(ValueBudget, RealisticStructsOpen) {
    struct Case {
        int empty, reals;
    } cases[] = {{0, 0}, {1, 0}, {1, 1}, {29, 4}, {0, 1000}, {100, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.empty << " empty members, " << c.reals << " reals");
        psf::PSFReader reader(testsupport::kInMemoryName, device_file(c.empty, c.reals));
        const auto& value = dynamic_cast<const psf::PSFScalarT<psf::Struct>&>(*reader.get_signal_value("m1"));
        EXPECT_EQ(value.value.members.size(), size_t(c.empty + c.reals));
    }
}

TEST(ValueBudget, NestedEmptyStructsAreRefusedBeyondOneLevel) {
    // struct { struct {} } is fine: one scalar more than bytes at most.
    PsfBuilder ok;
    ok.header({{"PSF sweeps", 0}});
    ok.struct_type(1, "outer", {struct_member(2, "inner", {})});
    ok.value("m1", 1, Val({Val()}));
    EXPECT_NO_THROW(open_bytes(ok.build()));
    // struct { struct { struct {} } } makes two scalars from no bytes.
    PsfBuilder bad;
    bad.header({{"PSF sweeps", 0}});
    bad.struct_type(1, "outer", {struct_member(2, "middle", {struct_member(3, "inner", {})})});
    bad.value("m1", 1, Val({Val({Val()})}));
    EXPECT_THROW(open_bytes(bad.build()), psf::InvalidFileError);
}
