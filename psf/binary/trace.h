// The trace section (section 3) and groups of traces.
//
// An indexed container whose top-level children are traces (typed references,
// chunk 16) and groups (chunk 17), followed by a trace index. A group:
//   0  17      4  id      8  name (string, s bytes)      8+s  member count n
//   12+s  n typed references, the member traces
#pragma once

#include <map>
#include <string>

#include "psf/binary/chunk.h"
#include "psf/binary/filecontext.h"
#include "psf/binary/indexedcontainer.h"
#include "psf/model/scalar.h"

namespace psf {

class DataTypeRef;

class GroupDef : public Container, public BinaryContainer {
public:
    explicit GroupDef(const FileContext* context) : file_image(context) { chunk_type = CHUNK_GROUP; }

    int64_t deserialize(Cursor& c) override;
    const std::string& get_name() const override { return name.value; }
    std::unique_ptr<Chunk> make_child(int32_t child_type) override;
    // The member at get_child_index(name); NotFound for a name that is no member.
    const Chunk* find_child_by_name(const std::string& member_name) const override;
    const Chunk* find_child_by_id(int32_t member_id) const override {
        return Container::find_child_by_id(member_id);
    }
    // Position of the named member (the later one for a repeated name); NotFound when none.
    int32_t get_child_index(const std::string& member_name) const;
    bool has_member(const std::string& member_name) const { return member_index.count(member_name) != 0; }

private:
    int32_t id = 0;
    PSFScalarT<std::string> name;
    int32_t member_count = 0;
    const FileContext* file_image;
    std::map<std::string, int32_t> member_index;
};

class TraceSection : public IndexedContainer {
public:
    explicit TraceSection(const FileContext* context) : file_image(context) { chunk_type = CHUNK_SECTION; }

    std::unique_ptr<Chunk> make_child(int32_t child_type) override;
    // The signal names: top-level traces, and each group replaced by its members.
    std::vector<std::string> get_child_names() const override;
    // The trace of that name: a top-level trace, else the first member of that
    // name in the groups in section order. NotFound when there is none;
    // std::bad_cast for the name of a group.
    const DataTypeRef& find_trace(const std::string& name) const;

private:
    const FileContext* file_image;
};

}  // namespace psf
