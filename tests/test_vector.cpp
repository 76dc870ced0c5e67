// Vector values: growth with fill values, checked indexing, typed append and
// set, and the regrouping of a vector of structs into one vector per member.
//
// Vectors of a type are made the way the swept value section makes them:
// from a type definition read out of a file image written by our writer,
// then filled element by element with read_value.

#include <gtest/gtest.h>

#include <climits>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "psf/binary/decode.h"
#include "psf/binary/typesection.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psfwriter.h"
#include "readersupport.h"

using namespace psf;
using testsupport::at;
using namespace psftest;

namespace {

// A type definition read from the type section of a file holding only it.
std::unique_ptr<DataTypeDef> read_type(const TypeDef& t) {
    // The image holds this one type, so the entry looked up below under "type." plus its name can
    // only be its own.
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(t);
    // Owns the bytes that the cursor below points into, so it has to live until read_type_def is
    // done. It is destroyed on return, while the definition goes on being used by the tests.
    const PsfImage img = b.image();
    auto def = std::make_unique<DataTypeDef>();
    const char* base = img.bytes.data();
    // The lookup gives the type's start as an offset from the beginning of the image. The limit
    // passed is the end of the whole image, not of the type, so the parser finds for itself where
    // the definition stops.
    read_type_def(*def, at(base + img.at("type." + t.name), base + img.bytes.size()));
    return def;
}

// Lets the definition choose the vector class, then checks that the choice is PSFVectorT<T>. A
// mismatch is thrown as logic_error, since it means the test asked for the wrong T.
template <typename T>
std::unique_ptr<PSFVectorT<T>> new_vector_of(const DataTypeDef& def) {
    // Owns the new vector until the cast has been checked, so the throw below does not leak it.
    std::unique_ptr<PSFVector> v(def.new_vector());
    auto* typed = dynamic_cast<PSFVectorT<T>*>(v.get());
    if (typed == nullptr) throw std::logic_error("new_vector made the wrong class");
    // Ownership must leave v before the typed pointer takes over, otherwise both would delete the
    // same object.
    v.release();
    return std::unique_ptr<PSFVectorT<T>>(typed);
}

// Grows `vec` by the values encoded in `bytes`, as the swept value section does.
void grow(PSFVector& vec, const DataTypeDef& def, const std::string& bytes, int count) {
    // Moves forward by the byte count each read_value returns, so the values are decoded back to
    // back without the caller giving their widths.
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    // Taken before the resize, so a second call adds after the elements already there instead of
    // overwriting them.
    const int first = int(vec.size());
    // The whole growth happens before an element address is taken: at(i) points into the vector's
    // storage, and a later reallocation would leave that pointer dangling.
    vec.resize(uint64_t(first + count));
    for (int i = first; i < first + count; ++i) p += read_value(def, vec.at(i), at(p, end));
    // Catches values that are too few or too wide for the bytes given. A fatal assertion in a
    // helper returns from the helper only, so the calling test carries on after it.
    ASSERT_EQ(p, end) << "the values did not use up their bytes";
}

// Returns the names in the container's own iteration order, unsorted here, so comparing the result
// also checks that order.
std::vector<std::string> keys(const VectorStruct& vs) {
    std::vector<std::string> out;
    for (const auto& entry : vs.vectors) out.push_back(entry.first);
    return out;
}

// Declared as v before i, the reverse of name order, so the regrouping tests can tell the two
// orders apart.
const TypeDef kPoint = struct_member(7, "pt", {member(8, "v", DT_DOUBLE), member(9, "i", DT_INT32)});

// Writes each point as its double and then its int32, 12 bytes in all. The order has to match the
// member order of kPoint, because nothing in the bytes marks which member is which.
std::string point_bytes(const std::vector<std::pair<double, int>>& points) {
    ByteWriter w;
    for (const auto& pt : points) w.f64(pt.first).i32(pt.second);
    return w.bytes();
}

}  // namespace

// --- resize ----------------------------------------------------------------

