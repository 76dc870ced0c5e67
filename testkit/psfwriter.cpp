// psfwriter.cpp - the test writer of PSF binary files (see psfwriter.h).

#include "psfwriter.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace psftest {

namespace {

// Signals input the writer cannot encode with std::invalid_argument; lookups by place and the byte
// patchers throw std::out_of_range instead. [[noreturn]] lets a lambda such as integral() in
// encode() end on this call without a return value.
[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("psftest: " + what); }

// image() indexes this by section number, so the order must follow SectionNumber. file_order()
// rejects numbers outside 0 to 4, which keeps the index in bounds.
const char* const kSectionNames[] = {"header", "types", "sweeps", "traces", "values"};

// Offsets and lengths are stored as signed 32-bit words, so a size above 2147483647 stops the
// build rather than wrapping to a negative number.
int32_t to_offset(size_t n) {
    if (n > size_t(std::numeric_limits<int32_t>::max())) fail("file image beyond 2 GiB");
    return int32_t(n);
}

// Pads a string field to a multiple of 4 bytes, counted from its text.
size_t string_pad(size_t n) { return (4 - n % 4) % 4; }

}  // namespace

// --- Prop and Val ----------------------------------------------------------

Prop::Prop(std::string n, const char* v) : Prop(std::move(n), std::string(v)) {}
// The constructor fixes the chunk id from the value's type, but ByteWriter::prop() chooses the
// encoding by `kind`. Changing `chunk` afterwards therefore alters the id written and leaves the
// value's bytes as they were.
Prop::Prop(std::string n, std::string v)
    : name(std::move(n)), kind(String), s(std::move(v)), chunk(CH_PROP_STRING) {}
Prop::Prop(std::string n, int v) : name(std::move(n)), kind(Int), i(v), chunk(CH_PROP_INT) {}
Prop::Prop(std::string n, double v) : name(std::move(n)), kind(Double), d(v), chunk(CH_PROP_DOUBLE) {}

// Only i_ is set here; as_double() converts it on demand, so an int literal also serves double and
// complex types.
Val::Val(int v) : kind_(Int), i_(v) {}
Val::Val(double v) : kind_(Real), d_(v) {}
Val::Val(std::complex<double> v) : kind_(Complex), c_(v) {}
// Taking const char* lets a literal turn into a Val implicitly; going through std::string would
// need two user-defined conversions, which the language does not chain. The text shares raw_ with
// Raw values, so kind_ is what tells them apart.
Val::Val(const char* text) : kind_(String), raw_(text) {}
Val::Val(std::string text) : kind_(String), raw_(std::move(text)) {}
// Brace initialisation prefers this constructor: Val{1.5} is a list with one member, while
// Val(1.5) is a number.
Val::Val(std::initializer_list<Val> members) : kind_(List), list_(members) {}
Val::Val(std::vector<Val> members) : kind_(List), list_(std::move(members)) {}

// Starts from the empty list and switches its kind. encode() tests for Raw before it looks at the
// type, so such a value also works with a type id that has no definition.
Val Val::raw(std::string bytes) {
    Val v;
    v.kind_ = Raw;
    v.raw_ = std::move(bytes);
    return v;
}

// A plain number gets a zero imaginary part, so 2 becomes (2, 0) and can be written through a
// complex type.
std::complex<double> Val::as_complex() const {
    if (kind_ == Complex) return c_;
    return {as_double(), 0.0};
}

// `word` stays 0 here; to write another one, set it on the returned TypeDef and pass that to
// type(TypeDef).
TypeDef member(int32_t id, std::string name, int32_t data_type, std::vector<Prop> props) {
    TypeDef t;
    t.id = id;
    t.name = std::move(name);
    t.data_type = data_type;
    t.props = std::move(props);
    return t;
}

// The member order given here is the order encode() expects in a value list. Members may be
// structs themselves, since both the definition and the value are written recursively.
TypeDef struct_member(int32_t id, std::string name, std::vector<TypeDef> members, std::vector<Prop> props) {
    TypeDef t = member(id, std::move(name), DT_STRUCT, std::move(props));
    t.members = std::move(members);
    return t;
}

// --- Layout ----------------------------------------------------------------

size_t Layout::at(const std::string& name) const {
    auto it = marks_.find(name);
    if (it == marks_.end()) throw std::out_of_range("psftest: no place named \"" + name + "\" in the image");
    return it->second;
}

void Layout::add(const std::string& name, size_t offset) {
    std::string key = name;
    // Takes the first free suffix, so an earlier mark keeps its offset and a place that was looked
    // up before does not move when a later one has the same name.
    for (int n = 2; marks_.count(key) != 0; ++n) key = name + "#" + std::to_string(n);
    marks_[key] = offset;
}

// --- ByteWriter ------------------------------------------------------------

ByteWriter& ByteWriter::u32(uint32_t v) {
    // Shifting out the most significant byte first gives big-endian output whatever the host's
    // byte order: 21 becomes 00 00 00 15.
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(char((v >> shift) & 0xFF));
    return *this;
}

