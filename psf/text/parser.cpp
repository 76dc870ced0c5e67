/*
 * Turns the tokens of a text PSF file into a TextContent in one forward pass. Sections go through
 * a single loop that only lets them move forward, and the types and quantities read early decide
 * how the values after VALUE are read. With a sweep, each point appends one number to every
 * column; without one, each value becomes a small record holding its offset in the text, and
 * decode later reads that value again from there. A partial parse keeps the complete points of a
 * text that is still growing and notes where resume_partial can go on. Errors leave by exception
 * from the token reader, so the code after a failed check never runs.
 */
#include "psf/text/parser.h"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <utility>

#include "psf/base/exceptions.h"
#include "psf/model/nameindex.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/text/tokens.h"

namespace psf {

namespace {

// The kind is checked as well as the text, so a quoted name such as "END" is never taken for a
// keyword.
bool is_word(const TextToken& t, const char* word) { return t.kind == TextToken::Word && t.text == word; }

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Whether the token is the string `name`, byte for byte once its escapes are
// resolved (a string without escapes is compared where it stands).
bool is_name(const TextToken& t, const std::string& name) {
    if (t.kind != TextToken::String) return false;
    return t.escaped ? string_value(t) == name : t.text == name;
}

// What a value of a definition is read as.
enum ValueKind { V_DOUBLE, V_INT8, V_INT32, V_COMPLEX, V_STRUCT, V_STRING, V_ARRAY };

// FLOAT DOUBLE and FLOAT SINGLE both come out as V_DOUBLE, since single values are also held as
// doubles. The order of ValueKind matters beyond this switch: parse_value uses the kind as an
// index into its table of array storages.
ValueKind value_kind(const DataTypeDef& type) {
    switch (type.get_type_id()) {
        case TYPE_INT8: return V_INT8;
        case TYPE_INT32: return V_INT32;
        case TYPE_COMPLEX: return V_COMPLEX;
        case TYPE_STRUCT: return V_STRUCT;
        case TEXT_TYPE_STRING: return V_STRING;
        case TEXT_TYPE_ARRAY: return V_ARRAY;
        default: return V_DOUBLE;  // FLOAT DOUBLE and FLOAT SINGLE
    }
}

// The pointers are borrowed from the definition and live as long as it does. A type that is no
// struct gives an empty list, which is what ends the recursion in unswept_kind.
std::vector<const DataTypeDef*> members_of(const DataTypeDef& type) {
    std::vector<const DataTypeDef*> members;
    if (const StructDef* def = type.get_struct_def())
        for (const auto& child : def->get_children())
            members.push_back(static_cast<const DataTypeDef*>(child.get()));
    return members;
}

// The kind word of a definition that a swept value cannot have (a string or
// an array, at any depth of a struct), or null.
const char* unswept_kind(const DataTypeDef& type) {
    // An array is refused as a whole, so its element type is not looked at. Members are searched
    // depth first and the first hit is told: a struct of a FLOAT, then a STRING, then an ARRAY
    // gives "string".
    const ValueKind kind = value_kind(type);
    if (kind == V_STRING) return "string";
    if (kind == V_ARRAY) return "array";
    for (const DataTypeDef* member : members_of(type))
        if (const char* found = unswept_kind(*member)) return found;
    return nullptr;
}

// Flattens nested structs into one vector per number, depth first in member order. A struct of a,
// s (holding b and c) and d gives leaves 0 to 3 for a, b, c and d. parse_leaves fills them by
// counting in the same order, so the two walks must change together.
void add_leaves(const DataTypeDef& type, std::vector<std::unique_ptr<PSFVector>>& leaves) {
    for (const DataTypeDef* member : members_of(type)) {
        if (value_kind(*member) == V_STRUCT)
            add_leaves(*member, leaves);
        else
            leaves.push_back(member->new_vector());
    }
}

// The empty column of a trace or a sweep parameter of `type`.
TextColumn new_column(const DataTypeDef& type) {
    // Either values or leaves is filled, not both: a struct has no vector of its own. Code that
    // handles all columns must therefore test values for null and also go through leaves.
    TextColumn column;
    if (value_kind(type) == V_STRUCT)
        add_leaves(type, column.leaves);
    else
        column.values = type.new_vector();
    return column;
}

// Points after which a swept file's columns are given room for all the
// points the text foretells (estimate_count), instead of growing by doubling.
constexpr int64_t kPointsMeasured = 4096;

// How many of a text's values (or points) the first `n` foretell: the
// values so far, over the bytes they took, tell how many the rest of the
// text holds (a file's values are much alike), with a little to spare. At
// most twice as many, or as many as the text's own size in room (`room`
// bytes each), so a text of small values before a large one (an array) is
// not given room for values it does not hold.
size_t estimate_count(size_t n, size_t taken, size_t left, size_t text_size, size_t room) {
    // Example: 1000 values took 10000 bytes and 90000 are left of a text of 100000. Then want is
    // 1000 * 10 * 1.02 + 1024 = 11224. With room 8, most is 12500 and the answer is 11224; with
    // room 16, most is 6250 and caps it.
    const double most = std::max(2.0 * double(n), double(text_size) / double(room));
    // The spare of 2 percent and 1024 keeps the result above n, as does the cap of at least 2n.
    // Callers rely on this when they subtract the values they already have. Taking at least 1 for
    // the bytes read avoids a division by zero.
    const double want = double(n) * (1.0 + double(left) / double(std::max<size_t>(taken, 1))) * 1.02 + 1024;
    return size_t(std::min(want, most));
}

}  // namespace

void TextParser::parse(TextTokens& tokens, TextContent& content) {
    TextParser(tokens, &content).parse_file();
}

void TextParser::parse_partial(TextTokens& tokens, TextContent& content) {
    // An IncompleteFile from parse_sections passes through with the reason it was given there. Any
    // other InvalidFileError counts as a cut only when the tokens are used up; an error with text
    // still after it is a malformed file and is thrown on unchanged.
    TextParser parser(tokens, &content, true);
    try {
        parser.parse_file();
    } catch (const IncompleteFile&) {
        throw;
    } catch (const InvalidFileError& error) {
        // Cut inside what comes before the points, or inside a file without
        // a sweep: nothing of it can be shown.
        if (!tokens.exhausted()) throw;
        // Below stage 2 a SWEEP section may still have followed, so the message can only speak of
        // the missing first point. From stage 2 on without swept set, the parser has gone past
        // SWEEP to VALUE, and the file is known to have no sweep.
        IncompleteFile incomplete(error, -1,
                                  content.swept || parser.stage < 2
                                      ? "the file ends before its first point"
                                      : "no END, and a file without a sweep has no complete points");
        incomplete.readable_in_part = false;
        throw incomplete;
    }
}

// The token is consumed whether it fits or not, so this suits only places where nothing else may
// stand. Where there is a choice, the callers peek first.
void TextParser::expect(int kind, const std::string& what) {
    const TextToken t = in.next();
    if (t.kind != kind) in.fail(t, "expected " + what);
}

void TextParser::resume_partial(TextTokens& tokens, TextContent& content, bool in_part) {
    // The content must come from an earlier parse that got past SWEEP, because its columns are
    // extended in place. The tokens must stand where a point record starts, as resume_at does,
    // since neither HEADER nor VALUE is read again.
    if (!content.swept || content.sweeps.empty()) throw std::logic_error("resume: no swept values");
    TextParser parser(tokens, &content, in_part);
    // VALUE counts as already read, so after the points parse_sections accepts nothing but END, or
    // the end of the text when in_part is set.
    parser.stage = 4;
    // Set before parsing because parse_sections only ever clears it, when the text again stops
    // short of END.
    content.complete = true;
    parser.parse_swept_records();
    parser.parse_sections();
}

void TextParser::parse_file() {
    const TextToken first = in.next();
    if (!is_word(first, "HEADER")) in.fail(first, "expected HEADER at the start of the file");
    parse_header();
    // The stage is the last section entered: 0 for the header, 1 TYPE, 2 SWEEP, 3 TRACE, 4 VALUE.
    // It also picks the entry of later[] used in error messages, so the numbers and that table
    // must stay in step.
    stage = 0;
    parse_sections();
}

// Sections may be left out but not repeated or put in another order: VALUE after TYPE moves the
// stage from 1 to 4, while SWEEP after TRACE is 2 against 3 and fails. Keywords are only peeked at
// here, since each section's method consumes its own.
void TextParser::parse_sections() {
    // The sections that may still follow, in their order.
    static const char* const later[] = {"TYPE, SWEEP, VALUE or END", "SWEEP, VALUE or END",
                                        "TRACE, VALUE or END", "VALUE or END", "END"};
    for (;;) {
        const TextToken t = in.peek();
        if (t.kind == TextToken::End) {
            // What the writer has not finished yet.
            if (partial && out->swept && stage == 4) {
                // This is no error: the columns hold whole points only, so the content can be used
                // as it stands and read on later.
                out->complete = false;
                return;
            }
            // The failure is raised and caught on the spot so that the token reader's own error,
            // made for this token, can be wrapped in an IncompleteFile.
            try {
                in.fail(t, "the file ends before END");
            } catch (const InvalidFileError& error) {
                if (!partial) throw IncompleteFile(error, -1, "no END");
                IncompleteFile incomplete(error, -1,
                                          out->swept || stage < 2
                                              ? "the file ends before its first point"
                                              : "no END, and a file without a sweep has no complete points");
                incomplete.readable_in_part = false;
                throw incomplete;
            }
        }
        // -1 is below every stage, so a token that starts no section fails the order check below
        // along with sections that come too late.
        int section = -1;
        if (is_word(t, "TYPE")) section = 1;
        if (is_word(t, "SWEEP")) section = 2;
        // TRACE means a section only directly after SWEEP. Anywhere else the number stays -1 and
        // the word is reported as unexpected.
        if (is_word(t, "TRACE") && stage == 2) section = 3;
        if (is_word(t, "VALUE")) section = 4;
        if (is_word(t, "END")) {
            in.next();
            const TextToken after = in.next();
            if (after.kind != TextToken::End) in.fail(after, "expected the end of the file after END");
            return;
        }
        if (section <= stage)
            in.fail(t, std::string("expected an entry or ") + later[stage] + ", found " + describe(t));
        // Moved on before the section is read, so that when the text is cut inside it,
        // parse_partial already sees how far the file had come.
        stage = section;
        switch (section) {
            case 1: parse_types(); break;
            case 2: parse_quantities(true); break;
            case 3: parse_quantities(false); break;
            default:
                if (out->swept)
                    parse_swept_values();
                else
                    parse_nonswept_values();
        }
    }
}

// A number is stored as an int when it is an integer within 32 bits, otherwise as a double:
// 2147483647 stays an int, 2147483648 becomes a double. Readers of a property must expect either
// type.
std::unique_ptr<PSFScalar> TextParser::parse_property_value(const std::string& key) {
    const TextToken t = in.next();
    if (t.kind == TextToken::String) return std::make_unique<PSFScalarT<std::string>>(string_value(t));
    if (t.kind == TextToken::Number) {
        int64_t i = 0;
        if (integer_value(t, INT32_MIN, INT32_MAX, i)) return std::make_unique<PSFScalarT<int>>(int(i));
        // An integer beyond 32 bits stays a number, as a double.
        return std::make_unique<PSFScalarT<double>>(number_value(in, t));
    }
    in.fail(t, "expected the value of " + quoted(key) + " (a string or a number)");
}

void TextParser::parse_header() {
    // The header has no closing mark. The first token that is not a string ends it and is left
    // unread for parse_sections to judge.
    while (in.peek().kind == TextToken::String) {
        Property p;
        p.name.value = string_value(in.next());
        p.value = parse_property_value(p.name.value);
        out->header.add_property(p);
    }
}

// The caller must have peeked at PROP, as the first token is dropped unchecked. The owner's name
// serves only the error message.
void TextParser::parse_properties(PropertyBlock& block, const std::string& owner) {
    in.next();  // PROP
    expect(TextToken::Open, "'(' after PROP");
    while (in.peek().kind == TextToken::String) {
        Property p;
        p.name.value = string_value(in.next());
        p.value = parse_property_value(p.name.value);
        block.add_property(p);
    }
    expect(TextToken::Close, "')' after the properties of " + quoted(owner));
}

// Reads one type and, by recursion, the members of a struct or the element of an array. The id is
// taken before the inner types are read, so an outer type numbers lower than its parts: a struct
// with id 5 and two plain members gives them 6 and 7.
std::unique_ptr<DataTypeDef> TextParser::parse_type_spec(const std::string& name, int depth) {
    const TextToken t = in.next();
    // Besides this recursion, the limit bounds the walks that later follow the same nesting, such
    // as add_leaves, parse_value and parse_leaves. Depth starts at 0, so exactly
    // MAX_STRUCT_NESTING levels are accepted.
    if (depth >= MAX_STRUCT_NESTING)
        in.fail(t, "types nest deeper than " + std::to_string(MAX_STRUCT_NESTING) + " levels");
    auto def = std::make_unique<DataTypeDef>();
    def->set_name(next_id++, name);
    // Reads the word that completes a type and returns 0 for a or 1 for b. A null b means that
    // there is only one choice, as for COMPLEX DOUBLE.
    auto second = [&](const char* a, const char* b, const char* word) {
        const TextToken w = in.next();
        if (is_word(w, a)) return 0;
        if (b && is_word(w, b)) return 1;
        in.fail(w, std::string("expected ") + a + (b ? std::string(" or ") + b : std::string()) + " after " +
                       word);
    };
    if (is_word(t, "FLOAT")) {
        def->set_plain(TYPE_DOUBLE, 8, second("DOUBLE", "SINGLE", "FLOAT") == 1 ? "single" : nullptr);
    } else if (is_word(t, "INT")) {
        const bool is_long = second("BYTE", "LONG", "INT") == 1;
        def->set_plain(is_long ? TYPE_INT32 : TYPE_INT8, 4);
    } else if (is_word(t, "COMPLEX")) {
        second("DOUBLE", nullptr, "COMPLEX");
        def->set_plain(TYPE_COMPLEX, 16);
    } else if (is_word(t, "STRING")) {
        expect(TextToken::Star, "'*' after STRING");
        def->set_plain(TEXT_TYPE_STRING, 0, "string");
    } else if (is_word(t, "STRUCT")) {
        expect(TextToken::Open, "'(' after STRUCT");
        StructDef& members = def->set_struct();
        while (in.peek().kind == TextToken::String) {
            const std::string member_name = string_value(in.next());
            std::unique_ptr<DataTypeDef> member = parse_type_spec(member_name, depth + 1);
            if (is_word(in.peek(), "PROP")) parse_properties(member->edit_properties(), member_name);
            members.add_member(std::move(member));
        }
        expect(TextToken::Close, "')' after the members of " + quoted(name));
    } else if (is_word(t, "ARRAY")) {
        expect(TextToken::Open, "'(' after ARRAY");
        expect(TextToken::Star, "'*' in ARRAY ( * )");
        expect(TextToken::Close, "')' in ARRAY ( * )");
        // The element has no name in the text, so it takes the array's, and errors inside it still
        // name the right owner. It gets an id of its own.
        def->set_array(parse_type_spec(name, depth + 1));
    } else {
        in.fail(t, "expected a type (FLOAT, INT, COMPLEX, STRING, STRUCT or ARRAY) for " + quoted(name));
    }
    return def;
}

void TextParser::parse_types() {
    in.next();  // TYPE
    while (in.peek().kind == TextToken::String) {
        const std::string name = string_value(in.next());
        std::unique_ptr<DataTypeDef> def = parse_type_spec(name, 0);
        if (is_word(in.peek(), "PROP")) parse_properties(def->edit_properties(), name);
        // The map borrows the pointer while types owns the definition. Moving the unique_ptr into
        // the list does not move the definition, so the pointer stays valid. When a name is
        // defined twice the later definition is found by name, and the earlier one lives on for
        // whatever already refers to it.
        out->type_by_name[name] = def.get();
        out->types.push_back(std::move(def));
    }
}

// Only definitions read so far can be found, so a type has to stand before its first use. The
// returned reference is owned by out->types.
const DataTypeDef& TextParser::find_type(const TextToken& name_token, const Where& owner) {
    if (name_token.kind != TextToken::String)
        in.fail(name_token, "expected the type name of " + quoted(owner.text()));
    const std::string type_name = string_value(name_token);
    const auto found = out->type_by_name.find(type_name);
    if (found == out->type_by_name.end())
        in.fail(name_token, "unknown type name " + quoted(type_name) + " for " + quoted(owner.text()));
    return *found->second;
}

void TextParser::parse_quantities(bool sweep) {
    const TextToken keyword = in.next();
    // Set before the parameter is read, so a text cut inside the SWEEP section is already told as
    // a swept file without points.
    if (sweep) out->swept = true;
    std::vector<std::unique_ptr<TextQuantity>>& list = sweep ? out->sweeps : out->traces;
    while (in.peek().kind == TextToken::String) {
        const TextToken name_token = in.next();
        // One sweep parameter: each point record starts with its value.
        if (sweep && !list.empty())
            in.fail(name_token,
                    "expected TRACE, VALUE or END after the sweep parameter " + quoted(list.front()->name));
        auto q = std::make_unique<TextQuantity>();
        q->name = string_value(name_token);
        const TextToken type_token = in.next();
        q->type = &find_type(type_token, Where{nullptr, &q->name, nullptr});
        // Refusing strings and arrays here is what lets parse_into and parse_leaves treat every
        // kind they do not name as one of the two integer kinds. Admitting another kind would make
        // their casts wrong.
        if (const char* kind = unswept_kind(*q->type))
            in.fail(type_token, "expected a type of numbers for " + quoted(q->name) + ", found " +
                                    quoted(q->type->get_name()) + " (" + kind + ")");
        if (is_word(in.peek(), "PROP")) parse_properties(q->properties, q->name);
        if (sweep) {
            out->sweep_values = new_column(*q->type);
        } else {
            // The size before the push is the index this trace is about to get, and trace_values
            // grows in step, so one index serves both lists. Of two traces with the same name, the
            // map leads to the later one, but both keep their columns.
            out->trace_by_name[q->name] = list.size();
            out->trace_values.push_back(new_column(*q->type));
        }
        list.push_back(std::move(q));
    }
    // parse_swept_records takes the first sweep without a test, so an empty SWEEP section has to
    // end here.
    if (sweep && list.empty()) in.fail(in.peek(), "expected the sweep parameter after SWEEP");
    (void)keyword;
}

// Joins the names from the outermost owner inward, such as "out.s.re". A Where is a link on the
// stack pointing at its parent's, so passing one costs no string work until an error needs the
// text. It must not outlive the call that made it.
std::string TextParser::Where::text() const {
    const std::string own = name ? *name : token ? string_value(*token) : std::string();
    return parent ? parent->text() + "." + own : own;
}

// take tries the character directly and spares making a token. When it declines, the full token
// decides, so both ways accept the same text and only the second one reports errors. expect_close
// and parse_number work alike.
void TextParser::expect_open(const char* what, const Where& label) {
    if (in.take('(')) return;
    const TextToken t = in.next();
    if (t.kind != TextToken::Open) fail_expected(t, what, label);
}

void TextParser::expect_close(const char* what, const Where& label) {
    if (in.take(')')) return;
    const TextToken t = in.next();
    if (t.kind != TextToken::Close) fail_expected(t, what, label);
}

void TextParser::fail_expected(const TextToken& at, const char* what, const Where& label) {
    in.fail(at, std::string("expected ") + what + quoted(label.text()));
}

double TextParser::parse_number(const Where& label) {
    double real = 0;
    if (in.take_real(real)) return real;
    const TextToken t = in.next();
    if (t.kind != TextToken::Number) fail_expected(t, "a number for ", label);
    return number_value(in, t);
}

// With Build false the value is read with the same checks and errors, but nothing is made and null
// is returned. parse_nonswept_values uses this to validate values it does not keep, and decode to
// step over a number it already has.
template <bool Build>
std::unique_ptr<PSFScalar> TextParser::parse_value(const DataTypeDef& type, const Where& label) {
    switch (value_kind(type)) {
        case V_DOUBLE: {
            const double v = parse_number(label);
            if (!Build) return nullptr;
            return std::make_unique<PSFScalarT<double>>(v);
        }
        case V_INT8:
        case V_INT32: {
            const bool byte = value_kind(type) == V_INT8;
            const TextToken t = in.next();
            int64_t v = 0;
            if (t.kind != TextToken::Number || !t.integer) fail_expected(t, "an integer for ", label);
            // Values out of range are refused instead of being wrapped: 127 fits INT BYTE, 128 is
            // an error. The casts below depend on this check.
            if (!integer_value(t, byte ? -128 : INT32_MIN, byte ? 127 : INT32_MAX, v))
                in.fail(t, std::string(t.text) + " does not fit " + (byte ? "INT BYTE" : "INT LONG") +
                               " for " + quoted(label.text()));
            if (!Build) return nullptr;
            if (byte) return std::make_unique<PSFScalarT<signed char>>(static_cast<signed char>(v));
            return std::make_unique<PSFScalarT<int>>(int(v));
        }
        case V_COMPLEX: {
            const std::complex<double> v = parse_complex(label);
            if (!Build) return nullptr;
            return std::make_unique<PSFScalarT<std::complex<double>>>(v);
        }
        case V_STRUCT: {
            expect_open("'(' before the members of ", label);
            std::unique_ptr<PSFScalarT<Struct>> value;
            if (Build) value = std::make_unique<PSFScalarT<Struct>>(Struct(type.get_struct_def()));
            // One value per member definition, in member order (a name may
            // stand twice in one struct).
            if (const StructDef* def = type.get_struct_def()) {
                if (Build) value->value.members.reserve(def->get_children().size());
                for (const auto& child : def->get_children()) {
                    const auto& member = static_cast<const DataTypeDef&>(*child);
                    // Links the member to its struct for error messages. It lives on this frame,
                    // which outlasts the nested call that uses it.
                    const Where where{&label, &member.get_name(), nullptr};
                    std::unique_ptr<PSFScalar> m = parse_value<Build>(member, where);
                    if (Build) value->value.members.push_back(std::move(m));
                }
            }
            expect_close("')' after the members of ", label);
            return value;
        }
        case V_STRING: {
            const TextToken t = in.next();
            if (t.kind != TextToken::String) fail_expected(t, "a string for ", label);
            if (!Build) return nullptr;
            return std::make_unique<PSFScalarT<std::string>>(string_value(t));
        }
        case V_ARRAY: {
            expect_open("'(' before the elements of ", label);
            const DataTypeDef& element = *type.get_element_def();
            const ValueKind kind = value_kind(element);
            std::unique_ptr<PSFScalarT<Array>> value;
            if (Build) {
                // Indexed by ValueKind, so the entries follow that enum: double, int8, int32,
                // complex, struct, string, array. Structs and nested arrays share Items, where
                // each element is an object of its own.
                static const Array::Storage storage[] = {Array::Reals,     Array::Bytes, Array::Ints,
                                                         Array::Complexes, Array::Items, Array::Strings,
                                                         Array::Items};
                value = std::make_unique<PSFScalarT<Array>>(Array(storage[kind]));
            }
            // Elements of numbers and strings go straight into their vector.
            for (;;) {
                // Long arrays of doubles stay in this short path, one call per element. Anything
                // take_real declines, the closing bracket included, falls through to the token
                // checks below.
                if (kind == V_DOUBLE) {
                    double real = 0;
                    if (in.take_real(real)) {
                        if (Build) value->value.reals.push_back(real);
                        continue;
                    }
                }
                const TextToken::Kind next = in.peek().kind;
                // Stopping at the end of the text as well leaves it to expect_close to report the
                // missing bracket. An array with nothing between its brackets is valid and stays
                // empty.
                if (next == TextToken::Close || next == TextToken::End) break;
                if (!Build) {
                    parse_value<false>(element, label);
                    continue;
                }
                Array& a = value->value;
                switch (kind) {
                    case V_DOUBLE: a.reals.push_back(parse_number(label)); break;
                    case V_COMPLEX: a.complexes.push_back(parse_complex(label)); break;
                    case V_STRING: {
                        const TextToken t = in.next();
                        if (t.kind != TextToken::String) fail_expected(t, "a string for ", label);
                        a.strings.push_back(string_value(t));
                        break;
                    }
                    case V_INT8:
                    case V_INT32: {
                        // Integers go through parse_value for its range check, then are unpacked
                        // into the flat vector.
                        std::unique_ptr<PSFScalar> item = parse_value<true>(element, label);
                        if (kind == V_INT8)
                            a.bytes.push_back(static_cast<PSFScalarT<signed char>&>(*item).value);
                        else
                            a.ints.push_back(static_cast<PSFScalarT<int>&>(*item).value);
                        break;
                    }
                    default: a.items.push_back(parse_value<true>(element, label));
                }
            }
            expect_close("')' after the elements of ", label);
            return value;
        }
    }
    throw InvalidFileError();  // no other kind is ever made
}

std::complex<double> TextParser::parse_complex(const Where& label) {
    expect_open("'(' before the complex value of ", label);
    double r = 0, i = 0;
    if (!in.take_real(r)) {
        const TextToken re = in.next();
        if (re.kind != TextToken::Number) fail_expected(re, "the real part of ", label);
        r = number_value(in, re);
    }
    if (!in.take_real(i)) {
        const TextToken im = in.next();
        if (im.kind != TextToken::Number) fail_expected(im, "the imaginary part of ", label);
        i = number_value(in, im);
    }
    expect_close("')' after the complex value of ", label);
    return {r, i};
}

// leaf is the index of the next vector to fill. It is passed by reference so that it keeps
// counting through nested structs, which take no vector themselves. It starts at 0 for each point
// and must run in the order add_leaves used.
void TextParser::parse_leaves(std::vector<std::unique_ptr<PSFVector>>& leaves, size_t& leaf,
                              const DataTypeDef& type, const Where& label) {
    expect_open("'(' before the members of ", label);
    if (const StructDef* def = type.get_struct_def()) {
        for (const auto& child : def->get_children()) {
            const auto& member = static_cast<const DataTypeDef&>(*child);
            const Where where{&label, &member.get_name(), nullptr};
            const ValueKind kind = value_kind(member);
            if (kind == V_STRUCT) {
                parse_leaves(leaves, leaf, member, where);
                continue;
            }
            // Each leaf grows as soon as its number is read. If a later member fails, the leaves
            // before it are one value longer than the rest, and parse_swept_records cuts them back
            // when the text was merely cut short.
            PSFVector& column = *leaves[leaf++];
            switch (kind) {
                case V_DOUBLE: static_cast<PSFVectorT<double>&>(column).push_back(parse_number(where)); break;
                case V_COMPLEX:
                    static_cast<PSFVectorT<std::complex<double>>&>(column).push_back(parse_complex(where));
                    break;
                default: {
                    std::unique_ptr<PSFScalar> v = parse_value<true>(member, where);
                    if (kind == V_INT8)
                        static_cast<PSFVectorT<signed char>&>(column).push_back(
                            static_cast<PSFScalarT<signed char>&>(*v).value);
                    else
                        static_cast<PSFVectorT<int>&>(column).push_back(
                            static_cast<PSFScalarT<int>&>(*v).value);
                }
            }
        }
    }
    expect_close("')' after the members of ", label);
}

// The kind is worked out once per column by the caller and handed in, so it is not looked up again
// for every point. The casts hold because the column's vector was made from the same type.
void TextParser::parse_into(TextColumn& column, int kind, const DataTypeDef& type, const Where& label) {
    switch (kind) {
        case V_DOUBLE:
            static_cast<PSFVectorT<double>&>(*column.values).push_back(parse_number(label));
            return;
        case V_COMPLEX:
            static_cast<PSFVectorT<std::complex<double>>&>(*column.values).push_back(parse_complex(label));
            return;
        case V_STRUCT: {
            size_t leaf = 0;
            parse_leaves(column.leaves, leaf, type, label);
            return;
        }
        default: {
            std::unique_ptr<PSFScalar> v = parse_value<true>(type, label);
            if (kind == V_INT8)
                static_cast<PSFVectorT<signed char>&>(*column.values)
                    .push_back(static_cast<PSFScalarT<signed char>&>(*v).value);
            else
                static_cast<PSFVectorT<int>&>(*column.values)
                    .push_back(static_cast<PSFScalarT<int>&>(*v).value);
        }
    }
}

// Gives every column, struct leaves included, room for the points still expected. start is where
// the measured points began, so text before the values does not distort the bytes per point.
void TextParser::reserve_points(const TextTokens& tokens, size_t start, size_t measured) {
    std::vector<PSFVector*> columns;
    auto add = [&](TextColumn& column) {
        if (column.values) columns.push_back(column.values.get());
        for (const auto& leaf : column.leaves) columns.push_back(leaf.get());
    };
    add(out->sweep_values);
    for (TextColumn& column : out->trace_values) add(column);
    size_t room = 0;  // bytes a point takes in the columns
    // Adds up one element of each column: a double parameter, a double trace and a complex trace
    // make 8 + 8 + 16 = 32 bytes per point.
    for (PSFVector* column : columns)
        visit(*column,
              [&](const auto& typed) { room += sizeof(typename std::decay_t<decltype(typed)>::value_type); });
    const size_t at = tokens.offset();
    // The estimate counts the measured points too, so they are taken off to leave only what is to
    // come. It is never below measured, so the unsigned difference cannot wrap.
    const size_t more =
        estimate_count(measured, at - start, tokens.size() - at, tokens.size(), std::max<size_t>(room, 1)) -
        measured;
    for (PSFVector* column : columns) column->reserve(size_t(out->points) + more);
}

void TextParser::parse_swept_values() {
    in.next();  // VALUE
    // Until a point is complete, reading on starts at the first record, so a text cut inside its
    // first point can still be resumed.
    out->resume_at = int64_t(in.offset());
    parse_swept_records();
}

void TextParser::parse_swept_records() {
    const TextQuantity& param = *out->sweeps.front();
    struct Column {
        const TextQuantity* quantity;
        TextColumn* values;
        int kind;
        bool plain_name;  // a name the tokens' fast path can take
    };
    // A name with a quote, a backslash or a line feed may be written with escapes, so its bytes in
    // the text need not match. Such columns go through is_name, which resolves the escapes first.
    auto plain = [](const std::string& name) { return name.find_first_of("\"\\\n") == std::string::npos; };
    std::vector<Column> columns;
    // These pointers stay valid for the whole loop because neither the quantities nor the list of
    // columns changes while points are read. Only the vectors behind them grow.
    columns.push_back({&param, &out->sweep_values, value_kind(*param.type), plain(param.name)});
    for (size_t i = 0; i < out->traces.size(); ++i)
        columns.push_back({out->traces[i].get(), &out->trace_values[i], value_kind(*out->traces[i]->type),
                           plain(out->traces[i]->name)});
    // Records are matched by position: the parameter, then the traces in
    // TRACE order (a trace may share the parameter's name). Records end at
    // the first token that is no string where a record would start.
    // One record; false when none starts here.
    auto record = [&](int64_t point) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const Column& column = columns[c];
            if (!(column.plain_name && in.take_string(column.quantity->name))) {
                // Only the first column may end the section quietly. Once the parameter has been
                // read, every trace has to follow, and anything else is an error in that point.
                if (c == 0 && in.peek().kind != TextToken::String) return false;
                const TextToken name = in.next();
                if (!is_name(name, column.quantity->name))
                    in.fail(name, "expected " + quoted(column.quantity->name) + " in point " +
                                      std::to_string(point) + ", found " + describe(name));
            }
            double real = 0;
            if (column.kind == V_DOUBLE && in.take_real(real))
                static_cast<PSFVectorT<double>&>(*column.values->values).push_back(real);
            else
                parse_into(*column.values, column.kind, *column.quantity->type,
                           Where{nullptr, &column.quantity->name, nullptr});
        }
        return true;
    };
    // The points this parse reads (a text read on after a refresh has some
    // before it) are the measure of the rest.
    const size_t start = in.offset();
    const int64_t first_point = out->points;
    for (;;) {
        const int64_t point = out->points + 1;
        // The difference passes this value once, before the 4097th point of this parse, so room is
        // estimated a single time. Shorter texts never get here and simply let their vectors grow.
        if (out->points - first_point == kPointsMeasured) reserve_points(in, start, size_t(kPointsMeasured));
        if (!partial) {
            if (!record(point)) return;
        } else {
            // A record cut short by the end of the text is not a point yet:
            // its values are dropped.
            try {
                if (!record(point)) return;
            } catch (const InvalidFileError&) {
                // An error with text still after it is a real one and is passed on, even in a
                // partial parse.
                if (!in.exhausted()) throw;
                // Example: with 10 points kept, a cut after the parameter and the first trace
                // leaves those two columns with 11 values and the others with 10. Resizing all of
                // them to 10 makes them equal again, so a resumed parse appends at the right
                // place.
                const uint64_t kept = uint64_t(out->points);
                for (const Column& column : columns) {
                    if (column.values->values) column.values->values->resize(kept);
                    for (const auto& leaf : column.values->leaves) leaf->resize(kept);
                }
                return;
            }
        }
        // Counted only when the whole record is in, so between records the number of points equals
        // the length of every column.
        ++out->points;
        // A text that grows is read on from here (the tokens stand right
        // after the record's last value).
        if (!in.has_peeked()) out->resume_at = int64_t(in.offset());
    }
}

