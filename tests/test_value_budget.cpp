// A struct type whose members take no bytes would let a small file make an
// unbounded number of scalars (every value of the type makes one scalar per
// member). Such types are refused when they make far more scalars than
// their values take bytes; real device tables stay well inside the bound.
#include <gtest/gtest.h>

#include <vector>

#include "psfdatatype.h"
#include "psfexceptions.h"
#include "psfreader.h"
#include "psfscalar.h"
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
    testsupport::TempFile file;
    file.write(bytes);
    psf::PSFReader reader(file.path());
    (void)reader.get_signal_value("m1");
}

}  // namespace

TEST(ValueBudget, StructOfManyEmptyMembersIsRefused) {
    // 3000 members that take no bytes: 3001 scalars for a 0-byte value.
    EXPECT_THROW(open_bytes(device_file(3000, 0)), psf::InvalidFileError);
    // Padding the value with a few real members does not buy the room.
    EXPECT_THROW(open_bytes(device_file(3000, 4)), psf::InvalidFileError);
}

TEST(ValueBudget, RealisticStructsOpen) {
    struct Case {
        int empty, reals;
    } cases[] = {{0, 0}, {1, 0}, {64, 0}, {2, 2}, {0, 1000}, {100, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.empty << " empty members, " << c.reals << " reals");
        testsupport::TempFile file;
        file.write(device_file(c.empty, c.reals));
        psf::PSFReader reader(file.path());
        const auto& value = dynamic_cast<const psf::PSFScalarT<psf::Struct>&>(*reader.get_signal_value("m1"));
        EXPECT_EQ(value.value.members.size(), size_t(c.empty + c.reals));
    }
}

TEST(ValueBudget, DeepNestingWithinTheLimitStillOpens) {
    // 64 levels of structs around one int: 65 scalars for a 4-byte value.
    TypeDef inner = member(1000, "leaf", DT_INT32);
    Val value(7);
    for (int level = 0; level < psf::MAX_STRUCT_NESTING - 1; ++level) {
        inner = struct_member(1001 + level, "s" + std::to_string(level), {inner});
        value = Val({value});
    }
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "deep", {inner});
    b.value("m1", 1, Val({value}));
    testsupport::TempFile file;
    file.write(b.build());
    psf::PSFReader reader(file.path());
    EXPECT_NE(reader.get_signal_value("m1"), nullptr);
}
