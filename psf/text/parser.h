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
// Everything is decoded while the file is parsed, so nothing the content
// holds grows beyond what the text backs: no count is read from the file.
#pragma once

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

// A non-swept value with its properties.
struct TextValue {
    std::string name;
    const DataTypeDef* type = nullptr;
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
    // Swept files: the parameter's values and one vector per trace, one
    // element per point.
    std::unique_ptr<PSFVector> sweep_values;
    std::vector<std::unique_ptr<PSFVector>> trace_values;
    int64_t points = 0;
    // False for a text read in part whose END is not there yet.
    bool complete = true;
    // Non-swept files: the values in file order; a name finds the last.
    std::vector<std::unique_ptr<TextValue>> values;
    std::unordered_map<std::string, size_t> value_by_name;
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

private:
    TextParser(TextTokens& tokens, TextContent& content, bool in_part = false)
        : in(tokens), out(content), partial(in_part) {}

    void parse_file();
    void parse_header();
    void parse_types();
    void parse_quantities(bool sweep);
    void parse_swept_values();
    void parse_nonswept_values();

    std::unique_ptr<DataTypeDef> parse_type_spec(const std::string& name, int depth);
    void parse_properties(PropertyBlock& block, const std::string& owner);
    std::unique_ptr<PSFScalar> parse_property_value(const std::string& key);
    const DataTypeDef& find_type(const TextToken& name_token, const std::string& owner);

    std::unique_ptr<PSFScalar> parse_value(const DataTypeDef& type, const std::string& label);
    void append_value(PSFVector& column, int kind, const DataTypeDef& type, const std::string& label);
    void expect(int kind, const std::string& what);
    std::string expect_string(const std::string& what);

    TextTokens& in;
    TextContent& out;
    bool partial = false;
    int stage = 0;  // 0 HEADER, 1 TYPE, 2 SWEEP, 3 TRACE, 4 VALUE
    int32_t next_id = 1;
};

}  // namespace psf
