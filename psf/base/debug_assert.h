// Report-and-continue assertions of the debug configuration (Korvel64ud).
//
// A failed assertion writes one line naming its condition to the standard
// error stream and execution goes on; the result for well-formed files never
// depends on them. In the release configuration they compile to nothing.
#pragma once

#include <iostream>

#if defined(KORVEL_DEBUG_ASSERTS)
#define KORVEL_ASSERT(cond)                                       \
    do {                                                          \
        if (!(cond)) {                                            \
            std::cerr << "Assertion failed: " #cond << std::endl; \
        }                                                         \
    } while (0)
#else
// The condition is not evaluated, but what it names still counts as used.
#define KORVEL_ASSERT(cond)           \
    do {                              \
        (void)sizeof((cond) ? 1 : 0); \
    } while (0)
#endif
