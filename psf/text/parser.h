// The grammar of the text form of PSF, and the content it reads.
//
// Sections, each opened by its keyword, always in this order:
//   HEADER  "name" value ...                       (value: a string or a number)
//   TYPE    "name" TYPE-SPEC [PROP(...)] ...
//   SWEEP   "name" "type name" [PROP(...)]         (swept files: one parameter)
//   TRACE   "name" "type name" [PROP(...)] ...     (swept files)
//   VALUE   swept: one record per point, "param" v "trace1" v ... in TRACE
//           order; non-swept: "name" "type name" value [PROP(...)] ...
//   END     the last token: a file without it was cut short
// TYPE and VALUE may be absent. TYPE-SPEC is FLOAT DOUBLE, FLOAT SINGLE,
// INT BYTE, INT LONG, COMPLEX DOUBLE, STRING *, STRUCT( "member" TYPE-SPEC
// [PROP(...)] ... ) or ARRAY ( * ) TYPE-SPEC. PROP( "key" value ... ) holds
// properties. A value is a number, (re im) for a complex, a string, and
// ( v1 v2 ... ) for a struct (its members in order) or an array.
//
// The whole file is checked while it is parsed, so nothing the content
// holds grows beyond what the text backs: no count is read from the file.
// What is kept is as compact as the values allow: a swept trace's values in
// one vector of their type (a struct trace in one per member that is no
// struct), and a non-swept value as a small record of where it stands in the
// text, which its image keeps and reads again when the value is asked for.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"

namespace psf {

class PSFScalar;
class PSFVector;
class TextTokens;
struct TextToken;

// A sweep parameter or a trace: its name, type and own properties.
struct TextQuantity {
    std::string name;
    const DataTypeDef* type = nullptr;
    PropertyBlock properties;
};

// The values of a sweep parameter or a trace, one per point: a vector of the
// type's values, or for a struct type one vector per leaf (a member that is
// no struct, at any depth), the leaves in member order, depth first.
struct TextColumn {
    std::unique_ptr<PSFVector> values;
    std::vector<std::unique_ptr<PSFVector>> leaves;
};

// A non-swept value as the open keeps it: where its name's opening quote
// stands in the text (its type name, value and properties follow it there)
// and, for a value that is one number (a double or an integer), the number.
// Sixteen bytes: a file of millions of values keeps one each.
class TextRecord {
public:
    static constexpr int kOffsetBits = 40;  // a text of up to 1 TiB
    static constexpr int kTypeBits = 22;    // up to 4194304 types among the values

    TextRecord(uint64_t name_at, uint32_t type, bool number_kept, bool has_properties, double value)
        : word(name_at | uint64_t(type) << kOffsetBits | uint64_t(number_kept) << 62 |
               uint64_t(has_properties) << 63),
          number(value) {}