TEST(VectorResize, ComplexElementsStartAtZero) {
    auto def = read_type(member(1, "c", DT_COMPLEX));
    auto vec = new_vector_of<std::complex<double>>(*def);
    vec->resize(3);
    ASSERT_EQ(vec->size(), 3u);
    for (const auto& c : *vec) EXPECT_EQ(c, std::complex<double>(0, 0));
    // Shrinking drops the tail, growing again refills it with the fill value.
    (*vec)[0] = {1, 2};
    (*vec)[2] = {5, 6};
    vec->resize(1);
    vec->resize(2);
    EXPECT_EQ((*vec)[0], std::complex<double>(1, 2));
    EXPECT_EQ((*vec)[1], std::complex<double>(0, 0));
}

// The fill value carries the definition but no members, and new elements are copies of it. Members
// appear only once read_value decodes into an element, which is why the size goes from 0 to 2 for
// the element read and stays 0 elsewhere.
TEST(VectorResize, StructElementsAreEmptyIndependentAndBoundToTheDefinition) {
    auto def = read_type(kPoint);
    auto vec = new_vector_of<Struct>(*def);
    EXPECT_EQ(vec->fill_value.definition, def->get_struct_def());
    vec->resize(2);
    ASSERT_EQ(vec->size(), 2u);
    for (const Struct& s : *vec) {
        EXPECT_EQ(s.definition, def->get_struct_def());
        EXPECT_TRUE(s.members.empty());
    }
    // Reading into one element leaves the other and the fill value untouched.
    const std::string bytes = point_bytes({{1.5, 4}});
    read_value(*def, vec->at(0), at(bytes.data(), bytes.data() + bytes.size()));
    EXPECT_EQ((*vec)[0].members.size(), 2u);
    EXPECT_TRUE((*vec)[1].members.empty());
    EXPECT_TRUE(vec->fill_value.members.empty());
}

// The count is far beyond what a vector of doubles can hold, so the resize has to fail before it
// changes anything. The message text is compared too, so rewording it breaks this test.
TEST(VectorResize, ImpossibleSizeIsALengthError) {
    auto def = read_type(member(1, "r", DT_DOUBLE));
    std::unique_ptr<PSFVector> vec(def->new_vector());
    try {
        vec->resize(UINT64_MAX);
        FAIL() << "resize to 2^64-1 succeeded";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "vector too long");
    }
    EXPECT_EQ(vec->size(), 0u);
}

// --- at and set --------------------------------------------------------------

TEST(VectorIndexing, AtAndSetOutsideTheVectorThrowOutOfRange) {
    auto def = read_type(member(1, "n", DT_INT32));
    auto vec = new_vector_of<int>(*def);
    grow(*vec, *def, ByteWriter().i32(10).i32(20).i32(30).bytes(), 3);
    // Has the vector's own element type, so a refused set can only be due to the index and not to
    // the type check.
    const PSFScalarT<int> scalar(99);

    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"at(-1)", [&] { vec->at(-1); }},
        {"at(size())", [&] { vec->at(3); }},
        {"at(INT_MIN)", [&] { vec->at(INT_MIN); }},
        {"at(INT_MAX)", [&] { vec->at(INT_MAX); }},
        {"set(-1)", [&] { vec->set(-1, scalar); }},
        {"set(size())", [&] { vec->set(3, scalar); }},
        {"set(INT_MAX)", [&] { vec->set(INT_MAX, scalar); }},
    };
    // An exception of another type is not caught here and fails the test.
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector subscript") << c.what;
        }
        // Checked after each call, so a set that throws but has already written something is
        // noticed.
        EXPECT_EQ(*vec, std::vector<int>({10, 20, 30})) << c.what;
    }

    // An empty vector has no valid index at all.
    auto empty = new_vector_of<int>(*def);
    EXPECT_THROW(empty->at(0), std::out_of_range);
    EXPECT_THROW(empty->set(0, scalar), std::out_of_range);
}

TEST(VectorIndexing, AtGivesTheElementAddressAndSetStoresTheValue) {
    auto def = read_type(member(1, "r", DT_DOUBLE));
    auto vec = new_vector_of<double>(*def);
    vec->resize(2);
    // The address is that of the element itself, not of a copy; this is what lets read_value
    // decode straight into the vector.
    EXPECT_EQ(vec->at(1), static_cast<void*>(&(*vec)[1]));
    vec->set(0, PSFScalarT<double>(2.5));
    vec->set(1, PSFScalarT<double>(-1.0));
    EXPECT_EQ(*vec, std::vector<double>({2.5, -1.0}));
}

