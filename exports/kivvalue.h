// Conversion of a decoded scalar to the value type of the export records.
#pragma once

#include "exports/korvel.h"

namespace psf {
class PSFScalar;
}

// double and int scalars keep their value; a complex scalar is stored whole;
// 8-bit integers and structs give the double 0.0.
KivValue to_kiv_value(const psf::PSFScalar& scalar);

// Property name -> text of its value, inserted without replacing existing keys.
void insert_texts(const std::map<std::string, psf::PSFScalar*>& properties,
                  std::map<std::string, std::string>& out);
