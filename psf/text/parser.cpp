#include "psf/text/parser.h"

#include <complex>
#include <utility>

#include "psf/base/exceptions.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/text/tokens.h"

namespace psf {

namespace {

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
    const ValueKind kind = value_kind(type);
    if (kind == V_STRING) return "string";
    if (kind == V_ARRAY) return "array";
    for (const DataTypeDef* member : members_of(type))
        if (const char* found = unswept_kind(*member)) return found;
    return nullptr;
}

}  // namespace

void TextParser::parse(TextTokens& tokens, TextContent& content) { TextParser(tokens, content).parse_file(); }

void TextParser::parse_partial(TextTokens& tokens, TextContent& content) {
    TextParser parser(tokens, content, true);
    try {
        parser.parse_file();
    } catch (const IncompleteFile&) {
        throw;
    } catch (const InvalidFileError& error) {
        // Cut inside what comes before the points, or inside a file without
        // a sweep: nothing of it can be shown.
        if (!tokens.exhausted()) throw;
        IncompleteFile incomplete(error, -1,
                                  content.swept || parser.stage < 2
                                      ? "the file ends before its first point"
                                      : "no END, and a file without a sweep has no complete points");
        incomplete.readable_in_part = false;
        throw incomplete;
    }
}

void TextParser::expect(int kind, const std::string& what) {
    const TextToken t = in.next();
    if (t.kind != kind) in.fail(t, "expected " + what);
}

std::string TextParser::expect_string(const std::string& what) {
    const TextToken t = in.next();
    if (t.kind != TextToken::String) in.fail(t, "expected " + what);
    return string_value(t);
}

void TextParser::parse_file() {
    const TextToken first = in.next();
    if (!is_word(first, "HEADER")) in.fail(first, "expected HEADER at the start of the file");
    parse_header();
    // The sections that may still follow, in their order.
    static const char* const later[] = {"TYPE, SWEEP, VALUE or END", "SWEEP, VALUE or END",
                                        "TRACE, VALUE or END", "VALUE or END", "END"};
    stage = 0;
    for (;;) {
        const TextToken t = in.peek();
        if (t.kind == TextToken::End) {
            // What the writer has not finished yet.
            if (partial && out.swept && stage == 4) {
                out.complete = false;
                return;
            }
            try {
                in.fail(t, "the file ends before END");
            } catch (const InvalidFileError& error) {
                if (!partial) throw IncompleteFile(error, -1, "no END");
                IncompleteFile incomplete(error, -1,
                                          out.swept || stage < 2
                                              ? "the file ends before its first point"
                                              : "no END, and a file without a sweep has no complete points");
                incomplete.readable_in_part = false;
                throw incomplete;
            }
        }
        int section = -1;
        if (is_word(t, "TYPE")) section = 1;
        if (is_word(t, "SWEEP")) section = 2;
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
        stage = section;
        switch (section) {
            case 1: parse_types(); break;
            case 2: parse_quantities(true); break;
            case 3: parse_quantities(false); break;
            default:
                if (out.swept)
                    parse_swept_values();
                else
                    parse_nonswept_values();
        }
    }
}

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
    while (in.peek().kind == TextToken::String) {
        Property p;
        p.name.value = string_value(in.next());
        p.value = parse_property_value(p.name.value);
        out.header.add_property(p);
    }
}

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

std::unique_ptr<DataTypeDef> TextParser::parse_type_spec(const std::string& name, int depth) {
    const TextToken t = in.next();
    if (depth >= MAX_STRUCT_NESTING)
        in.fail(t, "types nest deeper than " + std::to_string(MAX_STRUCT_NESTING) + " levels");
    auto def = std::make_unique<DataTypeDef>(depth);
    def->id = next_id++;
    def->name.value = name;
    auto second = [&](const char* a, const char* b, const char* word) {
        const TextToken w = in.next();
        if (is_word(w, a)) return 0;
        if (b && is_word(w, b)) return 1;
        in.fail(w, std::string("expected ") + a + (b ? std::string(" or ") + b : std::string()) + " after " +
                       word);
    };
    if (is_word(t, "FLOAT")) {
        def->type_id = TYPE_DOUBLE;
        def->datasize = 8;
        if (second("DOUBLE", "SINGLE", "FLOAT") == 1) def->text_kind = "single";
    } else if (is_word(t, "INT")) {
        const bool is_long = second("BYTE", "LONG", "INT") == 1;
        def->type_id = is_long ? TYPE_INT32 : TYPE_INT8;
        def->datasize = 4;
    } else if (is_word(t, "COMPLEX")) {
        second("DOUBLE", nullptr, "COMPLEX");
        def->type_id = TYPE_COMPLEX;
        def->datasize = 16;
    } else if (is_word(t, "STRING")) {
        expect(TextToken::Star, "'*' after STRING");
        def->type_id = TEXT_TYPE_STRING;
        def->text_kind = "string";
    } else if (is_word(t, "STRUCT")) {
        expect(TextToken::Open, "'(' after STRUCT");
        def->type_id = TYPE_STRUCT;
        def->struct_def = std::make_unique<StructDef>(depth + 1);
        while (in.peek().kind == TextToken::String) {
            const std::string member_name = string_value(in.next());
            std::unique_ptr<DataTypeDef> member = parse_type_spec(member_name, depth + 1);
            if (is_word(in.peek(), "PROP")) parse_properties(member->properties, member_name);
            def->struct_def->scalar_count += member->get_scalar_count();
            def->struct_def->add_child(std::move(member));
        }
        expect(TextToken::Close, "')' after the members of " + quoted(name));
    } else if (is_word(t, "ARRAY")) {
        expect(TextToken::Open, "'(' after ARRAY");
        expect(TextToken::Star, "'*' in ARRAY ( * )");
        expect(TextToken::Close, "')' in ARRAY ( * )");
        def->type_id = TEXT_TYPE_ARRAY;
        def->text_kind = "array";
        def->element_def = parse_type_spec(name, depth + 1);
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
        if (is_word(in.peek(), "PROP")) parse_properties(def->properties, name);
        out.type_by_name[name] = def.get();
        out.types.push_back(std::move(def));
    }
}

