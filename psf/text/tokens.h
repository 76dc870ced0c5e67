// The tokens of the text form of PSF.
//
// The text form is lines of ASCII, but only its tokens count: whitespace
// (spaces, tabs, CR, LF) separates them and is otherwise insignificant, so a
// value in parentheses may span lines. The tokens:
//   "..."      a quoted string; \" stands for a quote and \\ for a
//              backslash, every other byte stands as it is
//   a number   an optional sign, digits with an optional '.' and fraction,
//              an optional exponent (2, 27.0000, 100000., -2.99164e-11);
//              without '.' and exponent it is an integer. inf and nan in
//              any case are numbers too, each with an optional sign (-nan
//              keeps its sign bit)
//   a word     a bare word: HEADER, FLOAT, PROP, ... (a keyword and its '('
//              may touch: PROP( or STRUCT()
//   ( ) *
// Every token knows its line and column (from 1, in bytes), which the
// parser's errors name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace psf {

struct TextToken {
    enum Kind { String, Number, Word, Open, Close, Star, End };
    Kind kind = End;
    // A string's bytes between its quotes (escapes not yet resolved), a
    // number's or a word's text; empty for the others.
    std::string_view text;
    bool escaped = false;  // a string with a backslash in it
    bool integer = false;  // a number without '.', exponent, inf or nan
    int64_t line = 1;
    int64_t column = 1;
};

class TextTokens {
public:
    // `name` names the file in the errors; the bytes stay the caller's.
    TextTokens(std::string name, const char* data, size_t size);

    // The token at the position, read once; next() moves past it.
    const TextToken& peek() {
        if (!peeked) read();
        return current;
    }
    TextToken next() {
        if (!peeked) read();
        peeked = false;
        return current;
    }

    // Fast paths for the point records of a swept file, where nearly all of
    // a large file lies. Each takes exactly the token next() would take and
    // returns true, or takes no token and returns false; then next() reads
    // it and the caller says what is wrong.
    // The string `expected` (which holds no '"', '\\' or line feed).
    bool take_string(std::string_view expected);
    // A plain number (digits, '.', exponent; no inf or nan) as the nearest
    // double of its text, when it has one.
    bool take_real(double& out);
    // Any string without a backslash or a line feed, as `text` (between its
    // quotes).
    bool take_plain_string(std::string_view& text) {
        if (peeked) return false;
        skip_space();
        if (pos == end || *pos != '"') return false;
        const char* p = pos + 1;
        while (p < end && *p != '"' && *p != '\\' && *p != '\n') ++p;
        if (p == end || *p != '"') return false;
        text = std::string_view(pos + 1, size_t(p - pos - 1));
        pos = p + 1;
        return true;
    }
    // The record of a non-swept value in its common shape, where nearly all
    // of a large non-swept file lies: "name" "type" number, read in one pass
    // over its bytes. The name holds no backslash or line feed, the type
    // name is the string `type_name` (which holds no '"', '\\' or line
    // feed), the number is a plain one (as take_real), and what follows
    // it starts with no 'P' (no PROP( of the value's). Takes the three
    // tokens and the white space after them and returns true, with
    // `name_text` the name's text between its quotes; or takes nothing
    // (anything else there, or the text ends) and returns false: then the
    // general path reads the record from its start, and says what is wrong
    // with it.
    bool take_number_record(std::string_view type_name, std::string_view& name_text, double& number);
    // The punctuation `c` ('(' or ')').
    bool take(char c) {
        if (peeked) return false;
        skip_space();
        if (pos == end || *pos != c) return false;
        ++pos;
        return true;
    }

    // False when the next token surely does not start with the byte `c` (the
    // next byte after white space is another, or the text ends): spares
    // reading a whole token (the next value's name) only to tell that it is
    // no PROP. True otherwise, and then peek() tells.
    bool may_start_with(char c) {
        if (peeked) return true;
        skip_space();
        return pos < end && *pos == c;
    }
    // The bytes of the text the tokens read.
    size_t size() const { return size_t(end - begin); }

    // Throws InvalidFileError "Invalid PSF text File: <name>:<line>:<column>:
    // <message>" at the token.
    [[noreturn]] void fail(const TextToken& at, const std::string& message) const;

    const std::string& file_name() const { return name; }
    // Whether the tokens have reached the end of the text (a failure there
    // is that of a text cut short).
    bool exhausted() const { return pos >= end; }
    // The first byte of the text the tokens read.
    const char* data() const { return begin; }
    // Where the tokens stand in the text: after the last token taken, or
    // after the one peeked at (has_peeked).
    size_t offset() const { return size_t(pos - begin); }
    bool has_peeked() const { return peeked; }

private:
    void read();
    void skip_space();
    void read_string();
    void read_number_or_word();

    std::string name;
    const char* begin;
    const char* end;
    const char* pos;
    const char* line_start;
    int64_t line = 1;
    TextToken current;
    bool peeked = false;
};

// A string token's text with its escapes resolved.
std::string string_value(const TextToken& token);

// A number token as the nearest double of its text; one too large for a
// double is an error. `tokens` reports it.
double number_value(TextTokens& tokens, const TextToken& token);

// An integer token's value, when it fits in [low, high]; false otherwise
// (not an integer, or outside the range).
bool integer_value(const TextToken& token, int64_t low, int64_t high, int64_t& out);

// The token as an error message shows it: "HEADER", "'('", "\"name\"", "12",
// "the end of the file".
std::string describe(const TextToken& token);

}  // namespace psf
