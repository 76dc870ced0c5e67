// The non-swept value section: every value decoded at open through its type
// definition, looked up by name, with its own properties; and the failures
// of malformed value chunks.

#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/nonsweptvalues.h"
#include "psf/binary/typesection.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psf;
using testsupport::at;
using namespace psftest;
using testsupport::CaptureStderr;

namespace {

// Opens a file image on the given bytes.
class NonSweepTest : public ::testing::Test {
protected:
    // Replaces the fixture's image, so a reference or pointer taken from an earlier open in the
    // same test is dangling after the next one.
    PSFFileImage& open(const std::string& bytes) {
        image = testsupport::open_image(bytes);
        return *image;
    }
    // Opens the bytes and turns a missing section into an exception, so a test stops there instead
    // of dereferencing null. The section is reached through `image` and must not be used after
    // another open.
    const ValueSectionNonSweep& values(const std::string& bytes) {
        const ValueSectionNonSweep* v = open(bytes).get_value_section_nonsweep();
        if (v == nullptr) throw std::logic_error("no non-swept value section");
        return *v;
    }

    std::unique_ptr<PSFFileImage> image;
};

// Types 1 to 4 are taken here; tests that add struct types number them and their members from 10
// up. The zero sweep count is what makes the file a non-swept one.
PsfBuilder with_types() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "byte", DT_INT8);
    b.type(2, "int", DT_INT32);
    b.type(3, "real", DT_DOUBLE);
    b.type(4, "cplx", DT_COMPLEX);
    return b;
}

std::vector<std::string> prop_names(const PropertyBlock& block) {
    std::vector<std::string> out;
    for (const auto& entry : block.get_property_map()) out.push_back(entry.first);
    return out;
}

}  // namespace

TEST_F(NonSweepTest, EmptySectionHasNoNamesAndEveryLookupIsNotFound) {
    PsfBuilder b = with_types();
    // No value is added, so the section is marked present by hand; values() throws if the image
    // has no non-swept section.
    b.section(SEC_VALUES).present = true;
    const ValueSectionNonSweep& v = values(b.build());
    EXPECT_TRUE(v.get_child_names().empty());
    EXPECT_TRUE(image->get_signal_names().empty());
    EXPECT_THROW(v.get_value("x"), NotFound);
    EXPECT_THROW(v.get_value_typedef_id("x"), NotFound);
    EXPECT_THROW(v.get_value_properties("x"), NotFound);
    // The empty name gets no special treatment: it is looked up like another name and is not
    // found.
    EXPECT_THROW(v.get_value(""), NotFound);
}

TEST_F(NonSweepTest, ValuesOfEachPlainTypeAreDecodedInFileOrder) {
    PsfBuilder b = with_types();
    b.value("z", 3, 0.5);
    // -70000 does not fit in 16 bits, so a read that kept only half of the word would show.
    b.value("a", 2, -70000);
    b.value("m", 4, std::complex<double>(1.0, -2.0));
    b.value("c", 1, 65);
    const ValueSectionNonSweep& v = values(b.build());
    // The names are deliberately out of alphabetical order, so a sorted list would not pass for
    // file order.
    EXPECT_EQ(v.get_child_names(), std::vector<std::string>({"z", "a", "m", "c"}));
    EXPECT_EQ(v.get_value("z")->to_double(), 0.5);
    EXPECT_EQ(v.get_value("a")->to_int(), -70000);
    EXPECT_EQ(v.get_value("m")->to_string(), "(1,-2)");
    EXPECT_EQ(v.get_value("c")->to_string(), "A");
    EXPECT_EQ(v.get_value_typedef_id("z"), 3);
    EXPECT_EQ(v.get_value_typedef_id("c"), 1);
    // The conversions above could succeed from another scalar type; the casts pin down the type
    // that is actually stored.
    EXPECT_NE(dynamic_cast<const PSFScalarT<std::complex<double>>*>(v.get_value("m")), nullptr);
    EXPECT_NE(dynamic_cast<const PSFScalarT<signed char>*>(v.get_value("c")), nullptr);
}

