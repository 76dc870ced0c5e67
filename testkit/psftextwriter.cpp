// psftextwriter.cpp - the text form of what a PsfBuilder holds (see
// psfwriter.h, "The text form").

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "psfwriter.h"

namespace psftest {

namespace {

// Being noreturn lets text_type, text_value and its number lambda end a branch here without
// returning a value.
[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("psftest: " + what); }

// Only the quote and the backslash are escaped, so a"b becomes "a\"b"; every other character, a
// line break included, passes through unchanged.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// 17 significant digits: the nearest double of the text is the double
// itself. A double always shows a '.' or an exponent, so that it reads back
// as a real number and not as an integer.
std::string real_text(double v) {
    // Handled before the formatting below, because "inf" has neither '.' nor 'e' and would come
    // out as "inf.0".
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string text = buf;
    // 3.0 prints as "3" and becomes "3.0", while 1e20 prints as "1e+20" and stays as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string prop_text(const Prop& p) {
    switch (p.kind) {
        case Prop::String: return quote(p.name) + " " + quote(p.s);
        case Prop::Int: return quote(p.name) + " " + std::to_string(p.i);
        case Prop::Double: return quote(p.name) + " " + real_text(p.d);
    }
    return "";
}

// The leading space is part of the result and an empty list gives an empty string, so callers
// append it without a test.
std::string props_text(const std::vector<Prop>& props) {
    if (props.empty()) return "";
    std::string out = " PROP(\n";
    for (const Prop& p : props) out += prop_text(p) + "\n";
    return out + ")";
}

}  // namespace

// Recursive: an array takes its element type from its single member, and a struct spells out its
// members in place, so a nested struct appears in full inside the outer one.
std::string PsfBuilder::text_type(const TypeDef& type) const {
    switch (type.data_type) {
        case DT_INT8: return "INT BYTE";
        case DT_INT32: return "INT LONG";
        case DT_DOUBLE: return "FLOAT DOUBLE";
        case DT_SINGLE: return "FLOAT SINGLE";
        case DT_COMPLEX: return "COMPLEX DOUBLE";
        case DT_STRING: return "STRING *";
        case DT_ARRAY:
            if (type.members.size() != 1)
                fail("array type " + type.name + " needs its element type as one member");
            return "ARRAY ( * ) " + text_type(type.members.front());
        case DT_STRUCT: {
            std::string out = "STRUCT(\n";
            for (const TypeDef& m : type.members)
                out += quote(m.name) + " " + text_type(m) + props_text(m.props) + "\n";
            return out + ")";
        }
        default:
            fail("data type " + std::to_string(type.data_type) + " of type " + type.name +
                 " has no text form");
    }
}

// Walks the value and its type side by side. The text in what grows by a member name at each
// struct level, so an error deep inside reads like "value c1.dev.q: ...".
std::string PsfBuilder::text_value(const Val& v, const TypeDef* type, const std::string& what) const {
    if (v.kind() == Val::Raw) fail(what + ": a raw value has no text form");
    if (type == nullptr) fail(what + ": no type to write the value");
    // The kind of the value, not the type, decides the spelling: an Int is written without a
    // decimal point, a Real through real_text.
    auto number = [&]() {
        if (v.kind() == Val::Int) return std::to_string(v.as_int());
        if (v.kind() == Val::Real) return real_text(v.as_double());
        fail(what + ": type " + type->name + " needs a number");
    };
    switch (type->data_type) {
        case DT_INT8: {
            // The binary form keeps the low byte, which reads back signed.
            const long long i = v.kind() == Val::Int ? v.as_int() : (long long)v.as_double();
            // For example, 200 is 0xC8 and is written as -56, while 65 stays 65.
            return std::to_string(int(static_cast<signed char>(i & 0xFF)));
        }
        // A real value loses its fraction towards zero: 2.9 is written as 2 and -2.9 as -2.
        case DT_INT32: return v.kind() == Val::Int ? number() : std::to_string((long long)v.as_double());
        case DT_DOUBLE:
        case DT_SINGLE: return number();
        case DT_COMPLEX: {
            if (v.kind() == Val::List || v.kind() == Val::String) fail(what + ": needs a complex value");
            const std::complex<double> c = v.as_complex();
            return "(" + real_text(c.real()) + " " + real_text(c.imag()) + ")";
        }
        case DT_STRING:
            if (v.kind() != Val::String) fail(what + ": type " + type->name + " needs a string");
            return quote(v.text());
        case DT_ARRAY: {
            // Any number of elements is accepted, and an empty list gives "()". Using
            // members.front() relies on text_type having checked for exactly one member, which
            // text() does for the types before it writes a value.
            if (v.kind() != Val::List) fail(what + ": array type " + type->name + " needs a list");
            std::string out = "(";
            for (size_t k = 0; k < v.members().size(); ++k)
                out += (k ? " " : "") + text_value(v.members()[k], &type->members.front(), what);
            return out + ")";
        }
        case DT_STRUCT: {
            // The counts must agree because the loop below indexes values and member types by the
            // same k.
            if (v.kind() != Val::List || v.members().size() != type->members.size())
                fail(what + ": struct type " + type->name + " needs a list of " +
                     std::to_string(type->members.size()) + " member values");
            std::string out = "(\n";
            for (size_t k = 0; k < type->members.size(); ++k)
                out +=
                    text_value(v.members()[k], &type->members[k], what + "." + type->members[k].name) + "\n";
            return out + ")";
        }
        default: fail(what + ": data type " + std::to_string(type->data_type) + " has no text form");
    }
}

// Builds the whole file in memory, in the order HEADER, TYPE, SWEEP, TRACE, VALUE, END. Signals
// refer to their types by quoted name here, whereas the builder refers to them by id.
std::string PsfBuilder::text() const {
    std::string out = "HEADER\n";
    for (const Prop& p : header_) out += prop_text(p) + "\n";
    // An id that find_type does not know stops the writing, since there is no name to put in its
    // place.
    auto type_name = [&](int32_t id, const std::string& what) {
        const TypeDef* t = find_type(id);
        if (t == nullptr) fail(what + ": no type of id " + std::to_string(id));
        return quote(t->name);
    };
    if (!types_.empty()) {
        out += "TYPE\n";
        for (const TypeDef& t : types_)
            out += quote(t.name) + " " + text_type(t) + props_text(t.props) + "\n";
    }
    const bool swept = is_swept();
    // The traces as the text form lists them: groups replaced by members.
    std::vector<const Ref*> flat;
    // Runs parallel to flat. A true entry marks a trace for which a point stores no value of its
    // own; this is set only for traces outside groups in a file that is not windowed.
    std::vector<bool> no_room;
    for (const TraceEntry& t : traces_) {
        if (!t.is_group) {
            flat.push_back(&t.ref);
            no_room.push_back(!windowed_ && takes_no_room(t.ref));
        } else {
            for (const Ref& m : t.members) {
                flat.push_back(&m);
                no_room.push_back(false);
            }
        }
    }
    if (swept) {
        // record writes a single parameter ahead of the trace values, so neither zero nor several
        // sweeps can be expressed.
        if (sweeps_.size() != 1) fail("the text form has exactly one sweep parameter");
        const Ref& param = sweeps_.front();
        out += "SWEEP\n" + quote(param.name) + " " + type_name(param.typedef_id, "sweep " + param.name) +
               props_text(param.props) + "\n";
        if (!flat.empty()) {
            out += "TRACE\n";
            for (const Ref* r : flat)
                out += quote(r->name) + " " + type_name(r->typedef_id, "trace " + r->name) +
                       props_text(r->props) + "\n";
        }
        // Written even when there are no points, unlike the non-swept branch, which leaves the
        // section out when it has no values.
        out += "VALUE\n";
        const TypeDef* param_type = find_type(param.typedef_id);
        // Writes one point: the parameter, then each trace in flat order. A trace marked in
        // no_room repeats the parameter's value; the others are fetched through trace_value, which
        // hides whether they come from a point or a block.
        auto record = [&](const Val& p, const std::function<const Val&(size_t)>& trace_value,
                          const std::string& what) {
            out += quote(param.name) + " " + text_value(p, param_type, what + " parameter") + "\n";
            for (size_t k = 0; k < flat.size(); ++k) {
                const Val& v = no_room[k] ? p : trace_value(k);
                out += quote(flat[k]->name) + " " +
                       text_value(v, find_type(flat[k]->typedef_id), what + " trace " + flat[k]->name) + "\n";
            }
        };
        for (size_t i = 0; i < points_.size(); ++i) {
            const Point& pt = points_[i];
            size_t next = 0;
            std::vector<size_t> index(flat.size());
            // Maps positions in flat to positions in pt.traces. With three traces of which the
            // second takes no room, the first gets 0, the third gets 1 and next ends at 2, so the
            // point must hold two values.
            for (size_t k = 0; k < flat.size(); ++k)
                if (!no_room[k]) index[k] = next++;
            if (next != pt.traces.size())
                fail("point " + std::to_string(i) + ": " + std::to_string(pt.traces.size()) +
                     " trace values for " + std::to_string(next) + " traces");
            // The explicit reference return type matters: a deduced one would return a copy, and
            // the reference passed on by std::function would then dangle.
            record(
                pt.param, [&](size_t k) -> const Val& { return pt.traces[index[k]]; },
                "point " + std::to_string(i));
        }
        // Blocks store their values by trace and then by point, while the text goes point by
        // point, hence traces[k][j] with j fixed for a record. A block of 8 parameters gives 8
        // records.
        for (size_t i = 0; i < blocks_.size(); ++i) {
            const Block& b = blocks_[i];
            if (b.traces.size() != flat.size())
                fail("block " + std::to_string(i) + ": values for every trace");
            for (size_t j = 0; j < b.params.size(); ++j) {
                for (const auto& values : b.traces)
                    if (values.size() != b.params.size())
                        fail("block " + std::to_string(i) + ": a value per point for every trace");
                record(
                    b.params[j], [&](size_t k) -> const Val& { return b.traces[k][j]; },
                    "block " + std::to_string(i));
            }
        }
    } else if (!values_.empty()) {
        out += "VALUE\n";
        for (const Value& v : values_)
            out += quote(v.name) + " " + type_name(v.typedef_id, "value " + v.name) + " " +
                   text_value(v.v, find_type(v.typedef_id), "value " + v.name) + props_text(v.props) + "\n";
    }
    return out + "END\n";
}

// The text is complete before write_file is called, so a builder that cannot be expressed throws
// without touching the file.
void PsfBuilder::write_text(const std::string& path) const { write_file(path, text()); }

}  // namespace psftest
