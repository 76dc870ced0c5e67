// ReadKivDeviceInfo: device tables (struct types and one struct value per device) as plain values.
#include <stdexcept>

#include "exports/kivvalue.h"
#include "exports/korvel.h"
#include "psf/datatype.h"
#include "psf/exceptions.h"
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

KivSignalValue make_signal(const SignalEntry& signal) {
    KivSignalValue record;
    record.name = signal.name;
    const DataTypeDef* type_view = signal.type;
    if (!type_view) throw NotFound();
    record.type_name = type_view->get_name();
    const auto& type_props = type_view->get_properties().get_property_map();
    const auto key_prop = type_props.find("key");
    record.key = key_prop != type_props.end() ? key_prop->second->to_string() : std::string();
    if (!signal.value) throw NotFound();
    const auto& value = dynamic_cast<const PSFScalarT<Struct>&>(*signal.value);
    const auto members = value.value.by_name();
    record.values.reserve(members.size());
    for (const auto& member : members) {
        const double number = member.second->to_double();
        record.values.push_back(KivValue(number));
    }
    insert_texts(*signal.properties, record.properties);
    return record;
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
        reader.visit_signals_once(
            [&](const SignalEntry& signal) { data.signals.push_back(make_signal(signal)); });
    } catch (const std::exception& e) {
        result = false;
        error = e.what();
    }
    return result;
}
