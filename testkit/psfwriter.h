// psfwriter.h - builds PSF file images, binary and text, for tests,
// examples, benchmarks and fuzz seeds.
//
// This is the project's own, independent writer of the format. It is never
// linked into the shipped libraries, and it shares no code with the reader:
// a fixture written here checks the reader against the format, not against
// itself.
//
// ---------------------------------------------------------------------------
// High level: PsfBuilder
// ---------------------------------------------------------------------------
//
//   #include "psfwriter.h"
//   using namespace psftest;
//
//   // A non-swept file (DC operating point).
//   PsfBuilder b;
//   b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}});
//   b.type(1, "real", DT_DOUBLE, {{"key", "node"}});
//   b.struct_type(2, "mos", {member(20, "vth", DT_DOUBLE),
//                            member(21, "region", DT_INT32)});
//   b.value("out", 1, 1.5);
//   b.value("m1", 2, {0.45, 3}, {{"model", "nch"}});  // struct: members in order
//   std::string bytes = b.build();                    // or b.write(path)
//
//   // A swept file, simple layout: one record per point.
//   PsfBuilder s;
//   s.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
//   s.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
//   s.type(2, "V", DT_DOUBLE, {{"key", "node"}});
//   s.sweep(10, "time", 1);
//   s.trace(11, "time", 1);                  // key "sweep": takes no room
//   s.trace(12, "out", 2);
//   s.group(13, "bus", {{14, "b0", 2}, {15, "b1", 2}});
//   s.point(0.0, {1.0, 2.0, 3.0});            // out, b0, b1
//   s.point(1e-9, {1.1, 2.1, 3.1});
//
//   // A swept file, windowed layout: blocks of points, one window per trace.
//   PsfBuilder w;
//   w.header({{"PSF sweeps", 1}, {"PSF sweep points", 3},
//             {"PSF window size", 32}, {"PSF traces", 2}});
//   w.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
//   w.type(2, "V", DT_DOUBLE, {{"key", "node"}});
//   w.sweep(10, "time", 1);
//   w.group(20, "all", {{21, "a", 2}, {22, "b", 2}});
//   w.windowed(32, 4);                        // W = 32, zero pad of 4 bytes
//   w.block({0.0, 1.0}, {{10, 11}, {20, 21}}); // m = 2: 16 bytes of padding
//   w.block({2.0}, {{12}, {22}});             //   at the front of each window
//
// The header is written exactly as given: the builder never adds "PSF sweep
// points", "PSF window size" or "PSF traces" on its own, so a test can leave
// them out or make them disagree with the data.
//
// Values are given as Val: a number (int or double), a std::complex<double>,
// a brace list of member values in definition order for a struct type, or
// Val::raw(bytes) written verbatim whatever the type. Numbers are encoded as
// the referenced type prescribes (int8 as a 4-byte word, int32, double,
// complex), so the same literal serves every numeric type.
//
// Simple-layout points list their trace values in trace-section order with
// groups replaced by their members; a top-level trace whose type has the
// string property key = "sweep" takes no room and gets no value. Windowed
// blocks list, per member trace across all groups, that trace's m values.
//
// After a build, image() tells where things are: PsfImage::at("types") is
// the absolute offset of the type section, at("type.real") of that
// definition, and so on (see "Named places" below). Tests corrupt single
// fields through those offsets with set_i32()/set_byte() on the bytes.
//
// Section layout and table: sections are written in the order header,
// types, sweeps, traces, values (file_order() changes that) and the table
// lists them in the same order (table_order() or table() change that). A
// section is written when it has content; section(n).present forces it in
// or out. section(n) also overrides the chunk id, the stored end offset and,
// for indexed sections, the inner list id, the list end and the index chunk.
//
// Named places (absolute offsets, PsfImage::at / Layout::at):
//   "header" "types" "sweeps" "traces" "values"  first byte of each section
//   "<section>.list"       inner list header (id 22) of an indexed section
//   "<section>.index"      index chunk (id 19) of an indexed section
//   "header.<prop>"        a header property chunk
//   "type.<name>"          a top-level type definition
//   "member.<name>"        a struct member definition (at any depth)
//   "sweep.<name>" "trace.<name>" "group.<name>" "value.<name>"
//   "zeropad"              the zero pad chunk (windowed layout)
//   "data"                 first point record or block
//   "point.<i>" "block.<i>"  a point record or block, from 0
//   "block.<i>.traces"     start of a block's trace area
//   "raw.<i>"              the i-th raw_section
//   "table" "trailer" "table_offset"   the end of the file
// A name used twice gets "#2", "#3", ... appended for the later places.
//
// ---------------------------------------------------------------------------
// The text form: PsfBuilder::text()
// ---------------------------------------------------------------------------
//
// The same builder writes the text form of what it holds (its twin): HEADER,
// TYPE, SWEEP, TRACE, VALUE and END with the same names, types, properties
// and values; doubles with 17 significant digits, so that every value reads
// back bit for bit. Groups have no text form: their members are written as
// traces in their place, which gives the same signal names. Windowed blocks
// are written as the points they hold. A trace that takes no room in a
// binary point record (key "sweep") gets the point's parameter value. Types
// that only the text form has (DT_SINGLE, DT_STRING, DT_ARRAY with its
// element type as its one member) and string values (Val("text")) can be
// written in text only. Val::raw has no text form.
//
// ---------------------------------------------------------------------------
// Low level: ByteWriter
// ---------------------------------------------------------------------------
//
// For fixtures the builder cannot express, write the bytes yourself. Offsets
// in a ByteWriter are absolute file offsets, so it holds a whole file:
//
//   ByteWriter w;
//   size_t hdr = w.open(21);                  // id + end placeholder
//   w.prop({"PSF sweeps", 0}).i32(1);
//   w.close(hdr);                             // end = current size
//   w.finish({{0, int32_t(hdr)}});            // table + "Clarissa" + offset
//   std::string bytes = w.bytes();
//
// Primitives: i32, u32, i8word, f64, c128, str (length, text, zero filler
// to a multiple of 4), str_raw (any length word), raw bytes, zeros, fill.
// A wrong trailer: w.table(...).trailer(offset, "clarissa").

