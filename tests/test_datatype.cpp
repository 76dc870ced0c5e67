// Type definitions and the type section: how much of the file a definition
// consumes, the datasize of plain and struct types, the factories that turn a
// definition into empty scalars, vectors and storage, read_value, and the
// failures of malformed definitions, member lists and sections.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/decode.h"
#include "psf/binary/typesection.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psf;
using testsupport::at;
using namespace psftest;
using testsupport::CaptureStderr;
using testsupport::kInMemoryName;

namespace {

// A file image holding the given type definitions, in that order.
PsfImage types_image(const std::vector<TypeDef>& defs) {
    // The builder records where each definition begins. Tests look those offsets up as
    // "type.<name>" or "member.<name>" instead of working them out by hand.
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    for (const TypeDef& d : defs) b.type(d);
    return b.image();
}

// Reads the definition at the named place, bounded by the end of the image
// (or `end_offset`); returns the bytes it consumed.
int64_t read_def(DataTypeDef& def, const PsfImage& img, const std::string& place,
                 size_t end_offset = std::string::npos, StructLayouts* layouts = nullptr) {
    const char* base = img.bytes.data();
    const size_t end = end_offset == std::string::npos ? img.bytes.size() : end_offset;
    return read_type_def(def, at(base + img.at(place), base + end), layouts);
}

// Reads `bytes` as one definition.
int64_t read_def(DataTypeDef& def, const std::string& bytes) {
    return read_type_def(def, at(bytes.data(), bytes.data() + bytes.size()));
}

// Struct definitions nested `depth` deep, each level an int member "i" and
// the next level, written flat so that neither the writer nor the test
// recurses. (Every level carries bytes: a struct whose members take no
// bytes may not nest deeper than one empty member.)
void write_deep_struct(ByteWriter& w, int depth) {
    // Each pass opens a struct and gives it its int member. The struct of the next pass then
    // becomes the second member of the one still open. The ids stay distinct: 1 and 2, then 3 and
    // 4, and so on.
    for (int k = 0; k < depth; ++k) {
        w.i32(CH_ITEM).i32(2 * k + 1).str("s").i32(0).i32(DT_STRUCT);
        w.i32(CH_ITEM).i32(2 * k + 2).str("i").i32(0).i32(DT_INT32);
    }
    // Closes all open structs from the inside out, with one end marker for each level.
    for (int k = 0; k < depth; ++k) w.i32(CH_STRUCT_END);
}

}  // namespace

// --- reading one definition --------------------------------------------------

TEST(DataTypeDefRead, PlainDefinitionConsumesItsBytesAndNotTheNextWord) {
    // A second definition is needed: the reader must look at the word after the first to learn
    // that no property follows. That word is examined but not counted.
    const PsfImage img = types_image({member(3, "abcde", DT_DOUBLE), member(4, "next", DT_INT32)});
    DataTypeDef def;
    // 4 chunk type + 4 id + 12 name of 5 bytes + 4 unread word + 4 data-type id
    EXPECT_EQ(read_def(def, img, "type.abcde"), 28);
    EXPECT_EQ(img.at("type.next") - img.at("type.abcde"), 28u);
    EXPECT_EQ(def.get_id(), 3);
    EXPECT_EQ(def.get_name(), "abcde");
    EXPECT_EQ(def.get_type_id(), int32_t(DT_DOUBLE));
    EXPECT_EQ(def.get_datasize(), 8);
    // A definition of a plain type has no member list, and callers must expect null here.
    EXPECT_EQ(def.get_struct_def(), nullptr);
    EXPECT_TRUE(def.get_properties().get_property_map().empty());
}

TEST(DataTypeDefRead, TheWordBeforeTheDataTypeIdIsNotInterpreted) {
    TypeDef t = member(1, "w", DT_INT32);
    // A value that matches no length, id or type, so any use of the word would show up in the size
    // or the type id below.
    t.word = -123456;
    const PsfImage img = types_image({t, member(2, "next", DT_INT32)});
    DataTypeDef def;
    EXPECT_EQ(read_def(def, img, "type.w"), int64_t(img.at("type.next") - img.at("type.w")));
    EXPECT_EQ(def.get_type_id(), int32_t(DT_INT32));
}