TEST_F(NonSweepTest, DuplicateNamesAreListedTwiceAndLookupsFindTheLaterValue) {
    PsfBuilder b = with_types();
    b.value("dup", 2, 1, {{"which", "first"}});
    b.value("other", 2, 5);
    // The second "dup" differs from the first in type, value and property, so the lookups below
    // show that all three come from the same, later chunk.
    b.value("dup", 3, 2.5, {{"which", "second"}});
    const ValueSectionNonSweep& v = values(b.build());
    EXPECT_EQ(v.get_child_names(), std::vector<std::string>({"dup", "other", "dup"}));
    EXPECT_EQ(v.get_value("dup")->to_double(), 2.5);
    EXPECT_EQ(v.get_value_typedef_id("dup"), 3);
    EXPECT_EQ(v.get_value_properties("dup").get_property("which")->to_string(), "second");
    EXPECT_EQ(v.get_value("other")->to_int(), 5);
}

TEST_F(NonSweepTest, PropertiesBelongToTheValueTheyFollow) {
    PsfBuilder b = with_types();
    b.value("x", 3, 1.0, {{"units", "V"}, {"scale", 2}});
    // A value without properties stands between two that have them: its map must stay empty,
    // neither keeping those of "x" nor taking those of "z".
    b.value("y", 3, 2.0);
    b.value("z", 2, 3, {{"units", "A"}, {"tol", 0.1}});
    const ValueSectionNonSweep& v = values(b.build());
    const PropertyBlock& x = v.get_value_properties("x");
    // The file holds "units" before "scale"; the map gives its names in sorted order.
    EXPECT_EQ(prop_names(x), std::vector<std::string>({"scale", "units"}));
    EXPECT_EQ(x.get_property("units")->to_string(), "V");
    EXPECT_EQ(x.get_property("scale")->to_int(), 2);
    EXPECT_TRUE(v.get_value_properties("y").get_property_map().empty());
    EXPECT_EQ(prop_names(v.get_value_properties("z")), std::vector<std::string>({"tol", "units"}));
    EXPECT_EQ(v.get_value_properties("z").get_property("units")->to_string(), "A");
    EXPECT_EQ(v.get_value("y")->to_double(), 2.0);
    EXPECT_EQ(v.get_value("z")->to_int(), 3);
}

TEST_F(NonSweepTest, StructValueIsDecodedMemberByMember) {
    PsfBuilder b = with_types();
    b.struct_type(10, "mos",
                  {member(11, "vth", DT_DOUBLE), member(12, "region", DT_INT32),
                   struct_member(13, "geom", {member(14, "w", DT_DOUBLE), member(15, "l", DT_DOUBLE)})});
    b.value("m1", 10, {0.45, 3, {2e-6, 1e-7}}, {{"model", "nch"}});
    // This value is found intact only if decoding "m1" consumed exactly the bytes of its members,
    // the nested struct and the property.
    b.value("after", 2, 17);
    const ValueSectionNonSweep& v = values(b.build());
    const auto* s = dynamic_cast<const PSFScalarT<Struct>*>(v.get_value("m1"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->value.members.size(), 3u);
    EXPECT_EQ(s->value.find("vth")->to_double(), 0.45);
    EXPECT_EQ(s->value.find("region")->to_int(), 3);
    // The text lists members by name at each level, so geom comes before region and vth, and l
    // before w, although the definition has them as vth, region, geom and w, l.
    EXPECT_EQ(s->to_string(), "Struct((geom,Struct((l,1e-07)(w,2e-06)))(region,3)(vth,0.45))");
    const auto* types = image->get_type_section();
    // The pointers are compared, not the contents: the value refers to the definition held by the
    // type section, so that section has to outlive it.
    EXPECT_EQ(s->value.definition,
              dynamic_cast<const DataTypeDef&>(*types->find_child_by_id(10)).get_struct_def());
    EXPECT_EQ(v.get_value_properties("m1").get_property("model")->to_string(), "nch");
    EXPECT_EQ(v.get_value("after")->to_int(), 17);
}

TEST_F(NonSweepTest, Int8ValueTakesAWholeWord) {
    PsfBuilder b = with_types();
    // The property after the value is a check on the width: if only one byte were consumed, the
    // next chunk would be read from the wrong offset.
    b.value("neg", 1, -1, {{"p", 1}});
    // Only the last byte of the big-endian word counts: 0x41 is 65, and the 12 34 56 before it
    // leave no trace in the result.
    b.value("c", 1, Val::raw(from_hex("12 34 56 41")));
    b.value("n", 2, 7);
    const ValueSectionNonSweep& v = values(b.build());
    EXPECT_EQ(v.get_value("neg")->to_int(), -1);
    EXPECT_EQ(v.get_value_properties("neg").get_property("p")->to_int(), 1);
    EXPECT_EQ(v.get_value("c")->to_int(), 65);
    EXPECT_EQ(v.get_value("n")->to_int(), 7);
}

TEST_F(NonSweepTest, LeadingChunkTypeIsNotChecked) {
    for (int32_t id : {0, 16, 22, 99}) {
        PsfBuilder b = with_types();
        // This changes the chunk id that opens the section itself. The ids of the value chunks
        // inside it are a different matter, as the next test shows.
        b.section(SEC_VALUES).chunk_id = id;
        b.value("x", 3, 1.25);
        const ValueSectionNonSweep& v = values(b.build());
        EXPECT_EQ(v.get_value("x")->to_double(), 1.25) << id;
    }
}

TEST_F(NonSweepTest, ChildChunkOtherThan16IsReportedAndFailsTheOpen) {
    for (int32_t bad : {17, 19, 21, 33, 1}) {
        PsfBuilder b = with_types();
        b.value("x", 3, 1.0);
        b.value("y", 3, 2.0);
        PsfImage img = b.image();
        // Overwrites the first word of the chunk of "x", its chunk id, and leaves the rest of the
        // file as built.
        set_i32(img.bytes, img.at("value.x"), bad);
        CaptureStderr err;
        try {
            open(img.bytes);
            ADD_FAILURE() << "chunk " << bad << " in the value section was accepted";
        } catch (const IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, bad);
        }
        // The whole captured text is compared, so the report must appear exactly once, with
        // nothing else on stderr.
        EXPECT_EQ(err.text(), "Incorrect chunk: " + std::to_string(bad) + "\n");
    }
}