#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace psftest {

// Data-type ids of type definitions.
enum DataType : int32_t {
    DT_INT8 = 1,
    DT_INT32 = 5,
    DT_DOUBLE = 11,
    DT_COMPLEX = 12,
    DT_STRUCT = 16,
    // The text form's own kinds (no binary encoding): FLOAT SINGLE, STRING *,
    // ARRAY ( * ) of the one member's type.
    DT_SINGLE = 1001,
    DT_STRING = 1002,
    DT_ARRAY = 1003,
};

// Section numbers of the section table.
enum SectionNumber : int32_t {
    SEC_HEADER = 0,
    SEC_TYPES = 1,
    SEC_SWEEPS = 2,
    SEC_TRACES = 3,
    SEC_VALUES = 4,
};

// Chunk-type ids.
enum ChunkId : int32_t {
    CH_HEADER_END = 1,
    CH_SWEEP_END = 3,
    CH_ITEM = 16,
    CH_GROUP = 17,
    CH_STRUCT_END = 18,
    CH_INDEX = 19,
    CH_ZEROPAD = 20,
    CH_SECTION = 21,
    CH_LIST = 22,
    CH_PROP_STRING = 33,
    CH_PROP_INT = 34,
    CH_PROP_DOUBLE = 35,
};

// A named property: string (chunk 33), int32 (34) or double (35).
// `chunk` is the id written; set it to anything to make a bad property.
struct Prop {
    enum Kind { String, Int, Double };
    Prop(std::string n, const char* v);
    Prop(std::string n, std::string v);
    Prop(std::string n, int v);
    Prop(std::string n, double v);

    std::string name;
    Kind kind;
    std::string s;
    int32_t i = 0;
    double d = 0.0;
    int32_t chunk;
};

// A value to encode through a data type (see the top of this file).
class Val {
public:
    enum Kind { Int, Real, Complex, List, Raw, String };
    Val() = default;  // the empty list: the value of a struct with no members
    Val(int v);
    Val(double v);
    Val(const char* text);  // a string value (text form only)
    Val(std::string text);
    Val(std::complex<double> v);
    Val(std::initializer_list<Val> members);
    explicit Val(std::vector<Val> members);
    // Bytes written as they are, whatever the type.
    static Val raw(std::string bytes);

