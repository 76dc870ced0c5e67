#include "psf/binary/typesection.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/decode.h"
#include "psf/model/datatype.h"

namespace psf {

namespace {

// The member list of a struct type at the cursor, up to and including the
// word 18 that ends it; any other word where a member may start is refused
// without a diagnostic line. Its layout goes to `layouts`.
void read_members(StructDef& members, Cursor& c, StructLayouts* layouts, int depth) {
    StructLayout layout;
    for (;;) {
        const int32_t id = c.peek_i32();
        if (id == CHUNK_STRUCT_END) {
            c.skip(4);
            break;
        }
        if (id != CHUNK_TYPED_ITEM) throw IncorrectChunk(id);
        auto member = std::make_unique<DataTypeDef>();
        // Read through a copy: a member that fails leaves the position where it was.
        Cursor at = c;
        read_type_def(*member, at, layouts, depth);
        c = at;
        layout.add(member->get_datasize());
        members.add_member(std::move(member));
    }
    (*layouts)[&members] = std::move(layout);
}

}  // namespace

void StructLayout::add(int32_t size) {
    // Sizes of real files are far from the limit; a crafted one must not overflow.
    const int64_t total = int64_t(datasize) + size;
    if (total > std::numeric_limits<int32_t>::max()) throw InvalidFileError();
    offsets.push_back(datasize);
    datasize = int32_t(total);
}

int64_t read_type_def(DataTypeDef& def, Cursor& c, StructLayouts* layouts, int depth) {
    const int64_t start = c.offset();
    std::string name;
    const int32_t id = read_item_head(def, c, name);
    def.set_name(id, std::move(name));
    c.i32();  // a word that carries nothing the reader uses
    const int64_t type_id_at = c.offset();
    const int32_t type_id = c.i32();
    // The id is kept even when it is no type's: the definition's factories
    // then refuse it as the read did.
    def.set_plain(type_id, 0);
    if (type_id == TYPE_STRUCT) {
        if (depth >= MAX_STRUCT_NESTING) throw InvalidFileError(c.offset());
        StructDef& members = def.set_struct();
        StructLayouts own;
        StructLayouts* kept = layouts ? layouts : &own;
        read_members(members, c, kept, depth + 1);
        def.set_datasize(kept->at(&members).datasize);
        if (members.get_scalar_count() > int64_t(def.get_datasize()) + MAX_EMPTY_MEMBER_SCALARS)
            throw InvalidFileError();
    } else {
        try {
            def.set_plain(type_id, size_of_type(type_id));
        } catch (UnknownType& unknown) {
            unknown.offset = type_id_at;
            throw;
        }
    }
    read_properties(def.edit_properties(), c);
    return c.offset() - start;
}

std::unique_ptr<Chunk> TypeSection::make_child(int32_t child_type) {
    if (child_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeDef>();
    reject_chunk(child_type);
}

std::unique_ptr<Chunk> TypeSection::read_child(Cursor& c) {
    std::unique_ptr<Chunk> child = make_child(c.peek_i32());
    Cursor at = c;
    read_type_def(static_cast<DataTypeDef&>(*child), at, &layouts);
    c = at;
    return child;
}

const StructLayout* TypeSection::find_layout(const StructDef& members) const {
    const auto found = layouts.find(&members);
    return found == layouts.end() ? nullptr : &found->second;
}

const StructLayout& TypeSection::layout_of(const StructDef& members) const {
    const StructLayout* found = find_layout(members);
    if (!found) throw NotFound();
    return *found;
}

}  // namespace psf