ByteWriter& ByteWriter::i32(int32_t v) { return u32(uint32_t(v)); }

ByteWriter& ByteWriter::i8word(int v) {
    // Signed and unsigned readings of the byte are both accepted, so -1 and 255 store the same FF.
    if (v < -128 || v > 255) fail("int8 value " + std::to_string(v) + " out of range");
    u32(0);
    // Only the last of the four zero bytes just written is replaced. A negative value is not
    // sign-extended: -1 gives 00 00 00 FF.
    bytes_.back() = char(uint8_t(v & 0xFF));
    return *this;
}

ByteWriter& ByteWriter::f64(double v) {
    uint64_t bits;
    // memcpy reads the bit pattern without breaking the aliasing rules. Writing the high half
    // first keeps the whole value big-endian: 1.0 becomes 3F F0 00 00 00 00 00 00.
    std::memcpy(&bits, &v, sizeof bits);
    u32(uint32_t(bits >> 32));
    return u32(uint32_t(bits & 0xFFFFFFFFu));
}

ByteWriter& ByteWriter::c128(std::complex<double> v) { return f64(v.real()).f64(v.imag()); }

// The length word counts the text without its filler: "out" is stored as length 3, three letters
// and one zero byte, eight bytes in all.
ByteWriter& ByteWriter::str(const std::string& text) { return str_raw(to_offset(text.size()), text); }

ByteWriter& ByteWriter::str_raw(int32_t length, const std::string& text) {
    i32(length);
    bytes_ += text;
    // The filler follows the real text size, not `length`, so a false length word does not shift
    // the fields after it. A text of 4 bytes gets no filler, one of 5 bytes gets 3.
    return zeros(string_pad(text.size()));
}

ByteWriter& ByteWriter::raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

ByteWriter& ByteWriter::raw(std::initializer_list<int> bytes) {
    for (int b : bytes) {
        // The list holds ints so that a value such as 256 is caught here instead of losing its
        // high bits in the cast to a byte.
        if (b < 0 || b > 255) fail("raw byte " + std::to_string(b) + " out of range");
        bytes_.push_back(char(uint8_t(b)));
    }
    return *this;
}

ByteWriter& ByteWriter::fill(size_t n, uint8_t byte) {
    bytes_.append(n, char(byte));
    return *this;
}

// Writes the id, the name and then the value, whose size depends on its kind: 4 bytes for an int,
// 8 for a double, and length, text and filler for a string.
ByteWriter& ByteWriter::prop(const Prop& p) {
    i32(p.chunk).str(p.name);
    switch (p.kind) {
        case Prop::String: return str(p.s);
        case Prop::Int: return i32(p.i);
        case Prop::Double: return f64(p.d);
    }
    return *this;
}

// The caller must keep the returned offset and hand it to close(); until then the end word, 4
// bytes into the chunk, reads 0. Chunks may nest, as an indexed section and its list do.
size_t ByteWriter::open(int32_t chunk_id) {
    size_t start = bytes_.size();
    i32(chunk_id).i32(0);
    return start;
}

ByteWriter& ByteWriter::close(size_t chunk, std::optional<int32_t> end) {
    // The size is recorded even if `end` overrides the stored word, because with_placeholders()
    // needs to know when the chunk was closed, not what was written into it.
    ends_.push_back({chunk + 4, bytes_.size()});
    // The end word sits behind the 4-byte id. here() is evaluated even when `end` is given, so an
    // image beyond 2 GiB fails either way.
    return set_i32(chunk + 4, end.value_or(here()));
}

namespace {

// The first `n` bytes of `image`, the end words of the chunks not closed by
// then (in AsClosed mode; all in AtFileClose mode) still `placeholder`.
std::string with_placeholders(const PsfImage& image, size_t n, EndWords mode, int32_t placeholder) {
    // Works on a copy of the finished image: the end words there are already patched, so the state
    // of an unfinished file is made by putting placeholders back.
    std::string out = image.bytes.substr(0, n);
    const unsigned char word[4] = {uint8_t(uint32_t(placeholder) >> 24), uint8_t(uint32_t(placeholder) >> 16),
                                   uint8_t(uint32_t(placeholder) >> 8), uint8_t(uint32_t(placeholder))};
    for (const EndWord& end : image.ends) {
        // A chunk closed before the writer got to byte n has its end word
        // when the writer writes each as it closes.
        if (mode == EndWords::AsClosed && end.closed_at <= n) continue;
        // The cut can fall inside an end word, so each byte is checked against n. With the word at
        // 10 and n = 12, only bytes 10 and 11 are replaced; a word at or past n is left alone.
        for (size_t k = 0; k < 4 && end.at + k < n; ++k) out[end.at + k] = char(word[k]);
    }
    return out;
}

}  // namespace

