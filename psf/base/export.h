// Export macro of the shared libraries.
//
// Everything is hidden by default (-fvisibility=hidden); only the three
// exported functions and the exception classes that can leave them carry
// KORVEL_API. The functions are declared extern "C++" with plain names; on
// Windows the macro means dllexport while building and dllimport for a host.
// Programs that link the reader's objects statically (the unit tests) define
// KORVEL_STATIC: there is no DLL to import from.
#pragma once

#if defined(_WIN32)
#if defined(KORVEL_STATIC)
#define KORVEL_API
#elif defined(KORVEL_BUILDING)
#define KORVEL_API __declspec(dllexport)
#else
#define KORVEL_API __declspec(dllimport)
#endif
#else
#define KORVEL_API __attribute__((visibility("default")))
#endif
