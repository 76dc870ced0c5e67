// Typed references and the sweep section: how sweep parameters are read, how
// a reference answers type questions through the type section, and how a bad
// sweep section fails.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/header.h"
#include "psf/binary/sweep.h"
#include "psf/binary/trace.h"
#include "psf/binary/typesection.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psftest;
using psf::PSFFileImage;
using psf::PSFVector;
using psf::PSFVectorT;
using testsupport::at;
using testsupport::elements;
using testsupport::open_image;

namespace {

const psf::DataTypeRef& sweep_child(const PSFFileImage& image, size_t i) {
    return dynamic_cast<const psf::DataTypeRef&>(*image.get_sweep_section()->get_children().at(i));
}

// A swept file of the simple layout without traces: every record is the
// parameter alone.
PsfBuilder swept_base(int points) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "index", DT_INT32, {{"key", "sweep"}});
    b.type(3, "flag", DT_INT8, {{"key", "node"}});
    return b;
}

}  // namespace

// --- the sweep section ------------------------------------------------------

TEST(SweepSection, TerminatorOnlyHoldsNoParameterAndStopsReading) {
    PsfBuilder b = swept_base(0);
    b.section(SEC_SWEEPS).present = true;
    // Bytes after the terminator but inside the section end: never read, so
    // a chunk id that no sweep section accepts does no harm.
    b.section(SEC_SWEEPS).trailing = from_hex("00 00 00 63");
    const PsfImage img = b.image();
    ASSERT_EQ(get_i32(img.bytes, img.at("sweeps") + 8), CH_SWEEP_END);

    auto image = open_image(img.bytes);
    ASSERT_NE(image->get_sweep_section(), nullptr);
    EXPECT_TRUE(image->get_sweep_section()->get_children().empty());
    EXPECT_TRUE(image->get_sweep_param_names().empty());
}

TEST(SweepSection, WithoutTerminatorEveryChildUpToTheEndIsRead) {
    PsfBuilder b = swept_base(0);
    b.sweep(10, "time", 1);
    b.sweep(11, "index", 2);
    b.sweep(12, "flag", 3);
    b.section(SEC_SWEEPS).terminator = false;
    const PsfImage img = b.image();
    // The last parameter ends exactly at the section end.
    ASSERT_EQ(size_t(get_i32(img.bytes, img.at("sweeps") + 4)), img.at("table"));

    auto image = open_image(img.bytes);
    EXPECT_EQ(image->get_sweep_param_names(), (std::vector<std::string>{"time", "index", "flag"}));
    EXPECT_EQ(sweep_child(*image, 2).get_id(), 12);
    EXPECT_EQ(sweep_child(*image, 2).get_typedef_id(), 3);
}

TEST(SweepSection, OnlyTheFirstOfTwoParametersIsReadAtEachPoint) {
    // The first parameter is an int32, the second a double: the points carry
    // int32 values, and the sweep values are a vector of int.
    PsfBuilder b = swept_base(3);
    b.sweep(10, "index", 2);
    b.sweep(11, "time", 1);
    b.point(7, {});
    b.point(-8, {});
    b.point(9, {});
    auto image = open_image(b.build());
    EXPECT_EQ(image->get_sweep_param_names(), (std::vector<std::string>{"index", "time"}));
    std::unique_ptr<PSFVector> values(image->get_sweep_values());
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(elements<int>(values.get()), (std::vector<int>{7, -8, 9}));
}

TEST(SweepSection, ReferencePropertiesAreConsumed) {
    // Properties of all three kinds on the first parameter; the second one
    // must be read from the byte right after them.
    PsfBuilder b = swept_base(2);
    b.sweep(10, "time", 1, {{"units", "s"}, {"grid", 3}, {"scale", 1.5}});
    b.sweep(11, "index", 2, {{"units", "1"}});
    b.point(0.25, {});
    b.point(0.5, {});
    auto image = open_image(b.build());
    EXPECT_EQ(image->get_sweep_param_names(), (std::vector<std::string>{"time", "index"}));
    EXPECT_EQ(sweep_child(*image, 1).get_id(), 11);
    EXPECT_EQ(sweep_child(*image, 1).get_typedef_id(), 2);
    std::unique_ptr<PSFVector> values(image->get_sweep_values());
    EXPECT_EQ(elements<double>(values.get()), (std::vector<double>{0.25, 0.5}));
}

TEST(SweepSection, Int8ReferenceOccupiesAFullWord) {
    // An int8 trace followed by a double trace: the double lies 4 bytes
    // after the int8 value's start, not 1.
    PsfBuilder b = swept_base(2);
    b.type(4, "V", DT_DOUBLE, {{"key", "node"}});
    b.sweep(10, "time", 1);
    b.trace(20, "f", 3);
    b.trace(21, "v", 4);
    b.point(0.0, {-3, 2.5});
    b.point(1.0, {127, -0.5});
    auto image = open_image(b.build());
    EXPECT_EQ(image->get_trace_section()->find_trace("f").get_datasize(), 4);

    std::unique_ptr<PSFVector> flags(image->get_trace_values("f"));
    std::unique_ptr<PSFVector> volts(image->get_trace_values("v"));
    EXPECT_EQ(elements<signed char>(flags.get()), (std::vector<signed char>{-3, 127}));
    EXPECT_EQ(elements<double>(volts.get()), (std::vector<double>{2.5, -0.5}));
}

