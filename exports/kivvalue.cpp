/*
 * Turns decoded scalars into export values, choosing by stored type at compile time, and property
 * maps into text maps.
 */
#include "exports/kivvalue.h"

#include <type_traits>

#include "psf/model/scalar.h"
#include "psf/model/visit.h"

using namespace psf;

KivValue to_kiv_value(const PSFScalar& scalar) {
    return visit(scalar, [](const auto& typed) {
        using T = std::decay_t<decltype(typed.value)>;
        // The match is exact, so an 8-bit integer is not widened to int; both branches name
        // KivValue because the lambda's return type is deduced.
        if constexpr (std::is_same<T, double>::value || std::is_same<T, int>::value ||
                      std::is_same<T, std::complex<double>>::value)
            return KivValue(typed.value);
        else
            return KivValue(0.0);
    });
}

void insert_texts(const std::map<std::string, PSFScalar*>& properties,
                  std::map<std::string, std::string>& out) {
    for (const auto& prop : properties) {
        const std::string& prop_name = prop.first;
        // Built before the key is looked up, so even a key already in out costs a conversion.
        const std::string prop_text = prop.second->to_string();
        out.insert(std::make_pair(prop_name, prop_text));
    }
}