// Of an image from PsfBuilder, a prefix one byte short of the end has its real end words in
// AsClosed mode, since the chunks close before the table is written, but placeholders in
// AtFileClose mode.
std::string written_prefix(const PsfImage& image, size_t n, EndWords mode, int32_t placeholder) {
    if (n > image.bytes.size())
        fail("written_prefix: " + std::to_string(n) + " bytes of a file of " +
             std::to_string(image.bytes.size()));
    // The whole file is the closed one: every end word patched.
    if (n == image.bytes.size()) return image.bytes;
    return with_placeholders(image, n, mode, placeholder);
}

// Needed beside written_prefix(), which returns the patched file once n reaches the full size and
// so cannot give this state.
std::string unpatched(const PsfImage& image, int32_t placeholder) {
    return with_placeholders(image, image.bytes.size(), EndWords::AtFileClose, placeholder);
}

ByteWriter& ByteWriter::table(const std::vector<TableEntry>& entries) {
    mark("table");
    // Each entry takes 8 bytes, and no count is written before or after them.
    for (const TableEntry& e : entries) i32(e.number).i32(e.offset);
    return *this;
}

ByteWriter& ByteWriter::trailer(int32_t table_offset, const std::string& signature) {
    mark("trailer");
    // The signature goes out without length word or filler, so one whose size is not a multiple of
    // 4 leaves the offset word after it unaligned.
    raw(signature);
    mark("table_offset");
    return i32(table_offset);
}

ByteWriter& ByteWriter::finish(const std::vector<TableEntry>& entries) {
    // Taken before table() appends its entries, because the trailer must store where the table
    // starts, not where it ends.
    int32_t table_offset = here();
    return table(entries).trailer(table_offset);
}

ByteWriter& ByteWriter::set_i32(size_t offset, int32_t v) {
    // The qualification is required: inside the class the plain name finds the member function,
    // which hides the free one.
    psftest::set_i32(bytes_, offset, v);
    return *this;
}

ByteWriter& ByteWriter::set_byte(size_t offset, uint8_t v) {
    psftest::set_byte(bytes_, offset, v);
    return *this;
}

int32_t ByteWriter::here() const { return to_offset(bytes_.size()); }

// --- PsfBuilder: declarations ----------------------------------------------

PsfBuilder& PsfBuilder::header(std::vector<Prop> props) {
    header_.insert(header_.end(), props.begin(), props.end());
    return *this;
}

PsfBuilder& PsfBuilder::type(int32_t id, std::string name, int32_t data_type, std::vector<Prop> props) {
    return type(member(id, std::move(name), data_type, std::move(props)));
}

PsfBuilder& PsfBuilder::struct_type(int32_t id, std::string name, std::vector<TypeDef> members,
                                    std::vector<Prop> props) {
    return type(struct_member(id, std::move(name), std::move(members), std::move(props)));
}

PsfBuilder& PsfBuilder::type(TypeDef def) {
    types_.push_back(std::move(def));
    return *this;
}

PsfBuilder& PsfBuilder::sweep(int32_t id, std::string name, int32_t typedef_id, std::vector<Prop> props) {
    sweeps_.emplace_back(id, std::move(name), typedef_id, std::move(props));
    return *this;
}

PsfBuilder& PsfBuilder::trace(int32_t id, std::string name, int32_t typedef_id, std::vector<Prop> props) {
    traces_.push_back({false, Ref(id, std::move(name), typedef_id, std::move(props)), {}, std::nullopt});
    return *this;
}

PsfBuilder& PsfBuilder::group(int32_t id, std::string name, std::vector<Ref> members,
                              std::optional<int32_t> member_count) {
    // The type id 0 only fills the Ref; write_traces() stores just the id and name of a group, and
    // its members carry their own types.
    traces_.push_back({true, Ref(id, std::move(name), 0), std::move(members), member_count});
    return *this;
}

PsfBuilder& PsfBuilder::value(std::string name, int32_t typedef_id, Val v, std::vector<Prop> props,
                              std::optional<int32_t> id) {
    // The default counts positions, not ids already used: three values with the second given id 7
    // get 1, 7 and 3. Nothing checks for duplicates.
    int32_t vid = id.value_or(int32_t(values_.size()) + 1);
    values_.push_back({vid, std::move(name), typedef_id, std::move(v), std::move(props)});
    return *this;
}

PsfBuilder& PsfBuilder::point(Val param, std::vector<Val> trace_values) {
    // Stored unchecked. The values are matched with the traces and types only when image() runs,
    // so declarations may come in any order.
    points_.push_back({std::move(param), std::move(trace_values)});
    return *this;
}

PsfBuilder& PsfBuilder::windowed(int32_t window_size, uint32_t zero_pad, std::optional<int32_t> trace_count) {
    // The flag alone makes the file swept and gives it a value section, even when no block
    // follows.
    windowed_ = true;
    window_size_ = window_size;
    zero_pad_ = zero_pad;
    trace_count_ = trace_count;
    return *this;
}

