#include "psf/model/datatype.h"

#include <complex>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"

namespace psf {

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

DataTypeDef::~DataTypeDef() = default;

int64_t DataTypeDef::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    id = read_item_head(c, name.value);
    c.i32();  // a word that carries nothing the reader uses
    const int64_t type_id_at = c.offset();
    type_id = c.i32();
    if (type_id == TYPE_STRUCT) {
        if (nesting >= MAX_STRUCT_NESTING) throw InvalidFileError(c.offset());
        struct_def = std::make_unique<StructDef>(nesting + 1);
        struct_def->deserialize(c);
        datasize = struct_def->get_datasize();
        if (struct_def->get_scalar_count() > int64_t(datasize) + MAX_EMPTY_MEMBER_SCALARS)
            throw InvalidFileError();
    } else {
        try {
            datasize = size_of_type(type_id);
        } catch (UnknownType& unknown) {
            unknown.offset = type_id_at;
            throw;
        }
    }
    properties.deserialize(c);
    return c.offset() - start;
}

int64_t DataTypeDef::get_scalar_count() const {
    return 1 + (struct_def ? struct_def->get_scalar_count() : 0);
}

template <typename T>
T DataTypeDef::empty_value() const {
    if constexpr (std::is_same<T, Struct>::value)
        return Struct(struct_def.get());
    else
        return T();
}

Storage DataTypeDef::new_storage() const {
    return visit_type(type_id, [this](auto tag) {
        using T = typename decltype(tag)::type;
        return make_storage<T>(empty_value<T>());
    });
}

std::unique_ptr<PSFScalar> DataTypeDef::new_scalar() const {
    return visit_type(type_id, [this](auto tag) -> std::unique_ptr<PSFScalar> {
        using T = typename decltype(tag)::type;
        return std::make_unique<PSFScalarT<T>>(empty_value<T>());
    });
}

PSFScalar* DataTypeDef::new_scalar_in(void* room) const {
    return visit_type(type_id, [this, room](auto tag) -> PSFScalar* {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same<T, Struct>::value) {
            return nullptr;
        } else {
            static_assert(
                sizeof(PSFScalarT<T>) <= PLAIN_SCALAR_ROOM && alignof(PSFScalarT<T>) <= PLAIN_SCALAR_ALIGN,
                "the room holds the scalar of every type that is no struct");
            return new (room) PSFScalarT<T>(empty_value<T>());
        }
    });
}

std::unique_ptr<PSFVector> DataTypeDef::new_vector() const {
    return visit_type(type_id, [this](auto tag) -> std::unique_ptr<PSFVector> {
        using T = typename decltype(tag)::type;
        return std::make_unique<PSFVectorT<T>>(empty_value<T>());
    });
}

std::unique_ptr<Chunk> DataTypeDef::make_child(int32_t child_type) {
    if (is_property_id(child_type)) return std::make_unique<Property>();
    throw IncorrectChunk(child_type);
}

int64_t DataTypeDef::read_value(void* out, Cursor& c) const {
    return visit_type(type_id, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return scalar_ops::read(*static_cast<T*>(out), c);
    });
}

void DataTypeDef::skip_value(Cursor& c) const {
    // Every member reads a fixed number of bytes, one after another, so a
    // value that fits passes every read; only one that does not needs its
    // members followed to the one that fails.
    if (!struct_def || c.remaining() >= datasize) {
        c.skip(datasize);
        return;
    }
    for (const auto& member : struct_def->get_children())
        static_cast<const DataTypeDef&>(*member).skip_value(c);
}

int64_t StructDef::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    datasize = 0;
    scalar_count = 0;
    offsets.clear();
    for (;;) {
        std::unique_ptr<Chunk> child = read_child(c);
        if (!child) break;
        const Chunk& added = *child;
        add_child(std::move(child));
        offsets.push_back(datasize);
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

std::unique_ptr<Chunk> StructDef::make_child(int32_t child_type) {
    if (child_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeDef>(nesting);
    if (child_type == CHUNK_STRUCT_END) return nullptr;
    throw IncorrectChunk(child_type);
}

std::unique_ptr<Chunk> TypeSection::make_child(int32_t child_type) {
    if (child_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeDef>();
    reject_chunk(child_type);
}

}  // namespace psf