TEST_F(NonSweepTest, TypedefIdNamingNoDefinitionFailsTheOpenWithNotFound) {
    PsfBuilder b = with_types();
    b.value("ok", 3, 1.0);
    // No type 42 is defined to encode the value by, so its eight bytes are given raw.
    b.value("lost", 42, Val::raw(ByteWriter().f64(1.0).bytes()));
    CaptureStderr err;
    EXPECT_THROW(open(b.build()), NotFound);
    // Unlike a wrong chunk id, an unknown type id is reported by the exception alone, with nothing
    // printed.
    EXPECT_EQ(err.text(), "");
}

TEST_F(NonSweepTest, ValueWithoutATypeSectionFailsTheOpenWithNotFound) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.value("x", 3, Val::raw(ByteWriter().f64(1.0).bytes()));
    EXPECT_THROW(open(b.build()), NotFound);
}

TEST_F(NonSweepTest, EveryTruncationOfAValueChunkIsInvalidFile) {
    PsfBuilder b = with_types();
    b.struct_type(10, "s", {member(11, "a", DT_INT32), member(12, "c", DT_COMPLEX)});
    b.value("x", 10, {4, std::complex<double>(1, 2)}, {{"units", "V"}, {"n", 3}});
    const PsfImage img = b.image();
    // The complete file is opened first, so the struct type can be resolved through `fi` while the
    // checks below see only a piece of the value chunk, taken from `img.bytes`.
    PSFFileImage& fi = open(img.bytes);
    const char* start = img.bytes.data() + img.at("value.x");
    const size_t full = img.at("values.index") - img.at("value.x");
    {
        NonSweepValue whole;
        // The range handed over reaches one word past the chunk. That word is needed to see that
        // the properties have ended, but it is not counted in the returned length.
        ASSERT_EQ(whole.check(at(start, start + full + 4), &fi), int64_t(full));
        EXPECT_EQ(whole.chunk_at, 0u);
        EXPECT_EQ(whole.name_length, 1u);
        // Chunk id and value id take 8 bytes, the name 8 (a length word and "x" padded to a word)
        // and the type id 4, so the value starts at 8 + 8 + 4 = 20.
        EXPECT_EQ(whole.value_at(), 20);
        ASSERT_NE(whole.type, nullptr);
        EXPECT_EQ(whole.type->get_name(), "s");
        EXPECT_EQ(image->get_value_properties("x").get_property("n")->to_int(), 3);
    }
    // Without the next word the property run cannot end, so even the whole
    // chunk is too short.
    for (size_t cut = 0; cut <= full; ++cut) {
        // A fresh object for each cut, so nothing filled in by a previous attempt can affect the
        // next.
        NonSweepValue part;
        EXPECT_THROW(part.check(at(start, start + cut), &fi), InvalidFileError) << "cut at " << cut;
    }
}
