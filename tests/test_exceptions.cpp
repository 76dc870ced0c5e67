// The fixed texts of the reader's exceptions: hosts and the text dump show
// them as they are, so they must match to the letter.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "psf/exceptions.h"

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
    for (const Case& c : cases) EXPECT_EQ(c.error->what(), c.text);
}

TEST(Exceptions, CarryTheOffendingId) {
    EXPECT_EQ(IncorrectChunk(17).chunk_type, 17);
    EXPECT_EQ(UnknownType(7).type_id, 7);
}