TEST(DataTypeDefRead, DatasizeOfEachPlainType) {
    const struct {
        int32_t data_type;
        int32_t datasize;
    } cases[] = {{DT_INT8, 4}, {DT_INT32, 4}, {DT_DOUBLE, 8}, {DT_COMPLEX, 16}};
    for (const auto& c : cases) {
        const PsfImage img = types_image({member(1, "t", c.data_type), member(2, "next", DT_INT32)});
        DataTypeDef def;
        // The same 24 bytes for each type: 4 chunk type, 4 id, 8 for the name "t", 4 unread word
        // and 4 data-type id. The datasize describes the values, not the definition.
        EXPECT_EQ(read_def(def, img, "type.t"), 24) << c.data_type;
        EXPECT_EQ(def.get_datasize(), c.datasize) << c.data_type;
        // The free function must agree with the definition. Note that an int8 value takes 4 bytes
        // in the file, the same as an int32.
        EXPECT_EQ(size_of_type(c.data_type), c.datasize) << c.data_type;
    }
}

TEST(DataTypeDefRead, PropertiesFollowTheDefinitionAndStopAtTheNextChunk) {
    const PsfImage img =
        types_image({member(1, "v", DT_DOUBLE, {{"key", "node"}, {"units", "V"}, {"scale", 2.5}, {"n", 3}}),
                     member(2, "next", DT_INT32, {{"key", "other"}})});
    DataTypeDef def;
    EXPECT_EQ(read_def(def, img, "type.v"), int64_t(img.at("type.next") - img.at("type.v")));
    const auto& props = def.get_properties().get_property_map();
    // The next type also has a "key" property. Reading too far would bring in its value "other" or
    // move the end of this definition.
    ASSERT_EQ(props.size(), 4u);
    EXPECT_EQ(props.at("key")->to_string(), "node");
    EXPECT_EQ(props.at("units")->to_string(), "V");
    EXPECT_EQ(props.at("scale")->to_double(), 2.5);
    EXPECT_EQ(props.at("n")->to_int(), 3);
}

TEST(DataTypeDefRead, StructDatasizeIsTheSumOfItsMembersAndTheEndMarkerIsConsumed) {
    const PsfImage img = types_image(
        {struct_member(1, "s",
                       {member(2, "n", DT_INT32), member(3, "r", DT_DOUBLE), member(4, "c", DT_COMPLEX)},
                       {{"key", "dev"}}),
         member(5, "next", DT_INT32)});
    DataTypeDef def;
    StructLayouts layouts;
    EXPECT_EQ(read_def(def, img, "type.s", std::string::npos, &layouts),
              int64_t(img.at("type.next") - img.at("type.s")));
    EXPECT_EQ(def.get_datasize(), 4 + 8 + 16);
    ASSERT_NE(def.get_struct_def(), nullptr);
    ASSERT_EQ(layouts.count(def.get_struct_def()), 1u);
    EXPECT_EQ(layouts.at(def.get_struct_def()).offsets, (std::vector<int32_t>{0, 4, 12}));
    EXPECT_EQ(layouts.at(def.get_struct_def()).datasize, 28);
    EXPECT_EQ(def.get_struct_def()->get_child_names(), std::vector<std::string>({"n", "r", "c"}));
    // The properties after the end marker belong to the struct type itself.
    EXPECT_EQ(def.get_properties().get_property("key")->to_string(), "dev");
}

TEST(DataTypeDefRead, StructWithoutMembersHasDatasizeZeroAndPrintsEmpty) {
    const PsfImage img = types_image({struct_member(1, "e", {}), member(2, "next", DT_INT32)});
    DataTypeDef def;
    // 24 bytes of definition, then the end marker 18 alone.
    EXPECT_EQ(read_def(def, img, "type.e"), 28);
    EXPECT_EQ(def.get_datasize(), 0);
    std::unique_ptr<PSFScalar> s(def.new_scalar());
    EXPECT_EQ(s->to_string(), "Struct()");
    // Reading a value of it consumes nothing.
    const char none[4] = {};
    EXPECT_EQ(read_value(def, s->value_ptr(), at(none, none)), 0);
}