PsfBuilder& PsfBuilder::block(std::vector<Val> params, std::vector<std::vector<Val>> traces,
                              std::optional<uint32_t> count_word) {
    blocks_.push_back({std::move(params), std::move(traces), count_word});
    return *this;
}

PsfBuilder& PsfBuilder::window_fill(uint8_t byte) {
    window_fill_ = byte;
    return *this;
}

SectionOptions& PsfBuilder::section(int32_t number) {
    if (number < SEC_HEADER || number > SEC_VALUES)
        fail("section(" + std::to_string(number) + "): not 0 to 4");
    // Creates the entry on first use. References into a std::map survive later insertions, so a
    // caller may hold this one while asking for other sections.
    return options_[number];
}

PsfBuilder& PsfBuilder::file_order(std::vector<int32_t> numbers) {
    for (int32_t n : numbers)
        if (n < SEC_HEADER || n > SEC_VALUES)
            fail("file_order: section " + std::to_string(n) + " is not 0 to 4");
    // A section missing from the list is not written even if it has content, and one listed twice
    // is written twice, its second place marked with "#2".
    file_order_ = std::move(numbers);
    return *this;
}

PsfBuilder& PsfBuilder::table_order(std::vector<int32_t> numbers) {
    // Not checked here, because which sections get written is known only in image(), which rejects
    // a number without an entry.
    table_order_ = std::move(numbers);
    return *this;
}

PsfBuilder& PsfBuilder::table(std::function<std::vector<TableEntry>(const Layout&)> make) {
    table_fn_ = std::move(make);
    return *this;
}

PsfBuilder& PsfBuilder::raw_section(int32_t number, std::function<void(ByteWriter&)> write) {
    raw_sections_.push_back({number, std::move(write)});
    return *this;
}

PsfBuilder& PsfBuilder::trailer(std::string signature) {
    signature_ = std::move(signature);
    return *this;
}

PsfBuilder& PsfBuilder::table_offset(int32_t offset) {
    table_offset_ = offset;
    return *this;
}

// --- PsfBuilder: encoding --------------------------------------------------

// The reader's type index keeps the last definition of an id; so do we.
const TypeDef* PsfBuilder::find_type(int32_t id) const {
    // Searches top-level definitions only, so the id of a struct member does not resolve here. The
    // pointer leads into types_ and holds until that vector changes.
    const TypeDef* found = nullptr;
    for (const TypeDef& t : types_)
        if (t.id == id) found = &t;
    return found;
}

void PsfBuilder::encode_ref(ByteWriter& w, const Val& v, int32_t typedef_id, const std::string& what) const {
    const TypeDef* type = find_type(typedef_id);
    // A raw value passes with an unknown type id, which lets a test write a reference to a type
    // that does not exist.
    if (type == nullptr && v.kind() != Val::Raw)
        fail(what + ": no type with id " + std::to_string(typedef_id) + " (use Val::raw)");
    encode(w, v, type, what);
}

void PsfBuilder::encode(ByteWriter& w, const Val& v, const TypeDef* type, const std::string& what) const {
    // Must come before the null check below, since raw bytes need no type. As members are encoded
    // through this method too, a raw value can replace a whole struct or a single member of it.
    if (v.kind() == Val::Raw) {
        w.raw(v.bytes());
        return;
    }
    if (type == nullptr) fail(what + ": no type to encode the value (use Val::raw)");
    // Accepts a double that holds a whole number, so 3.0 passes and 3.5 fails. The 1e18 limit
    // keeps the cast within long long and turns away infinity; NaN fails the comparison with its
    // own floor.
    auto integral = [&]() -> long long {
        if (v.kind() == Val::Int) return v.as_int();
        if (v.kind() == Val::Real && v.as_double() == std::floor(v.as_double()) &&
            std::fabs(v.as_double()) < 1e18)
            return (long long)v.as_double();
        fail(what + ": type " + type->name + " needs an integer value");
    };
    auto real = [&]() -> double {
        if (v.kind() != Val::Int && v.kind() != Val::Real)
            fail(what + ": type " + type->name + " needs a number");
        return v.as_double();
    };
    switch (type->data_type) {
        case DT_INT8: {
            long long i = integral();
            // Checked before the narrowing cast; otherwise 4294967297.0 would arrive as 1 on the
            // usual 32-bit int.
            if (i < -128 || i > 255) fail(what + ": int8 value out of range");
            w.i8word(int(i));
            return;
        }
        case DT_INT32: {
            long long i = integral();
            if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
                fail(what + ": int32 value out of range");
            w.i32(int32_t(i));
            return;
        }
        case DT_DOUBLE: w.f64(real()); return;
        case DT_COMPLEX:
            if (v.kind() == Val::List) fail(what + ": type " + type->name + " needs a complex value");
            w.c128(v.as_complex());
            return;
        case DT_STRUCT: {
            // The equal sizes are what make indexing both lists with the same k valid in the loop
            // below.
            if (v.kind() != Val::List || v.members().size() != type->members.size())
                fail(what + ": struct type " + type->name + " needs a list of " +
                     std::to_string(type->members.size()) + " member values");
            // Members follow each other without framing: {0.45, 3} for a double and an int32 takes
            // 8 + 4 = 12 bytes. The growing `what` makes an error name the member, as in "value
            // m1.vth".
            for (size_t k = 0; k < type->members.size(); ++k)
                encode(w, v.members()[k], &type->members[k], what + "." + type->members[k].name);
            return;
        }
        default:
            fail(what + ": data type " + std::to_string(type->data_type) + " of type " + type->name +
                 " has no encoding (use Val::raw)");
    }
}

