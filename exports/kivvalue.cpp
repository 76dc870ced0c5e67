#include "exports/kivvalue.h"

#include "psf/scalar.h"

using namespace psf;

KivValue to_kiv_value(const PSFScalar& scalar) {
    if (typeid(scalar) == typeid(PSFScalarT<double>)) return KivValue(scalar.to_double());
    if (typeid(scalar) == typeid(PSFScalarT<int>)) return KivValue(scalar.to_int());
    if (typeid(scalar) == typeid(PSFScalarT<std::complex<double>>))
        return KivValue(static_cast<const PSFScalarT<std::complex<double>>&>(scalar).value);
    return KivValue(0.0);
}

void insert_texts(const std::map<std::string, PSFScalar*>& properties,
                  std::map<std::string, std::string>& out) {
    for (const auto& prop : properties) {
        const std::string& sName = prop.first;
        const std::string sValue = prop.second->to_string();
        out.insert(std::make_pair(sName, sValue));
    }
}