TEST(DataTypeDefRead, NestedStructContributesItsWholeDatasize) {
    const PsfImage img = types_image(
        {struct_member(1, "outer",
                       {member(2, "a", DT_INT32, {{"unit", "A"}}),
                        struct_member(3, "inner", {member(4, "x", DT_DOUBLE), member(5, "y", DT_COMPLEX)},
                                      {{"kind", "geom"}}),
                        member(6, "b", DT_INT8)}),
         member(7, "next", DT_INT32)});
    DataTypeDef def;
    StructLayouts layouts;
    EXPECT_EQ(read_def(def, img, "type.outer", std::string::npos, &layouts),
              int64_t(img.at("type.next") - img.at("type.outer")));
    EXPECT_EQ(def.get_datasize(), 4 + (8 + 16) + 4);
    const StructDef* sd = def.get_struct_def();
    ASSERT_NE(sd, nullptr);
    const auto* inner = dynamic_cast<const DataTypeDef*>(sd->find_child_by_name("inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->get_datasize(), 24);
    // Each member list is laid out, the nested one within its own value.
    ASSERT_EQ(layouts.size(), 2u);
    EXPECT_EQ(layouts.at(sd).offsets, (std::vector<int32_t>{0, 4, 28}));
    EXPECT_EQ(layouts.at(inner->get_struct_def()).offsets, (std::vector<int32_t>{0, 8}));
    EXPECT_EQ(inner->get_properties().get_property("kind")->to_string(), "geom");
    const auto* a = dynamic_cast<const DataTypeDef*>(sd->find_child_by_name("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->get_properties().get_property("unit")->to_string(), "A");
}

// --- bad definitions ---------------------------------------------------------

TEST(DataTypeDefRead, UnknownDataTypeIdIsUnknownType) {
    const PsfImage img = types_image({member(1, "odd", 7), member(2, "next", DT_INT32)});
    DataTypeDef def;
    try {
        read_def(def, img, "type.odd");
        FAIL() << "data-type id 7 was accepted";
    } catch (const UnknownType& e) {
        EXPECT_EQ(e.type_id, 7);
        EXPECT_STREQ(e.what(), "Unknown exception");
    }
    // The factories of such a definition refuse the id the same way.
    EXPECT_THROW(def.new_scalar(), UnknownType);
    EXPECT_THROW(def.new_vector(), UnknownType);
    EXPECT_THROW(def.new_storage(), UnknownType);
    const char word[4] = {};
    try {
        read_value(def, nullptr, at(word, word + 4));
        FAIL() << "read_value of id 7 succeeded";
    } catch (const UnknownType& e) {
        EXPECT_EQ(e.type_id, 7);
    }
}

TEST(DataTypeDefRead, UnknownDataTypeIdInsideAStructIsUnknownType) {
    // The bad member comes second, so the exception has to pass out through a member list that
    // already owns a finished child.
    const PsfImage img = types_image({struct_member(1, "s", {member(2, "a", DT_INT32), member(3, "b", 99)})});
    DataTypeDef def;
    try {
        read_def(def, img, "type.s");
        FAIL() << "member of data-type id 99 was accepted";
    } catch (const UnknownType& e) {
        EXPECT_EQ(e.type_id, 99);
    }
}

TEST(DataTypeDefRead, DefinitionNotStartingWith16IsIncorrectChunkSilently) {
    PsfImage img = types_image({member(1, "r", DT_DOUBLE)});
    // Overwrites the leading chunk type 16 in place. The rest of the definition stays valid, so
    // the chunk type is the one possible cause of the failure.
    set_i32(img.bytes, img.at("type.r"), 17);
    DataTypeDef def;
    CaptureStderr err;
    try {
        read_def(def, img, "type.r");
        FAIL() << "a definition with chunk type 17 was accepted";
    } catch (const IncorrectChunk& e) {
        EXPECT_EQ(e.chunk_type, 17);
    }
    // A definition read on its own reports by exception alone. The message on stderr belongs to
    // the type section, tested further down.
    EXPECT_EQ(err.text(), "");
}

TEST(DataTypeDefRead, MemberListChunkOtherThan16Or18IsIncorrectChunkSilently) {
    // The values 17 and 19 sit on either side of the end marker 18, and 33 is a property id, which
    // is not allowed where a member has to start.
    for (int32_t bad : {17, 19, 21, 33, 0, -1}) {
        PsfImage img =
            types_image({struct_member(1, "s", {member(2, "a", DT_INT32), member(3, "b", DT_DOUBLE)})});
        // The first member: after a member, a property id would start its properties.
        set_i32(img.bytes, img.at("member.a"), bad);
        DataTypeDef def;
        CaptureStderr err;
        try {
            read_def(def, img, "type.s");
            ADD_FAILURE() << "chunk " << bad << " in a member list was accepted";
        } catch (const IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, bad);
        }
        EXPECT_EQ(err.text(), "") << bad;
    }
}

TEST(DataTypeDefRead, EveryTruncationIsInvalidFile) {
    // A struct with a nested struct, member properties and its own
    // properties: every cut falls in a definition, a member list (before its
    // end marker) or a property run.
    const PsfImage img =
        types_image({struct_member(1, "outer",
                                   {member(2, "a", DT_INT32, {{"unit", "A"}}),
                                    struct_member(3, "inner", {member(4, "x", DT_COMPLEX)}, {{"f", 1.5}})},
                                   {{"key", "dev"}, {"n", 2}}),
                     member(5, "next", DT_INT32)});
    const size_t start = img.at("type.outer");
    const size_t full = img.at("type.next") - start;
    {
        // With the next word readable the whole definition parses.
        DataTypeDef def;
        // The control for the loop below: four bytes more than the definition are enough, and
        // those four are not counted as consumed.
        ASSERT_EQ(read_def(def, img, "type.outer", start + full + 4), int64_t(full));
    }
    // Without it, even the complete definition cannot tell where its
    // property run ends.
    for (size_t cut = 0; cut <= full; ++cut) {
        DataTypeDef def;
        EXPECT_THROW(read_def(def, img, "type.outer", start + cut), InvalidFileError) << "cut at " << cut;
    }
}

TEST(DataTypeDefRead, StructNestedToTheLimitIsRead) {
    ByteWriter w;
    write_deep_struct(w, MAX_STRUCT_NESTING);
    // A word that is not a property id, so that the outermost struct's property run can end. It is
    // looked at but not consumed, hence the size minus 4 below.
    w.i32(0);
    DataTypeDef def;
    EXPECT_EQ(read_def(def, w.bytes()), int64_t(w.size() - 4));
    // Each level adds one int32 of its own, and the sizes add up from the innermost struct
    // outwards.
    EXPECT_EQ(def.get_datasize(), 4 * MAX_STRUCT_NESTING);
}

TEST(DataTypeDefRead, StructNestedDeeperThanTheLimitIsInvalidFile) {
    // The first depth pins the exact edge of the limit. The second shows that the check comes
    // before the recursion goes deep: an unlimited read would need 100000 nested calls.
    for (int depth : {MAX_STRUCT_NESTING + 1, 100000}) {
        ByteWriter w;
        write_deep_struct(w, depth);
        w.i32(0);
        DataTypeDef def;
        EXPECT_THROW(read_def(def, w.bytes()), InvalidFileError) << depth;
    }
}

TEST(DataTypeDefRead, StructNestedFarTooDeepFailsTheOpen) {
    auto file_with_depth = [](int depth) {
        PsfBuilder b;
        b.header({{"PSF sweeps", 0}});
        // The section is written by hand because a TypeDef tree of this depth would itself have to
        // be built and written recursively.
        b.raw_section(SEC_TYPES, [depth](ByteWriter& w) {
            const size_t section = w.open(CH_SECTION);
            const size_t list = w.open(CH_LIST);
            write_deep_struct(w, depth);
            // The order matters: the list's end offset must be stored before the index is written,
            // or the index would count as part of the list.
            w.close(list);
            w.i32(CH_INDEX).i32(0);
            w.close(section);
        });
        return b.build();
    };
    {
        // The same hand-written section, shallow, opens.
        PSFReader r(kInMemoryName, file_with_depth(3));
        // One entry for three nested levels: just the outermost struct is a type of the section.
        ASSERT_EQ(r.get_type_views().size(), 1u);
        EXPECT_EQ(r.get_type_views()[0]->get_type_id(), int32_t(DT_STRUCT));
    }
    EXPECT_THROW(PSFReader r(kInMemoryName, file_with_depth(100000)), InvalidFileError);
}

TEST(StructLayout, MembersLieOneAfterAnotherWithinTheInt32Range) {
    // Real files would need some hundred million member definitions to reach
    // the limit; a crafted layout must not overflow.
    const int32_t third = std::numeric_limits<int32_t>::max() / 3;
    StructLayout fits;
    for (int k = 0; k < 3; ++k) fits.add(third);
    EXPECT_EQ(fits.offsets, (std::vector<int32_t>{0, third, 2 * third}));
    EXPECT_EQ(fits.datasize, 3 * third);
    StructLayout overflows;
    overflows.add(third + 1);
    overflows.add(third + 1);
    EXPECT_THROW(overflows.add(third + 1), InvalidFileError);
    EXPECT_EQ(overflows.offsets.size(), 2u);
}

// --- the type section --------------------------------------------------------

TEST(TypeSectionRead, ChunkOtherThan16IsReportedAndFailsTheOpen) {
    for (int32_t bad : {17, 18, 33, 0}) {
        PsfBuilder b;
        b.header({{"PSF sweeps", 0}});
        b.type(1, "a", DT_INT32);
        b.type(2, "b", DT_DOUBLE);
        PsfImage img = b.image();
        // The first definition: after a definition, a property id would start its properties.
        set_i32(img.bytes, img.at("type.a"), bad);
        // Must be in place before the reader is constructed, since the constructor reads the
        // sections and prints the message.
        CaptureStderr err;
        try {
            PSFReader r(kInMemoryName, img.bytes);
            ADD_FAILURE() << "chunk " << bad << " in the type section was accepted";
        } catch (const IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, bad);
        }
        // The whole captured text is compared, so the id has to be reported exactly once and
        // nothing else may be printed on the way out.
        EXPECT_EQ(err.text(), "Incorrect chunk: " + std::to_string(bad) + "\n");
    }
}

TEST(TypeSectionRead, DefinitionsAreIndexedByIdAndName) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(10, "real", DT_DOUBLE);
    b.struct_type(20, "mos", {member(21, "vth", DT_DOUBLE)});
    b.type(30, "count", DT_INT32);
    const PsfImage img = b.image();
    TypeSection ts;
    const char* base = img.bytes.data();
    const size_t at = img.at("types");
    ts.deserialize(testsupport::at(base, base + img.bytes.size(), base + at));
    EXPECT_EQ(ts.get_child_names(), std::vector<std::string>({"real", "mos", "count"}));
    EXPECT_EQ(ts.find_child_by_id(20)->get_name(), "mos");
    EXPECT_EQ(ts.find_child_by_name("count")->get_id(), 30);
    // Members are not definitions of the section.
    EXPECT_THROW(ts.find_child_by_id(21), NotFound);
    EXPECT_THROW(ts.find_child_by_name("vth"), NotFound);
    // The section keeps the layout of the struct types it read, and of no other.
    const auto& mos = dynamic_cast<const DataTypeDef&>(*ts.find_child_by_id(20));
    EXPECT_EQ(ts.layout_of(*mos.get_struct_def()).offsets, std::vector<int32_t>({0}));
    EXPECT_EQ(ts.layout_of(*mos.get_struct_def()).datasize, 8);
    const StructDef elsewhere;
    EXPECT_THROW(ts.layout_of(elsewhere), NotFound);
}

// --- factories and read_value ------------------------------------------------

TEST(DataTypeDefValues, ReadValueDecodesEachTypeAndReportsItsSize) {
    const struct {
        int32_t data_type;
        std::string bytes;
        int64_t consumed;
        std::string text;
    } cases[] = {
        {DT_INT8, from_hex("00 00 00 FF"), 4, "-1"},
        {DT_INT8, from_hex("12 34 56 41"), 4, "65"},
        {DT_INT32, from_hex("FF FF FF FE"), 4, "-2"},
        {DT_DOUBLE, from_hex("3F F0 00 00 00 00 00 00"), 8, "1"},
        {DT_COMPLEX, ByteWriter().c128(1.0, -2.0).bytes(), 16, "(1,-2)"},
    };
    for (const auto& c : cases) {
        const PsfImage img = types_image({member(1, "t", c.data_type)});
        DataTypeDef def;
        read_def(def, img, "type.t");
        std::unique_ptr<PSFScalar> s(def.new_scalar());
        // Trailing bytes are left alone.
        const std::string bytes = c.bytes + "\x7F\x7F\x7F\x7F";
        EXPECT_EQ(read_value(def, s->value_ptr(), at(bytes.data(), bytes.data() + bytes.size())), c.consumed)
            << c.data_type;
        if (c.data_type == DT_INT8)
            EXPECT_EQ(std::to_string(s->to_int()), c.text);
        else
            EXPECT_EQ(s->to_string(), c.text);
        // One byte short of the value is an invalid file.
        EXPECT_THROW(read_value(def, s->value_ptr(), at(c.bytes.data(), c.bytes.data() + c.bytes.size() - 1)),
                     InvalidFileError)
            << c.data_type;
    }
}

TEST(DataTypeDefValues, ReadValueOfAStructFillsItsMembers) {
    const PsfImage img =
        types_image({struct_member(1, "s", {member(2, "b", DT_INT32), member(3, "a", DT_DOUBLE)})});
    DataTypeDef def;
    read_def(def, img, "type.s");
    std::unique_ptr<PSFScalar> s(def.new_scalar());
    const std::string bytes = ByteWriter().i32(2).f64(0.5).bytes();
    EXPECT_EQ(read_value(def, s->value_ptr(), at(bytes.data(), bytes.data() + bytes.size())), 12);
    EXPECT_EQ(s->to_string(), "Struct((a,0.5)(b,2))");
    // A value cut short inside its members.
    std::unique_ptr<PSFScalar> t(def.new_scalar());
    EXPECT_THROW(read_value(def, t->value_ptr(), at(bytes.data(), bytes.data() + 8)), InvalidFileError);
}

TEST(DataTypeDefValues, StructScalarsAndVectorsAreBoundToTheDefinitionsOwnStructDef) {
    const PsfImage img = types_image({struct_member(
        1, "s", {member(2, "a", DT_INT32), struct_member(3, "in", {member(4, "x", DT_DOUBLE)})})});
    DataTypeDef def;
    read_def(def, img, "type.s");
    const StructDef* sd = def.get_struct_def();
    ASSERT_NE(sd, nullptr);

    std::unique_ptr<PSFScalar> s(def.new_scalar());
    auto* ss = dynamic_cast<PSFScalarT<Struct>*>(s.get());
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->value.definition, sd);
    // A new struct scalar knows its definition but has no member values until read_value fills
    // them.
    EXPECT_TRUE(ss->value.members.empty());

    std::unique_ptr<PSFVector> v(def.new_vector());
    auto* sv = dynamic_cast<PSFVectorT<Struct>*>(v.get());
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sv->size(), 0u);
    // The vector has no element yet to inspect, so the binding is checked on its fill value.
    EXPECT_EQ(sv->fill_value.definition, sd);

    // The nested member's objects are bound to the member's own StructDef.
    const auto* in = dynamic_cast<const DataTypeDef*>(sd->find_child_by_name("in"));
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in->get_struct_def(), nullptr);
    // Each struct level has its own StructDef. A nested value bound to the outer one would be
    // decoded with the wrong member list.
    EXPECT_NE(in->get_struct_def(), sd);
    std::unique_ptr<PSFScalar> ins(in->new_scalar());
    EXPECT_EQ(static_cast<PSFScalarT<Struct>&>(*ins).value.definition, in->get_struct_def());
}

