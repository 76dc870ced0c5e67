#include "psf/text/tokens.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "psf/base/exceptions.h"
#include "psf/io/form.h"

namespace psf {

namespace {

// The classes of a byte, looked up in one table: the tests run at nearly
// every byte of a text, where a chain of comparisons each would cost more
// than the rest of the work.
enum ByteClass : unsigned char { kSpace = 1, kDelimiter = 2 };

struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        for (const char c : {' ', '\t', '\r', '\n', '\f', '\v'})
            of[static_cast<unsigned char>(c)] = kSpace | kDelimiter;
        for (const char c : {'(', ')', '"', '*'}) of[static_cast<unsigned char>(c)] = kDelimiter;
    }
};
constexpr ByteClasses kClasses;

bool is_space(char c) { return kClasses.of[static_cast<unsigned char>(c)] & kSpace; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// What may follow a number or a word: anything that starts no word or number.
bool is_delimiter(char c) { return kClasses.of[static_cast<unsigned char>(c)] & kDelimiter; }

bool equals_folded(std::string_view text, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return i == text.size();
}

// The string `expected` at `p` between its quotes (`expected` holds no '"'):
// the byte after the closing quote, or null.
inline const char* string_at(const char* p, const char* end, std::string_view expected) {
    const size_t n = expected.size();
    if (size_t(end - p) < n + 2 || p[0] != '"' || p[n + 1] != '"') return nullptr;
    // Most names the records repeat are a few bytes long: compared here,
    // without a call.
    if (n <= 16) {
        for (size_t i = 0; i < n; ++i)
            if (p[1 + i] != expected[i]) return nullptr;
    } else if (std::memcmp(p + 1, expected.data(), n) != 0) {
        return nullptr;
    }
    return p + n + 2;
}

// The first byte from `p` on that ends a string without escapes, or that
// leaves it to the general reader: a '"', a '\\' or a line feed; `end` when
// there is none. Eight bytes at a time where eight are left (names are
// short: one or two words), each word's bytes compared with the three at
// once.
const char* plain_string_end(const char* p, const char* end) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    // The high bit of each byte of x that is zero; the lowest one set is
    // exact (a false one only stands above a true one).
    auto zero_bytes = [](uint64_t x) { return (x - ones) & ~x & highs; };
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        const uint64_t hit = zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\')) |
                             zero_bytes(word ^ (ones * '\n'));
        if (hit) return p + (__builtin_ctzll(hit) >> 3);
        p += 8;
    }
#endif
    while (p < end && *p != '"' && *p != '\\' && *p != '\n') ++p;
    return p;
}

// A plain number at `p` (digits, '.', exponent, a sign; no inf or nan) as
// the nearest double of its text, when it has one and a delimiter or the
// end follows it: the byte after it, or null.
inline const char* real_at(const char* p, const char* end, double& out) {
    const char* first = p;
    if (p < end && *p == '+') ++p;
    const char* digits = p < end && *p == '-' && p == first ? p + 1 : p;
    if (digits >= end || !(is_digit(*digits) || *digits == '.')) return nullptr;
    const std::from_chars_result r = std::from_chars(p, end, out);
    if (r.ec != std::errc() || (r.ptr < end && !is_delimiter(*r.ptr))) return nullptr;
    return r.ptr;
}

}  // namespace

TextTokens::TextTokens(std::string file, const char* data, size_t size)
    : name(std::move(file)),
      begin(data),
      end(data + size),
      pos(data + byte_order_mark(data, size)),
      line_start(pos) {}

void TextTokens::fail(const TextToken& at, const std::string& message) const {
    throw InvalidFileError::in_text(name, at.line, at.column, message);
}

void TextTokens::skip_space() {
    // In locals: a byte read through the text's pointer could be any
    // member, which the loop would load again at every byte.
    const char* p = pos;
    const char* const stop = end;
    while (p < stop && is_space(*p)) {
        if (*p == '\n') {
            ++line;
            line_start = p + 1;
        }
        ++p;
    }
    pos = p;
}