// No conversion is attempted: an int 1 would fit a double exactly and is still refused, as is the
// string "1". The old 3.0 must survive both attempts.
TEST(VectorIndexing, SetWithAScalarOfAnotherTypeIsABadCast) {
    auto def = read_type(member(1, "r", DT_DOUBLE));
    auto vec = new_vector_of<double>(*def);
    vec->resize(1);
    (*vec)[0] = 3.0;
    EXPECT_THROW(vec->set(0, PSFScalarT<int>(1)), std::bad_cast);
    EXPECT_THROW(vec->set(0, PSFScalarT<std::string>("1")), std::bad_cast);
    EXPECT_EQ((*vec)[0], 3.0);
}

TEST(VectorIndexing, SetOfAStructCopiesItsMembersDeeply) {
    auto def = read_type(kPoint);
    auto vec = new_vector_of<Struct>(*def);
    vec->resize(1);
    std::unique_ptr<PSFScalar> scalar(def->new_scalar());
    const std::string bytes = point_bytes({{0.25, 7}});
    // value_ptr plays the same part for a scalar as at(i) does for a vector: the place where
    // read_value stores the decoded struct.
    read_value(*def, scalar->value_ptr(), at(bytes.data(), bytes.data() + bytes.size()));

    vec->set(0, *scalar);
    // A reference into the scalar, so it must not be used once the scalar is reset below.
    const auto& src = static_cast<const PSFScalarT<Struct>&>(*scalar).value;
    const Struct& dst = (*vec)[0];
    ASSERT_EQ(dst.members.size(), 2u);
    // Different addresses for the same member show that the member was cloned and not shared.
    EXPECT_NE(dst.find("v"), src.find("v"));
    scalar.reset();  // the element must not depend on the scalar it came from
    EXPECT_EQ(dst.find("v")->to_double(), 0.25);
    EXPECT_EQ(dst.find("i")->to_int(), 7);
}

// --- append ----------------------------------------------------------------

TEST(VectorAppend, CopiesTheOtherVectorAndLeavesItUnchanged) {
    auto def = read_type(member(1, "n", DT_INT32));
    auto a = new_vector_of<int>(*def);
    auto b = new_vector_of<int>(*def);
    grow(*a, *def, ByteWriter().i32(1).bytes(), 1);
    grow(*b, *def, ByteWriter().i32(2).i32(3).bytes(), 2);
    a->append(*b);
    EXPECT_EQ(*a, std::vector<int>({1, 2, 3}));
    EXPECT_EQ(*b, std::vector<int>({2, 3}));
}

TEST(VectorAppend, VectorOfAnotherElementTypeIsABadCastAndChangesNothing) {
    auto real = read_type(member(1, "r", DT_DOUBLE));
    auto integer = read_type(member(2, "n", DT_INT32));
    auto cplx = read_type(member(3, "c", DT_COMPLEX));
    auto doubles = new_vector_of<double>(*real);
    auto ints = new_vector_of<int>(*integer);
    auto complexes = new_vector_of<std::complex<double>>(*cplx);
    grow(*doubles, *real, ByteWriter().f64(0.5).bytes(), 1);
    grow(*ints, *integer, ByteWriter().i32(4).i32(5).bytes(), 2);
    // One zero element, so a wrongly accepted append would have something to add and would show in
    // the sizes.
    complexes->resize(1);

    EXPECT_THROW(doubles->append(*ints), std::bad_cast);
    // The refusal holds in both directions, so widening int to double is no more allowed than
    // narrowing.
    EXPECT_THROW(ints->append(*doubles), std::bad_cast);
    EXPECT_THROW(doubles->append(*complexes), std::bad_cast);
    EXPECT_EQ(*doubles, std::vector<double>({0.5}));
    EXPECT_EQ(*ints, std::vector<int>({4, 5}));
    EXPECT_EQ(complexes->size(), 1u);
}