const DataTypeDef& TextParser::find_type(const TextToken& name_token, const std::string& owner) {
    if (name_token.kind != TextToken::String)
        in.fail(name_token, "expected the type name of " + quoted(owner));
    const std::string type_name = string_value(name_token);
    const auto found = out.type_by_name.find(type_name);
    if (found == out.type_by_name.end())
        in.fail(name_token, "unknown type name " + quoted(type_name) + " for " + quoted(owner));
    return *found->second;
}

void TextParser::parse_quantities(bool sweep) {
    const TextToken keyword = in.next();
    if (sweep) out.swept = true;
    std::vector<std::unique_ptr<TextQuantity>>& list = sweep ? out.sweeps : out.traces;
    while (in.peek().kind == TextToken::String) {
        const TextToken name_token = in.next();
        // One sweep parameter: each point record starts with its value.
        if (sweep && !list.empty())
            in.fail(name_token,
                    "expected TRACE, VALUE or END after the sweep parameter " + quoted(list.front()->name));
        auto q = std::make_unique<TextQuantity>();
        q->name = string_value(name_token);
        const TextToken type_token = in.next();
        q->type = &find_type(type_token, q->name);
        if (const char* kind = unswept_kind(*q->type))
            in.fail(type_token, "expected a type of numbers for " + quoted(q->name) + ", found " +
                                    quoted(q->type->get_name()) + " (" + kind + ")");
        if (is_word(in.peek(), "PROP")) parse_properties(q->properties, q->name);
        if (sweep) {
            out.sweep_values = q->type->new_vector();
        } else {
            out.trace_by_name[q->name] = list.size();
            out.trace_values.push_back(q->type->new_vector());
        }
        list.push_back(std::move(q));
    }
    if (sweep && list.empty()) in.fail(in.peek(), "expected the sweep parameter after SWEEP");
    (void)keyword;
}

std::unique_ptr<PSFScalar> TextParser::parse_value(const DataTypeDef& type, const std::string& label) {
    switch (value_kind(type)) {
        case V_DOUBLE: {
            const TextToken t = in.next();
            if (t.kind != TextToken::Number) in.fail(t, "expected a number for " + quoted(label));
            return std::make_unique<PSFScalarT<double>>(number_value(in, t));
        }
        case V_INT8:
        case V_INT32: {
            const bool byte = value_kind(type) == V_INT8;
            const TextToken t = in.next();
            int64_t v = 0;
            if (t.kind != TextToken::Number || !t.integer)
                in.fail(t, "expected an integer for " + quoted(label));
            if (!integer_value(t, byte ? -128 : INT32_MIN, byte ? 127 : INT32_MAX, v))
                in.fail(t, std::string(t.text) + " does not fit " + (byte ? "INT BYTE" : "INT LONG") +
                               " for " + quoted(label));
            if (byte) return std::make_unique<PSFScalarT<signed char>>(static_cast<signed char>(v));
            return std::make_unique<PSFScalarT<int>>(int(v));
        }
        case V_COMPLEX: {
            expect(TextToken::Open, "'(' before the complex value of " + quoted(label));
            const TextToken re = in.next();
            if (re.kind != TextToken::Number) in.fail(re, "expected the real part of " + quoted(label));
            const double r = number_value(in, re);
            const TextToken im = in.next();
            if (im.kind != TextToken::Number) in.fail(im, "expected the imaginary part of " + quoted(label));
            const double i = number_value(in, im);
            expect(TextToken::Close, "')' after the complex value of " + quoted(label));
            return std::make_unique<PSFScalarT<std::complex<double>>>(std::complex<double>(r, i));
        }
        case V_STRUCT: {
            expect(TextToken::Open, "'(' before the members of " + quoted(label));
            auto value = std::make_unique<PSFScalarT<Struct>>(Struct(type.get_struct_def()));
            // One value per member definition, in member order (a name may
            // stand twice in one struct).
            for (const DataTypeDef* member : members_of(type))
                value->value.members.push_back(parse_value(*member, label + "." + member->get_name()));
            expect(TextToken::Close, "')' after the members of " + quoted(label));
            return value;
        }
        case V_STRING: {
            const TextToken t = in.next();
            if (t.kind != TextToken::String) in.fail(t, "expected a string for " + quoted(label));
            return std::make_unique<PSFScalarT<std::string>>(string_value(t));
        }
        case V_ARRAY: {
            expect(TextToken::Open, "'(' before the elements of " + quoted(label));
            auto value = std::make_unique<PSFScalarT<Array>>();
            const DataTypeDef& element = *type.get_element_def();
            for (;;) {
                const TextToken::Kind next = in.peek().kind;
                if (next == TextToken::Close || next == TextToken::End) break;
                value->value.items.push_back(parse_value(element, label));
            }
            expect(TextToken::Close, "')' after the elements of " + quoted(label));
            return value;
        }
    }
    throw InvalidFileError();  // no other kind is ever made
}

