#include "psf/text/textimage.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "psf/base/exceptions.h"
#include "psf/base/thousands.h"
#include "psf/io/bytesource.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/text/tokens.h"

namespace psf {

namespace {

// How the struct values of a struct trace are made from its leaf columns,
// worked out once for all its points: each member in order, either a leaf
// (its column, and the function that makes its scalar) or a nested struct.
struct StructPlan {
    const StructDef* definition = nullptr;
    struct Member {
        const PSFVector* leaf = nullptr;
        std::unique_ptr<PSFScalar> (*make)(const PSFVector&, size_t) = nullptr;
        std::unique_ptr<StructPlan> nested;
    };
    std::vector<Member> members;
};

template <typename T>
std::unique_ptr<PSFScalar> make_scalar(const PSFVector& column, size_t i) {
    return std::make_unique<PSFScalarT<T>>(static_cast<const PSFVectorT<T>&>(column)[i]);
}

// The plan of `type`, its leaves taken from leaf `leaf` on (moved past them).
std::unique_ptr<StructPlan> plan_of(const DataTypeDef& type,
                                    const std::vector<std::unique_ptr<PSFVector>>& leaves, size_t& leaf) {
    auto plan = std::make_unique<StructPlan>();
    plan->definition = type.get_struct_def();
    if (!plan->definition) return plan;
    for (const auto& child : plan->definition->get_children()) {
        const auto* member = static_cast<const DataTypeDef*>(child.get());
        StructPlan::Member m;
        if (member->get_type_id() == TYPE_STRUCT) {
            m.nested = plan_of(*member, leaves, leaf);
        } else {
            m.leaf = leaves[leaf++].get();
            visit(*m.leaf, [&](const auto& typed) {
                using T = typename std::decay_t<decltype(typed)>::value_type;
                m.make = &make_scalar<T>;
            });
        }
        plan->members.push_back(std::move(m));
    }
    return plan;
}

// The struct value of point i as `plan` makes it.
Struct struct_at(const StructPlan& plan, size_t i) {
    Struct value(plan.definition);
    value.members.reserve(plan.members.size());
    for (const StructPlan::Member& m : plan.members) {
        if (m.nested)
            value.members.push_back(std::make_unique<PSFScalarT<Struct>>(struct_at(*m.nested, i)));
        else
            value.members.push_back(m.make(*m.leaf, i));
    }
    return value;
}

}  // namespace

TextImage::TextImage(std::string file, FileBytes data)
    : name(std::move(file)), bytes(std::move(data)), content(std::make_unique<TextContent>()) {}

TextImage::TextImage(std::string file, FileBytes data, std::string path_arg)
    : name(std::move(file)),
      bytes(std::move(data)),
      content(std::make_unique<TextContent>()),
      partial(true),
      path(std::move(path_arg)) {}

TextImage::~TextImage() = default;

void TextImage::open() {
    if (loaded) return;
    if (partial) {
        parse_in_part();
    } else {
        TextTokens tokens(name, bytes.data(), bytes.size());
        try {
            TextParser::parse(tokens, *content);
        } catch (const IncompleteFile& error) {
            throw IncompleteFile(error, int64_t(bytes.size()), error.cause);
        }
    }
    index_content();
    loaded = true;
}

// A complete text is parsed as every text is; one without END is parsed
// again up to its last white space (the token it ends in may be cut short)
// for its complete points.
void TextImage::parse_in_part() {
    file_end_ = int64_t(bytes.size());
    {
        TextTokens tokens(name, bytes.data(), bytes.size());
        try {
            TextParser::parse(tokens, *content);
            return;
        } catch (const InvalidFileError&) {
            // Decided below, over the text up to its last white space.
        }
    }
    content = std::make_unique<TextContent>();
    size_t usable = bytes.size();
    while (usable > 0 && !std::isspace(static_cast<unsigned char>(bytes.data()[usable - 1]))) --usable;
    TextTokens tokens(name, bytes.data(), usable);
    try {
        TextParser::parse_partial(tokens, *content);
    } catch (const IncompleteFile& error) {
        IncompleteFile incomplete(error, file_end_, error.cause);
        incomplete.readable_in_part = error.readable_in_part;
        throw incomplete;
    }
    // The first bytes, to tell a file that was written again from one that grew.
    fingerprint.assign(bytes.data(), std::min<size_t>(bytes.size(), 4096));
}

std::string TextImage::partial_reason() const {
    if (content->complete) return {};
    return "no END: the file ends at byte " + with_thousands(file_end_) + "; " +
           with_thousands(content->points) + " of the points are complete";
}

namespace {

// Every column of a swept content cut back to its first `points` values.
void keep_points(TextContent& content, int64_t points) {
    auto keep = [&](TextColumn& column) {
        if (column.values) column.values->resize(size_t(points));
        for (const auto& leaf : column.leaves) leaf->resize(size_t(points));
    };
    keep(content.sweep_values);
    for (TextColumn& column : content.trace_values) keep(column);
    content.points = points;
}

// Whether the text's last token is END (a text that may be complete).
bool ends_with_end(const char* text, size_t size) {
    while (size > 0 && std::isspace(static_cast<unsigned char>(text[size - 1]))) --size;
    return size >= 3 && std::memcmp(text + size - 3, "END", 3) == 0;
}

}  // namespace

bool TextImage::read_on(const char* text, size_t size, int64_t at) {
    const int64_t points = content->points;
    const int64_t resume_at = content->resume_at;
    // Parses the first `usable` bytes on from the last complete point; a
    // fault there leaves the content as it was.
    auto resume = [&](size_t usable, bool cut) {
        TextTokens tokens(name, text, usable);
        try {
            TextParser::resume_partial(tokens, *content, cut);
            content->resume_at += at;
            return true;
        } catch (const InvalidFileError&) {
            keep_points(*content, points);
            content->resume_at = resume_at;
            content->complete = false;
            return false;
        }
    };
    // As a text opened afresh: whole when END may end it, else up to its
    // last white space (the token it ends in may be cut short).
    if (ends_with_end(text, size) && resume(size, false)) return true;
    size_t usable = size;
    while (usable > 0 && !std::isspace(static_cast<unsigned char>(text[usable - 1]))) --usable;
    return resume(usable, true);
}

int64_t TextImage::refresh() {
    if (!partial || content->complete || path.empty()) return 0;
    const int64_t before = content->points;
    std::unique_ptr<ByteSource> source = open_growing(path);
    const int64_t size = source->size();
    // A file that shrank, or whose first bytes changed (written again), is
    // not the one that was read.
    if (size < file_end_ || size < int64_t(fingerprint.size())) throw FileChangedError();
    std::string first(fingerprint.size(), '\0');
    if (!first.empty()) source->read(0, int64_t(first.size()), &first[0]);
    if (first != fingerprint) throw FileChangedError();
    if (size == file_end_) return 0;
    // Only the text after the last complete point is read and parsed: the
    // records appended (and the one that was cut short) go on the columns.
    const int64_t from = content->resume_at;
    bool read = false;
    if (content->swept && from >= 0 && from <= file_end_) {
        const int64_t n = size - from;
        std::unique_ptr<char[]> tail(new char[size_t(n)]);
        source->read(from, n, tail.get());
        read = read_on(tail.get(), size_t(n), from);
    }
    if (!read) {
        // What does not read on (an error after the last point) is decided
        // over the whole text, as an open decides it.
        bytes = source->read_all();
        content = std::make_unique<TextContent>();
        parse_in_part();
        index_content();
    }
    file_end_ = size;
    if (content->points < before) throw FileChangedError();
    return content->points - before;
}

void TextImage::index_content() {
    if (content->swept) {
        // Every value is decoded: the text is no longer needed.
        bytes = FileBytes();
    } else {
        text_begin = bytes.data();
        const size_t n = content->values.size();
        distinct_names =
            by_name.build(n, content->name_hashes.data(), [&](size_t p) { return name_of(p); }) == n;
        content->name_hashes = std::vector<uint32_t>();
        decoded = std::move(content->decoded);
        decoded_any = !decoded.empty();
    }
}

std::string_view TextImage::name_of(size_t position) const {
    if (!content->escaped_names.empty()) {
        const auto found = content->escaped_names.find(position);
        if (found != content->escaped_names.end()) return found->second;
    }
    // A name without escapes ends at the first quote after its own, which
    // the parse found there. Names are short: a plain loop beats a call.
    const char* first = text_begin + content->values[position].name_at() + 1;
    const char* last = first;
    while (*last != '"') ++last;
    return std::string_view(first, size_t(last - first));
}

int64_t TextImage::find_position(std::string_view value_name) const {
    return by_name.find(value_name, [&](size_t p) { return name_of(p); });
}

const TextDecoded& TextImage::decoded_at(size_t position) const {
    std::lock_guard<std::mutex> lock(decoded_mutex);
    auto found = decoded.find(position);
    if (found == decoded.end()) {
        found = decoded
                    .emplace(position, TextParser::decode(bytes.data(), bytes.size(), *content,
                                                          content->values[position]))
                    .first;
        decoded_any = true;
    }
    return found->second;
}

const PropertyBlock& TextImage::get_header_block() const {
    if (!loaded) throw DataSetNotOpen();
    return content->header;
}

int TextImage::get_nsweeps() const { return content->swept ? int(content->sweeps.size()) : 0; }

int TextImage::get_sweep_npoints() const {
    // As a binary header without "PSF sweep points": a non-swept file has
    // no count of points.
    if (!content->swept) throw PropertyNotFound();
    if (content->points > INT_MAX) throw InvalidFileError();
    return int(content->points);
}

std::vector<std::string> TextImage::get_sweep_param_names() const {
    std::vector<std::string> names;
    for (const auto& q : content->sweeps) names.push_back(q->name);
    return names;
}

std::unique_ptr<PSFVector> TextImage::points_of(const TextColumn& column, const DataTypeDef& type,
                                                size_t first, size_t count) const {
    if (column.values) {
        return visit(*column.values, [&](const auto& typed) -> std::unique_ptr<PSFVector> {
            using V = std::decay_t<decltype(typed)>;
            auto out = std::make_unique<V>(typed.fill_value);
            out->assign(typed.begin() + std::ptrdiff_t(first), typed.begin() + std::ptrdiff_t(first + count));
            return out;
        });
    }
    std::unique_ptr<PSFVector> out = type.new_vector();
    auto& structs = static_cast<PSFVectorT<Struct>&>(*out);
    structs.reserve(count);
    size_t leaf = 0;
    const std::unique_ptr<StructPlan> plan = plan_of(type, column.leaves, leaf);
    for (size_t i = first; i < first + count; ++i) structs.push_back(struct_at(*plan, i));
    return out;
}

std::unique_ptr<PSFVector> TextImage::get_sweep_values() const {
    if (!content->swept || content->sweeps.empty()) return nullptr;
    return points_of(content->sweep_values, *content->sweeps.front()->type, 0, size_t(content->points));
}

std::vector<std::string> TextImage::get_signal_names() const {
    std::vector<std::string> names;
    if (content->swept) {
        for (const auto& q : content->traces) names.push_back(q->name);
    } else {
        names.reserve(content->values.size());
        for (size_t p = 0; p < content->values.size(); ++p) names.emplace_back(name_of(p));
    }
    return names;
}

size_t TextImage::get_signal_count() const {
    return content->swept ? content->traces.size() : content->values.size();
}

const DataTypeDef* TextImage::get_signal_type(const std::string& value_name) const {
    if (content->swept) return nullptr;
    const int64_t p = find_position(value_name);
    return p < 0 ? nullptr : content->value_types[content->values[size_t(p)].type()];
}

const PSFScalar* TextImage::get_value(const std::string& value_name) const {
    // A swept file has no non-swept values at all (as a binary one).
    if (content->swept) return nullptr;
    const int64_t p = find_position(value_name);
    if (p < 0) throw NotFound();
    return decoded_at(size_t(p)).value.get();
}

const PropertyBlock& TextImage::get_value_properties(const std::string& value_name) const {
    if (content->swept) throw NotFound();
    const int64_t p = find_position(value_name);
    if (p < 0) throw NotFound();
    // A value without properties need not be decoded to say so.
    if (!content->values[size_t(p)].has_properties()) return no_properties;
    const TextDecoded& d = decoded_at(size_t(p));
    return d.properties ? *d.properties : no_properties;
}

void TextImage::visit_signals(const std::function<void(const SignalEntry&)>& visit_entry,
                              bool transient) const {
    if (!content->swept) {
        // A number handed out for one call only lives in room of the walk's
        // own, made once for the type of the numbers before it: most values
        // of a file share one type.
        alignas(DataTypeDef::PLAIN_SCALAR_ALIGN) unsigned char room[DataTypeDef::PLAIN_SCALAR_ROOM];
        struct Room {
            PSFScalar* scalar = nullptr;
            const DataTypeDef* type = nullptr;
            ~Room() {
                if (scalar) scalar->~PSFScalar();
            }
        } in_room;
        std::string label;
        // A name given twice answers with its later value both times.
        for (size_t p = 0; p < content->values.size(); ++p) {
            const std::string_view entry_name = name_of(p);
            const size_t q = distinct_names ? p : size_t(find_position(entry_name));
            label.assign(entry_name.data(), entry_name.size());
            const TextRecord& record = content->values[q];
            const DataTypeDef* type = content->value_types[record.type()];
            const TextDecoded* d = nullptr;
            TextDecoded made;
            if (transient && decoded_any) {
                std::lock_guard<std::mutex> lock(decoded_mutex);
                const auto found = decoded.find(q);
                if (found != decoded.end()) d = &found->second;
            }
            if (!d && transient && record.number_kept() && !record.has_properties()) {
                if (in_room.type != type) {
                    if (in_room.scalar) in_room.scalar->~PSFScalar();
                    in_room.scalar = nullptr;
                    in_room.scalar = type->new_scalar_in(room);
                    in_room.type = type;
                }
                PSFScalar* scalar = in_room.scalar;
                const int32_t id = type->get_type_id();
                if (id == TYPE_INT8)
                    *static_cast<signed char*>(scalar->value_ptr()) = static_cast<signed char>(record.number);
                else if (id == TYPE_INT32)
                    *static_cast<int*>(scalar->value_ptr()) = int(record.number);
                else
                    *static_cast<double*>(scalar->value_ptr()) = record.number;
                visit_entry(SignalEntry{label, type, scalar, &no_properties.get_property_map()});
                continue;
            }
            if (!d && transient) {
                made = TextParser::decode(bytes.data(), bytes.size(), *content, record);
                d = &made;
            }
            if (!d) d = &decoded_at(q);
            visit_entry(SignalEntry{label, type, d->value.get(),
                                    &(d->properties ? *d->properties : no_properties).get_property_map()});
        }
        return;
    }
    for (const auto& q : content->traces) visit_entry(SignalEntry{q->name, nullptr, nullptr, nullptr});
}

const TextColumn& TextImage::trace_column(const std::string& trace_name) const {
    const auto found = content->trace_by_name.find(trace_name);
    if (found == content->trace_by_name.end()) throw NotFound();
    return content->trace_values[found->second];
}

std::unique_ptr<PSFVector> TextImage::get_trace_values(const std::string& trace_name) const {
    if (!content->swept) return nullptr;
    return points_of(trace_column(trace_name), *get_trace_type(trace_name), 0, size_t(content->points));
}

std::vector<std::unique_ptr<PSFVector>> TextImage::get_trace_values(
    const std::vector<std::string>& names) const {
    std::vector<std::unique_ptr<PSFVector>> result(names.size());
    if (!content->swept) return result;
    for (const std::string& n : names) trace_column(n);  // the first unknown name throws before any copy
    for (size_t i = 0; i < names.size(); ++i) result[i] = get_trace_values(names[i]);
    return result;
}

std::vector<std::unique_ptr<PSFVector>> TextImage::get_trace_ends(
    const std::vector<std::string>& names) const {
    std::vector<std::unique_ptr<PSFVector>> result(names.size());
    if (!content->swept) return result;
    for (const std::string& n : names) trace_column(n);
    const size_t points = size_t(content->points);
    for (size_t i = 0; i < names.size(); ++i) {
        const TextColumn& column = trace_column(names[i]);
        const DataTypeDef& type = *get_trace_type(names[i]);
        result[i] = points_of(column, type, 0, points ? 1 : 0);
        if (points > 1) result[i]->append(*points_of(column, type, points - 1, 1));
    }
    return result;
}

std::vector<std::unique_ptr<WordArray>> TextImage::get_trace_words(const std::vector<std::string>&,
                                                                   const std::vector<WordLoan>&,
                                                                   WordArray*) const {
    return {};
}

std::unique_ptr<WordArray> TextImage::get_sweep_words() const { return nullptr; }

std::vector<const DataTypeDef*> TextImage::get_type_views() const {
    std::vector<const DataTypeDef*> views;
    for (const auto& def : content->types) views.push_back(def.get());
    return views;
}

const DataTypeDef* TextImage::get_trace_type(const std::string& trace_name) const {
    if (!content->swept) return nullptr;
    const auto found = content->trace_by_name.find(trace_name);
    if (found == content->trace_by_name.end()) throw NotFound();
    return content->traces[found->second]->type;
}

const DataTypeDef* TextImage::get_sweep_param_type(const std::string& param_name) const {
    if (!content->swept) return nullptr;
    for (const auto& q : content->sweeps)
        if (q->name == param_name) return q->type;
    throw NotFound();
}

const PropertyBlock& TextImage::get_trace_properties(const std::string& trace_name) const {
    if (!content->swept) throw NotFound();
    const auto found = content->trace_by_name.find(trace_name);
    if (found == content->trace_by_name.end()) throw NotFound();
    return content->traces[found->second]->properties;
}

const PropertyBlock& TextImage::get_sweep_param_properties(const std::string& param_name) const {
    if (!content->swept) throw NotFound();
    for (const auto& q : content->sweeps)
        if (q->name == param_name) return q->properties;
    throw NotFound();
}

}  // namespace psf
