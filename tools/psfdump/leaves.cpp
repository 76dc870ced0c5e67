/*
 * Flattens a type definition into leaves and turns the scalars they address into text. leaves_of
 * walks the definition, member_at follows a leaf's path through a struct value, and put_leaf or
 * text_value formats what was found. Both accept the null that member_at returns.
 */
#include "tools/psfdump/leaves.h"

#include "psf/describe.h"
#include "psf/model/datatype.h"

namespace psfdump {

using psf::DataTypeDef;
using psf::PSFScalar;
using psf::PSFScalarT;
using psf::Struct;

namespace {

// Depth first, with one `path` shared by the whole recursion: each push is undone after its call,
// so siblings start from the same prefix. For s with members a and b, b holding c and d, the
// leaves are s.a {0}, s.b.c {1,0} and s.b.d {1,1}. A struct without members adds none.
void add_leaves(const std::string& label, const DataTypeDef* type, std::vector<size_t>& path,
                std::vector<Leaf>& out) {
    if (type && type->get_type_id() == psf::TYPE_STRUCT) {
        const std::vector<const DataTypeDef*> members = psf::struct_members(*type);
        for (size_t k = 0; k < members.size(); ++k) {
            path.push_back(k);
            add_leaves(label + "." + members[k]->get_name(), members[k], path, out);
            path.pop_back();
        }
        return;
    }
    // A null type ends here too, as a leaf that is not complex.
    out.push_back({label, path, type && type->get_type_id() == psf::TYPE_COMPLEX});
}

}  // namespace

std::vector<Leaf> leaves_of(const std::string& name, const DataTypeDef* type) {
    std::vector<Leaf> out;
    std::vector<size_t> path;
    add_leaves(name, type, path, out);
    return out;
}

// The member of a struct value at `path`; null when the value has none.
const PSFScalar* member_at(const Struct& value, const std::vector<size_t>& path) {
    const Struct* s = &value;
    const PSFScalar* found = nullptr;
    for (size_t k = 0; k < path.size(); ++k) {
        // `s` is null when the step before ended on a scalar that is no struct, so a path deeper
        // than the value gives null.
        if (!s || path[k] >= s->members.size() || !s->members[path[k]]) return nullptr;
        found = s->members[path[k]].get();
        const auto* nested = dynamic_cast<const PSFScalarT<Struct>*>(found);
        s = nested ? &nested->value : nullptr;
    }
    return found;
}

std::string text_of(double v) {
    char buf[kNumberRoom];
    // to_chars writes no terminating zero; the end pointer sets the length.
    return std::string(buf, put(buf, v));
}

std::string text_of(std::complex<double> v) {
    return "(" + text_of(v.real()) + "," + text_of(v.imag()) + ")";
}

bool text_value(const PSFScalar* s, std::string& out) {
    if (!s) return false;
    return psf::visit(*s, [&](const auto& typed) {
        using T = std::decay_t<decltype(typed.value)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, psf::Array>) {
            out = typed.to_string();
            return true;
        } else {
            return false;
        }
    });
}

char* put_leaf(char* p, const PSFScalar* s, bool complex) {
    bool written = false;
    if (s) {
        visit_scalar(*s, [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::complex<double>>) {
                p = put(p, v.real());
                *p++ = ',';
                p = put(p, v.imag());
                written = true;
            } else if constexpr (std::is_arithmetic_v<T>) {
                p = put(p, v);
                // A real value in a complex leaf keeps both columns: 1.5 becomes "1.5,".
                if (complex) *p++ = ',';
                written = true;
            }
        });
    }
    // The lone comma makes two empty fields, so later columns stay in place.
    if (!written && complex) *p++ = ',';
    return p;
}

}  // namespace psfdump