TEST(SweepSection, BadChunksFailTheOpen) {
    {
        PsfBuilder b = swept_base(0);
        b.sweep(10, "time", 1);
        b.section(SEC_SWEEPS).chunk_id = 22;
        try {
            open_image(b.build());
            FAIL() << "a sweep section with chunk id 22 opened";
        } catch (const psf::IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, 22);
        }
    }
    {
        // A group where a parameter belongs: reported on stderr, then thrown.
        PsfBuilder b = swept_base(0);
        b.sweep(10, "time", 1);
        PsfImage img = b.image();
        set_i32(img.bytes, img.at("sweep.time"), CH_GROUP);
        testsupport::CaptureStderr err;
        try {
            open_image(img.bytes);
            FAIL() << "a group in the sweep section was read";
        } catch (const psf::IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, CH_GROUP);
        }
        EXPECT_NE(err.text().find("Incorrect chunk: 17\n"), std::string::npos) << err.text();
    }
    {
        // A name whose length runs past the file.
        PsfBuilder b = swept_base(0);
        b.sweep(10, "time", 1);
        PsfImage img = b.image();
        set_i32(img.bytes, img.at("sweep.time") + 8, 0x7FFFFFF0);
        EXPECT_THROW(open_image(img.bytes), psf::InvalidFileError);
    }
}

// --- typed references -----------------------------------------------------------

TEST(DataTypeRef, ReadsItsFieldsAndRejectsOtherChunks) {
    ByteWriter w;
    w.i32(CH_ITEM).i32(-5).str("name").i32(7).prop({"units", "V"}).i32(CH_ITEM);
    const std::string& bytes = w.bytes();
    psf::DataTypeRef ref(nullptr);
    // The properties are consumed up to the next chunk, which is left alone.
    EXPECT_EQ(ref.deserialize(at(bytes.data(), bytes.data() + bytes.size())), int64_t(bytes.size()) - 4);
    EXPECT_EQ(ref.get_id(), -5);
    EXPECT_EQ(ref.get_name(), "name");
    EXPECT_EQ(ref.get_typedef_id(), 7);

    ByteWriter g;
    g.i32(CH_GROUP).i32(1).str("g").i32(7);
    psf::DataTypeRef other(nullptr);
    try {
        other.deserialize(at(g.bytes().data(), g.bytes().data() + g.bytes().size()));
        FAIL() << "a group chunk was read as a reference";
    } catch (const psf::IncorrectChunk& e) {
        EXPECT_EQ(e.chunk_type, CH_GROUP);
    }
}

TEST(DataTypeRef, ResolvesItsTypeOnEveryCall) {
    PsfBuilder b = swept_base(0);
    b.sweep(10, "time", 1);
    // A reference read before its file image has any type section: reading
    // does not look the type up, and a failed lookup is not remembered.
    PSFFileImage image(testsupport::kInMemoryName, b.build());
    ByteWriter w;
    w.i32(CH_ITEM).i32(30).str("t").i32(1).i32(CH_SWEEP_END);
    psf::DataTypeRef ref(&image);
    ref.deserialize(at(w.bytes().data(), w.bytes().data() + w.bytes().size()));
    EXPECT_THROW(ref.get_datatype(), psf::NotFound);
    EXPECT_THROW(ref.get_datasize(), psf::NotFound);

    image.open();
    const psf::DataTypeDef& def = ref.get_datatype();
    EXPECT_EQ(&def, image.get_type_section()->find_child_by_id(1));
    EXPECT_EQ(&ref.get_datatype(), &def);
    EXPECT_EQ(ref.get_datasize(), 8);
    std::unique_ptr<PSFVector> vec(ref.new_vector());
    EXPECT_NE(dynamic_cast<PSFVectorT<double>*>(vec.get()), nullptr);

    ByteWriter v;
    v.f64(-1.25);
    double out = 0;
    EXPECT_EQ(ref.read_value(&out, at(v.bytes().data(), v.bytes().data() + 8)), 8);
    EXPECT_EQ(out, -1.25);
    // A value cut short is refused.
    EXPECT_THROW(ref.read_value(&out, at(v.bytes().data(), v.bytes().data() + 7)), psf::InvalidFileError);
}

TEST(DataTypeRef, UnknownTypedefIdIsNotFound) {
    PsfBuilder b = swept_base(1);
    b.sweep(10, "time", 99);
    b.point(Val::raw(from_hex("00 00 00 00 00 00 00 00")), {});
    auto image = open_image(b.build());  // the simple layout resolves the parameter only on demand
    const psf::DataTypeRef& param = sweep_child(*image, 0);
    EXPECT_THROW(param.get_datatype(), psf::NotFound);
    EXPECT_THROW(param.get_datasize(), psf::NotFound);
    EXPECT_THROW(param.new_vector(), psf::NotFound);
    EXPECT_THROW(param.new_storage(), psf::NotFound);
    EXPECT_THROW(image->get_sweep_values(), psf::NotFound);

    // A file without a type section resolves nothing either.
    PsfBuilder nt;
    nt.header({{"PSF sweeps", 1}, {"PSF sweep points", 0}});
    nt.sweep(10, "time", 1);
    auto untyped = open_image(nt.build());
    ASSERT_EQ(untyped->get_type_section(), nullptr);
    EXPECT_THROW(sweep_child(*untyped, 0).get_datatype(), psf::NotFound);
}

TEST(DataTypeRef, ReferenceMakesNoScalarAndTakesOnlyProperties) {
    psf::DataTypeRef ref(nullptr);
    EXPECT_EQ(ref.new_scalar(), nullptr);
    std::unique_ptr<psf::Chunk> prop(ref.make_child(CH_PROP_INT));
    EXPECT_NE(prop, nullptr);
    try {
        ref.make_child(CH_ITEM);
        FAIL() << "a reference made a child of chunk type 16";
    } catch (const psf::IncorrectChunk& e) {
        EXPECT_EQ(e.chunk_type, CH_ITEM);
    }
}
