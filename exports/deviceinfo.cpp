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
    KivType Type;
    Type.name = def.get_name();
    std::vector<std::string> Names;
    const StructDef* struct_def = def.get_struct_def();
    if (struct_def) Names = struct_def->get_child_names();
    for (const std::string& member_name : Names) {
        const auto& member = dynamic_cast<const DataTypeDef&>(*struct_def->find_child_by_name(member_name));
        KivTypeEntry TypeEntry;
        TypeEntry.name = member.get_name();
        insert_texts(member.get_properties().get_property_map(), TypeEntry.properties);
        Type.entries.push_back(TypeEntry);
    }
    insert_texts(def.get_properties().get_property_map(), Type.properties);
    return Type;
}

KivSignalValue make_signal(const SignalEntry& signal) {
    KivSignalValue SignalValue;
    SignalValue.name = signal.name;
    const DataTypeDef* SigTypeView = signal.type;
    if (!SigTypeView) throw NotFound();
    SignalValue.type_name = SigTypeView->get_name();
    const auto& type_props = SigTypeView->get_properties().get_property_map();
    const auto pKey = type_props.find("key");
    SignalValue.key = pKey != type_props.end() ? pKey->second->to_string() : std::string();
    if (!signal.value) throw NotFound();
    const auto& value = dynamic_cast<const PSFScalarT<Struct>&>(*signal.value);
    SignalValue.values.reserve(value.value.members.size());
    for (const auto& member : value.value.members) {
        const double dValue = member.second->to_double();
        SignalValue.values.push_back(KivValue(dValue));
    }
    insert_texts(*signal.properties, SignalValue.properties);
    return SignalValue;
}

}  // namespace

bool ReadKivDeviceInfo(const std::string& path, KivDeviceInfoData& data, std::string& error) {
    bool result = true;
    try {
        PSFReader PsfFile(path);
        const std::map<std::string, PSFScalar*> header = PsfFile.get_header_properties();
        insert_texts(header, data.header);
        if (PsfFile.is_swept()) throw std::runtime_error("Invalid info sweep");
        for (const DataTypeDef* def : PsfFile.get_type_views()) data.types.push_back(make_type(*def));
        data.signals.reserve(data.signals.size() + PsfFile.get_signal_count());
        PsfFile.visit_signals([&](const SignalEntry& signal) { data.signals.push_back(make_signal(signal)); });
    } catch (const std::exception& e) {
        result = false;
        error = e.what();
    }
    return result;
}