TEST(VectorAppend, AppendingAVectorToItselfDoublesIt) {
    auto def = read_type(member(1, "n", DT_INT32));
    auto vec = new_vector_of<int>(*def);
    grow(*vec, *def, ByteWriter().i32(1).i32(2).i32(3).bytes(), 3);
    vec->shrink_to_fit();  // no spare room: the append must reallocate
    // Source and destination are the same object, so the number of elements to copy has to be
    // fixed before growth, and pointers into the old storage cannot be relied on after it.
    vec->append(*vec);
    EXPECT_EQ(*vec, std::vector<int>({1, 2, 3, 1, 2, 3}));
}

TEST(VectorAppend, StructVectorToItselfGetsOwnMemberCopies) {
    auto def = read_type(kPoint);
    auto vec = new_vector_of<Struct>(*def);
    grow(*vec, *def, point_bytes({{1.0, 1}, {2.0, 2}}), 2);
    vec->append(*vec);
    ASSERT_EQ(vec->size(), 4u);
    // With two elements at the start, the copy of element k sits at k + 2: k = 0 pairs the two
    // structs with v = 1.0, and k = 1 those with v = 2.0.
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NE((*vec)[k].find("v"), (*vec)[k + 2].find("v"));
        EXPECT_EQ((*vec)[k + 2].find("v")->to_double(), double(k + 1));
        EXPECT_EQ((*vec)[k + 2].definition, def->get_struct_def());
    }
}

// --- VectorStruct ------------------------------------------------------------

TEST(VectorStructRegroup, OneVectorPerMemberInNameOrder) {
    auto def = read_type(kPoint);  // members v (double), then i (int)
    auto vec = new_vector_of<Struct>(*def);
    grow(*vec, *def, point_bytes({{0.5, 1}, {1.5, 2}, {2.5, 3}, {3.5, 4}}), 4);

    VectorStruct vs(*vec);
    EXPECT_EQ(keys(vs), std::vector<std::string>({"i", "v"}));
    EXPECT_EQ(vs.npoints, 4u);
    // The class of each regrouped vector follows the member's type, DT_INT32 giving int and
    // DT_DOUBLE giving double. A wrong class makes the cast yield null, which the assertions below
    // stop on before it is dereferenced.
    auto* i = dynamic_cast<PSFVectorT<int>*>(vs.vectors.at("i").get());
    auto* v = dynamic_cast<PSFVectorT<double>*>(vs.vectors.at("v").get());
    ASSERT_NE(i, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*i, std::vector<int>({1, 2, 3, 4}));
    EXPECT_EQ(*v, std::vector<double>({0.5, 1.5, 2.5, 3.5}));
    EXPECT_EQ(vec->size(), 4u);  // the source is left as it was
}

// With no element to look at, the names and types must come from the struct definition the vector
// is bound to.
TEST(VectorStructRegroup, EmptyVectorGivesOneEmptyVectorPerMember) {
    auto def = read_type(kPoint);
    auto vec = new_vector_of<Struct>(*def);
    VectorStruct vs(*vec);
    EXPECT_EQ(keys(vs), std::vector<std::string>({"i", "v"}));
    EXPECT_EQ(vs.npoints, 0u);
    for (const auto& entry : vs.vectors) EXPECT_EQ(entry.second->size(), 0u) << entry.first;
}

