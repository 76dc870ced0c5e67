// Fuzz target: opens the input as a PSF file and asks the facade every
// question it answers. A malformed file may make any query throw a standard
// exception; anything else - a crash, a sanitizer report, a leak, a hang, an
// exception of another kind - is a fault of the reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "fuzz_common.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"

using namespace psf;
using korvel_fuzz::guarded;

namespace {

void touch_scalar(const PSFScalar& scalar) {
    std::ostringstream os;
    scalar.print(os);
    guarded([&] { (void)scalar.to_string(); });
    guarded([&] { (void)scalar.to_int(); });
    guarded([&] { (void)scalar.to_double(); });
    std::unique_ptr<PSFScalar> copy(scalar.clone());
}

void touch_properties(const std::map<std::string, PSFScalar*>& properties) {
    for (const auto& prop : properties) {
        if (prop.second) touch_scalar(*prop.second);
    }
}

void touch_vector(const PSFVector* vec) {
    if (!vec) return;
    (void)vec->size();
    visit(*vec, [](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if (!typed.empty()) {
            touch_scalar(PSFScalarT<T>(typed.front()));
            touch_scalar(PSFScalarT<T>(typed.back()));
        }
    });
}

// Structs are compared by their count; the other element types bit for bit.
bool same_vector(const PSFVector* a, const PSFVector* b) {
    if (!a || !b) return a == b;
    if (typeid(*a) != typeid(*b)) return false;
    return visit(*a, [b](const auto& x) {
        using V = std::decay_t<decltype(x)>;
        using T = typename V::value_type;
        const V& y = static_cast<const V&>(*b);
        if (x.size() != y.size()) return false;
        if constexpr (std::is_same<T, Struct>::value)
            return true;
        else
            return x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0;
    });
}

void touch_type(const DataTypeDef& def) {
    (void)def.get_name();
    (void)def.get_id();
    (void)def.get_type_id();
    (void)def.get_datasize();
    touch_properties(def.get_properties().get_property_map());
    guarded([&] { std::unique_ptr<PSFScalar> s(def.new_scalar()); });
    guarded([&] { std::unique_ptr<PSFVector> v(def.new_vector()); });
    if (const StructDef* members = def.get_struct_def()) {
        for (const std::string& name : members->get_child_names()) {
            guarded([&] {
                const auto* member = dynamic_cast<const DataTypeDef*>(members->find_child_by_name(name));
                if (member) touch_properties(member->get_properties().get_property_map());
            });
        }
    }
}

// get_signal hands out a new object: a scalar, a vector or a VectorStruct.
void touch_signal(const PSFBase* signal) {
    if (const auto* structs = dynamic_cast<const VectorStruct*>(signal)) {
        for (const auto& entry : structs->vectors) touch_vector(entry.second.get());
    } else if (const auto* vec = dynamic_cast<const PSFVector*>(signal)) {
        touch_vector(vec);
    } else if (const auto* scalar = dynamic_cast<const PSFScalar*>(signal)) {
        touch_scalar(*scalar);
    }
}

void walk(PSFReader& reader) {
    guarded([&] { touch_properties(reader.get_header_properties()); });
    bool swept = false;
    guarded([&] { swept = reader.is_swept(); });
    guarded([&] { (void)reader.get_nsweeps(); });
    guarded([&] { (void)reader.get_sweep_npoints(); });
    guarded([&] { (void)reader.get_sweep_param_names(); });
    guarded([&] {
        std::unique_ptr<PSFVector> values(reader.get_sweep_values());
        touch_vector(values.get());
    });
    guarded([&] {
        for (const DataTypeDef* def : reader.get_type_views()) touch_type(*def);
    });

    std::vector<std::string> names;
    guarded([&] { names = reader.get_signal_names(); });
    for (const std::string& name : names) {
        guarded([&] {
            if (const DataTypeDef* def = reader.get_signal_type(name)) touch_type(*def);
        });
        guarded([&] {
            if (const PSFScalar* value = reader.get_signal_value(name)) touch_scalar(*value);
        });
        guarded([&] { touch_properties(reader.get_signal_properties(name)); });
        guarded([&] {
            std::unique_ptr<PSFVector> vec(reader.get_signal_vector(name));
            touch_vector(vec.get());
        });
        for (bool use_vector_struct : {false, true}) {
            guarded([&] {
                reader.set_use_vector_struct(use_vector_struct);
                touch_signal(reader.get_signal(name).get());
            });
        }
    }
    (void)swept;

    // The one-pass read of every signal must give what one query per signal
    // gives: when it succeeds, every single query succeeds with the same vector.
    guarded([&] {
        const std::vector<std::unique_ptr<PSFVector>> all = reader.get_signal_vectors(names);
        if (all.size() != names.size()) __builtin_trap();
        for (size_t i = 0; i < names.size(); ++i) {
            std::unique_ptr<PSFVector> one(reader.get_signal_vector(names[i]));
            if (!same_vector(all[i].get(), one.get())) __builtin_trap();
        }
    });

    // A run of points read where they lie holds what the whole trace holds,
    // when both answer (the run checks the heads it reads, not more).
    guarded([&] {
        const int64_t n = reader.get_sweep_npoints();
        if (n < 0 || n > (int64_t(1) << 16)) return;
        for (const std::string& name : names) {
            guarded([&] {
                for (const int64_t first : {int64_t(0), n / 3}) {
                    const int64_t count = n - first - (first ? n / 3 : 0);
                    std::vector<double> sweep(size_t(count) + 1), values(size_t(count) + 1);
                    if (!reader.read_point_run({name}, first, count, sweep.data(), {values.data()})) return;
                    std::unique_ptr<PSFVector> vec(reader.get_signal_vector(name));
                    if (!vec || int64_t(vec->size()) != n) return;
                    visit(*vec, [&](const auto& typed) {
                        using T = typename std::decay_t<decltype(typed)>::value_type;
                        if constexpr (std::is_arithmetic<T>::value) {
                            for (int64_t i = 0; i < count; ++i) {
                                const double want = double(typed[size_t(first + i)]);
                                const double got = values[size_t(i)];
                                if (std::memcmp(&want, &got, sizeof got) != 0 &&
                                    !(want != want && got != got))
                                    __builtin_trap();
                            }
                        }
                    });
                }
            });
        }
    });

    // A closed reader refuses queries; opening it again does not reread.
    reader.close();
    guarded([&] { (void)reader.get_signal_names(); });
    guarded([&] { reader.open(); });
    guarded([&] { touch_properties(reader.get_header_properties()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel_fuzz::scratch();  // silences std::cerr
    try {
        PSFReader reader("fuzz-input.psf", std::string(reinterpret_cast<const char*>(data), size));
        walk(reader);
    } catch (const std::exception&) {
    }
    return 0;
}