    Kind kind() const { return kind_; }
    long long as_int() const { return i_; }
    double as_double() const { return kind_ == Int ? double(i_) : d_; }
    std::complex<double> as_complex() const;
    const std::vector<Val>& members() const { return list_; }
    const std::string& bytes() const { return raw_; }
    const std::string& text() const { return raw_; }

private:
    Kind kind_ = List;
    long long i_ = 0;
    double d_ = 0.0;
    std::complex<double> c_;
    std::vector<Val> list_;
    std::string raw_;
};

// A type definition; members only for DT_STRUCT.
struct TypeDef {
    int32_t id = 0;
    std::string name;
    int32_t data_type = DT_DOUBLE;
    std::vector<TypeDef> members;
    std::vector<Prop> props;
    int32_t word = 0;  // the word between name and data type, not interpreted
};

// Struct member definitions for struct_type().
TypeDef member(int32_t id, std::string name, int32_t data_type, std::vector<Prop> props = {});
TypeDef struct_member(int32_t id, std::string name, std::vector<TypeDef> members,
                      std::vector<Prop> props = {});

// A typed reference: sweep parameter, trace, group member.
struct Ref {
    Ref(int32_t id_, std::string name_, int32_t typedef_id_, std::vector<Prop> props_ = {})
        : id(id_), name(std::move(name_)), typedef_id(typedef_id_), props(std::move(props_)) {}
    int32_t id;
    std::string name;
    int32_t typedef_id;
    std::vector<Prop> props;
};

struct TableEntry {
    int32_t number;
    int32_t offset;
};

// Absolute offsets of named places in a file image.
class Layout {
public:
    // Offset of a named place; throws std::out_of_range naming it if absent.
    size_t at(const std::string& name) const;
    bool has(const std::string& name) const { return marks_.count(name) != 0; }
    const std::map<std::string, size_t>& marks() const { return marks_; }
    // Records `name` (or "name#2", ... when taken) at `offset`.
    void add(const std::string& name, size_t offset);

private:
    std::map<std::string, size_t> marks_;
};

// An end word a chunk stores (its section end, an indexed list's end): its
// place, and how many bytes the file had when the chunk was closed.
struct EndWord {
    size_t at;
    size_t closed_at;
};

// Big-endian byte buffer holding a whole file; offsets are absolute.
class ByteWriter {
public:
    ByteWriter& i32(int32_t v);
    ByteWriter& u32(uint32_t v);
    ByteWriter& i8word(int v);  // 00 00 00 vv
    ByteWriter& f64(double v);
    ByteWriter& c128(std::complex<double> v);
    ByteWriter& c128(double re, double im) { return c128({re, im}); }
    ByteWriter& str(const std::string& text);  // length, text, zero filler
    // Any length word followed by `text` and zero filler to a multiple of 4
    // of text.size(); for lengths that do not match the text.
    ByteWriter& str_raw(int32_t length, const std::string& text);
    ByteWriter& raw(const std::string& bytes);
    ByteWriter& raw(std::initializer_list<int> bytes);
    ByteWriter& zeros(size_t n) { return fill(n, 0); }
    ByteWriter& fill(size_t n, uint8_t byte);
    ByteWriter& prop(const Prop& p);

    // Opens a chunk with an end offset: writes `chunk_id` and a placeholder
    // end word; returns the chunk's offset.
    size_t open(int32_t chunk_id);
    // Stores the end word of the chunk at `chunk`: the current size, or `end`.
    ByteWriter& close(size_t chunk, std::optional<int32_t> end = std::nullopt);

    // The section table, the trailer, or both at once (table at the current
    // position, "Clarissa", then the table's offset).
    ByteWriter& table(const std::vector<TableEntry>& entries);
    ByteWriter& trailer(int32_t table_offset, const std::string& signature = "Clarissa");
    ByteWriter& finish(const std::vector<TableEntry>& entries);

    // Overwrites bytes already written.
    ByteWriter& set_i32(size_t offset, int32_t v);
    ByteWriter& set_byte(size_t offset, uint8_t v);

    ByteWriter& mark(const std::string& name) {
        layout_.add(name, bytes_.size());
        return *this;
    }
    size_t size() const { return bytes_.size(); }
    int32_t here() const;  // the current size as a file offset
    const std::string& bytes() const { return bytes_; }
    const Layout& layout() const { return layout_; }
    Layout& layout() { return layout_; }
    // Every end word stored by close(), with the size when it was closed.
    const std::vector<EndWord>& ends() const { return ends_; }

private:
    std::string bytes_;
    Layout layout_;
    std::vector<EndWord> ends_;
};