// A top-level trace takes no room in a point record when its type's "key"
// property reads "sweep" (the last "key" counts, as in a property block).
bool PsfBuilder::takes_no_room(const Ref& trace) const {
    const TypeDef* type = find_type(trace.typedef_id);
    // A trace with an unknown type still needs a value in each point, and encode_ref() then
    // accepts only a raw one.
    if (type == nullptr) return false;
    const Prop* key = nullptr;
    for (const Prop& p : type->props)
        if (p.name == "key") key = &p;
    // Only the last "key" decides: if it is an int or another string, an earlier "sweep" has no
    // effect.
    return key != nullptr && key->kind == Prop::String && key->s == "sweep";
}

bool PsfBuilder::is_swept() const {
    bool swept_data = windowed_ || !points_.empty() || !blocks_.empty();
    if (swept_data && !values_.empty()) fail("both non-swept values and swept points or blocks were given");
    // Without any data the sweep parameters decide: a file that has them counts as swept, one
    // without them as non-swept. This matters when section(4).present forces an empty value
    // section.
    return swept_data || (values_.empty() && !sweeps_.empty());
}

bool PsfBuilder::has_content(int32_t number) const {
    switch (number) {
        // The header is written even with no properties; only section(0).present or file_order()
        // can leave it out.
        case SEC_HEADER: return true;
        case SEC_TYPES: return !types_.empty();
        case SEC_SWEEPS: return !sweeps_.empty();
        case SEC_TRACES: return !traces_.empty();
        case SEC_VALUES: return !values_.empty() || !points_.empty() || !blocks_.empty() || windowed_;
    }
    return false;
}

SectionOptions PsfBuilder::options(int32_t number) const {
    // Looks up without inserting, which operator[] would do and a const method cannot. The caller
    // gets a copy, so encoding leaves the stored overrides alone.
    auto it = options_.find(number);
    return it == options_.end() ? SectionOptions() : it->second;
}

// --- PsfBuilder: sections --------------------------------------------------

namespace {

void write_ref(ByteWriter& w, const Ref& r) {
    // Properties follow the type id directly, with neither a count nor an end word.
    w.i32(CH_ITEM).i32(r.id).str(r.name).i32(r.typedef_id);
    for (const Prop& p : r.props) w.prop(p);
}

void write_typedef(ByteWriter& w, const TypeDef& def, bool top) {
    w.mark((top ? "type." : "member.") + def.name);
    w.i32(CH_ITEM).i32(def.id).str(def.name).i32(def.word).i32(def.data_type);
    if (def.data_type == DT_STRUCT) {
        for (const TypeDef& m : def.members) write_typedef(w, m, false);
        // Closes the member list before the struct's own properties are written. Without it they
        // would run on from the last member's properties with nothing to separate them.
        w.i32(CH_STRUCT_END);
    } else if (!def.members.empty()) {
        // The members would otherwise be dropped without notice, since only struct types write
        // them.
        fail("type " + def.name + " has members but is not a struct");
    }
    for (const Prop& p : def.props) w.prop(p);
}

// Indexed section: id, section end, list id 22, list end, children, then
// the index chunk 19 with its byte count and entries of `entry_words` words
// (the id and the offset of each child, the rest zero).
size_t open_indexed(ByteWriter& w, const SectionOptions& o, const std::string& name) {
    // Returns the section's start only. The list chunk must follow at once, because
    // close_indexed() finds it 8 bytes later, past the section's id and end word.
    size_t start = w.open(o.chunk_id.value_or(CH_SECTION));
    w.mark(name + ".list");
    w.open(o.list_id.value_or(CH_LIST));
    return start;
}

void close_indexed(ByteWriter& w, size_t start, const SectionOptions& o, const std::string& name,
                   const std::vector<TableEntry>& children, int entry_words) {
    // The list is closed before the index is written, so its end is the offset of the index chunk,
    // while the section's end comes after the index and the trailing bytes.
    w.close(start + 8, o.list_end);
    w.mark(name + ".index");
    if (o.index) {
        // The replacement stands for the whole chunk, including its id and byte count.
        w.raw(*o.index);
    } else {
        // The byte count covers the entries alone, not these two words: three traces with 4-word
        // entries give 3 * 4 * 4 = 48.
        w.i32(CH_INDEX).i32(to_offset(children.size() * size_t(entry_words) * 4));
        for (const TableEntry& c : children) {
            w.i32(c.number).i32(c.offset);
            for (int k = 2; k < entry_words; ++k) w.i32(0);
        }
    }
    w.raw(o.trailing);
    w.close(start, o.end);
}

// Simple section (header, sweeps): id, section end, the items, the
// terminator chunk unless the options drop it, then the trailing bytes.
template <typename Item, typename WriteItem>
void write_simple_section(ByteWriter& w, const SectionOptions& o, const std::vector<Item>& items,
                          int32_t terminator, WriteItem write_item) {
    size_t start = w.open(o.chunk_id.value_or(CH_SECTION));
    for (const Item& item : items) write_item(item);
    // Leaving the terminator out keeps the end word consistent, since close() reads the size only
    // after this step.
    if (o.terminator.value_or(true)) w.i32(terminator);
    w.raw(o.trailing);
    w.close(start, o.end);
}

}  // namespace

