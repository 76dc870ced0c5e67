// ReadKivDeviceInfo: device tables (struct types and one struct value per device) as plain values.
#include <map>
#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "exports/kivvalue.h"
#include "exports/korvel.h"
#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"
#include "psf/model/valueview.h"
#include "psf/reader.h"

using namespace psf;

namespace {

KivType make_type(const DataTypeDef& def) {
    KivType type;
    type.name = def.get_name();
    std::vector<std::string> names;
    const StructDef* struct_def = def.get_struct_def();
    if (struct_def) names = struct_def->get_child_names();
    for (const std::string& member_name : names) {
        const auto& member = dynamic_cast<const DataTypeDef&>(*struct_def->find_child_by_name(member_name));
        KivTypeEntry entry;
        entry.name = member.get_name();
        insert_texts(member.get_properties().get_property_map(), entry.properties);
        type.entries.push_back(entry);
    }
    insert_texts(def.get_properties().get_property_map(), type.properties);
    return type;
}

// What a signal's record takes from its type, the same for every value of
// it: the type's "key" and the members in name order (for a name defined
// twice, the later member), as the positions of the definition's members.
struct TypeFacts {
    std::string key;
    std::vector<size_t> by_name;
};

TypeFacts facts_of(const DataTypeDef& type) {
    TypeFacts facts;
    const auto& type_props = type.get_properties().get_property_map();
    const auto key_prop = type_props.find("key");
    if (key_prop != type_props.end()) facts.key = key_prop->second->to_string();
    if (const StructDef* def = type.get_struct_def()) {
        std::map<std::string_view, size_t> named;
        const auto& members = def->get_children();
        for (size_t k = 0; k < members.size(); ++k) named[members[k]->get_name()] = k;
        for (const auto& entry : named) facts.by_name.push_back(entry.second);
    }
    return facts;
}

// The facts of each type met, found for the next value of the same type
// without a lookup (a table holds few types, most often one).
class TypeTable {
public:
    const TypeFacts& of(const DataTypeDef& type) {
        if (last && last_type == &type) return *last;
        auto found = facts.find(&type);
        if (found == facts.end()) found = facts.emplace(&type, facts_of(type)).first;
        last_type = &type;
        last = &found->second;
        return *last;
    }

    // Room for one value's members, reused from value to value.
    std::vector<double>& members() { return member_room; }

private:
    std::vector<double> member_room;
    std::map<const DataTypeDef*, TypeFacts> facts;
    const DataTypeDef* last_type = nullptr;
    const TypeFacts* last = nullptr;
};

// Fills `record` (new, empty) from the signal: made in place in the table,
// where a record returned would be moved in, its three texts copied byte by
// byte.
void fill_signal(const ValueView& signal, TypeTable& types, KivSignalValue& record) {
    record.name.assign(signal.name().data(), signal.name().size());
    const DataTypeDef* type_view = signal.type();
    if (!type_view) throw NotFound();
    record.type_name = type_view->get_name();
    const TypeFacts& facts = types.of(*type_view);
    record.key = facts.key;
    if (!signal.has_value()) throw NotFound();
    // What get_signal_value answers is a struct, or the record cannot be made.
    if (!signal.is_struct()) throw std::bad_cast();
    // All members in one call: a call per member costs as much as the read.
    std::vector<double>& members = types.members();
    members.resize(facts.by_name.size());
    signal.members_to_double(facts.by_name.data(), members.size(), members.data());
    record.values.reserve(members.size());
    for (const double v : members) record.values.emplace_back(v);
    // The record's map is new: the later property of a name is the one kept,
    // as in the signal's properties. One call, the values already as texts.
    signal.property_texts(record.properties);
}

}  // namespace

bool ReadKivDeviceInfo(const std::string& path, KivDeviceInfoData& data, std::string& error) {
    bool result = true;
    try {
        PSFReader reader(path);
        const std::map<std::string, PSFScalar*> header = reader.get_header_properties();
        insert_texts(header, data.header);
        if (reader.is_swept()) throw std::runtime_error("Invalid info sweep");
        for (const DataTypeDef* def : reader.get_type_views()) data.types.push_back(make_type(*def));
        data.signals.reserve(data.signals.size() + reader.get_signal_count());
        TypeTable types;
        reader.visit_values([&](const ValueView& signal) {
            // A signal whose record cannot be made is not appended.
            data.signals.emplace_back();
            try {
                fill_signal(signal, types, data.signals.back());
            } catch (...) {
                data.signals.pop_back();
                throw;
            }
        });
    } catch (const std::exception& e) {
        result = false;
        error = e.what();
    }
    return result;
}
