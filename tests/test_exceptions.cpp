// The fixed texts of the reader's exceptions: hosts and the text dump show
// them as they are, so they must match to the letter.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "psf/base/exceptions.h"

using namespace psf;

TEST(Exceptions, TextsAreFixed) {
    struct Case {
        std::shared_ptr<std::exception> error;
        std::string text;
    } cases[] = {
        {std::make_shared<FileOpenError>(), "Error opening PSF file"},
        {std::make_shared<InvalidFileError>(), "Invalid PSF binary File"},
        {std::make_shared<IncorrectChunk>(17), "Unknown exception"},
        {std::make_shared<NotImplemented>(), "PSF Reader feature not implemented"},
        {std::make_shared<NotFound>(), "PSF entry not found"},
        {std::make_shared<PropertyNotFound>(), "PSF property not found"},
        {std::make_shared<UnknownType>(7), "Unknown exception"},
        {std::make_shared<DataSetNotOpen>(), "PSF Dataset not open"},
    };
    // Through the standard base, as the exports and hosts see them.
    for (const Case& c : cases) EXPECT_EQ(c.error->what(), c.text);
    // The offset a failed read carries leaves the text as it is.
    EXPECT_STREQ(InvalidFileError(40).what(), "Invalid PSF binary File");
}

TEST(Exceptions, CarryTheOffendingIdOrOffset) {
    EXPECT_EQ(IncorrectChunk(17).chunk_type, 17);
    EXPECT_EQ(UnknownType(7).type_id, 7);
    EXPECT_EQ(InvalidFileError(40).offset, 40);
    EXPECT_EQ(InvalidFileError().offset, -1);  // no read failed: a size the bytes cannot back
}

// Every reader error is a psf::Error, whose reason() gives the words the
// front-ends show: what is wrong and where, while what() keeps its text.
TEST(Exceptions, ReasonNamesTheFaultAndItsPlace) {
    struct Case {
        std::shared_ptr<Error> error;
        std::string what;
        std::string reason;
    } cases[] = {
        {std::make_shared<FileOpenError>(), "Error opening PSF file", "Error opening PSF file"},
        {std::make_shared<InvalidFileError>(), "Invalid PSF binary File", "Invalid PSF binary File"},
        {std::make_shared<InvalidFileError>(40), "Invalid PSF binary File",
         "Invalid PSF binary File at byte 40"},
        {std::make_shared<InvalidFileError>(InvalidFileError::because("not a binary PSF file")),
         "Invalid PSF binary File", "not a binary PSF file"},
        {std::make_shared<InvalidFileError>(InvalidFileError::in_text("t.txt", 3, 14, "expected ')'")),
         "Invalid PSF text File: t.txt:3:14: expected ')'",
         "Invalid PSF text File at line 3, column 14: expected ')'"},
        {std::make_shared<IncorrectChunk>(17), "Unknown exception", "Incorrect chunk: 17"},
        {std::make_shared<UnknownType>(7), "Unknown exception", "Unknown data type id 7"},
        {std::make_shared<UnknownType>(7, 72), "Unknown exception", "Unknown data type id 7 at byte 72"},
        {std::make_shared<NotFound>(), "PSF entry not found", "PSF entry not found"},
        {std::make_shared<PropertyNotFound>(), "PSF property not found", "PSF property not found"},
        {std::make_shared<PropertyNotFound>("key"), "PSF property not found",
         "PSF property not found: \"key\""},
        {std::make_shared<NotImplemented>(), "PSF Reader feature not implemented",
         "PSF Reader feature not implemented"},
        {std::make_shared<DataSetNotOpen>(), "PSF Dataset not open", "PSF Dataset not open"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error->what(), c.what);
        EXPECT_EQ(c.error->reason(), c.reason) << c.what;
    }
}

// One catch of psf::Error takes every one of them, the text-form error's
// place included.
TEST(Exceptions, OneBaseCatchesThemAll) {
    const auto reason_of = [](const auto& thrown) {
        try {
            throw thrown;
        } catch (const Error& e) {
            return e.reason();
        }
    };
    EXPECT_EQ(reason_of(IncorrectChunk(99)), "Incorrect chunk: 99");
    EXPECT_EQ(reason_of(DataSetNotOpen()), "PSF Dataset not open");
    const InvalidFileError text = InvalidFileError::in_text("t.txt", 5, 1, "the file ends before END");
    EXPECT_EQ(reason_of(text), "Invalid PSF text File at line 5, column 1: the file ends before END");
    EXPECT_EQ(text.line, 5);
    EXPECT_EQ(text.column, 1);
}