namespace {

// One type of each data type: i8, i32, r, c and the struct s of one int32
// member m.
PsfImage one_type_of_each_kind() {
    return types_image({member(1, "i8", DT_INT8), member(2, "i32", DT_INT32), member(3, "r", DT_DOUBLE),
                        member(4, "c", DT_COMPLEX), struct_member(5, "s", {member(6, "m", DT_INT32)})});
}

// The definition of the type `name` in `img`, read on its own.
std::unique_ptr<DataTypeDef> type_def(const PsfImage& img, const std::string& name) {
    // The cursor runs to the end of the image, so the property run can see what follows. The
    // caller owns the result and must keep it while using the StructDef it hands out.
    auto def = std::make_unique<DataTypeDef>();
    read_def(*def, img, "type." + name);
    return def;
}

}  // namespace

TEST(DataTypeDefValues, FactoriesMakeTheClassOfEachType) {
    const PsfImage img = one_type_of_each_kind();
    auto i8 = type_def(img, "i8"), i32 = type_def(img, "i32"), r = type_def(img, "r"), c = type_def(img, "c"),
         s = type_def(img, "s");
    // The tag is a null pointer that is never dereferenced. It just carries the expected class
    // into the generic lambda, where decltype(tag) becomes the target of the cast.
    auto scalar_is = [](const DataTypeDef& d, auto* tag) {
        std::unique_ptr<PSFScalar> p(d.new_scalar());
        return dynamic_cast<decltype(tag)>(p.get()) != nullptr;
    };
    auto vector_is = [](const DataTypeDef& d, auto* tag) {
        std::unique_ptr<PSFVector> p(d.new_vector());
        // Besides the class this checks that the vector starts out empty. The pointer test comes
        // first, so size() is not called on a null result.
        return dynamic_cast<decltype(tag)>(p.get()) != nullptr && p->size() == 0;
    };
    EXPECT_TRUE(scalar_is(*i8, (PSFScalarT<signed char>*)nullptr));
    EXPECT_TRUE(scalar_is(*i32, (PSFScalarT<int>*)nullptr));
    EXPECT_TRUE(scalar_is(*r, (PSFScalarT<double>*)nullptr));
    EXPECT_TRUE(scalar_is(*c, (PSFScalarT<std::complex<double>>*)nullptr));
    EXPECT_TRUE(scalar_is(*s, (PSFScalarT<Struct>*)nullptr));
    EXPECT_TRUE(vector_is(*i8, (PSFVectorT<signed char>*)nullptr));
    EXPECT_TRUE(vector_is(*i32, (PSFVectorT<int>*)nullptr));
    EXPECT_TRUE(vector_is(*r, (PSFVectorT<double>*)nullptr));
    EXPECT_TRUE(vector_is(*c, (PSFVectorT<std::complex<double>>*)nullptr));
    EXPECT_TRUE(vector_is(*s, (PSFVectorT<Struct>*)nullptr));
    std::unique_ptr<PSFScalar> cs(c->new_scalar());
    // A new complex scalar starts at zero and not at an indeterminate value.
    EXPECT_EQ(cs->to_string(), "(0,0)");
}

