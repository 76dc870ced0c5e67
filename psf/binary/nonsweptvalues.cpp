/*
 * Checks each value of the section once while the file is opened and records only where its chunk
 * starts, how long its name is and its type. Queries turn a name into a position and decode the
 * scalar or the properties at that position from the file's bytes, so those bytes must outlive the
 * section's use. Decoded results are kept in two maps under one mutex, and later queries get the
 * same object again. The visiting methods can instead hand out views or temporary results that are
 * not kept.
 */
#include "psf/binary/nonsweptvalues.h"

#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/decode.h"
#include "psf/binary/indexedcontainer.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psf/model/scalar.h"
#include "psf/model/valueview.h"

namespace psf {

namespace {

// The run of properties at the cursor, checked as read_properties
// reads it; the id that ends it is not consumed.
void skip_properties(Cursor& c) {
    while (is_property_id(c.peek_i32())) {
        const int32_t kind = c.i32();
        c.str_view();  // the name
        switch (kind) {
            case CHUNK_PROP_STRING: c.str_view(); break;
            case CHUNK_PROP_INT: c.i32(); break;
            // Every property id other than string and integer is read as a double.
            default: c.f64(); break;
        }
    }
}

}  // namespace

// Steps over the chunk in stored order: chunk id, value id, name, type id, value, properties.
// Nothing is decoded into an object; the return value is the chunk's length in bytes.
int64_t NonSweepValue::check(Cursor& c, const FileContext* context, const DataTypeDef* likely) {
    const int64_t start = c.offset();
    c.skip(4);  // the chunk id, which the section has read
    c.i32();    // the value's id, which nothing uses
    const std::string_view name = c.str_view();
    const int32_t typedef_id = c.i32();
    if (!context) throw NotFound();
    // A failed lookup throws, so a value that passes this line has a type, and later code uses it
    // without a null test.
    type = likely && likely->get_id() == typedef_id ? likely : &context->find_datatype(typedef_id);
    skip_value(*type, c);
    // The run of properties ends at the first word that is not a property id;
    // that word must be there even when no property comes.
    skip_properties(c);
    // The start fits in 32 bits because the section's loop runs only while the offset is below an
    // int32 list end.
    chunk_at = uint32_t(start);
    name_length = uint32_t(name.size());
    return c.offset() - start;
}

ValueSectionNonSweep::~ValueSectionNonSweep() = default;

int64_t ValueSectionNonSweep::deserialize(Cursor& c) {
    // Offsets count from the cursor's first byte, so adding a recorded offset to this pointer
    // gives the byte's address. The section does not own the bytes.
    file_begin = c.begin();
    file_end = c.end();
    const int64_t section_offset = c.offset();
    read_chunk_id(*this, c);
    const auto [section_end, list_end] = read_indexed_section_head(c);

    // Values name few types: the last one met spares most lookups by id.
    const DataTypeDef* last = nullptr;
    while (c.offset() < int64_t(list_end)) {
        const int32_t child_type = c.peek_i32();
        // Only the list end stops this loop; a chunk of another kind before it is rejected, not
        // taken as the end.
        if (child_type != CHUNK_TYPED_ITEM) reject_chunk(child_type);
        NonSweepValue value;
        value.check(c, file_image, last);
        last = value.type;
        values.push_back(value);
    }

    Index().deserialize(c);
    // Names are indexed by position, so this waits until the last value is in place.
    index_names();
    return int64_t(section_end) - section_offset;
}

// The view points into the file's bytes and copies nothing.
std::string_view ValueSectionNonSweep::name_of(size_t position) const {
    const NonSweepValue& v = values[position];
    return std::string_view(file_begin + v.name_at(), v.name_length);
}

void ValueSectionNonSweep::index_names() {
    // With the names a, b, a the index counts two distinct names for three values, so the flag is
    // false and the visiting methods look up each name.
    distinct_names = by_name.build(values.size(), [&](size_t p) { return name_of(p); }) == values.size();
}

int64_t ValueSectionNonSweep::find_position(std::string_view name) const {
    return by_name.find(name, [&](size_t p) { return name_of(p); });
}

size_t ValueSectionNonSweep::find_value(const std::string& name) const {
    const int64_t position = find_position(name);
    // The test must precede the cast, which would turn -1 into a huge position.
    if (position < 0) throw NotFound();
    return size_t(position);
}

std::vector<std::string> ValueSectionNonSweep::get_child_names() const {
    std::vector<std::string> names;
    names.reserve(values.size());
    for (size_t p = 0; p < values.size(); ++p) names.emplace_back(name_of(p));
    return names;
}

bool ValueSectionNonSweep::has_properties(size_t position) const {
    const NonSweepValue& v = values[position];
    Cursor c(file_begin, file_end, file_begin + v.value_at());
    // Looks at the word right after the value without decoding it: for a value of 16 bytes, the
    // word at byte 16. The check at open has made sure that this word exists.
    return is_property_id(c.value_at<int>(v.type->get_datasize()));
}

const PSFScalar* ValueSectionNonSweep::decoded_value(size_t position) const {
    // Until something has been decoded, this flag spares the mutex. The acquire pairs with the
    // release stores made after a result is kept; the maps themselves are still read under the
    // lock.
    if (!decoded_any.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(decoded_mutex);
    const auto found = decoded.find(position);
    return found != decoded.end() ? found->second.get() : nullptr;
}

const PropertyBlock* ValueSectionNonSweep::decoded_properties(size_t position) const {
    if (!decoded_any.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(decoded_mutex);
    const auto found = decoded_props.find(position);
    return found != decoded_props.end() ? found->second.get() : nullptr;
}

const PSFScalar* ValueSectionNonSweep::value_at(size_t position) const {
    std::lock_guard<std::mutex> lock(decoded_mutex);
    // The lock is held through the decode, so threads asking for the same position share one
    // scalar. The map owns it by pointer, so the returned address stays valid as the map grows.
    std::unique_ptr<PSFScalar>& kept = decoded[position];
    if (!kept) {
        const NonSweepValue& v = values[position];
        Cursor c(file_begin, file_end, file_begin + v.value_at());
        std::unique_ptr<PSFScalar> made = v.type->new_scalar();
        read_value(*v.type, made->value_ptr(), c);
        // Stored only after the read succeeded: if it throws, the slot stays null and the next
        // call tries again.
        kept = std::move(made);
        decoded_any.store(true, std::memory_order_release);
    }
    return kept.get();
}

const PropertyBlock& ValueSectionNonSweep::properties_at(size_t position) const {
    static const PropertyBlock none;
    // Values without properties share one empty block and add no entry to the map.
    if (!has_properties(position)) return none;
    std::lock_guard<std::mutex> lock(decoded_mutex);
    std::unique_ptr<PropertyBlock>& kept = decoded_props[position];
    if (!kept) {
        const NonSweepValue& v = values[position];
        Cursor c(file_begin, file_end, file_begin + v.value_at());
        // The properties start where the value's bytes end.
        c.skip(v.type->get_datasize());
        auto made = std::make_unique<PropertyBlock>();
        read_properties(*made, c);
        kept = std::move(made);
        decoded_any.store(true, std::memory_order_release);
    }
    return *kept;
}

const PSFScalar* ValueSectionNonSweep::get_value(const std::string& name) const {
    return value_at(find_value(name));
}

int32_t ValueSectionNonSweep::get_value_typedef_id(const std::string& name) const {
    // Answered from the record made at open, so no value is decoded.
    return values[find_value(name)].type->get_id();
}

const DataTypeDef& ValueSectionNonSweep::get_value_type(const std::string& name) const {
    return *values[find_value(name)].type;
}

const PropertyBlock& ValueSectionNonSweep::get_value_properties(const std::string& name) const {
    return properties_at(find_value(name));
}

ValueView ValueSectionNonSweep::view_at(size_t position) const {
    const NonSweepValue& v = values[position];
    return ValueView(name_of(position), {v.type, file_begin, file_end, file_begin + v.value_at()},
                     bytes_reader);
}

void ValueSectionNonSweep::visit_entries(const std::function<void(const SignalEntry&)>& visit,
                                         bool transient) const {
    std::string name;
    for (size_t p = 0; p < values.size(); ++p) {
        name.assign(name_of(p));
        // A repeated name resolves to the value its lookup finds, so an entry agrees with
        // get_value; each stored value still gets its own visit.
        const size_t q = distinct_names ? p : size_t(find_position(name));
        const DataTypeDef* type = values[q].type;
        if (!transient) {
            // This path keeps what it decodes, so the value and property pointers stay good after
            // the visit; the name is overwritten by the next pass.
            visit(SignalEntry{name, type, value_at(q), &properties_at(q).get_property_map()});
            continue;
        }
        // What no query decoded yet is decoded for this call only.
        const PSFScalar* value = decoded_value(q);
        const PropertyBlock* props = decoded_properties(q);
        std::unique_ptr<PropertyBlock> props_made;
        static const PropertyBlock none;
        // Null here means only that no block has been kept, so the bytes decide whether there are
        // properties to read.
        if (!props) {
            if (has_properties(q)) {
                Cursor c(file_begin, file_end, file_begin + values[q].value_at());
                c.skip(type->get_datasize());
                props_made = std::make_unique<PropertyBlock>();
                read_properties(*props_made, c);
                props = props_made.get();
            } else {
                props = &none;
            }
        }
        if (value) {
            visit(SignalEntry{name, type, value, &props->get_property_map()});
        } else {
            // The scalar is made for this callback, so the visitor must not keep its address.
            view_at(q).with_scalar([&](const PSFScalar& made) {
                visit(SignalEntry{name, type, &made, &props->get_property_map()});
            });
        }
    }
}

void ValueSectionNonSweep::visit_views(const std::function<void(const ValueView&)>& visit) const {
    // Values name few types, mostly one after another: the layout of the
    // last type met spares most lookups.
    const DataTypeDef* last_type = nullptr;
    const StructLayout* last_layout = nullptr;
    for (size_t p = 0; p < values.size(); ++p) {
        const size_t q = distinct_names ? p : size_t(find_position(name_of(p)));
        const NonSweepValue& v = values[q];
        if (v.type != last_type) {
            last_type = v.type;
            last_layout = bytes_reader.find_layout(*v.type);
        }
        // The name comes from the visited position and the bytes from the resolved one; the two
        // differ only when names repeat.
        visit(ValueView(name_of(p), {v.type, file_begin, file_end, file_begin + v.value_at(), last_layout},
                        bytes_reader));
    }
}

bool ValueSectionNonSweep::view_of(const std::string& name,
                                   const std::function<void(const ValueView&)>& visit) const {
    const int64_t position = find_position(name);
    // An unknown name is reported by the return value, without a visit, where get_value throws
    // NotFound.
    if (position < 0) return false;
    const NonSweepValue& v = values[size_t(position)];
    visit(ValueView(
        name, {v.type, file_begin, file_end, file_begin + v.value_at(), bytes_reader.find_layout(*v.type)},
        bytes_reader));
    return true;
}

}  // namespace psf
