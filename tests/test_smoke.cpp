/*
 * Checks that a default-made NotFound carries its fixed message text.
 */
#include <gtest/gtest.h>

#include "psfexceptions.h"

TEST(Smoke, ExceptionTexts) { EXPECT_STREQ(psf::NotFound().what(), "PSF entry not found"); }
