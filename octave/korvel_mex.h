/* What korvel_read.c and korvel_info.c share: their text arguments and their
 * errors. They use only the documented mex API (mex.h), so that the same
 * sources build with Octave's `mkoctfile --mex` and MATLAB's `mex`:
 *
 *   mkoctfile --mex -I<korvel>/include/korvel korvel_read.c -lKorvel64u
 *   mex -I<korvel>/include/korvel korvel_read.c -lKorvel64u
 *
 * The field names of korvel_read: korvel_names.h. */
#ifndef KORVEL_MEX_H
#define KORVEL_MEX_H

#include <stdio.h>
#include <string.h>

#include "korvel_c.h"
#include "mex.h"

/* A text argument as UTF-8, in memory that the mex API frees on error. */
static char* korvel_mex_text(const mxArray* a, const char* what) {
    char* text;
    if (!mxIsChar(a) || (mxGetM(a) > 1 && mxGetN(a) > 1))
        mexErrMsgIdAndTxt("korvel:usage", "%s must be a character vector", what);
#ifdef HAVE_OCTAVE
    text = mxArrayToString(a); /* Octave's characters are UTF-8 bytes */
#else
    text = mxArrayToUTF8String(a);
#endif
    if (!text) mexErrMsgIdAndTxt("korvel:usage", "%s cannot be read as text", what);
    return text;
}

/* The error of a failed call, with the reason of the C interface. The file is
 * closed first: an error does not return. */
static void korvel_mex_fail(korvel_file* f, int code, const char* what) {
    char reason[1024];
    const char* id = code == KORVEL_ERR_OPEN        ? "korvel:open"
                     : code == KORVEL_ERR_NOT_FOUND ? "korvel:notFound"
                                                    : "korvel:invalid";
    snprintf(reason, sizeof reason, "%s%s%s", what ? what : "", what ? ": " : "", korvel_last_error());
    korvel_close(f);
    mexErrMsgIdAndTxt(id, "%s", reason);
}

#endif /* KORVEL_MEX_H */
