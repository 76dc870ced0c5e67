/* Korvel's plain C interface: the PSF reader for any host that can call C
 * (C and C++ of any compiler, MATLAB/Octave MEX files, .NET P/Invoke, Java,
 * Julia's ccall, Rust, Go). Exported from Korvel64u and Korvel64ud beside the
 * C++ exports of korvel.h; nothing here passes a C++ object.
 *
 *   korvel_file *f;
 *   if (korvel_open("tran.psf", &f) != KORVEL_OK) {
 *       fprintf(stderr, "%s\n", korvel_last_error());
 *       return 1;
 *   }
 *   size_t n;
 *   korvel_sweep_points(f, &n);
 *   double *out = malloc(n * sizeof *out);
 *   korvel_read_signal(f, "out", out, NULL, n);
 *   ...
 *   korvel_close(f);
 *
 * Rules that hold for every function:
 *   - It returns one of the KORVEL_ codes below (korvel_version,
 *     korvel_last_error, korvel_is_swept, korvel_match and korvel_close
 *     excepted) and sets this thread's korvel_last_error(): the reason of a
 *     failure, "" after a success. No C++ exception ever leaves it.
 *   - A refused call writes nothing to an output argument: a buffer whose
 *     size is not the one asked for is KORVEL_ERR_SIZE, a NULL argument
 *     KORVEL_ERR_ARG, and so on. Only a file found damaged while values are
 *     read into the caller's buffers (KORVEL_ERR_INVALID) may leave them
 *     partly written.
 *   - Texts are UTF-8 and NUL-terminated: paths on every platform (on
 *     Windows the library opens the file by its wide name), signal names and
 *     the texts the functions hand out. A text handed out through a
 *     `const char **` stays valid until korvel_close of its file.
 *   - Values of integer kinds are read as doubles. A member of a struct
 *     value is addressed as NAME.member (NAME.member.sub for a struct in a
 *     struct); a name that is itself a signal is that signal.
 *   - A korvel_file is used by one thread at a time; different files may be
 *     used from any threads at once.
 *   - A pointer that korvel_open did not hand out, or one already closed, is
 *     KORVEL_ERR_ARG: the library keeps the set of open files and looks a
 *     pointer up there, never reading through it. Only a stale pointer whose
 *     address a later korvel_open reuses cannot be told from that new file.
 */
#ifndef KORVEL_C_H
#define KORVEL_C_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(KORVEL_STATIC)
#define KORVEL_C_API
#elif defined(KORVEL_BUILDING)
#define KORVEL_C_API __declspec(dllexport)
#else
#define KORVEL_C_API __declspec(dllimport)
#endif
#else
#define KORVEL_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One open PSF file (binary or text form); opaque. */
typedef struct korvel_file korvel_file;

enum {
    KORVEL_OK = 0,
    KORVEL_ERR_OPEN = 1,      /* the file cannot be opened or read */
    KORVEL_ERR_INVALID = 2,   /* the file is not a PSF file, or a damaged one */
    KORVEL_ERR_NOT_FOUND = 3, /* no signal, member or property of that name */
    KORVEL_ERR_SIZE = 4,      /* a buffer of another size than the values' */
    KORVEL_ERR_KIND = 5,      /* the file or value is not of the kind the call reads */
    KORVEL_ERR_ARG = 6        /* a NULL argument, or no open korvel_file */
};

/* The kinds korvel_signal_info names, one word each. Numbers: */
#define KORVEL_KIND_DOUBLE "double"
#define KORVEL_KIND_SINGLE "single" /* a real of the text form */
#define KORVEL_KIND_INT32 "int32"
#define KORVEL_KIND_INT8 "int8"
#define KORVEL_KIND_COMPLEX "complex"
/* Not numbers (korvel_read_signal and korvel_read_value answer KORVEL_ERR_KIND): */
#define KORVEL_KIND_STRUCT "struct" /* read its members: NAME.member */
#define KORVEL_KIND_STRING "string" /* text-form values */
#define KORVEL_KIND_ARRAY "array"
#define KORVEL_KIND_UNKNOWN "unknown"

/* The library's version, "MAJOR.MINOR". */
KORVEL_C_API const char* korvel_version(void);

