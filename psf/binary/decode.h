// The binary form's decoding of the model's values: each function reads
// what a value, a struct, a property or a list of properties holds in the
// file's bytes through the cursor, and fills the plain model object with it,
// as the text parser fills the same objects from its tokens.
//
// A value's bytes, by its type (big-endian words):
//   int8      the last byte of a 4-byte word
//   int32     4 bytes;  double  8 bytes;  complex  real, then imaginary part
//   string    its length, its bytes, zero filler to a multiple of 4
//   struct    its members' values one after another, in definition order
// A property: its chunk id (33 string, 34 int, 35 double), its name (a
// string), its value.
#pragma once

#include <cstdint>

namespace psf {

class Cursor;
class DataTypeDef;
class Property;
class PropertyBlock;
class PSFScalar;
class PSFVector;
class Struct;

// Bytes one value of a non-struct data type occupies in the file
// (UnknownType for a struct or an id that is no type's).
int32_t size_of_type(int32_t type_id);

// The value of type `type` at the cursor, into `out` (an element of the
// type's storage, e.g. PSFScalar::value_ptr or PSFVector::at); the bytes read.
int64_t read_value(const DataTypeDef& type, void* out, Cursor& c);

// Past the value of type `type` at the cursor, checked as read_value would
// check it (failing at the first member that does not fit).
void skip_value(const DataTypeDef& type, Cursor& c);

// `scalar`'s value, of the scalar's own type; the bytes read.
int64_t read_scalar(PSFScalar& scalar, Cursor& c);

// A struct's members, one per member of its definition (none without one);
// a value cut short keeps the members read before the failure.
int64_t read_struct(Struct& value, Cursor& c);

// One property (its chunk id, name and value); IncorrectChunk for an id that
// is no property's.
int64_t read_property(Property& property, Cursor& c);

// Properties as long as the next word is a property's chunk id, added to
// `block` in file order.
int64_t read_properties(PropertyBlock& block, Cursor& c);

// Appends `count` values decoded from the file, `stride` bytes apart from
// the position of `at`, each as the vector's element type is stored in the
// file; a run that passes the end throws InvalidFileError.
void append_run(PSFVector& vec, const Cursor& at, int64_t count, int64_t stride);

}  // namespace psf