bool TextTokens::take_string(std::string_view expected) {
    if (peeked) return false;
    skip_space();
    const char* after = string_at(pos, end, expected);
    if (!after) return false;
    pos = after;
    return true;
}

bool TextTokens::take_real(double& out) {
    if (peeked) return false;
    skip_space();
    const char* after = real_at(pos, end, out);
    if (!after) return false;
    pos = after;
    return true;
}

bool TextTokens::take_number_record(std::string_view type_name, std::string_view& name_text, double& number) {
    if (peeked) return false;
    // Where the record stands is kept in locals, and in the tokens only once
    // the whole record is read: a record that leaves this path leaves the
    // tokens as they were.
    const char* p = pos;
    const char* const stop = end;
    int64_t at_line = line;
    const char* at_line_start = line_start;
    auto space = [&] {
        while (p < stop && is_space(*p)) {
            if (*p == '\n') {
                ++at_line;
                at_line_start = p + 1;
            }
            ++p;
        }
    };
    space();
    if (p == stop || *p != '"') return false;
    const char* first = ++p;
    p = plain_string_end(p, stop);
    if (p == stop || *p != '"') return false;
    const std::string_view text(first, size_t(p - first));
    ++p;
    space();
    p = string_at(p, stop, type_name);
    if (!p) return false;
    space();
    double value = 0;
    p = real_at(p, stop, value);
    if (!p) return false;
    space();
    // Properties of the value are read by the general path, with the rest of
    // its record.
    if (p < stop && *p == 'P') return false;
    pos = p;
    line = at_line;
    line_start = at_line_start;
    name_text = text;
    number = value;
    return true;
}

void TextTokens::read() {
    skip_space();
    peeked = true;
    current = TextToken();
    current.line = line;
    current.column = int64_t(pos - line_start) + 1;
    if (pos == end) return;
    switch (*pos) {
        case '(':
            current.kind = TextToken::Open;
            ++pos;
            return;
        case ')':
            current.kind = TextToken::Close;
            ++pos;
            return;
        case '*':
            current.kind = TextToken::Star;
            ++pos;
            return;
        case '"': read_string(); return;
        default: read_number_or_word();
    }
}

void TextTokens::read_string() {
    const TextToken start = current;
    const char* first = ++pos;
    bool escaped = false;
    // Most strings hold neither a backslash nor a line feed: the closing
    // quote is the first one.
    {
        const char* p = pos;
        while (p < end && *p != '"' && *p != '\\' && *p != '\n') ++p;
        if (p < end && *p == '"') {
            current.kind = TextToken::String;
            current.text = std::string_view(first, size_t(p - first));
            pos = p + 1;
            return;
        }
    }
    while (pos < end && *pos != '"') {
        if (*pos == '\\' && pos + 1 < end) {
            escaped = true;
            ++pos;
        }
        if (*pos == '\n') {
            ++line;
            line_start = pos + 1;
        }
        ++pos;
    }
    if (pos == end) fail(start, "expected '\"' at the end of the string that starts here");
    current.kind = TextToken::String;
    current.text = std::string_view(first, size_t(pos - first));
    current.escaped = escaped;
    ++pos;
}

void TextTokens::read_number_or_word() {
    const char* first = pos;
    const char* p = pos;
    if (*p == '+' || *p == '-') ++p;
    if (p < end && is_letter(*p)) {
        // A word; after a sign only inf or nan (printf writes -nan for a
        // NaN with its sign bit set).
        const char* word = p;
        while (p < end && (is_letter(*p) || is_digit(*p))) ++p;
        const std::string_view text(word, size_t(p - word));
        const bool special = equals_folded(text, "inf") || equals_folded(text, "nan");
        if (word != first && !special) {
            pos = first;
            fail(current, "expected a number after '" + std::string(1, *first) + "'");
        }
        if (p < end && !is_delimiter(*p)) {
            fail(current,
                 "expected a space, '(', ')' or '\"' after " + std::string(first, size_t(p - first)));
        }
        current.kind = special ? TextToken::Number : TextToken::Word;
        current.text = std::string_view(first, size_t(p - first));
        pos = p;
        return;
    }
    bool digits = false;
    bool integer = true;
    while (p < end && is_digit(*p)) ++p, digits = true;
    if (p < end && *p == '.') {
        integer = false;
        ++p;
        while (p < end && is_digit(*p)) ++p, digits = true;
    }
    if (digits && p < end && (*p == 'e' || *p == 'E')) {
        integer = false;
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        bool exponent = false;
        while (p < end && is_digit(*p)) ++p, exponent = true;
        if (!exponent) digits = false;
    }
    if (!digits || (p < end && !is_delimiter(*p))) {
        while (p < end && !is_delimiter(*p)) ++p;
        const std::string text(first, size_t(p - first));
        if (!digits && text.size() == 1) fail(current, "unexpected character '" + text + "'");
        fail(current, "expected a number, a word or a string, found " + text.substr(0, 40));
    }
    current.kind = TextToken::Number;
    current.text = std::string_view(first, size_t(p - first));
    current.integer = integer;
    pos = p;
}

