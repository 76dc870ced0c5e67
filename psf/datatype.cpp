/*
 * Reads type definitions and creates the values they describe. A DataTypeDef whose type is a
 * struct owns a StructDef, whose members are DataTypeDefs again, so parsing recurses, with a
 * nesting depth handed down to bound it. Byte sizes and scalar counts are summed on the way back
 * up. Once parsed, type_id selects the matching storage, scalar, vector or read routine, so these
 * must agree on the C++ type for an id.
 */
#include "psf/datatype.h"

#include <complex>
#include <limits>
#include <memory>

#include "psf/exceptions.h"
#include "psf/vector.h"
#include "psf/wire.h"

namespace psf {

// Sizes are those in the file, not in memory: an int8 takes 4 bytes there, although it is held in
// a signed char.
int32_t size_of_type(int32_t type_id) {
    switch (type_id) {
        case TYPE_INT8:
        case TYPE_INT32: return 4;
        case TYPE_DOUBLE: return 8;
        case TYPE_COMPLEX: return 16;
        default: throw UnknownType(type_id);
    }
}

DataTypeDef::~DataTypeDef() = default;

int64_t DataTypeDef::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    Chunk::deserialize(c);
    id = c.i32();
    name.deserialize(c);
    c.i32();  // a word that carries nothing the reader uses
    type_id = c.i32();
    if (type_id == TYPE_STRUCT) {
        // Checked before the StructDef is made, so nested definitions in a file cannot drive the
        // recursion deeper than the limit.
        if (nesting >= MAX_STRUCT_NESTING) throw InvalidFileError(c.offset());
        struct_def = std::make_unique<StructDef>(nesting + 1);
        struct_def->deserialize(c);
        datasize = struct_def->get_datasize();
        // An empty struct as a member counts as a scalar but adds no bytes, so datasize alone does
        // not bound how many objects a value needs. The allowance lets a limited number of such
        // members through.
        if (struct_def->get_scalar_count() > int64_t(datasize) + MAX_EMPTY_MEMBER_SCALARS)
            throw InvalidFileError();
    } else {
        datasize = size_of_type(type_id);
    }
    properties.deserialize(c);
    return c.offset() - start;
}

// A struct counts itself as well as its members: one with two doubles gives 1 + 2 = 3.
int64_t DataTypeDef::get_scalar_count() const {
    return 1 + (struct_def ? struct_def->get_scalar_count() : 0);
}

Storage DataTypeDef::new_storage() const {
    switch (type_id) {
        case TYPE_INT8: return make_storage<signed char>();
        case TYPE_INT32: return make_storage<int>();
        case TYPE_DOUBLE: return make_storage<double>();
        case TYPE_COMPLEX: return make_storage<std::complex<double>>();
        case TYPE_STRUCT: return struct_def->new_storage();
        default: throw UnknownType(type_id);
    }
}

std::unique_ptr<PSFScalar> DataTypeDef::new_scalar() const {
    switch (type_id) {
        case TYPE_INT8: return std::make_unique<PSFScalarT<signed char>>();
        case TYPE_INT32: return std::make_unique<PSFScalarT<int>>();
        case TYPE_DOUBLE: return std::make_unique<PSFScalarT<double>>();
        case TYPE_COMPLEX: return std::make_unique<PSFScalarT<std::complex<double>>>();
        // Struct gets a bare pointer to its layout; struct_def keeps the ownership.
        case TYPE_STRUCT: return std::make_unique<PSFScalarT<Struct>>(Struct(struct_def.get()));
        default: throw UnknownType(type_id);
    }
}

std::unique_ptr<PSFVector> DataTypeDef::new_vector() const {
    switch (type_id) {
        case TYPE_INT8: return std::make_unique<PSFVectorT<signed char>>();
        case TYPE_INT32: return std::make_unique<PSFVectorT<int>>();
        case TYPE_DOUBLE: return std::make_unique<PSFVectorT<double>>();
        case TYPE_COMPLEX: return std::make_unique<PSFVectorT<std::complex<double>>>(std::complex<double>(0, 0));
        case TYPE_STRUCT: return std::make_unique<PSFVectorT<Struct>>(Struct(struct_def.get()));
        default: throw UnknownType(type_id);
    }
}

std::unique_ptr<Chunk> DataTypeDef::make_child(int32_t chunk_type) {
    if (is_property_id(chunk_type)) return std::make_unique<Property>();
    throw IncorrectChunk(chunk_type);
}

// The object behind out must have the type that new_storage makes for this type_id, since the
// casts are unchecked. The result is the number of bytes in the file, hence 4 for an int8.
int64_t DataTypeDef::read_value(void* out, Cursor& c) const {
    switch (type_id) {
        case TYPE_INT8: *static_cast<signed char*>(out) = c.i8(); return 4;
        case TYPE_INT32: *static_cast<int*>(out) = c.i32(); return 4;
        case TYPE_DOUBLE: *static_cast<double*>(out) = c.f64(); return 8;
        case TYPE_COMPLEX: *static_cast<std::complex<double>*>(out) = c.complex(); return 16;
        case TYPE_STRUCT: return static_cast<Struct*>(out)->deserialize(c);
        default: throw UnknownType(type_id);
    }
}

// The member list has no id of its own in front, so reading starts directly with the first member
// and runs until make_child returns null. Members int8 and double give datasize 4 + 8 = 12 and
// scalar_count 2.
int64_t StructDef::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    datasize = 0;
    scalar_count = 0;
    for (;;) {
        std::unique_ptr<Chunk> child = read_child(c);
        if (!child) break;
        // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
        // reference stays valid after add_child.
        const Chunk& added = *child;
        add_child(std::move(child));
        // Sizes of real files are far from the limit; a crafted one must not overflow.
        const int64_t total = int64_t(datasize) + added.get_datasize();
        if (total > std::numeric_limits<int32_t>::max()) throw InvalidFileError();
        datasize = int32_t(total);
        const auto* member = dynamic_cast<const DataTypeDef*>(&added);
        scalar_count += member ? member->get_scalar_count() : 1;
    }
    return c.offset() - start;
}

Storage StructDef::new_storage() const { return make_storage<Struct>(this); }

std::unique_ptr<Chunk> StructDef::make_child(int32_t chunk_type) {
    if (chunk_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeDef>(nesting);
    // Null is the normal end of the member list; other unexpected ids throw instead.
    if (chunk_type == CHUNK_STRUCT_END) return nullptr;
    throw IncorrectChunk(chunk_type);
}

std::unique_ptr<Chunk> TypeSection::make_child(int32_t chunk_type) {
    if (chunk_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeDef>();
    // This call must not return, as no return statement follows it.
    reject_chunk(chunk_type);
}

}  // namespace psf