// Overrides of one section's framing (PsfBuilder::section).
struct SectionOptions {
    std::optional<bool> present;       // default: written when it has content
    std::optional<int32_t> chunk_id;   // default 21
    std::optional<int32_t> end;        // stored end offset; default the real one
    std::optional<bool> terminator;    // header id 1 / sweeps id 3; default true
    std::optional<int32_t> list_id;    // indexed sections: default 22
    std::optional<int32_t> list_end;   // indexed sections: default the real one
    std::optional<std::string> index;  // indexed sections: replaces the index chunk
    std::string trailing;              // bytes at the end, inside the section end
};

struct PsfImage {
    std::string bytes;
    Layout layout;
    std::vector<EndWord> ends;
    size_t at(const std::string& name) const { return layout.at(name); }
};

// A file while its writer is still at work, or after it was killed: what it
// has written after `n` bytes of `image` (which it writes front to back, the
// table and trailer last). A simulator stores a chunk's end word either as
// the chunk closes (AsClosed: the end words of the chunks still open are
// placeholders) or only when it closes the file (AtFileClose: every end
// word is). A placeholder is `placeholder`: 0, or an offset past the end.
// All of the bytes are the closed file, every end word in place.
enum class EndWords { AsClosed, AtFileClose };
std::string written_prefix(const PsfImage& image, size_t n, EndWords mode, int32_t placeholder = 0);
// The whole file as a writer that patches its end words only when it
// closes the file has it between writing its trailer and patching them:
// section table and trailer in place, every end word still `placeholder`.
std::string unpatched(const PsfImage& image, int32_t placeholder = 0);

class PsfBuilder {
public:
    // Header properties, appended in order (duplicates are kept).
    PsfBuilder& header(std::vector<Prop> props);

    // Type definitions, in file order.
    PsfBuilder& type(int32_t id, std::string name, int32_t data_type, std::vector<Prop> props = {});
    PsfBuilder& struct_type(int32_t id, std::string name, std::vector<TypeDef> members,
                            std::vector<Prop> props = {});
    PsfBuilder& type(TypeDef def);

    // Sweep parameters; the first is the one whose values the points carry.
    PsfBuilder& sweep(int32_t id, std::string name, int32_t typedef_id, std::vector<Prop> props = {});
    // Top-level traces and groups, in file order. `member_count` overrides
    // the stored count (default: the number of members written).
    PsfBuilder& trace(int32_t id, std::string name, int32_t typedef_id, std::vector<Prop> props = {});
    PsfBuilder& group(int32_t id, std::string name, std::vector<Ref> members,
                      std::optional<int32_t> member_count = std::nullopt);

    // A non-swept value. `id` defaults to the value's position from 1.
    PsfBuilder& value(std::string name, int32_t typedef_id, Val v, std::vector<Prop> props = {},
                      std::optional<int32_t> id = std::nullopt);

    // A simple-layout point record: the first sweep parameter's value and the
    // trace values (see the top of this file).
    PsfBuilder& point(Val param, std::vector<Val> trace_values);

    // Selects the windowed layout: window size W, zero pad size z, and T, the
    // number of windows per block (default: the number of traces).
    PsfBuilder& windowed(int32_t window_size, uint32_t zero_pad = 0,
                         std::optional<int32_t> trace_count = std::nullopt);
    // A windowed block: m parameter values and, per trace, its m values. The
    // count word defaults to m.
    PsfBuilder& block(std::vector<Val> params, std::vector<std::vector<Val>> traces,
                      std::optional<uint32_t> count_word = std::nullopt);
    // Byte that fills the front of each window (default 0).
    PsfBuilder& window_fill(uint8_t byte);

    // Framing overrides of section `number` (0 to 4).
    SectionOptions& section(int32_t number);

    // Physical order of the standard sections (default 0, 1, 2, 3, 4; absent
    // ones are skipped).
    PsfBuilder& file_order(std::vector<int32_t> numbers);
    // Table entries in this order, by section number (each must be written;
    // a number may repeat).
    PsfBuilder& table_order(std::vector<int32_t> numbers);
    // Table entries computed from the layout of the sections: anything goes.
    PsfBuilder& table(std::function<std::vector<TableEntry>(const Layout&)> make);
    // A section written by hand after the standard ones; its entry is added
    // to the default table under `number`. Mark "raw.<i>" is its offset.
    PsfBuilder& raw_section(int32_t number, std::function<void(ByteWriter&)> write);
    // The trailer signature and the stored table offset.
    PsfBuilder& trailer(std::string signature);
    PsfBuilder& table_offset(int32_t offset);