static_assert(sizeof(TextRecord) == 16, "a record per value: kept small");

namespace {

// Room for more records when the vector is full. Doubling would keep up to
// twice the records' room, and hold three times it while it moves them:
// instead the records so far foretell the rest, and at least a quarter more
// are made room for, so a text whose values are denser further on still
// takes few moves.
template <class Records>
void grow_records(Records& records, size_t taken, size_t left) {
    // With fewer records there is too little to measure, so a fixed amount is reserved without an
    // estimate.
    constexpr size_t kFirst = 4096;
    const size_t n = records.size();
    if (n < kFirst) {
        records.reserve(kFirst);
        return;
    }
    const size_t want = estimate_count(n, taken, left, taken + left, sizeof(typename Records::value_type));
    // Near the end of a text the estimate adds little: 8192 records with nothing left give 9379,
    // while a quarter more gives 10240. Taking the larger keeps moves rare if the estimate falls
    // short.
    records.reserve(std::max(n + n / 4, want));
}

}  // namespace

// Hashes and records are pushed in pairs, so both vectors get the same room. Testing the capacity
// of the records alone is then enough before adding to either.
void TextParser::reserve_records(const TextTokens& tokens, size_t start) {
    const size_t at = tokens.offset();
    grow_records(out->values, at - start, tokens.size() - at);
    out->name_hashes.reserve(out->values.capacity());
}