void TextParser::append_value(PSFVector& column, int kind, const DataTypeDef& type,
                              const std::string& label) {
    // Numbers go straight into their vector; the others through a scalar.
    if (kind == V_DOUBLE) {
        const TextToken t = in.next();
        if (t.kind != TextToken::Number) in.fail(t, "expected a number for " + quoted(label));
        static_cast<PSFVectorT<double>&>(column).push_back(number_value(in, t));
        return;
    }
    std::unique_ptr<PSFScalar> value = parse_value(type, label);
    switch (kind) {
        case V_INT8:
            static_cast<PSFVectorT<signed char>&>(column).push_back(
                static_cast<PSFScalarT<signed char>&>(*value).value);
            break;
        case V_INT32:
            static_cast<PSFVectorT<int>&>(column).push_back(static_cast<PSFScalarT<int>&>(*value).value);
            break;
        case V_COMPLEX:
            static_cast<PSFVectorT<std::complex<double>>&>(column).push_back(
                static_cast<PSFScalarT<std::complex<double>>&>(*value).value);
            break;
        default:
            static_cast<PSFVectorT<Struct>&>(column).push_back(
                std::move(static_cast<PSFScalarT<Struct>&>(*value).value));
    }
}

void TextParser::parse_swept_values() {
    in.next();  // VALUE
    const TextQuantity& param = *out.sweeps.front();
    struct Column {
        const TextQuantity* quantity;
        PSFVector* values;
        int kind;
        bool plain_name;  // a name the tokens' fast path can take
    };
    auto plain = [](const std::string& name) { return name.find_first_of("\"\\\n") == std::string::npos; };
    std::vector<Column> columns;
    columns.push_back({&param, out.sweep_values.get(), value_kind(*param.type), plain(param.name)});
    for (size_t i = 0; i < out.traces.size(); ++i)
        columns.push_back({out.traces[i].get(), out.trace_values[i].get(), value_kind(*out.traces[i]->type),
                           plain(out.traces[i]->name)});
    // Records are matched by position: the parameter, then the traces in
    // TRACE order (a trace may share the parameter's name). Records end at
    // the first token that is no string where a record would start.
    // One record; false when none starts here.
    auto record = [&](int64_t point) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const Column& column = columns[c];
            if (!(column.plain_name && in.take_string(column.quantity->name))) {
                if (c == 0 && in.peek().kind != TextToken::String) return false;
                const TextToken name = in.next();
                if (!is_name(name, column.quantity->name))
                    in.fail(name, "expected " + quoted(column.quantity->name) + " in point " +
                                      std::to_string(point) + ", found " + describe(name));
            }
            double real = 0;
            if (column.kind == V_DOUBLE && in.take_real(real))
                static_cast<PSFVectorT<double>&>(*column.values).push_back(real);
            else
                append_value(*column.values, column.kind, *column.quantity->type, column.quantity->name);
        }
        return true;
    };
    for (;;) {
        const int64_t point = out.points + 1;
        if (!partial) {
            if (!record(point)) return;
        } else {
            // A record cut short by the end of the text is not a point yet:
            // its values are dropped.
            try {
                if (!record(point)) return;
            } catch (const InvalidFileError&) {
                if (!in.exhausted()) throw;
                for (const Column& column : columns) column.values->resize(uint64_t(out.points));
                return;
            }
        }
        ++out.points;
    }
}

void TextParser::parse_nonswept_values() {
    in.next();  // VALUE
    while (in.peek().kind == TextToken::String) {
        auto v = std::make_unique<TextValue>();
        v->name = string_value(in.next());
        v->type = &find_type(in.next(), v->name);
        v->value = parse_value(*v->type, v->name);
        if (is_word(in.peek(), "PROP")) {
            v->properties = std::make_unique<PropertyBlock>();
            parse_properties(*v->properties, v->name);
        }
        out.value_by_name[v->name] = out.values.size();
        out.values.push_back(std::move(v));
    }
}

}  // namespace psf
