#include "psf/binary/decode.h"

#include <complex>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "psf/base/exceptions.h"
#include "psf/binary/chunk.h"
#include "psf/binary/cursor.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"

namespace psf {

namespace {

// One value of each kind; the bytes read.
int64_t read_word(signed char& value, Cursor& c) {
    value = c.i8();  // the last byte of a 4-byte word
    return 4;
}
int64_t read_word(int& value, Cursor& c) {
    value = c.i32();
    return 4;
}
int64_t read_word(double& value, Cursor& c) {
    value = c.f64();
    return 8;
}
int64_t read_word(std::complex<double>& value, Cursor& c) {
    value = c.complex();
    return 16;
}
int64_t read_word(std::string& value, Cursor& c) {
    const int64_t start = c.offset();
    value = c.str();
    return c.offset() - start;
}
int64_t read_word(Struct& value, Cursor& c) { return read_struct(value, c); }
// The binary form has no array values (the text form's only), so nothing
// reads one from bytes.
int64_t read_word(Array&, Cursor&) { throw NotImplemented(); }

}  // namespace

int32_t size_of_type(int32_t type_id) {
    return visit_type(type_id, [type_id](auto tag) -> int32_t {
        using T = typename decltype(tag)::type;
        // A struct's size is the sum of its members'.
        if constexpr (std::is_same<T, Struct>::value)
            throw UnknownType(type_id);
        else
            return int32_t(wire_detail::wire_size<T>());
    });
}

int64_t read_value(const DataTypeDef& type, void* out, Cursor& c) {
    return visit_type(type.get_type_id(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return read_word(*static_cast<T*>(out), c);
    });
}

void skip_value(const DataTypeDef& type, Cursor& c) {
    // Every member reads a fixed number of bytes, one after another, so a
    // value that fits passes every read; only one that does not needs its
    // members followed to the one that fails.
    const StructDef* def = type.get_struct_def();
    if (!def || c.remaining() >= type.get_datasize()) {
        c.skip(type.get_datasize());
        return;
    }
    for (const auto& member : def->get_children()) skip_value(static_cast<const DataTypeDef&>(*member), c);
}

int64_t read_scalar(PSFScalar& scalar, Cursor& c) {
    return visit(scalar, [&](auto& typed) { return read_word(typed.value, c); });
}

int64_t read_struct(Struct& value, Cursor& c) {
    const int64_t start = c.offset();
    if (!value.definition) return 0;
    value.members.clear();
    value.members.reserve(value.definition->get_children().size());
    for (const auto& child : value.definition->get_children()) {
        // In place first: a value cut short keeps the members read so far.
        value.members.push_back(child->new_scalar());
        read_value(static_cast<const DataTypeDef&>(*child), value.members.back()->value_ptr(), c);
    }
    return c.offset() - start;
}

int64_t read_property(Property& property, Cursor& c) {
    const int64_t start = c.offset();
    property.chunk_type = c.i32();
    if (!is_property_id(property.chunk_type)) throw IncorrectChunk(property.chunk_type);
    read_word(property.name.value, c);
    std::unique_ptr<PSFScalar> v;
    switch (property.chunk_type) {
        case CHUNK_PROP_STRING: v = std::make_unique<PSFScalarT<std::string>>(); break;
        case CHUNK_PROP_INT: v = std::make_unique<PSFScalarT<int>>(); break;
        default: v = std::make_unique<PSFScalarT<double>>(); break;
    }
    read_scalar(*v, c);
    property.value = std::move(v);
    return c.offset() - start;
}

int64_t read_properties(PropertyBlock& block, Cursor& c) {
    const int64_t start = c.offset();
    while (is_property_id(c.peek_i32())) {
        Property prop;
        read_property(prop, c);
        block.add_property(std::move(prop));
    }
    return c.offset() - start;
}

void append_run(PSFVector& vec, const Cursor& at, int64_t count, int64_t stride) {
    visit(vec, [&](auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if constexpr (std::is_same<T, Struct>::value) {
            // A struct decodes member by member; each value is checked on its own.
            for (int64_t k = 0; k < count; ++k) {
                Cursor value = at;
                value.seek_by(k * stride);
                typed.push_back(typed.fill_value);
                read_struct(typed.back(), value);
            }
        } else {
            at.run<T>(count, stride, typed);
        }
    });
}

}  // namespace psf
