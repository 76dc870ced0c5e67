/* info = korvel_info(path)
 *
 * What a PSF result file (binary or text form) holds, without its values:
 *   info.file         the path
 *   info.form         'binary' or 'text'
 *   info.swept        true for values at every sweep point
 *   info.sweep        the sweep parameter's name ('' when not swept)
 *   info.sweep_units  its units
 *   info.points       the number of sweep points (0 when not swept)
 *   info.names        the signals' names in file order (a column cell)
 *   info.kinds        their kinds: double, int32, int8, complex, struct
 *                     (single, string, array of the text form)
 *   info.units        their units ('' when none)
 *   info.header       the header properties in name order: an N x 2 cell of
 *                     {name, value as text}
 * Help: korvel_info.m. */
#include "korvel_mex.h"

/* A column cell of texts. */
static mxArray* korvel_mex_cell(const char* const* texts, size_t count) {
    mxArray* cell = mxCreateCellMatrix((mwSize)count, 1);
    size_t k;
    for (k = 0; k < count; ++k) mxSetCell(cell, (mwIndex)k, mxCreateString(texts[k]));
    return cell;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    static const char* field_names[] = {"file",   "form",  "swept", "sweep", "sweep_units",
                                        "points", "names", "kinds", "units", "header"};
    korvel_file* f = NULL;
    char* path;
    const char *form = NULL, *sweep = "", *sweep_units = "";
    const char **names, **kinds, **units;
    size_t count = 0, points = 0, nprops = 0, i;
    mxArray *info, *header;
    int swept, rc;

    if (nrhs != 1) mexErrMsgIdAndTxt("korvel:usage", "usage: info = korvel_info(path)");
    if (nlhs > 1) mexErrMsgIdAndTxt("korvel:usage", "korvel_info returns one struct");
    path = korvel_mex_text(prhs[0], "path");
    rc = korvel_open(path, &f);
    if (rc != KORVEL_OK) korvel_mex_fail(NULL, rc, NULL);

    rc = korvel_form(f, &form);
    if (rc == KORVEL_OK) rc = korvel_signal_count(f, &count);
    if (rc == KORVEL_OK) rc = korvel_property_count(f, &nprops);
    if (rc != KORVEL_OK) korvel_mex_fail(f, rc, NULL);
    swept = korvel_is_swept(f);
    if (swept) {
        rc = korvel_sweep_name(f, &sweep);
        if (rc == KORVEL_OK) rc = korvel_sweep_units(f, &sweep_units);
        if (rc == KORVEL_OK) rc = korvel_sweep_points(f, &points);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, "the sweep");
    }
    names = (const char**)mxCalloc(count ? count : 1, sizeof *names);
    kinds = (const char**)mxCalloc(count ? count : 1, sizeof *kinds);
    units = (const char**)mxCalloc(count ? count : 1, sizeof *units);
    for (i = 0; i < count; ++i) {
        rc = korvel_signal_name(f, i, &names[i]);
        if (rc == KORVEL_OK) rc = korvel_signal_info(f, names[i], &kinds[i], &units[i]);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, names[i]);
    }
    header = mxCreateCellMatrix((mwSize)nprops, 2);
    for (i = 0; i < nprops; ++i) {
        const char *name = NULL, *value = NULL;
        rc = korvel_property_name(f, i, &name);
        if (rc == KORVEL_OK) rc = korvel_property(f, name, &value);
        if (rc != KORVEL_OK) korvel_mex_fail(f, rc, name);
        mxSetCell(header, (mwIndex)i, mxCreateString(name));
        mxSetCell(header, (mwIndex)(i + nprops), mxCreateString(value));
    }

    info = mxCreateStructMatrix(1, 1, (int)(sizeof field_names / sizeof field_names[0]), field_names);
    mxSetField(info, 0, "file", mxCreateString(path));
    mxSetField(info, 0, "form", mxCreateString(form));
    mxSetField(info, 0, "swept", mxCreateLogicalScalar(swept ? 1 : 0));
    mxSetField(info, 0, "sweep", mxCreateString(sweep));
    mxSetField(info, 0, "sweep_units", mxCreateString(sweep_units));
    mxSetField(info, 0, "points", mxCreateDoubleScalar((double)points));
    mxSetField(info, 0, "names", korvel_mex_cell(names, count));
    mxSetField(info, 0, "kinds", korvel_mex_cell(kinds, count));
    mxSetField(info, 0, "units", korvel_mex_cell(units, count));
    mxSetField(info, 0, "header", header);
    korvel_close(f);
    plhs[0] = info;
}
