/*
 * Flattens a possibly nested struct type into scalar leaves and writes values as text. leaves_of
 * takes each leaf's label, member path and complex flag from the type alone; member_at follows
 * such a path through a struct value, and put_leaf writes a scalar, or null, as comma-separated
 * fields.
 */
#include "tools/leaves.h"

#include "psf/datatype.h"
#include "psf/describe.h"

namespace psfdump {

using psf::DataTypeDef;
using psf::PSFScalar;
using psf::PSFScalarT;
using psf::Struct;

namespace {

void add_leaves(const std::string& label, const DataTypeDef* type, std::vector<std::string>& path,
                std::vector<Leaf>& out) {
    // A null type becomes one non-complex leaf; a struct without members adds none.
    if (type && type->get_type_id() == psf::TYPE_STRUCT) {
        for (const DataTypeDef* member : psf::struct_members(*type)) {
            // The recursion shares one path, so each push is undone before the next member. Member
            // b of struct a in M1 gets label "M1.a.b" but path {a, b}, without the root name.
            path.push_back(member->get_name());
            add_leaves(label + "." + member->get_name(), member, path, out);
            path.pop_back();
        }
        return;
    }
    out.push_back({label, path, type && type->get_type_id() == psf::TYPE_COMPLEX});
}

}  // namespace

std::vector<Leaf> leaves_of(const std::string& name, const DataTypeDef* type) {
    std::vector<Leaf> out;
    std::vector<std::string> path;
    add_leaves(name, type, path, out);
    return out;
}

// The member of a struct value at `path`; null when the value has none.
const PSFScalar* member_at(const Struct& value, const std::vector<std::string>& path) {
    const Struct* s = &value;
    const PSFScalar* found = nullptr;
    for (size_t k = 0; k < path.size(); ++k) {
        if (!s) return nullptr;
        const auto it = s->members.find(path[k]);
        if (it == s->members.end() || !it->second) return nullptr;
        found = it->second.get();
        const auto* nested = dynamic_cast<const PSFScalarT<Struct>*>(found);
        // A non-struct member leaves s null, so a path that continues past it returns null on the
        // next pass.
        s = nested ? &nested->value : nullptr;
    }
    return found;
}

std::string text_of(double v) {
    char buf[kNumberRoom];
    return std::string(buf, put(buf, v));
}

std::string text_of(std::complex<double> v) {
    return "(" + text_of(v.real()) + "," + text_of(v.imag()) + ")";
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
                if (complex) *p++ = ',';
                written = true;
            }
        });
    }
    // A complex leaf keeps its two fields even without a number: null gives just ",", as a real x
    // gives "x,".
    if (!written && complex) *p++ = ',';
    return p;
}

}  // namespace psfdump
