/*
 * Describes a value's type and makes empty holders for it. A setter first fixes type_id and, for a
 * struct, creates the StructDef; the DataTypeDef factories then hand type_id to visit_type, which
 * picks the C++ type T, and start the holder from empty_value. The setters must therefore run
 * before the factories.
 */
#include "psf/model/datatype.h"

#include <complex>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "psf/base/exceptions.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"

namespace psf {

DataTypeDef::~DataTypeDef() = default;

void DataTypeDef::set_name(int32_t type_def_id, std::string type_name) {
    id = type_def_id;
    name.value = std::move(type_name);
}

void DataTypeDef::set_plain(int32_t data_type, int32_t size, const char* kind) {
    type_id = data_type;
    datasize = size;
    text_kind = kind;
}

// A second call destroys the earlier StructDef, and references returned for it dangle.
StructDef& DataTypeDef::set_struct() {
    type_id = TYPE_STRUCT;
    struct_def = std::make_unique<StructDef>();
    return *struct_def;
}

void DataTypeDef::set_array(std::unique_ptr<const DataTypeDef> element) {
    type_id = TEXT_TYPE_ARRAY;
    text_kind = "array";
    element_def = std::move(element);
}

void StructDef::add_member(std::unique_ptr<DataTypeDef> member) {
    // Added once, before the move empties the pointer: a struct member must have all its own
    // members by now, or later ones go uncounted here.
    scalar_count += member->get_scalar_count();
    add_child(std::move(member));
}

int64_t DataTypeDef::get_scalar_count() const {
    // A struct counts itself too: if its members come to 2, it gives 3. An array's element is not
    // counted.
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

// Builds the scalar inside room, which needs PLAIN_SCALAR_ROOM bytes aligned to
// PLAIN_SCALAR_ALIGN. The memory stays the caller's, so the scalar is ended by its destructor, not
// by delete. A struct gives null and leaves room untouched.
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

Storage StructDef::new_storage() const { return make_storage<Struct>(this); }

}  // namespace psf