    PsfImage image() const;
    std::string build() const { return image().bytes; }
    void write(const std::string& path) const;
    // The text form of the same content (see "The text form" above).
    std::string text() const;
    void write_text(const std::string& path) const;

private:
    struct TraceEntry {  // a top-level child of the trace section
        bool is_group;
        Ref ref;  // a group uses its id and name only
        std::vector<Ref> members;
        std::optional<int32_t> member_count;
    };
    struct Value {
        int32_t id;
        std::string name;
        int32_t typedef_id;
        Val v;
        std::vector<Prop> props;
    };
    struct Point {
        Val param;
        std::vector<Val> traces;
    };
    struct Block {
        std::vector<Val> params;
        std::vector<std::vector<Val>> traces;
        std::optional<uint32_t> count_word;
    };
    struct RawSection {
        int32_t number;
        std::function<void(ByteWriter&)> write;
    };

    const TypeDef* find_type(int32_t id) const;
    void encode(ByteWriter& w, const Val& v, const TypeDef* type, const std::string& what) const;
    void encode_ref(ByteWriter& w, const Val& v, int32_t typedef_id, const std::string& what) const;
    bool takes_no_room(const Ref& trace) const;
    bool has_content(int32_t number) const;
    bool is_swept() const;
    SectionOptions options(int32_t number) const;
    void write_header(ByteWriter& w) const;
    void write_types(ByteWriter& w) const;
    void write_sweeps(ByteWriter& w) const;
    void write_traces(ByteWriter& w) const;
    void write_nonswept(ByteWriter& w) const;
    void write_swept(ByteWriter& w) const;
    std::string text_value(const Val& v, const TypeDef* type, const std::string& what) const;
    std::string text_type(const TypeDef& type) const;

    std::vector<Prop> header_;
    std::vector<TypeDef> types_;
    std::vector<Ref> sweeps_;
    std::vector<TraceEntry> traces_;
    std::vector<Value> values_;
    std::vector<Point> points_;
    std::vector<Block> blocks_;
    bool windowed_ = false;
    int32_t window_size_ = 0;
    uint32_t zero_pad_ = 0;
    std::optional<int32_t> trace_count_;
    uint8_t window_fill_ = 0;
    std::map<int32_t, SectionOptions> options_;
    std::vector<int32_t> file_order_{SEC_HEADER, SEC_TYPES, SEC_SWEEPS, SEC_TRACES, SEC_VALUES};
    std::optional<std::vector<int32_t>> table_order_;
    std::function<std::vector<TableEntry>(const Layout&)> table_fn_;
    std::vector<RawSection> raw_sections_;
    std::string signature_ = "Clarissa";
    std::optional<int32_t> table_offset_;
};

// Writes bytes to a file; throws std::runtime_error when that fails.
void write_file(const std::string& path, const std::string& bytes);

// Changes bytes of an image in place (for corrupting single fields).
void set_i32(std::string& bytes, size_t offset, int32_t v);
void set_byte(std::string& bytes, size_t offset, uint8_t v);
// The big-endian int32 at `offset` (for checking stored offsets in tests).
int32_t get_i32(const std::string& bytes, size_t offset);
// The bytes of `b` with the word `offset` bytes past the named place set to
// `value` (a count, length or offset made to point anywhere).
std::string with_word(const PsfBuilder& b, const std::string& place, size_t offset, int32_t value);

// Bytes as upper-case hex pairs separated by spaces ("3F F0 00"), and back.
std::string hex(const std::string& bytes);
std::string from_hex(const std::string& text);

// ---------------------------------------------------------------------------
// Fixtures that the tests of several front-ends share
// ---------------------------------------------------------------------------

// An AC sweep laid out as a simulator writes it, with units on the typed
// references rather than on the types: the sweep parameter "freq" carries
// "units" "Hz" on its reference in the sweep section and its type none; the
// complex trace "out" has "units" "V" on its reference only; the double
// trace "i" has "mA" on its reference and "A" in its type (the reference's
// wins). Three points: freq 1e3, 1e4, 1e5; out (k + 1, -k); i 0.5 * k.
PsfBuilder ac_units_on_reference();

}  // namespace psftest
