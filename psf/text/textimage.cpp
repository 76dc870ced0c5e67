#include "psf/text/textimage.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "psf/base/exceptions.h"
#include "psf/base/thousands.h"
#include "psf/io/bytesource.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/text/tokens.h"

namespace psf {

namespace {

// A new vector of the same element type: a copy, or an empty one.
std::unique_ptr<PSFVector> copy_of(const PSFVector& v) {
    return visit(v, [](const auto& typed) -> std::unique_ptr<PSFVector> {
        return std::make_unique<std::decay_t<decltype(typed)>>(typed);
    });
}

std::unique_ptr<PSFVector> empty_like(const PSFVector& v) {
    return visit(v, [](const auto& typed) -> std::unique_ptr<PSFVector> {
        return std::make_unique<std::decay_t<decltype(typed)>>(typed.fill_value);
    });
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
        bytes = FileBytes();
        loaded = true;
        return;
    }
    TextTokens tokens(name, bytes.data(), bytes.size());
    try {
        TextParser::parse(tokens, *content);
    } catch (const IncompleteFile& error) {
        throw IncompleteFile(error, int64_t(bytes.size()), error.reason);
    }
    // Everything is decoded: the text is no longer needed.
    bytes = FileBytes();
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
        IncompleteFile incomplete(error, file_end_, error.reason);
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

int64_t TextImage::refresh() {
    if (!partial || content->complete || path.empty()) return 0;
    const int64_t before = content->points;
    FileBytes now = load_file(path);
    if (int64_t(now.size()) < file_end_ || now.size() < fingerprint.size() ||
        std::string(now.data(), fingerprint.size()) != fingerprint)
        throw FileChangedError();
    if (int64_t(now.size()) == file_end_) return 0;
    bytes = std::move(now);
    content = std::make_unique<TextContent>();
    parse_in_part();
    bytes = FileBytes();
    if (content->points < before) throw FileChangedError();
    return content->points - before;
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

std::unique_ptr<PSFVector> TextImage::get_sweep_values() const {
    if (!content->sweep_values) return nullptr;
    return copy_of(*content->sweep_values);
}

std::vector<std::string> TextImage::get_signal_names() const {
    std::vector<std::string> names;
    if (content->swept) {
        for (const auto& q : content->traces) names.push_back(q->name);
    } else {
        for (const auto& v : content->values) names.push_back(v->name);
    }
    return names;
}

size_t TextImage::get_signal_count() const {
    return content->swept ? content->traces.size() : content->values.size();
}

const TextValue* TextImage::find_value(const std::string& value_name) const {
    const auto found = content->value_by_name.find(value_name);
    return found == content->value_by_name.end() ? nullptr : content->values[found->second].get();
}

const DataTypeDef* TextImage::get_signal_type(const std::string& value_name) const {
    const TextValue* v = find_value(value_name);
    return v ? v->type : nullptr;
}

const PSFScalar* TextImage::get_value(const std::string& value_name) const {
    // A swept file has no non-swept values at all (as a binary one).
    if (content->swept) return nullptr;
    const TextValue* v = find_value(value_name);
    if (!v) throw NotFound();
    return v->value.get();
}

const PropertyBlock& TextImage::get_value_properties(const std::string& value_name) const {
    if (content->swept) throw NotFound();
    const TextValue* v = find_value(value_name);
    if (!v) throw NotFound();
    return v->properties ? *v->properties : no_properties;
}

void TextImage::visit_signals(const std::function<void(const SignalEntry&)>& visit, bool) const {
    if (!content->swept) {
        // A name given twice answers with its later value both times.
        for (const auto& entry : content->values) {
            const TextValue& v = *find_value(entry->name);
            visit(SignalEntry{entry->name, v.type, v.value.get(),
                              &(v.properties ? *v.properties : no_properties).get_property_map()});
        }
        return;
    }
    for (const auto& q : content->traces) visit(SignalEntry{q->name, nullptr, nullptr, nullptr});
}

const PSFVector& TextImage::trace_column(const std::string& trace_name) const {
    const auto found = content->trace_by_name.find(trace_name);
    if (found == content->trace_by_name.end()) throw NotFound();
    return *content->trace_values[found->second];
}

std::unique_ptr<PSFVector> TextImage::get_trace_values(const std::string& trace_name) const {
    if (!content->swept) return nullptr;
    return copy_of(trace_column(trace_name));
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
    for (size_t i = 0; i < names.size(); ++i) {
        const PSFVector& column = trace_column(names[i]);
        result[i] = empty_like(column);
        visit(column, [&](const auto& typed) {
            using V = std::decay_t<decltype(typed)>;
            using Elements = std::vector<typename V::value_type>;
            const Elements& all = typed;
            Elements& ends = static_cast<V&>(*result[i]);
            if (all.empty()) return;
            ends.push_back(all.front());
            if (all.size() > 1) ends.push_back(all.back());
        });
    }
    return result;
}

std::vector<std::unique_ptr<WordArray>> TextImage::get_trace_words(const std::vector<std::string>&) const {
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