TEST(DataTypeDefValues, NewStorageHoldsOneValueOfTheType) {
    // Each block is written through, read into and released as its own type,
    // so a block of the wrong size shows up under the sanitizer.
    const PsfImage img = one_type_of_each_kind();
    auto read = [](const DataTypeDef& d, void* out, const std::string& bytes) {
        return read_value(d, out, at(bytes.data(), bytes.data() + bytes.size()));
    };
    {
        auto d = type_def(img, "i8");
        Storage storage = d->new_storage();
        auto* p = static_cast<signed char*>(storage.get());
        EXPECT_EQ(read(*d, p, from_hex("00 00 00 FE")), 4);
        EXPECT_EQ(*p, -2);
    }
    {
        auto d = type_def(img, "i32");
        Storage storage = d->new_storage();
        auto* p = static_cast<int*>(storage.get());
        EXPECT_EQ(read(*d, p, ByteWriter().i32(-70000).bytes()), 4);
        EXPECT_EQ(*p, -70000);
    }
    {
        auto d = type_def(img, "r");
        Storage storage = d->new_storage();
        auto* p = static_cast<double*>(storage.get());
        EXPECT_EQ(read(*d, p, ByteWriter().f64(0.125).bytes()), 8);
        EXPECT_EQ(*p, 0.125);
    }
    {
        auto d = type_def(img, "c");
        Storage storage = d->new_storage();
        auto* p = static_cast<std::complex<double>*>(storage.get());
        EXPECT_EQ(read(*d, p, ByteWriter().c128(3.0, -4.0).bytes()), 16);
        EXPECT_EQ(*p, std::complex<double>(3.0, -4.0));
    }
    {
        auto d = type_def(img, "s");
        Storage storage = d->new_storage();
        auto* p = static_cast<Struct*>(storage.get());
        EXPECT_EQ(p->definition, d->get_struct_def());
        EXPECT_TRUE(p->members.empty());
        EXPECT_EQ(read(*d, p, ByteWriter().i32(9).bytes()), 4);
        EXPECT_EQ(p->find("m")->to_int(), 9);
    }
}
