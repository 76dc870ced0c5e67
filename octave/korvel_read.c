/* s = korvel_read(path)
 * s = korvel_read(path, patterns)
 *
 * The values of a PSF result file (binary or text form) as a struct: the
 * sweep parameter (a swept file) and every signal as a field, a column of
 * one value per sweep point (a non-swept file: one value), complex values
 * complex, integers as doubles, each member of a struct value a field of its
 * own (NAME.member). s.names_ maps each field name to the name in the file,
 * s.units_ to its units. Field names: see korvel_names.h. `patterns` (a text
 * or a cell of texts) selects signals by name as psfdump -s does: * ? [a-z]
 * [!a] and \ to quote. Signals whose values are no numbers (texts of the
 * text form) are left out. Help: korvel_read.m. */
#include "korvel_mex.h"
#include "korvel_names.h"

typedef struct {
    const char** names; /* NAME or NAME.member..., in mxMalloc'd memory */
    size_t count, room;
} korvel_leaves;

static void add_leaf(korvel_leaves* leaves, const char* name) {
    char* copy;
    if (leaves->count == leaves->room) {
        leaves->room = leaves->room ? 2 * leaves->room : 16;
        leaves->names = (const char**)mxRealloc((void*)leaves->names, leaves->room * sizeof *leaves->names);
    }
    copy = (char*)mxMalloc(strlen(name) + 1);
    strcpy(copy, name);
    leaves->names[leaves->count++] = copy;
}

/* The numbers of signal `name`: the signal itself, or each of its members. */
static void collect(korvel_file* f, const char* name, korvel_leaves* leaves, int depth) {
    const char* kind = NULL;
    size_t members = 0, k;
    int rc = korvel_signal_info(f, name, &kind, NULL);
    if (rc != KORVEL_OK) korvel_mex_fail(f, rc, name);
    if (strcmp(kind, KORVEL_KIND_STRUCT) == 0) {
        rc = korvel_member_count(f, name, &members);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, name);
        if (depth > 16) return;
        for (k = 0; k < members; ++k) {
            const char* member = NULL;
            char* full;
            rc = korvel_member_name(f, name, k, &member);
            if (rc != KORVEL_OK) korvel_mex_fail(f, rc, name);
            full = (char*)mxMalloc(strlen(name) + strlen(member) + 2);
            sprintf(full, "%s.%s", name, member);
            collect(f, full, leaves, depth + 1);
            mxFree(full);
        }
        return;
    }
    if (strcmp(kind, KORVEL_KIND_DOUBLE) == 0 || strcmp(kind, KORVEL_KIND_SINGLE) == 0 ||
        strcmp(kind, KORVEL_KIND_INT32) == 0 || strcmp(kind, KORVEL_KIND_INT8) == 0 ||
        strcmp(kind, KORVEL_KIND_COMPLEX) == 0)
        add_leaf(leaves, name);
}

static int is_complex(korvel_file* f, const char* name) {
    const char* kind = NULL;
    int rc = korvel_signal_info(f, name, &kind, NULL);
    if (rc != KORVEL_OK) korvel_mex_fail(f, rc, name);
    return strcmp(kind, KORVEL_KIND_COMPLEX) == 0;
}

/* The patterns argument: a text, or a cell of texts. */
static char** patterns_of(const mxArray* a, size_t* count) {
    char** patterns;
    size_t k;
    if (mxIsChar(a)) {
        patterns = (char**)mxMalloc(sizeof *patterns);
        patterns[0] = korvel_mex_text(a, "a pattern");
        *count = 1;
        return patterns;
    }
    if (!mxIsCell(a)) mexErrMsgIdAndTxt("korvel:usage", "patterns must be a text or a cell of texts");
    *count = (size_t)mxGetNumberOfElements(a);
    patterns = (char**)mxMalloc((*count ? *count : 1) * sizeof *patterns);
    for (k = 0; k < *count; ++k) {
        const mxArray* item = mxGetCell(a, (mwIndex)k);
        if (!item) mexErrMsgIdAndTxt("korvel:usage", "patterns must be a text or a cell of texts");
        patterns[k] = korvel_mex_text(item, "a pattern");
    }
    return patterns;
}