    uint64_t name_at() const { return word & ((uint64_t(1) << kOffsetBits) - 1); }
    // The type's place in TextContent::value_types.
    uint32_t type() const { return uint32_t(word >> kOffsetBits) & ((uint32_t(1) << kTypeBits) - 1); }
    bool number_kept() const { return (word >> 62) & 1; }  // `number` holds the value
    bool has_properties() const { return word >> 63; }     // a PROP(...) follows the value

private:
    uint64_t word;

public:
    double number;
};

// A non-swept value read again from its record.
struct TextDecoded {
    std::unique_ptr<PSFScalar> value;
    std::unique_ptr<PropertyBlock> properties;  // null when none follow the value
};

struct TextContent {
    PropertyBlock header;
    // The top-level definitions in file order; a name refers to the last
    // definition of that name.
    std::vector<std::unique_ptr<DataTypeDef>> types;
    std::unordered_map<std::string, const DataTypeDef*> type_by_name;
    bool swept = false;
    std::vector<std::unique_ptr<TextQuantity>> sweeps;
    std::vector<std::unique_ptr<TextQuantity>> traces;
    std::unordered_map<std::string, size_t> trace_by_name;  // the last trace of a name
    // Swept files: the parameter's values and one column per trace.
    TextColumn sweep_values;
    std::vector<TextColumn> trace_values;
    int64_t points = 0;
    // False for a text read in part whose END is not there yet.
    bool complete = true;
    // Swept files: the offset in the text right after the last complete
    // point's record (after VALUE before the first), where a text that grows
    // is read on from (TextParser::resume_partial); -1 before VALUE.
    int64_t resume_at = -1;
    // Non-swept files: the values in file order, and the names that hold an
    // escape, resolved (by record position); the others are read where they
    // stand.
    std::vector<TextRecord> values;
    std::vector<const DataTypeDef*> value_types;  // the types the records name
    std::unordered_map<size_t, std::string> escaped_names;
    // Values decoded while they were checked (arrays, whose elements take
    // less room decoded than as text), by record position.
    std::unordered_map<size_t, TextDecoded> decoded;
};

class TextParser {
public:
    // Parses the whole text into `content`; InvalidFileError naming the
    // line and column of the first thing that does not parse.
    static void parse(TextTokens& tokens, TextContent& content);
    // The same for a text its writer may not have finished (cut anywhere):
    // a swept file keeps the points whose every value was read, once its
    // VALUE keyword is there. A text without END is IncompleteFile (its
    // file_end for the caller to set); in part, also one without a sweep or
    // cut before its values.
    static void parse_partial(TextTokens& tokens, TextContent& content);
    // Reads on a swept text that grew after it was read (by parse or
    // parse_partial, or an earlier resume): `tokens` hold the text from
    // content.resume_at on, whose records are appended to the content's
    // points. `in_part` as parse_partial (the text may end after any
    // record), else as parse (END must end it). content.resume_at is then
    // an offset in the tokens' text. A record cut short is dropped in part;
    // any other failure (InvalidFileError) leaves the columns longer than
    // the points, for the caller to read the whole text again.
    static void resume_partial(TextTokens& tokens, TextContent& content, bool in_part);

    // The value and properties of `record`, from the text `parse` checked
    // (`data`, `size`: the same bytes).
    static TextDecoded decode(const char* data, size_t size, const TextContent& content,
                              const TextRecord& record);

    // The label of a value in an error: a signal's name, then ".member" for
    // each struct member down to the value, built only when an error names it.
    struct Where {
        const Where* parent;
        const std::string* name;  // or
        const TextToken* token;   // the name as it stands in the text
        std::string text() const;
    };

private:
    TextParser(TextTokens& tokens, TextContent* content, bool in_part = false)
        : in(tokens), out(content), partial(in_part) {}

    void parse_file();
    // From the section at `stage` on to the end of the text.
    void parse_sections();
    void parse_header();
    void parse_types();
    void parse_quantities(bool sweep);
    void parse_swept_values();
    // The point records, from the tokens' position on.
    void parse_swept_records();
    void parse_nonswept_values();

    std::unique_ptr<DataTypeDef> parse_type_spec(const std::string& name, int depth);
    void parse_properties(PropertyBlock& block, const std::string& owner);
    std::unique_ptr<PSFScalar> parse_property_value(const std::string& key);
    const DataTypeDef& find_type(const TextToken& name_token, const Where& owner);

    // One value of `type`: made (Build) or only checked, with the same errors.
    template <bool Build>
    std::unique_ptr<PSFScalar> parse_value(const DataTypeDef& type, const Where& label);
    double parse_number(const Where& label);
    std::complex<double> parse_complex(const Where& label);
    void parse_into(TextColumn& column, int kind, const DataTypeDef& type, const Where& label);
    void parse_leaves(std::vector<std::unique_ptr<PSFVector>>& leaves, size_t& leaf, const DataTypeDef& type,
                      const Where& label);
    void expect(int kind, const std::string& what);
    // '(' or ')' (the fast path of the tokens first), else "expected <what><label>".
    void expect_open(const char* what, const Where& label);
    void expect_close(const char* what, const Where& label);
    [[noreturn]] void fail_expected(const TextToken& at, const char* what, const Where& label);

    TextTokens& in;
    TextContent* out;  // null while a record is decoded
    bool partial = false;
    int stage = 0;  // 0 HEADER, 1 TYPE, 2 SWEEP, 3 TRACE, 4 VALUE
    int32_t next_id = 1;
};

}  // namespace psf