TEST(VectorStructRegroup, NestedStructMemberBecomesAVectorOfDeepCopies) {
    // The inner members are declared b before a, and x before inner, so declaration order and name
    // order differ at both levels.
    const TypeDef outer =
        struct_member(1, "outer",
                      {member(2, "x", DT_INT8),
                       struct_member(3, "inner", {member(4, "b", DT_INT32), member(5, "a", DT_DOUBLE)})});
    auto def = read_type(outer);
    auto vec = new_vector_of<Struct>(*def);
    // Bytes follow declaration order: x in a 4-byte word, then b, then a, which makes 16 bytes per
    // value.
    grow(*vec, *def, ByteWriter().i8word(65).i32(10).f64(0.1).i8word(-1).i32(20).f64(0.2).bytes(), 2);

    auto vs = std::make_unique<VectorStruct>(*vec);
    EXPECT_EQ(keys(*vs), std::vector<std::string>({"inner", "x"}));
    auto* x = dynamic_cast<PSFVectorT<signed char>*>(vs->vectors.at("x").get());
    auto* inner = dynamic_cast<PSFVectorT<Struct>*>(vs->vectors.at("inner").get());
    ASSERT_NE(x, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(*x, std::vector<signed char>({65, -1}));
    ASSERT_EQ(inner->size(), 2u);

    // The inner struct's own definition, reached through the outer one; the regrouped elements
    // must be bound to this and not to the outer definition.
    const auto* inner_member =
        dynamic_cast<const DataTypeDef*>(def->get_struct_def()->find_child_by_name("inner"));
    ASSERT_NE(inner_member, nullptr);
    const StructDef* inner_def = inner_member->get_struct_def();
    ASSERT_NE(inner_def, nullptr);
    for (size_t j = 0; j < 2; ++j) {
        const Struct& copy = (*inner)[j];
        // Refers to a struct owned by the source vector, so it is valid only until that vector is
        // reset after the loop.
        const Struct& orig = static_cast<const PSFScalarT<Struct>*>((*vec)[j].find("inner"))->value;
        EXPECT_EQ(copy.definition, inner_def);
        ASSERT_EQ(copy.members.size(), 2u);
        EXPECT_NE(copy.find("a"), orig.find("a"));
    }
    vec.reset();  // the regrouped copies outlive the vector they came from
    EXPECT_EQ((*inner)[0].find("b")->to_int(), 10);
    EXPECT_EQ((*inner)[1].find("a")->to_double(), 0.2);
    EXPECT_EQ((*inner)[1].find("b")->to_string(), "20");
}

TEST(VectorStructRegroup, OwnsItsMemberVectors) {
    auto def = read_type(kPoint);
    auto vec = new_vector_of<Struct>(*def);
    grow(*vec, *def, point_bytes({{1.0, 2}}), 1);
    auto vs = std::make_unique<VectorStruct>(*vec);
    ASSERT_EQ(vs->vectors.size(), 2u);
    EXPECT_EQ(vs->vectors.at("i")->size(), 1u);
    // Released through the root class with everything it holds (the leak
    // checker of the sanitizer build sees any vector left behind).
    std::unique_ptr<PSFBase> base(std::move(vs));
    // Deletion goes through a PSFBase pointer, so the member vectors are freed only if the
    // destructor is virtual all the way up.
    base.reset();
}

// Room for a large run asks the system for huge pages: only advice, so the
// values decoded into it, and into the room past the first reserve, are the
// file's values.
TEST(VectorReserve, LargeRunsDecodeTheSameIntoHugePageRoom) {
    // 6 * 1048576 / 8 gives 786432 doubles.
    const int64_t n = (int64_t(6) << 20) / 8;  // 6 MB of doubles: past the size that asks
    ByteWriter w;
    // Three values more than the room reserved. Multiples of 0.5 of this size are exact in a
    // double, so the comparisons below can ask for equality.
    for (int64_t i = 0; i < n + 3; ++i) w.f64(double(i) * 0.5 - 7);
    const std::string& bytes = w.bytes();
    PSFVectorT<double> vec;
    vec.reserve(uint64_t(n));
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    append_run(vec, Cursor(begin, end), n, 8);
    // Starts at byte 8 * n, where the first run stopped, so the two runs together cover the buffer
    // without gap or overlap.
    append_run(vec, Cursor(begin, end, begin + 8 * n), 3, 8);  // grows past the room
    ASSERT_EQ(vec.size(), uint64_t(n + 3));
    // Checks a sample, as the run is long. A step of 4099 is 3 more than a multiple of 512, so
    // successive samples fall at shifting positions within a 4096-byte stretch.
    for (int64_t i = 0; i < n + 3; i += 4099) ASSERT_EQ(vec[size_t(i)], double(i) * 0.5 - 7) << i;
    // The sampling stops at index 782909, so the last value, which came from the second run, is
    // checked on its own: 786434 * 0.5 - 7 = 393210.
    EXPECT_EQ(vec.back(), double(n + 2) * 0.5 - 7);
}