static int selected(const char* name, char** patterns, size_t count) {
    size_t k;
    if (count == 0) return 1;
    for (k = 0; k < count; ++k)
        if (korvel_match(patterns[k], name)) return 1;
    return 0;
}

/* The real and imaginary parts of a new n x 1 double array. */
static double* real_part(mxArray* a) {
#if MX_HAS_INTERLEAVED_COMPLEX
    return mxGetDoubles(a);
#else
    return mxGetPr(a);
#endif
}

/* Octave makes a complex array whose imaginary parts are all zero a real one
 * when a MEX file hands it over; one that complex() made stays complex. */
static mxArray* keep_complex(mxArray* a) {
#if defined(HAVE_OCTAVE) && !MX_HAS_INTERLEAVED_COMPLEX
    const size_t n = (size_t)mxGetNumberOfElements(a);
    const double* pi = mxGetPi(a);
    mxArray *in[2], *out = NULL;
    size_t j;
    for (j = 0; j < n; ++j)
        if (pi[j] != 0) return a;
    in[0] = mxCreateDoubleMatrix(mxGetM(a), mxGetN(a), mxREAL);
    in[1] = mxCreateDoubleMatrix(mxGetM(a), mxGetN(a), mxREAL);
    if (n) {
        memcpy(mxGetPr(in[0]), mxGetPr(a), n * sizeof(double));
        memcpy(mxGetPr(in[1]), pi, n * sizeof(double)); /* keeps -0 */
    }
    if (mexCallMATLAB(1, &out, 2, in, "complex") != 0 || !out) return a;
    mxDestroyArray(in[0]);
    mxDestroyArray(in[1]);
    mxDestroyArray(a);
    return out;
#else
    return a;
#endif
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    korvel_file* f = NULL;
    char* path;
    char** patterns = NULL;
    size_t npatterns = 0, count = 0, points = 0, i, first_leaf;
    korvel_leaves leaves = {NULL, 0, 0};
    korvel_mex_fields fields;
    mxArray *s, *names_, *units_;
    int swept, rc;
    const char* sweep = NULL;

    if (nrhs < 1 || nrhs > 2) mexErrMsgIdAndTxt("korvel:usage", "usage: s = korvel_read(path [, patterns])");
    if (nlhs > 1) mexErrMsgIdAndTxt("korvel:usage", "korvel_read returns one struct");
    path = korvel_mex_text(prhs[0], "path");
    if (nrhs == 2) patterns = patterns_of(prhs[1], &npatterns);

    rc = korvel_open(path, &f);
    if (rc != KORVEL_OK) korvel_mex_fail(NULL, rc, NULL);
    swept = korvel_is_swept(f);
    rc = korvel_signal_count(f, &count);
    if (rc != KORVEL_OK) korvel_mex_fail(f, rc, NULL);
    for (i = 0; i < count; ++i) {
        const char* name = NULL;
        rc = korvel_signal_name(f, i, &name);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, NULL);
        if (selected(name, patterns, npatterns)) collect(f, name, &leaves, 0);
    }
    if (npatterns > 0 && leaves.count == 0) {
        char what[512];
        snprintf(what, sizeof what, "no signal of %s matches %s%s", path, patterns[0],
                 npatterns > 1 ? " or the other patterns" : "");
        korvel_close(f);
        mexErrMsgIdAndTxt("korvel:notFound", "%s", what);
    }

    /* names_ and units_ first: no signal takes their names. */
    fields.names = (char(*)[KORVEL_NAME_MAX + 1]) mxCalloc(leaves.count + 3, sizeof *fields.names);
    fields.count = 0;
    korvel_mex_add_field(&fields, "names_");
    korvel_mex_add_field(&fields, "units_");
    if (swept) {
        rc = korvel_sweep_name(f, &sweep);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, NULL);
        korvel_mex_add_field(&fields, sweep);
    }
    first_leaf = fields.count;
    for (i = 0; i < leaves.count; ++i) korvel_mex_add_field(&fields, leaves.names[i]);
    s = korvel_mex_struct(&fields);
    {
        korvel_mex_fields own = {fields.names + 2, fields.count - 2};
        names_ = korvel_mex_struct(&own);
        units_ = korvel_mex_struct(&own);
    }

    if (swept) {
        mxArray* sweep_values;
        const char* units = NULL;
        rc = korvel_sweep_points(f, &points);
        if (rc == KORVEL_OK) rc = korvel_sweep_units(f, &units);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, sweep);
        sweep_values = mxCreateDoubleMatrix((mwSize)points, 1, mxREAL);
        rc = korvel_read_sweep(f, real_part(sweep_values), points);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, sweep);
        mxSetFieldByNumber(s, 0, 2, sweep_values);
        mxSetFieldByNumber(names_, 0, 0, mxCreateString(sweep));
        mxSetFieldByNumber(units_, 0, 0, mxCreateString(units));
    }

    if (swept && leaves.count > 0) {
        /* Every leaf in one pass over the points, straight into the arrays. */
        double** re = (double**)mxCalloc(leaves.count, sizeof *re);
        double** im = (double**)mxCalloc(leaves.count, sizeof *im);
        mxArray** arrays = (mxArray**)mxCalloc(leaves.count, sizeof *arrays);
        for (i = 0; i < leaves.count; ++i) {
            const int complex_kind = is_complex(f, leaves.names[i]);
            arrays[i] = mxCreateDoubleMatrix((mwSize)points, 1, complex_kind ? mxCOMPLEX : mxREAL);
#if MX_HAS_INTERLEAVED_COMPLEX
            if (complex_kind) {
                re[i] = (double*)mxCalloc(points ? points : 1, sizeof(double));
                im[i] = (double*)mxCalloc(points ? points : 1, sizeof(double));
            } else {
                re[i] = mxGetDoubles(arrays[i]);
            }
#else
            re[i] = mxGetPr(arrays[i]);
            if (complex_kind) im[i] = mxGetPi(arrays[i]);
#endif
        }
        rc = korvel_read_signals(f, leaves.names, leaves.count, re, im, points);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, NULL);
        for (i = 0; i < leaves.count; ++i) {
#if MX_HAS_INTERLEAVED_COMPLEX
            if (im[i]) {
                mxComplexDouble* z = mxGetComplexDoubles(arrays[i]);
                size_t j;
                for (j = 0; j < points; ++j) {
                    z[j].real = re[i][j];
                    z[j].imag = im[i][j];
                }
            }
#endif
            if (mxIsComplex(arrays[i])) arrays[i] = keep_complex(arrays[i]);
            mxSetFieldByNumber(s, 0, (int)(first_leaf + i), arrays[i]);
        }
    } else {
        for (i = 0; i < leaves.count; ++i) {
            const int complex_kind = is_complex(f, leaves.names[i]);
            double re = 0, im = 0;
            mxArray* value;
            rc = korvel_read_value(f, leaves.names[i], &re, &im);
            if (rc != KORVEL_OK) korvel_mex_fail(f, rc, leaves.names[i]);
            value = mxCreateDoubleMatrix(1, 1, complex_kind ? mxCOMPLEX : mxREAL);
#if MX_HAS_INTERLEAVED_COMPLEX
            if (complex_kind) {
                mxGetComplexDoubles(value)[0].real = re;
                mxGetComplexDoubles(value)[0].imag = im;
            } else {
                mxGetDoubles(value)[0] = re;
            }
#else
            mxGetPr(value)[0] = re;
            if (complex_kind) mxGetPi(value)[0] = im;
#endif
            if (complex_kind) value = keep_complex(value);
            mxSetFieldByNumber(s, 0, (int)(first_leaf + i), value);
        }
    }

    for (i = 0; i < leaves.count; ++i) {
        const char* units = NULL;
        rc = korvel_signal_info(f, leaves.names[i], NULL, &units);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, leaves.names[i]);
        mxSetFieldByNumber(names_, 0, (int)(first_leaf - 2 + i), mxCreateString(leaves.names[i]));
        mxSetFieldByNumber(units_, 0, (int)(first_leaf - 2 + i), mxCreateString(units));
    }
    mxSetFieldByNumber(s, 0, 0, names_);
    mxSetFieldByNumber(s, 0, 1, units_);
    korvel_close(f);
    plhs[0] = s;
}