void PsfBuilder::write_header(ByteWriter& w) const {
    write_simple_section(w, options(SEC_HEADER), header_, CH_HEADER_END, [&](const Prop& p) {
        w.mark("header." + p.name);
        w.prop(p);
    });
}

void PsfBuilder::write_types(ByteWriter& w) const {
    SectionOptions o = options(SEC_TYPES);
    size_t start = open_indexed(w, o, "types");
    std::vector<TableEntry> index;
    for (const TypeDef& t : types_) {
        // The offset is taken before the definition is written, so the entry points at its chunk
        // id. The other indexed sections do the same.
        index.push_back({t.id, w.here()});
        write_typedef(w, t, true);
    }
    close_indexed(w, start, o, "types", index, 2);
}

void PsfBuilder::write_sweeps(ByteWriter& w) const {
    write_simple_section(w, options(SEC_SWEEPS), sweeps_, CH_SWEEP_END, [&](const Ref& r) {
        w.mark("sweep." + r.name);
        write_ref(w, r);
    });
}

void PsfBuilder::write_traces(ByteWriter& w) const {
    SectionOptions o = options(SEC_TRACES);
    size_t start = open_indexed(w, o, "traces");
    std::vector<TableEntry> index;
    for (const TraceEntry& t : traces_) {
        // A group gets one index entry for itself; its members are reached through it and have
        // none of their own.
        index.push_back({t.ref.id, w.here()});
        if (!t.is_group) {
            w.mark("trace." + t.ref.name);
            write_ref(w, t.ref);
            continue;
        }
        w.mark("group." + t.ref.name);
        w.i32(CH_GROUP).i32(t.ref.id).str(t.ref.name);
        // An override changes only this word. The members that were given are still all written,
        // so count and content can be made to disagree.
        w.i32(t.member_count.value_or(int32_t(t.members.size())));
        for (const Ref& m : t.members) {
            // Members share the "trace." prefix with top-level traces, so a test finds a signal by
            // name without knowing its group.
            w.mark("trace." + m.name);
            write_ref(w, m);
        }
    }
    close_indexed(w, start, o, "traces", index, 4);
}

void PsfBuilder::write_nonswept(ByteWriter& w) const {
    SectionOptions o = options(SEC_VALUES);
    size_t start = open_indexed(w, o, "values");
    std::vector<TableEntry> index;
    for (const Value& v : values_) {
        index.push_back({v.id, w.here()});
        w.mark("value." + v.name);
        w.i32(CH_ITEM).i32(v.id).str(v.name).i32(v.typedef_id);
        // The value lies between the type id and the properties and has no length of its own, so
        // its size follows from the type alone.
        encode_ref(w, v.v, v.typedef_id, "value " + v.name);
        for (const Prop& p : v.props) w.prop(p);
    }
    close_indexed(w, start, o, "values", index, 2);
}

