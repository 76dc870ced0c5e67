/*
 * Turns types, values and properties into the words and names shown to users, and matches signal
 * names against patterns. The kind_name overloads resolve an id, a definition or a typed value to
 * a C++ type and take its word from kind_word, so the words are kept in one place. Property lookup
 * tries the signal's own map before its type. The glob code pairs a loop that handles `*` by
 * backtracking with a helper that tests one character against a bracketed set.
 */
#include "psf/describe.h"

#include <complex>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>

#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"
#include "psf/text/tokens.h"

namespace psf {

namespace {

// Declared without a general body, so using a value type that has no specialization fails the
// build instead of printing a wrong word.
template <typename T>
const char* kind_word();
template <>
const char* kind_word<double>() {
    return "double";
}
template <>
const char* kind_word<int>() {
    return "int32";
}
template <>
const char* kind_word<signed char>() {
    return "int8";
}
template <>
const char* kind_word<std::complex<double>>() {
    return "complex";
}
template <>
const char* kind_word<Struct>() {
    return "struct";
}
// Strings and arrays are values of the text form only (a binary file holds
// strings as names and property texts).
template <>
const char* kind_word<std::string>() {
    return "string";
}
template <>
const char* kind_word<Array>() {
    return "array";
}

}  // namespace

const char* kind_name(int32_t type_id) {
    return visit_type(
        type_id, [](auto tag) { return kind_word<typename decltype(tag)::type>(); },
        []() { return "unknown"; });
}

const char* kind_name(const DataTypeDef& type) {
    // The text form's own kinds ("single", "string", "array") are named by
    // the definition; every other kind by its data-type id.
    if (const char* own = type.get_text_kind()) return own;
    return kind_name(type.get_type_id());
}

const char* kind_name(const PSFVector& values) {
    // The lambda receives the concrete vector by reference, so the reference and const must be
    // stripped before value_type can be named.
    return visit(values, [](const auto& typed) {
        return kind_word<typename std::decay_t<decltype(typed)>::value_type>();
    });
}

const char* kind_name(const PSFScalar& value) {
    return visit(value, [](const auto& typed) { return kind_word<std::decay_t<decltype(typed.value)>>(); });
}

std::string units_of(const DataTypeDef& type) {
    const PropertyBlock& props = type.get_properties();
    if (!props.has_property("units")) return "";
    return props.get_property("units")->to_string();
}

const PSFScalar* property_of(const std::map<std::string, PSFScalar*>* own, const DataTypeDef* type,
                             const std::string& name) {
    if (own) {
        const auto found = own->find(name);
        // A null pointer stored under the name counts as absent, and the type's property is tried
        // next.
        if (found != own->end() && found->second) return found->second;
    }
    if (type && type->get_properties().has_property(name)) return type->get_properties().get_property(name);
    return nullptr;
}

std::string units_of(const std::map<std::string, PSFScalar*>* own, const DataTypeDef* type) {
    const PSFScalar* units = property_of(own, type, "units");
    return units ? units->to_string() : "";
}

// Only the two exceptions caught below mean that there is nothing to show; others pass on to the
// caller.
const std::map<std::string, PSFScalar*>* own_properties(const PSFReader& reader, bool swept,
                                                        const std::string& name) {
    try {
        return swept ? &reader.get_trace_properties(name) : &reader.get_signal_properties(name);
    } catch (const NotFound&) {
        return nullptr;
    } catch (const std::bad_cast&) {  // the name of a group, which has no properties of its own
        return nullptr;
    }
}

// The pointers are borrowed from the type's struct definition, so they must not be used after it
// is gone.
std::vector<const DataTypeDef*> struct_members(const DataTypeDef& type) {
    std::vector<const DataTypeDef*> members;
    const StructDef* def = type.get_struct_def();
    if (!def) return members;
    for (const auto& child : def->get_children())
        if (const auto* member = dynamic_cast<const DataTypeDef*>(child.get())) members.push_back(member);
    return members;
}

std::vector<std::string> member_keys(const std::vector<const DataTypeDef*>& members) {
    std::unordered_set<std::string> names;
    // All names are gathered first, so that a made-up key cannot take the name of a member that
    // comes later. Members a, a, a_1 become a, a_2, a_1: the second a skips a_1 because the third
    // member owns it.
    for (const DataTypeDef* member : members) names.insert(member->get_name());
    std::unordered_set<std::string> taken;
    std::vector<std::string> keys;
    keys.reserve(members.size());
    for (const DataTypeDef* member : members) {
        const std::string& name = member->get_name();
        std::string key = name;
        for (int n = 1; taken.count(key) || (key != name && names.count(key)); ++n)
            key = name + "_" + std::to_string(n);
        taken.insert(key);
        keys.push_back(std::move(key));
    }
    return keys;
}

std::string one_line(const std::string& text) {
    // The backslash has to be escaped as well. Otherwise a backslash followed by the letter n in
    // the text would look the same as an escaped line feed.
    if (text.find_first_of("\n\r\\") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

namespace {

// Matches the set that starts after `[` at p; on return p is past its `]`.
// A set without a closing `]` is no set: the caller matches `[` literally.
bool match_set(const std::string& pat, size_t& p, char c, bool& ok) {
    size_t i = p;
    bool negate = i < pat.size() && (pat[i] == '!' || pat[i] == '^');
    if (negate) ++i;
    bool hit = false;
    bool first = true;
    // A `]` in first place, also after a negation, is a member of the set and does not close it:
    // `[]a]` matches `]` or `a`.
    while (i < pat.size() && (first || pat[i] != ']')) {
        first = false;
        char lo = pat[i];
        if (lo == '\\' && i + 1 < pat.size()) lo = pat[++i];
        char hi = lo;
        // A `-` just before the closing bracket is an ordinary member, so `[a-]` matches `a` or
        // `-`.
        if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
            hi = pat[i + 2];
            // The extra step over the backslash makes the `i += 2` below land on the escaped
            // character instead of on the backslash.
            if (hi == '\\' && i + 3 < pat.size()) hi = pat[++i + 2];
            i += 2;
        }
        // Compared as unsigned bytes, so that ranges order bytes above 127 alike whether char is
        // signed or not. A reversed range such as `z-a` matches nothing.
        if (static_cast<unsigned char>(lo) <= static_cast<unsigned char>(c) &&
            static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi))
            hit = true;
        ++i;
    }
    if (i >= pat.size()) return false;  // no closing bracket
    // p and ok are written only once the closing bracket is found; on a false return both are as
    // the caller left them.
    p = i + 1;
    ok = hit != negate;
    return true;
}

}  // namespace

bool glob_match(const std::string& pat, const std::string& name) {
    // Iterative matching with one backtrack point for the last `*`: linear in
    // practice and never recursive, whatever the pattern.
    size_t p = 0, n = 0;
    // star_p is the pattern position after the last `*`, and star_n is where the name text after
    // that star's run begins.
    size_t star_p = std::string::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pat.size()) {
            char pc = pat[p];
            if (pc == '*') {
                // The star first stands for an empty run; it grows only when what follows fails to
                // match.
                star_p = ++p;
                star_n = n;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++n;
                continue;
            }
            if (pc == '[') {
                // A copy is passed so that p still points at the `[` if the set is unclosed or
                // does not match.
                size_t q = p + 1;
                bool ok = false;
                if (match_set(pat, q, name[n], ok)) {
                    if (ok) {
                        p = q;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else {
                // A backslash that ends the pattern has nothing to escape and matches itself.
                if (pc == '\\' && p + 1 < pat.size()) pc = pat[p + 1];
                if (pc == name[n]) {
                    // Tests pat[p] again because pc may by now hold the escaped character; an
                    // escape uses up two pattern characters.
                    p += pat[p] == '\\' && p + 1 < pat.size() ? 2 : 1;
                    ++n;
                    continue;
                }
            }
        }
        if (star_p == std::string::npos) return false;
        p = star_p;
        // Gives the star one more character and retries. For `*ab` on `aab`, the star starts
        // empty, `b` fails against the second `a`, and the retry from index 1 matches to the end.
        n = ++star_n;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // The name is used up here, so anything left in the pattern after trailing stars means no
    // match.
    return p == pat.size();
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
    if (patterns.empty()) return true;
    for (const std::string& pattern : patterns)
        if (glob_match(pattern, name)) return true;
    return false;
}

}  // namespace psf
