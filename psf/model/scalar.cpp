/*
 * Copies, looks up, converts and prints the values a PSF file holds: plain numbers, strings,
 * structs and arrays. A struct keeps only its member values and takes their names from its
 * definition by position, so both must stay in the same order. An array keeps its elements in the
 * one vector that its storage tag selects, and size, item and print all branch on that tag. The
 * scalar_ops overloads give each value type its printing and its integer and real forms; to_string
 * is built on print.
 */
#include "psf/model/scalar.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>

#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"

namespace psf {

PSFBase::~PSFBase() = default;

// ---- Struct ----------------------------------------------------------------

Struct::Struct(const Struct& other) : definition(other.definition) {
    members.reserve(other.members.size());
    // Each member is cloned, so the copy owns its values; only the definition is shared.
    for (const auto& member : other.members) members.push_back(member->clone());
}

Struct& Struct::operator=(const Struct& other) {
    if (this == &other) return *this;
    // All cloning happens here, before this object changes, so an exception leaves it as it was.
    // The swap then hands the old members to the copy, which keeps them alive until the return,
    // even if `other` lies inside one of them.
    Struct copy(other);
    members.swap(copy.members);
    definition = other.definition;
    return *this;
}

Struct::~Struct() = default;

// The bounds-checked at() throws when the definition has no child k, as with a struct whose
// definition lists fewer members than it has values.
const std::string& Struct::name_of(size_t k) const { return definition->get_children().at(k)->get_name(); }

const PSFScalar* Struct::find(const std::string& name) const {
    // Counts down so that the last of equal names wins, as in by_name. The test comes before the
    // decrement, so an empty struct ends at once and k never wraps inside the body.
    for (size_t k = members.size(); k-- > 0;)
        if (name_of(k) == name) return members[k].get();
    return nullptr;
}

std::vector<std::pair<const std::string*, const PSFScalar*>> Struct::by_name() const {
    // Orders the keys by their text; plain pointers would sort by address and keep equal names
    // apart.
    struct ByText {
        bool operator()(const std::string* a, const std::string* b) const { return *a < *b; }
    };
    std::map<const std::string*, const PSFScalar*, ByText> named;
    // A later member of the same name replaces the value: a=1, b=2, a=3 gives (a,3)(b,2). The
    // pointers handed out stay owned by the definition and by this struct.
    for (size_t k = 0; k < members.size(); ++k) named[&name_of(k)] = members[k].get();
    return {named.begin(), named.end()};
}

// ---- Array -----------------------------------------------------------------

Array::Array(const Array& other)
    : storage(other.storage),
      reals(other.reals),
      bytes(other.bytes),
      ints(other.ints),
      complexes(other.complexes),
      strings(other.strings) {
    // The element vectors above copy by value, but items holds owning pointers and needs a clone
    // of each.
    items.reserve(other.items.size());
    for (const auto& item : other.items) items.push_back(item->clone());
}

Array& Array::operator=(const Array& other) {
    if (this == &other) return *this;
    // Copying first leaves this array untouched if a clone throws. The std::move below selects
    // move assignment; assigning the copy as an lvalue would call this operator again without end.
    Array copy(other);
    *this = std::move(copy);
    return *this;
}

Array::~Array() = default;

size_t Array::size() const {
    switch (storage) {
        case Reals: return reals.size();
        case Bytes: return bytes.size();
        case Ints: return ints.size();
        case Complexes: return complexes.size();
        case Strings: return strings.size();
        case Items: break;
    }
    return items.size();
}

// Makes a new scalar that the caller owns, so changing it leaves the array alone. The index is not
// checked: i must be below size().
std::unique_ptr<PSFScalar> Array::item(size_t i) const {
    switch (storage) {
        case Reals: return std::make_unique<PSFScalarT<double>>(reals[i]);
        case Bytes: return std::make_unique<PSFScalarT<signed char>>(bytes[i]);
        case Ints: return std::make_unique<PSFScalarT<int>>(ints[i]);
        case Complexes: return std::make_unique<PSFScalarT<std::complex<double>>>(complexes[i]);
        case Strings: return std::make_unique<PSFScalarT<std::string>>(strings[i]);
        case Items: break;
    }
    return items[i]->clone();
}

// ---- PSFScalar defaults ----------------------------------------------------

int32_t PSFScalar::to_int() const { return -1; }
double PSFScalar::to_double() const { return 0.0; }

std::ostream& operator<<(std::ostream& os, const PSFScalar& scalar) { return scalar.print(os); }

namespace {

// A double as a 32-bit integer: truncation toward zero, saturated at the
// limits of the range; NaN has no integer form and gives 0.
int32_t double_to_int(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // Both limits are exact as doubles, so whatever passes the two tests fits after truncation:
    // 2147483646.9 gives 2147483646, and -2.7 gives -2.
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

}  // namespace

namespace scalar_ops {

template <typename T>
std::string to_string(const T& value) {
    // A fresh stream has the default six significant digits, so 0.1234567 becomes "0.123457";
    // print on a caller's stream follows that stream's settings.
    std::ostringstream os;
    print(os, value);
    return os.str();
}
// A string is returned as it is, without passing through a stream.
template <>
std::string to_string(const std::string& value) {
    return value;
}
// The template's body is visible only here, so other sources can link only to the types
// instantiated below and the string specialization above.
template std::string to_string(const signed char&);
template std::string to_string(const int&);
template std::string to_string(const double&);
template std::string to_string(const std::complex<double>&);
template std::string to_string(const Struct&);
template std::string to_string(const Array&);

// signed char (data-type id 1). It prints as a character, not as a number.
std::ostream& print(std::ostream& os, const signed char& value) { return os << value; }
// The numeric forms use the character's code: a value of 65 prints as "A" but converts to 65.
int32_t to_int(const signed char& value) { return value; }
double to_double(const signed char& value) { return value; }

// int (id 5)
std::ostream& print(std::ostream& os, const int& value) { return os << value; }
int32_t to_int(const int& value) { return value; }
double to_double(const int& value) { return value; }

// double (id 11)
std::ostream& print(std::ostream& os, const double& value) { return os << value; }
int32_t to_int(const double& value) { return double_to_int(value); }
double to_double(const double& value) { return value; }

// complex (id 12): real part, then imaginary part; no integer or real form.
std::ostream& print(std::ostream& os, const std::complex<double>& value) { return os << value; }
// Conversion throws here, while structs and arrays return -1, so code that converts values of
// mixed kinds must expect the exception.
int32_t to_int(const std::complex<double>&) { throw NotImplemented(); }
double to_double(const std::complex<double>&) { throw NotImplemented(); }

// string: names and string properties. The numeric forms are those of
// atoi/atof (leading blanks skipped, longest valid prefix, 0 for no number),
// with integers outside the 32-bit range saturated instead of undefined.
std::ostream& print(std::ostream& os, const std::string& value) { return os << value; }
int32_t to_int(const std::string& value) {
    // Parsing in 64 bits leaves room to see the overflow: "3000000000" arrives whole and is cut to
    // 2147483647. Still longer numbers are already saturated by strtoll and end at the same
    // limits.
    const long long v = std::strtoll(value.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}
// Reads exponents, which the integer form does not: "1e3" is 1000 here but 1 in to_int.
double to_double(const std::string& value) { return std::strtod(value.c_str(), nullptr); }

// Struct (id 16): members in name order, "Struct((a,1)(b,2))".
std::ostream& print(std::ostream& os, const Struct& value) {
    os << "Struct(";
    for (const auto& member : value.by_name()) {
        os << "(" << *member.first << ",";
        member.second->print(os);
        os << ")";
    }
    return os << ")";
}
// A fixed -1, which cannot be told from a real value of -1; the members are not consulted.
int32_t to_int(const Struct&) { return -1; }
double to_double(const Struct&) { return -1.0; }

// Array (text form only): the elements in file order, "(a b c)".
namespace {
template <typename T>
void print_elements(std::ostream& os, const std::vector<T>& elements) {
    for (size_t i = 0; i < elements.size(); ++i) {
        // The blank goes before each element but the first, so an empty array prints as "()".
        if (i) os << " ";
        print(os, elements[i]);
    }
}
}  // namespace

std::ostream& print(std::ostream& os, const Array& value) {
    os << "(";
    switch (value.storage) {
        case Array::Reals: print_elements(os, value.reals); break;
        case Array::Bytes: print_elements(os, value.bytes); break;
        case Array::Ints: print_elements(os, value.ints); break;
        case Array::Complexes: print_elements(os, value.complexes); break;
        case Array::Strings: print_elements(os, value.strings); break;
        case Array::Items:
            for (size_t i = 0; i < value.items.size(); ++i) {
                if (i) os << " ";
                // These elements are scalar objects of their own, so each prints itself instead of
                // going through print_elements.
                value.items[i]->print(os);
            }
    }
    return os << ")";
}
int32_t to_int(const Array&) { return -1; }
double to_double(const Array&) { return -1.0; }

}  // namespace scalar_ops

}  // namespace psf