void PsfBuilder::write_swept(ByteWriter& w) const {
    SectionOptions o = options(SEC_VALUES);
    const Ref* param = sweeps_.empty() ? nullptr : &sweeps_.front();
    // Without a sweep parameter there is no type to encode through, and only raw parameter values
    // are accepted.
    auto put_param = [&](const Val& v, const std::string& what) {
        if (param != nullptr)
            encode_ref(w, v, param->typedef_id, what);
        else
            encode(w, v, nullptr, what);
    };

    // Unlike the non-swept form, this section has no list and no index, so of its framing options
    // only chunk_id, end and trailing have an effect here.
    size_t start = w.open(o.chunk_id.value_or(CH_SECTION));
    if (windowed_) {
        w.mark("zeropad");
        // The chunk is written even for a pad of 0 bytes, as its id and a zero size. The size is
        // used as given and not rounded.
        w.i32(CH_ZEROPAD).u32(zero_pad_).zeros(zero_pad_);
    }
    w.mark("data");

    if (!windowed_) {
        if (!blocks_.empty()) fail("blocks need windowed()");
        for (size_t i = 0; i < points_.size(); ++i) {
            const Point& pt = points_[i];
            std::string what = "point " + std::to_string(i);
            w.mark("point." + std::to_string(i));
            w.i32(CH_ITEM).i32(param != nullptr ? param->id : 0);
            put_param(pt.param, what + " parameter");
            // Trace area: per top-level trace 8 skipped bytes and its value, per
            // group 8 skipped bytes and its members' values. We fill the skipped
            // bytes with the child's chunk id and id.
            size_t k = 0;
            // Hands out the point's values one by one; k is shared by all traces of the point, so
            // the values must be in trace-section order.
            auto next = [&](const Ref& r) {
                if (k >= pt.traces.size()) fail(what + ": no value for trace " + r.name);
                encode_ref(w, pt.traces[k++], r.typedef_id, what + " trace " + r.name);
            };
            for (const TraceEntry& t : traces_) {
                if (!t.is_group) {
                    // Skips without taking a value from the list. With double values, one trace
                    // "out" and a group of two, the record takes 16 bytes for id and parameter, 16
                    // for "out" and 24 for the group: 56.
                    if (takes_no_room(t.ref)) continue;
                    w.i32(CH_ITEM).i32(t.ref.id);
                    next(t.ref);
                } else {
                    w.i32(CH_GROUP).i32(t.ref.id);
                    for (const Ref& m : t.members) next(m);
                }
            }
            // Too few values are caught in next(); this catches the surplus, which would otherwise
            // be ignored.
            if (k != pt.traces.size())
                fail(what + ": " + std::to_string(pt.traces.size()) + " trace values for " +
                     std::to_string(k) + " traces");
        }
    } else {
        if (!points_.empty()) fail("points need the simple layout (no windowed())");
        // The k-th member trace across all groups owns the k-th window.
        std::vector<const Ref*> flat;
        // takes_no_room() is not consulted in this layout, so a top-level trace keyed "sweep" owns
        // a window like the others.
        for (const TraceEntry& t : traces_) {
            if (!t.is_group)
                flat.push_back(&t.ref);
            else
                for (const Ref& m : t.members) flat.push_back(&m);
        }
        // Must precede the casts to size_t, where -1 would become a huge count. Without blocks
        // neither number is used as a size, so nothing is checked.
        if (!blocks_.empty() && (window_size_ < 0 || trace_count_.value_or(0) < 0))
            fail("negative window size or trace count");
        // The count may exceed the declared traces; the windows beyond them have no type and take
        // only raw values.
        size_t windows = size_t(trace_count_.value_or(int32_t(flat.size())));
        for (size_t i = 0; i < blocks_.size(); ++i) {
            const Block& b = blocks_[i];
            w.mark("block." + std::to_string(i));
            w.i32(CH_ITEM).u32(b.count_word.value_or(uint32_t(b.params.size())));
            for (const Val& p : b.params) put_param(p, "block " + std::to_string(i) + " parameter");
            w.mark("block." + std::to_string(i) + ".traces");
            if (b.traces.size() > windows)
                fail("block " + std::to_string(i) + ": values for more traces than windows");
            for (size_t k = 0; k < windows; ++k) {
                // A window holds its trace's values at its end; the front is padding.
                ByteWriter run;
                if (k < b.traces.size()) {
                    for (const Val& v : b.traces[k]) {
                        std::string vwhat = "block " + std::to_string(i) + " window " + std::to_string(k);
                        if (k < flat.size())
                            encode_ref(run, v, flat[k]->typedef_id, vwhat);
                        else
                            encode(run, v, nullptr, vwhat);
                    }
                }
                // Also guards the subtraction below, which is unsigned and would wrap around for
                // an oversized run.
                if (run.size() > size_t(window_size_))
                    fail("block " + std::to_string(i) + ": " + std::to_string(run.size()) +
                         " bytes of values in window " + std::to_string(k) + " of " +
                         std::to_string(window_size_) + " bytes");
                // With a window of 32 bytes and one double, 24 fill bytes come first and the value
                // takes the last 8.
                w.fill(size_t(window_size_) - run.size(), window_fill_).raw(run.bytes());
            }
        }
    }
    w.raw(o.trailing);
    w.close(start, o.end);
}

