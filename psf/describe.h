// What the front-ends (psfdump, the Python module) say about a signal's
// type, in one place so that they say the same: the kind of its values as a
// word, its units, the members of a struct type in file order, and the
// shell-style name patterns that select signals.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace psf {

class DataTypeDef;
class PSFReader;
class PSFVector;
class PSFScalar;

// "double", "int32", "int8", "complex" or "struct" for the data-type ids of
// the format; "unknown" for any other id. A definition of the text form's
// own kinds is "single", "string" or "array".
const char* kind_name(int32_t type_id);
const char* kind_name(const DataTypeDef& type);
// The same words for the values themselves: a vector's element type, a
// scalar's type ("string" and "array" for the text form's values).
const char* kind_name(const PSFVector& values);
const char* kind_name(const PSFScalar& value);

// The text of the type's "units" property, or "" when it has none.
std::string units_of(const DataTypeDef& type);

// A property of a signal or a sweep parameter as the front-ends show it: the
// one stored with the signal or parameter itself (`own`) when it has it,
// otherwise its type's; null when neither has it. Either may be null. A
// simulator may write "units" on the sweep parameter's reference only, so
// looking at the type alone loses it.
const PSFScalar* property_of(const std::map<std::string, PSFScalar*>* own, const DataTypeDef* type,
                             const std::string& name);
// The text of that "units" property, or "" when neither has one.
std::string units_of(const std::map<std::string, PSFScalar*>* own, const DataTypeDef* type);

// The properties stored with signal `name` itself: a trace's in a swept file,
// a value's in a non-swept one; null when there are none to look at (no such
// trace or value).
const std::map<std::string, PSFScalar*>* own_properties(const PSFReader& reader, bool swept,
                                                        const std::string& name);

// The member definitions of a struct type in the order the file stores them
// (the order of the values' bytes); empty for any other type.
std::vector<const DataTypeDef*> struct_members(const DataTypeDef& type);

// The names `members` (a struct's, in file order) go by, one per member: the
// member's own name, and for a name the struct defines again the first
// suffix (`name_1`, `name_2`, ...) that is neither taken nor another member's
// own name, so that every member can be asked for. The C interface and the
// Python package name members by it alike.
std::vector<std::string> member_keys(const std::vector<const DataTypeDef*>& members);

// `text` on one line of a front-end's output, reversibly: a line feed as
// \n, a carriage return as \r and a backslash as \\; every other byte as it
// is. A string value of the text form may hold line breaks, which would
// otherwise break the one line per signal of a listing or a dump.
std::string one_line(const std::string& text);

// Shell-style matching of a whole name: `*` any run of characters, `?` one
// character, `[abc]`, `[a-z]` and `[!abc]` one character of (or not of) a
// set, `\` makes the next character literal. Names are bytes: no locale, no
// case folding, and `/` or `.` are ordinary characters.
bool glob_match(const std::string& pattern, const std::string& name);

// Whether any of `patterns` matches `name`; no patterns select every name.
bool matches_any(const std::vector<std::string>& patterns, const std::string& name);

}  // namespace psf
