/* A host of Korvel's C interface (korvel_c.h), in C99: lists a PSF file (its
 * form, sweep and signals with their kinds and units) and prints each
 * signal's first and last point of a swept file, or its value in a non-swept
 * one, as psfdump's dump does ("name = first ... last"). The same source
 * builds as C++.
 *
 *   c_host FILE [NAME...]     (NAME: the signals to print; default all of them)
 *
 * Exit status 0 when every call succeeded, 1 otherwise (the reason on
 * standard error). */
#include <stdio.h>
#include <stdlib.h>

#include "korvel_c.h"

static int failed(const char* what) {
    fprintf(stderr, "c_host: %s: %s\n", what, korvel_last_error());
    return 1;
}

/* A number as psfdump prints it: six significant digits (%g). */
static void print_number(double re, double im, int complex_kind) {
    if (complex_kind)
        printf("(%g,%g)", re, im);
    else
        printf("%g", re);
}

/* One line for signal `name` (or struct member NAME.member). */
static int print_signal(korvel_file* f, const char* name, size_t points) {
    const char* kind = NULL;
    int complex_kind;
    double *re, *im;
    if (korvel_signal_info(f, name, &kind, NULL) != KORVEL_OK) return failed(name);
    complex_kind = kind[0] == 'c'; /* KORVEL_KIND_COMPLEX */
    if (!korvel_is_swept(f)) {
        double value_re = 0, value_im = 0;
        if (korvel_read_value(f, name, &value_re, &value_im) != KORVEL_OK) return failed(name);
        printf("%s = ", name);
        print_number(value_re, value_im, complex_kind);
        printf("\n");
        return 0;
    }
    re = (double*)malloc((points ? points : 1) * sizeof *re);
    im = (double*)malloc((points ? points : 1) * sizeof *im);
    if (!re || !im) {
        free(re);
        free(im);
        fprintf(stderr, "c_host: out of memory\n");
        return 1;
    }
    if (korvel_read_signal(f, name, re, im, points) != KORVEL_OK) {
        free(re);
        free(im);
        return failed(name);
    }
    printf("%s = ", name);
    if (points) {
        print_number(re[0], im[0], complex_kind);
        printf(" ... ");
        print_number(re[points - 1], im[points - 1], complex_kind);
    }
    printf("\n");
    free(re);
    free(im);
    return 0;
}

/* Every number of a signal: the signal itself, or each member of a struct. */
static int print_leaves(korvel_file* f, const char* name, size_t points) {
    const char* kind = NULL;
    size_t members = 0, k;
    int status = 0;
    if (korvel_signal_info(f, name, &kind, NULL) != KORVEL_OK) return failed(name);
    if (korvel_member_count(f, name, &members) != KORVEL_OK) return print_signal(f, name, points);
    for (k = 0; k < members; ++k) {
        const char* member = NULL;
        char full[512];
        if (korvel_member_name(f, name, k, &member) != KORVEL_OK) return failed(name);
        if (snprintf(full, sizeof full, "%s.%s", name, member) >= (int)sizeof full) continue;
        status |= print_leaves(f, full, points);
    }
    return status;
}

int main(int argc, char** argv) {
    korvel_file* f = NULL;
    const char* form = NULL;
    size_t count = 0, points = 0, i;
    int status = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: c_host FILE [NAME...]\n");
        return 2;
    }
    if (korvel_open(argv[1], &f) != KORVEL_OK) return failed(argv[1]);
    korvel_form(f, &form);
    printf("file %s (%s, %s; Korvel %s)\n", argv[1], form, korvel_is_swept(f) ? "swept" : "non-swept",
           korvel_version());
    if (korvel_is_swept(f)) {
        const char *sweep = NULL, *units = NULL;
        if (korvel_sweep_name(f, &sweep) != KORVEL_OK || korvel_sweep_units(f, &units) != KORVEL_OK ||
            korvel_sweep_points(f, &points) != KORVEL_OK) {
            status = failed("sweep");
            korvel_close(f);
            return status;
        }
        printf("sweep %s (%s), %lu points\n", sweep, units, (unsigned long)points);
    }
    korvel_signal_count(f, &count);
    for (i = 0; i < count; ++i) {
        const char *name = NULL, *kind = NULL, *units = NULL;
        if (korvel_signal_name(f, i, &name) != KORVEL_OK ||
            korvel_signal_info(f, name, &kind, &units) != KORVEL_OK) {
            status = failed("signal");
            continue;
        }
        printf("signal %s\t%s\t%s\n", name, kind, units);
    }
    printf("\n");
    if (argc > 2) {
        int k;
        for (k = 2; k < argc; ++k) status |= print_leaves(f, argv[k], points);
    } else {
        for (i = 0; i < count; ++i) {
            const char* name = NULL;
            if (korvel_signal_name(f, i, &name) == KORVEL_OK) status |= print_leaves(f, name, points);
        }
    }
    korvel_close(f);
    return status;
}