PsfImage PsfBuilder::image() const {
    ByteWriter w;
    std::vector<TableEntry> entries;
    // Evaluated before anything is written, so mixing swept and non-swept data fails even if the
    // value section is then left out.
    bool swept = is_swept();
    for (int32_t n : file_order_) {
        // An explicit `present` wins over the content test in both directions: true writes an
        // empty section, false drops a full one.
        if (!options(n).present.value_or(has_content(n))) continue;
        w.mark(kSectionNames[n]);
        entries.push_back({n, w.here()});
        switch (n) {
            case SEC_HEADER: write_header(w); break;
            case SEC_TYPES: write_types(w); break;
            case SEC_SWEEPS: write_sweeps(w); break;
            case SEC_TRACES: write_traces(w); break;
            case SEC_VALUES: swept ? write_swept(w) : write_nonswept(w); break;
        }
    }
    for (size_t i = 0; i < raw_sections_.size(); ++i) {
        w.mark("raw." + std::to_string(i));
        entries.push_back({raw_sections_[i].number, w.here()});
        raw_sections_[i].write(w);
    }

    std::vector<TableEntry> table;
    if (table_fn_) {
        // Runs after the standard and raw sections are written but before the table, so the layout
        // holds their places but not yet "table" or "trailer". It takes precedence over
        // table_order().
        table = table_fn_(w.layout());
    } else if (table_order_) {
        for (int32_t n : *table_order_) {
            // Finds the first entry with that number, so if a section was written twice the table
            // refers to the earlier copy.
            auto it = entries.begin();
            while (it != entries.end() && it->number != n) ++it;
            if (it == entries.end()) fail("table_order: section " + std::to_string(n) + " was not written");
            table.push_back(*it);
        }
    } else {
        table = entries;
    }
    // Taken before the table is appended. table_offset() changes only the word stored in the
    // trailer; the table itself stays here.
    int32_t table_at = w.here();
    w.table(table).trailer(table_offset_.value_or(table_at), signature_);
    return {w.bytes(), w.layout(), w.ends()};
}

void PsfBuilder::write(const std::string& path) const { write_file(path, build()); }

// --- free helpers ----------------------------------------------------------

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing before the check matters: buffered bytes may reach the disk only now, and a failure
    // to write them sets the stream's error state.
    out.close();
    if (!out) throw std::runtime_error("psftest: cannot write " + path);
}

// Builds a fresh image on each call and leaves the builder unchanged. For example, place "types"
// with offset 4 hits the section's end word, just past its id.
std::string with_word(const PsfBuilder& b, const std::string& place, size_t offset, int32_t value) {
    PsfImage img = b.image();
    set_i32(img.bytes, img.at(place) + offset, value);
    return img.bytes;
}

void set_i32(std::string& bytes, size_t offset, int32_t v) {
    // Written as a subtraction after the first test, because offset + 4 could overflow for a very
    // large offset.
    if (offset > bytes.size() || bytes.size() - offset < 4)
        throw std::out_of_range("psftest: set_i32 at " + std::to_string(offset) + " beyond the image");
    uint32_t u = uint32_t(v);
    for (int k = 0; k < 4; ++k) bytes[offset + size_t(k)] = char((u >> (24 - 8 * k)) & 0xFF);
}

void set_byte(std::string& bytes, size_t offset, uint8_t v) {
    if (offset >= bytes.size())
        throw std::out_of_range("psftest: set_byte at " + std::to_string(offset) + " beyond the image");
    bytes[offset] = char(v);
}

int32_t get_i32(const std::string& bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4)
        throw std::out_of_range("psftest: get_i32 at " + std::to_string(offset) + " beyond the image");
    uint32_t u = 0;
    // The cast to uint8_t is needed where char is signed: a byte FF would otherwise widen to all
    // ones and overwrite the bytes gathered so far.
    for (int k = 0; k < 4; ++k) u = (u << 8) | uint8_t(bytes[offset + size_t(k)]);
    return int32_t(u);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t k = 0; k < bytes.size(); ++k) {
        if (k != 0) out += ' ';
        // Converted to unsigned first, since a negative char would give a negative index into the
        // digits.
        uint8_t b = uint8_t(bytes[k]);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string from_hex(const std::string& text) {
    std::string out;
    // Holds the first digit of a pair while the second is awaited, or -1 between pairs. White
    // space does not reset it, so "3 F" reads as the one byte 3F.
    int high = -1;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c == ' ' || c == '\n' || c == '\t')
            continue;
        else
            fail(std::string("from_hex: bad character '") + c + "'");
        if (high < 0) {
            high = d;
        } else {
            out.push_back(char(uint8_t(high * 16 + d)));
            high = -1;
        }
    }
    // A digit still waiting at the end has no partner and is an error rather than half a byte.
    if (high >= 0) fail("from_hex: odd number of digits");
    return out;
}

PsfBuilder ac_units_on_reference() {
    PsfBuilder b;
    // "PSF sweep points" is typed by hand and has to match the number of points added in the loop
    // below.
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"PSF version", "1.00"}, {"analysis name", "ac"}});
    b.type(1, "freq", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_COMPLEX, {{"key", "node"}});
    b.type(3, "I", DT_DOUBLE, {{"key", "branch"}, {"units", "A"}});
    b.sweep(10, "freq", 1, {{"units", "Hz"}});
    b.trace(20, "out", 2, {{"units", "V"}});
    b.trace(21, "i", 3, {{"units", "mA"}});
    const double freqs[] = {1e3, 1e4, 1e5};
    // The values go in trace order, "out" then "i". For k = 2 the point is 1e5 with (3, -2) and
    // 1.0.
    for (int k = 0; k < 3; ++k) b.point(freqs[k], {std::complex<double>(k + 1, -k), 0.5 * k});
    return b;
}

}  // namespace psftest