std::string string_value(const TextToken& token) {
    if (!token.escaped) return std::string(token.text);
    std::string out;
    out.reserve(token.text.size());
    for (size_t i = 0; i < token.text.size(); ++i) {
        const char c = token.text[i];
        if (c == '\\' && i + 1 < token.text.size() && (token.text[i + 1] == '"' || token.text[i + 1] == '\\'))
            out += token.text[++i];
        else
            out += c;
    }
    return out;
}

double number_value(TextTokens& tokens, const TextToken& token) {
    const char* first = token.text.data();
    const char* last = first + token.text.size();
    const bool negative = *first == '-';
    if (*first == '+' || *first == '-') ++first;
    if (is_letter(*first)) {
        if (equals_folded(std::string_view(first, size_t(last - first)), "nan"))
            return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    double value = 0;
    const std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec == std::errc() && r.ptr == last) return negative ? -value : value;
    if (r.ec == std::errc::result_out_of_range) {
        // Too small for a double: its nearest double is zero. Too large: an
        // error, since no double is near it. The decimal exponent of the
        // leading digit tells which.
        int64_t lead = 0;  // the exponent of the first non-zero digit, before the written exponent
        bool seen_point = false, seen_digit = false;
        int64_t before_point = 0, zeros_after_point = 0;
        const char* p = first;
        for (; p < last && (is_digit(*p) || *p == '.'); ++p) {
            if (*p == '.') {
                seen_point = true;
                continue;
            }
            if (!seen_digit && *p == '0') {
                if (seen_point) ++zeros_after_point;
                continue;
            }
            if (!seen_digit) seen_digit = true;
            if (!seen_point) ++before_point;
        }
        lead = seen_digit && before_point > 0 ? before_point - 1 : -(zeros_after_point + 1);
        int64_t exponent = 0;
        if (p < last && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool minus = *p == '-';
            if (*p == '+' || *p == '-') ++p;
            for (; p < last && exponent < (int64_t(1) << 40); ++p) exponent = exponent * 10 + (*p - '0');
            if (minus) exponent = -exponent;
        }
        if (lead + exponent < 0) return negative ? -0.0 : 0.0;
    }
    tokens.fail(token, std::string(token.text) + " is outside the range of a double");
}

bool integer_value(const TextToken& token, int64_t low, int64_t high, int64_t& out) {
    if (token.kind != TextToken::Number || !token.integer) return false;
    const char* first = token.text.data();
    const char* last = first + token.text.size();
    if (*first == '+') ++first;
    long long value = 0;
    const std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec != std::errc() || r.ptr != last || value < low || value > high) return false;
    out = value;
    return true;
}

std::string describe(const TextToken& token) {
    switch (token.kind) {
        case TextToken::String: {
            std::string text = string_value(token);
            if (text.size() > 40) text = text.substr(0, 40) + "...";
            return "\"" + text + "\"";
        }
        case TextToken::Number:
        case TextToken::Word: return std::string(token.text.substr(0, 40));
        case TextToken::Open: return "'('";
        case TextToken::Close: return "')'";
        case TextToken::Star: return "'*'";
        case TextToken::End: break;
    }
    return "the end of the file";
}

}  // namespace psf
