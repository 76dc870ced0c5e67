#include "psf/binary/trace.h"

#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/sweep.h"

namespace psf {

namespace {

// The smallest member: chunk id 16, id, an empty name (its length word) and
// the type definition's id.
constexpr int64_t MIN_MEMBER_BYTES = 16;

}  // namespace

int64_t GroupDef::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    id = read_item_head(*this, c, name.value);
    member_count = c.i32();
    // A member is at least a typed reference with an empty name and no
    // properties: a count that the remaining bytes cannot hold is refused at
    // once. Within that bound every member still consumes bytes, so the loop
    // ends at the end of the buffer at the latest.
    if (member_count > c.remaining() / MIN_MEMBER_BYTES) throw InvalidFileError(c.offset());
    for (int32_t i = 0; i < member_count; ++i) {
        std::unique_ptr<Chunk> member = read_child(c);
        if (!member) break;
        member_index[member->get_name()] = i;
        add_child(std::move(member));
    }
    return c.offset() - start;
}

std::unique_ptr<Chunk> GroupDef::make_child(int32_t child_type) {
    if (child_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeRef>(file_image);
    throw IncorrectChunk(child_type);
}

int32_t GroupDef::get_child_index(const std::string& member_name) const {
    const auto found = member_index.find(member_name);
    if (found == member_index.end()) throw NotFound();
    return found->second;
}

const Chunk* GroupDef::find_child_by_name(const std::string& member_name) const {
    return children.at(size_t(get_child_index(member_name))).get();
}

std::unique_ptr<Chunk> TraceSection::make_child(int32_t child_type) {
    if (child_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeRef>(file_image);
    if (child_type == CHUNK_GROUP) return std::make_unique<GroupDef>(file_image);
    reject_chunk(child_type);
}

std::vector<std::string> TraceSection::get_child_names() const {
    std::vector<std::string> result;
    for (const auto& child : children) {
        if (const auto* group = dynamic_cast<const GroupDef*>(child.get())) {
            for (const auto& member : group->get_children()) result.push_back(member->get_name());
        } else {
            result.push_back(child->get_name());
        }
    }
    return result;
}

const DataTypeRef& TraceSection::find_trace(const std::string& name) const {
    if (get_child_index(name) >= 0) return dynamic_cast<const DataTypeRef&>(*find_child_by_name(name));
    for (const auto& child : children) {
        const auto* group = dynamic_cast<const GroupDef*>(child.get());
        if (group && group->has_member(name))
            return dynamic_cast<const DataTypeRef&>(*group->find_child_by_name(name));
    }
    throw NotFound();
}

}  // namespace psf
