/*
 * Decodes the values of a file without sweeps and settles how each stays in memory. With an arena,
 * deserialize leaves a plain number as an object inside its chunk, while structs and properties
 * shrink to a slice of the arena that the section's chunks share. The getters rebuild objects from
 * that slice through decode_kept and publish them by compare-and-swap; with_decoded rebuilds them
 * for one call.
 */
#include "psf/nonsweepvalue.h"

#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/filecontext.h"
#include "psf/wire.h"

namespace psf {

int64_t NonSweepValue::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    id = read_item_head(c, name);
    typedef_id = c.i32();

    if (!file_image) throw NotFound();
    const DataTypeDef& datatype = file_image->find_datatype(typedef_id);
    release_value();
    const Cursor value_start = c;
    std::unique_ptr<PSFScalar> made;
    PSFScalar* in_room = datatype.new_scalar_in(room);
    if (in_room) {
        // Stored before read_value runs: if the read throws, the destructor still finds the number
        // and ends it in place. A scalar made apart is covered by `made`.
        value.store(in_room, std::memory_order_relaxed);
        value_in_room = true;
    } else {
        made = datatype.new_scalar();
    }
    datatype.read_value((in_room ? in_room : made.get())->value_ptr(), c);
    // The run of properties ends at the first word that is not a property id;
    // that word must be there even when no property comes.
    std::unique_ptr<PropertyBlock> props;
    if (is_property_id(c.peek_i32())) {
        props = std::make_unique<PropertyBlock>();
        props->deserialize(c);
    }
    has_properties = props != nullptr;
    // A number without properties adds nothing to the arena. One with properties stays in room and
    // has its bytes kept too, since decode_kept must read past the value to reach them.
    if (arena && (!in_room || has_properties)) {
        // Checked: the bytes are kept, the objects let go. The word after the
        // properties was read above, so it is there.
        const int64_t length = c.offset() - value_start.offset() + 4;
        const char* bytes = value_start.span(length);
        // An offset rather than a pointer, because later inserts may move the arena's storage.
        slice_begin = uint32_t(arena->size());
        slice_length = uint32_t(length);
        arena->insert(arena->end(), bytes, bytes + length);
    } else {
        if (made) value.store(made.release(), std::memory_order_relaxed);
        properties.store(props.release(), std::memory_order_relaxed);
    }
    return c.offset() - start;
}

NonSweepValue::~NonSweepValue() { release_value(); }

// Must not read the arena: that is a member of the section and is destroyed before the children
// its base class holds. A number is ended in place, as its memory is part of the chunk.
void NonSweepValue::release_value() {
    PSFScalar* v = value.exchange(nullptr);
    if (value_in_room)
        v->~PSFScalar();
    else
        delete v;
    value_in_room = false;
    delete properties.exchange(nullptr);
    has_properties = false;
    slice_begin = slice_length = 0;
}

// Needs a non-empty slice. `*props` is left as passed when the value has no properties.
std::unique_ptr<PSFScalar> NonSweepValue::decode_kept(std::unique_ptr<PropertyBlock>* props) const {
    const char* bytes = arena->data() + slice_begin;
    Cursor c(bytes, bytes + slice_length);
    const DataTypeDef& datatype = file_image->find_datatype(typedef_id);
    std::unique_ptr<PSFScalar> v = datatype.new_scalar();
    datatype.read_value(v->value_ptr(), c);
    if (props && has_properties) {
        *props = std::make_unique<PropertyBlock>();
        (*props)->deserialize(c);
    }
    return v;
}

const PSFScalar* NonSweepValue::get_value() const {
    PSFScalar* v = value.load(std::memory_order_acquire);
    if (v || !kept_as_bytes() || value_in_room) return v;
    std::unique_ptr<PSFScalar> made = decode_kept(nullptr);
    PSFScalar* expected = nullptr;
    // On success the chunk owns the object; on failure `expected` has become the winner's pointer
    // and `made` frees the duplicate.
    if (value.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return made.release();
    return expected;  // another thread was first
}

const PropertyBlock& NonSweepValue::get_properties() const {
    static const PropertyBlock none;
    PropertyBlock* p = properties.load(std::memory_order_acquire);
    if (p) return *p;
    if (!has_properties || !kept_as_bytes()) return none;
    std::unique_ptr<PropertyBlock> made;
    decode_kept(&made);
    PropertyBlock* expected = nullptr;
    if (properties.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *expected;
}

void NonSweepValue::with_decoded(const std::function<void(const PSFScalar*, const PropertyBlock&)>& f) const {
    // The parts are judged apart: a number in room whose properties are still bytes gives false
    // here and true below.
    const bool value_later = kept_as_bytes() && !value_in_room && !value.load(std::memory_order_acquire);
    const bool props_later = kept_as_bytes() && has_properties && !properties.load(std::memory_order_acquire);
    if (!value_later && !props_later) {
        f(get_value(), get_properties());
        return;
    }
    std::unique_ptr<PropertyBlock> props;
    std::unique_ptr<PSFScalar> v = decode_kept(props_later ? &props : nullptr);
    f(value_later ? v.get() : get_value(), props_later ? *props : get_properties());
}

std::unique_ptr<Chunk> ValueSectionNonSweep::make_child(int32_t child_type) {
    if (child_type == CHUNK_TYPED_ITEM) return std::make_unique<NonSweepValue>(file_image, &arena);
    reject_chunk(child_type);
}

const NonSweepValue& ValueSectionNonSweep::find_value(const std::string& name) const {
    // The cast holds because make_child creates no other kind of child.
    return static_cast<const NonSweepValue&>(*find_child_by_name(name));
}

const PSFScalar* ValueSectionNonSweep::get_value(const std::string& name) const {
    return find_value(name).get_value();
}

int32_t ValueSectionNonSweep::get_value_typedef_id(const std::string& name) const {
    return find_value(name).get_typedef_id();
}

const PropertyBlock& ValueSectionNonSweep::get_value_properties(const std::string& name) const {
    return find_value(name).get_properties();
}

void ValueSectionNonSweep::visit_values(const std::function<void(const NonSweepValue&)>& visit) const {
    // For the names a, b, a the lookup visits the last a, then b, then the last a again.
    const bool distinct = has_distinct_names();
    for (const auto& child : children) {
        const auto& value = static_cast<const NonSweepValue&>(*child);
        visit(distinct ? value : find_value(value.get_name()));
    }
}

}  // namespace psf