// Reads name, type name, value and optional properties until a token that is no string. Doubles
// and integers are kept in the record itself and arrays in decoded; other values are only checked
// here and are built by decode when asked for.
void TextParser::parse_nonswept_values() {
    const TextToken keyword = in.next();  // VALUE
    // The text's first byte: records count their offsets from it.
    const char* base = in.data();
    // Most values of a file share a few types: the last type name found
    // spares the lookup by name, and the types the records name are numbered
    // as they come.
    std::string_view last_type_name;
    const DataTypeDef* last_type = nullptr;
    uint32_t last_index = 0;
    // Whether a record of the last type may take the records' fast path: a
    // double, in a text where every offset fits a record.
    bool last_fast = false;
    // Tested once for the whole text, so the fast loop need not test each offset. In a larger text
    // the slow path checks every record and fails at the first name that lies too far in.
    const bool offsets_fit = (uint64_t(in.size()) >> TextRecord::kOffsetBits) == 0;
    std::unordered_map<const DataTypeDef*, uint32_t> type_index;
    const size_t start = in.offset();
    for (;;) {
        // Most records are a name, the type name of the record before and a
        // number, which the tokens read in one pass each, one after another.
        if (last_fast) {
            std::string_view plain;
            double number = 0;
            // Records taken here are stored as having no properties, so this relies on
            // take_number_record leaving a record followed by PROP to the slow path.
            while (in.take_number_record(last_type_name, plain, number)) {
                if (out->values.size() == out->values.capacity()) reserve_records(in, start);
                out->name_hashes.push_back(NameIndex::hash(plain));
                // plain starts after the opening quote, hence the 1 taken off: a name whose quote
                // is at byte 100 has its text at 101 and is stored as 100. decode starts reading
                // at that quote.
                out->values.emplace_back(uint64_t(plain.data() - 1 - base), last_index, true, false, number);
            }
        }
        // Any other record is read token by token from its start, and its
        // errors are told there.
        TextToken name;
        std::string_view plain;
        if (in.take_plain_string(plain)) {
            name.kind = TextToken::String;
            name.text = plain;
        } else {
            if (in.peek().kind != TextToken::String) break;
            name = in.next();
        }
        const Where where{nullptr, nullptr, &name};
        // last_type is null before the first record and after a type name the fast paths cannot
        // match. Both cases lead to the full lookup.
        if (!(last_type && in.take_string(last_type_name))) {
            const TextToken type_token = in.next();
            last_type = &find_type(type_token, where);
            // The size is the index a new type would get, and emplace ignores it when the type is
            // already known. The third distinct type gets 2, and a later record of the first type
            // gets 0 again.
            const auto found = type_index.emplace(last_type, uint32_t(out->value_types.size()));
            if (found.second) {
                if (out->value_types.size() >= (size_t(1) << TextRecord::kTypeBits))
                    in.fail(type_token, "more than " + std::to_string(size_t(1) << TextRecord::kTypeBits) +
                                            " types among the values");
                out->value_types.push_back(last_type);
            }
            last_index = found.first->second;
            // The fast paths take names without a quote, a backslash or a
            // line feed.
            last_type_name = type_token.text;
            if (type_token.escaped || last_type_name.find('\n') != std::string_view::npos)
                last_type = nullptr;
            last_fast = last_type && offsets_fit && value_kind(*last_type) == V_DOUBLE;
        }
        // Taken by index and not from last_type, which may just have been set to null for a type
        // name with escapes.
        const DataTypeDef& type = *out->value_types[last_index];
        const uint64_t name_at = uint64_t(name.text.data() - 1 - base);
        if (name_at >> TextRecord::kOffsetBits)
            in.fail(name, "the text is too large for its values to be kept");
        const ValueKind kind = value_kind(type);
        TextDecoded* kept = nullptr;
        bool number_kept = false;
        double number = 0;
        if (kind == V_DOUBLE) {
            number = parse_number(where);
            number_kept = true;
        } else if (kind == V_INT8 || kind == V_INT32) {
            // A double holds every 32-bit integer exactly, so one number field serves both integer
            // kinds and decode can cast back without loss.
            number = parse_value<true>(type, where)->to_double();
            number_kept = true;
        } else if (kind == V_ARRAY) {
            // The key is the index this record will get, which holds only because the record
            // itself is added at the very end of the loop.
            kept = &out->decoded[out->values.size()];
            kept->value = parse_value<true>(type, where);
        } else {
            parse_value<false>(type, where);
        }
        bool has_properties = false;
        // The look at the first character spares making a token after each value that has no
        // properties.
        if (in.may_start_with('P') && is_word(in.peek(), "PROP")) {
            has_properties = true;
            // Checked as they are read, then let go unless the value is kept:
            // a query reads them again.
            auto block = std::make_unique<PropertyBlock>();
            parse_properties(*block, where.text());
            if (kept) kept->properties = std::move(block);
        }
        if (out->values.size() == out->values.capacity()) reserve_records(in, start);
        // The name's hash while its bytes are at hand, for the index of
        // names the image builds.
        if (name.escaped) {
            // The text holds the escaped form, so the resolved name is kept under the record's
            // index. The hash is taken from the resolved form, so that it agrees with the hash of
            // the same name written without escapes.
            const std::string& resolved =
                out->escaped_names.emplace(out->values.size(), string_value(name)).first->second;
            out->name_hashes.push_back(NameIndex::hash(resolved));
        } else {
            out->name_hashes.push_back(NameIndex::hash(name.text));
        }
        out->values.emplace_back(name_at, last_index, number_kept, has_properties, number);
    }
    (void)keyword;
}

