/* The field names korvel_read gives signals: valid MATLAB names that a user
 * can predict.
 *
 * They follow matlab.lang.makeValidName (its default "underscore" style),
 * then matlab.lang.makeUniqueStrings:
 *   1. whitespace before the first and after the last character is dropped;
 *      other whitespace is dropped too, and a lowercase letter right after it
 *      becomes uppercase ("a b" -> "aB");
 *   2. every character that is not a letter, digit or underscore becomes "_"
 *      (one "_" per character, however many bytes its UTF-8 takes);
 *   3. a name that does not start with a letter gets the prefix "x" ("1x" ->
 *      "x1x", "_u" -> "x_u"), a keyword the prefix "x" and a capital
 *      ("for" -> "xFor"), an empty name is "x";
 *   4. at most 63 characters (namelengthmax);
 *   5. a name already taken (by an earlier field, or by "names_" and
 *      "units_") gets the first free suffix "_1", "_2", ..., shortened to
 *      keep 63 characters.
 * Octave's own makeValidName keeps a leading "_" (Octave allows it); MATLAB
 * does not, and the names here are valid in both. */
#ifndef KORVEL_NAMES_H
#define KORVEL_NAMES_H

#include <stdio.h>
#include <string.h>

#include "mex.h"

#define KORVEL_NAME_MAX 63 /* namelengthmax */

static int korvel_mex_keyword(const char* s) {
    static const char* const keywords[] = {"break",  "case",   "catch",     "classdef", "continue",
                                           "else",   "elseif", "end",       "for",      "function",
                                           "global", "if",     "otherwise", "parfor",   "persistent",
                                           "return", "spmd",   "switch",    "try",      "while"};
    size_t k;
    for (k = 0; k < sizeof keywords / sizeof keywords[0]; ++k)
        if (strcmp(s, keywords[k]) == 0) return 1;
    return 0;
}

static int korvel_mex_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
static int korvel_mex_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static int korvel_mex_word(unsigned char c) {
    return korvel_mex_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

/* Steps 1 to 4 of the rule above: `out` has room for KORVEL_NAME_MAX + 1. */
static void korvel_mex_valid_name(const char* name, char* out) {
    char buf[KORVEL_NAME_MAX + 2];
    size_t n = 0, start = 0, end = strlen(name), i;
    int upper_next = 0;
    while (start < end && korvel_mex_space((unsigned char)name[start])) ++start;
    while (end > start && korvel_mex_space((unsigned char)name[end - 1])) --end;
    buf[0] = 'x'; /* room for the prefix of step 3 */
    n = 1;
    for (i = start; i < end && n <= KORVEL_NAME_MAX; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (korvel_mex_space(c)) {
            upper_next = 1;
            continue;
        }
        if ((c & 0xC0) == 0x80) continue; /* the rest of a UTF-8 character */
        if (upper_next && c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
        upper_next = 0;
        buf[n++] = korvel_mex_word(c) ? (char)c : '_';
    }
    buf[n] = '\0';
    if (n > 1 && korvel_mex_letter((unsigned char)buf[1])) {
        if (korvel_mex_keyword(buf + 1)) {
            buf[1] = (char)(buf[1] - 'a' + 'A'); /* keywords are lowercase */
            memcpy(out, buf, KORVEL_NAME_MAX);
            out[n < KORVEL_NAME_MAX ? n : KORVEL_NAME_MAX] = '\0';
        } else {
            memcpy(out, buf + 1, n);
            out[n - 1 < KORVEL_NAME_MAX ? n - 1 : KORVEL_NAME_MAX] = '\0';
        }
        return;
    }
    n = n < KORVEL_NAME_MAX ? n : KORVEL_NAME_MAX;
    memcpy(out, buf, n);
    out[n] = '\0';
}

/* The field names of one struct, unique (step 5). */
typedef struct {
    char (*names)[KORVEL_NAME_MAX + 1];
    size_t count;
} korvel_mex_fields;

static int korvel_mex_taken(const korvel_mex_fields* fields, const char* name) {
    size_t k;
    for (k = 0; k < fields->count; ++k)
        if (strcmp(fields->names[k], name) == 0) return 1;
    return 0;
}

/* Adds the field for `name`; its index. `fields->names` has room for it. */
static size_t korvel_mex_add_field(korvel_mex_fields* fields, const char* name) {
    char base[KORVEL_NAME_MAX + 1];
    char* out = fields->names[fields->count];
    unsigned long suffix;
    korvel_mex_valid_name(name, base);
    strcpy(out, base);
    for (suffix = 1; korvel_mex_taken(fields, out); ++suffix) {
        char tail[24];
        size_t keep;
        snprintf(tail, sizeof tail, "_%lu", suffix);
        keep = strlen(base);
        if (keep + strlen(tail) > KORVEL_NAME_MAX) keep = KORVEL_NAME_MAX - strlen(tail);
        memcpy(out, base, keep);
        strcpy(out + keep, tail);
    }
    return fields->count++;
}

/* A struct of 1x1 with these fields, all empty. */
static mxArray* korvel_mex_struct(const korvel_mex_fields* fields) {
    const char** names = (const char**)mxCalloc(fields->count ? fields->count : 1, sizeof *names);
    size_t k;
    for (k = 0; k < fields->count; ++k) names[k] = fields->names[k];
    return mxCreateStructMatrix(1, 1, (int)fields->count, names);
}

#endif /* KORVEL_NAMES_H */