/* Opens and parses the file at `path_utf8`; *out is the new file, to be closed
 * with korvel_close. KORVEL_ERR_OPEN when it cannot be read, KORVEL_ERR_INVALID
 * when it is no PSF file; *out is then untouched. */
KORVEL_C_API int korvel_open(const char* path_utf8, korvel_file** out);

/* Closes the file and frees everything it handed out. NULL is a no-op. */
KORVEL_C_API void korvel_close(korvel_file* f);

/* This thread's reason for its last failure (at most 2047 bytes); "" after a
 * success. Valid until this thread's next call. */
KORVEL_C_API const char* korvel_last_error(void);

/* 1 for a swept file (values at every sweep point), 0 for one value per
 * signal (or for no open file: korvel_last_error then says so). */
KORVEL_C_API int korvel_is_swept(const korvel_file* f);

/* "binary" or "text": the form of the file. */
KORVEL_C_API int korvel_form(const korvel_file* f, const char** form);

/* Signals, in file order (a swept file's traces, a non-swept file's values). */
KORVEL_C_API int korvel_signal_count(const korvel_file* f, size_t* count);
KORVEL_C_API int korvel_signal_name(const korvel_file* f, size_t i, const char** name);
/* The kind (a KORVEL_KIND_ word) and the units ("" when none) of a signal or
 * member; either output may be NULL. */
KORVEL_C_API int korvel_signal_info(const korvel_file* f, const char* name, const char** kind,
                                    const char** units);
/* The members of a struct signal (or struct member), in file order: their
 * names without the NAME. prefix. A name the struct defines twice is given
 * to the first such member; a later one is NAME_1 (NAME_2, ...: the first
 * suffix no other member has). KORVEL_ERR_KIND for another kind. */
KORVEL_C_API int korvel_member_count(const korvel_file* f, const char* name, size_t* count);
KORVEL_C_API int korvel_member_name(const korvel_file* f, const char* name, size_t i, const char** member);

/* The sweep of a swept file (KORVEL_ERR_KIND for a non-swept one): its
 * parameter's name and units, and the number of points the file holds. */
KORVEL_C_API int korvel_sweep_name(const korvel_file* f, const char** name);
KORVEL_C_API int korvel_sweep_units(const korvel_file* f, const char** units);
KORVEL_C_API int korvel_sweep_points(const korvel_file* f, size_t* n);
/* The sweep parameter's value at every point; n is korvel_sweep_points. */
KORVEL_C_API int korvel_read_sweep(korvel_file* f, double* out, size_t n);

/* A signal's (or member's) value at every point of a swept file; n is
 * korvel_sweep_points. `im` may be NULL for real kinds (and is filled with
 * zeros when given); a complex signal needs it (KORVEL_ERR_ARG otherwise).
 * KORVEL_ERR_KIND for a non-swept file or a value that is not a number. */
KORVEL_C_API int korvel_read_signal(korvel_file* f, const char* name, double* re, double* im, size_t n);
/* Several signals (or members) of a swept file in one pass over the points:
 * names[k] into re[k] and im[k], n values each, as korvel_read_signal reads
 * one (`im` itself may be NULL when every kind is real). Every name is checked
 * first; a refusal writes nothing into any buffer. */
KORVEL_C_API int korvel_read_signals(korvel_file* f, const char* const* names, size_t count,
                                     double* const* re, double* const* im, size_t n);
/* The one value of a signal (or member) of a non-swept file; `im` as above.
 * KORVEL_ERR_KIND for a swept file or a value that is not a number. */
KORVEL_C_API int korvel_read_value(korvel_file* f, const char* name, double* re, double* im);

/* Header properties, in name order, and one by name, as text. */
KORVEL_C_API int korvel_property_count(const korvel_file* f, size_t* count);
KORVEL_C_API int korvel_property_name(const korvel_file* f, size_t i, const char** name);
KORVEL_C_API int korvel_property(const korvel_file* f, const char* name, const char** value);

/* 1 when the shell-style `pattern` matches the whole `name` (as psfdump -s
 * selects signals: `*` any run, `?` one character, `[a-z]`, `[!abc]`, `\`
 * quotes the next character; bytes, no case folding), else 0 (also for NULL). */
KORVEL_C_API int korvel_match(const char* pattern, const char* name);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_C_H */
