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