// Rebuilds one value from its record. data must be the very text that was parsed, because the
// record's offset counts from its first byte.
TextDecoded TextParser::decode(const char* data, size_t size, const TextContent& content,
                               const TextRecord& record) {
    const DataTypeDef& type = *content.value_types[record.type()];
    TextDecoded decoded;
    if (record.number_kept()) {
        // new_scalar makes an object of the type's own kind, and the number is written into it
        // through the matching pointer. Both FLOAT types take the last branch, as their values are
        // doubles.
        decoded.value = type.new_scalar();
        const int32_t id = type.get_type_id();
        if (id == TYPE_INT8)
            *static_cast<signed char*>(decoded.value->value_ptr()) = static_cast<signed char>(record.number);
        else if (id == TYPE_INT32)
            *static_cast<int*>(decoded.value->value_ptr()) = int(record.number);
        else
            *static_cast<double*>(decoded.value->value_ptr()) = record.number;
        // A number without properties is complete here, and the text is not touched at all.
        if (!record.has_properties()) return decoded;
    }
    TextTokens tokens("", data + record.name_at(), size - size_t(record.name_at()));
    // This parser has no content to write to, so only methods that leave out alone may be called
    // on it, as parse_value and parse_properties do.
    TextParser parser(tokens, nullptr);
    const TextToken name = tokens.next();
    tokens.next();  // the type name
    const Where where{nullptr, nullptr, &name};
    // The number is already set from the record. Its text is still read, without building
    // anything, to bring the tokens to the properties behind it.
    if (record.number_kept())
        parser.parse_value<false>(type, where);
    else
        decoded.value = parser.parse_value<true>(type, where);
    if (is_word(tokens.peek(), "PROP")) {
        decoded.properties = std::make_unique<PropertyBlock>();
        parser.parse_properties(*decoded.properties, where.text());
    }
    return decoded;
}

}  // namespace psf
