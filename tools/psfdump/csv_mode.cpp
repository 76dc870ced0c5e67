// --csv: the selected signals as RFC 4180 CSV.
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "psf/describe.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"
#include "tools/psfdump/leaves.h"
#include "tools/psfdump/psfdump_modes.h"
#include "tools/psfdump/selection.h"

namespace psfdump {

using psf::DataTypeDef;
using psf::PSFReader;
using psf::PSFScalar;
using psf::PSFScalarT;
using psf::PSFVector;
using psf::PSFVectorT;
using psf::Struct;

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break, with
// its quotes doubled.
std::string csv_field(const std::string& text) {
    // Text without any of the four special characters goes out unchanged; a quote mark alone is
    // enough to force quoting.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // Each inner quote gets a second one before it, so the text a"b,c becomes "a""b,c" and
        // reads back as one field.
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// One column source of a swept CSV: a vector of numbers, one part of a
// complex vector, or a leaf of a vector of structs.
struct Column {
    // Re and Im are two columns over the same complex data, while a complex Member is a single
    // column that writes two fields.
    enum Kind { Double, Int32, Int8, Re, Im, Member };
    Kind kind = Double;
    // Borrowed from the vector, with its element type given only by kind: the vector must outlive
    // the column, and put_column casts back according to kind.
    const void* data = nullptr;
    size_t size = 0;
    const Leaf* leaf = nullptr;  // Member only
};

// The columns (and their header fields) of one swept vector.
void add_columns(const PSFVector& vec, const std::vector<Leaf>& leaves, std::vector<Column>& columns,
                 std::vector<std::string>& headers) {
    // The element type is settled here once per vector, so that the row loop needs only a switch
    // on kind for each value.
    psf::visit(vec, [&](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        Column c;
        c.data = v.data();
        c.size = v.size();
        const std::string& label = leaves.empty() ? std::string() : leaves.front().label;
        if constexpr (std::is_same_v<T, std::complex<double>>) {
            c.kind = Column::Re;
            columns.push_back(c);
            headers.push_back("re(" + label + ")");
            // The same record is pushed a second time with only its kind changed, giving two
            // neighbouring columns over one array.
            c.kind = Column::Im;
            columns.push_back(c);
            headers.push_back("im(" + label + ")");
        } else if constexpr (std::is_same_v<T, Struct>) {
            c.kind = Column::Member;
            for (const Leaf& leaf : leaves) {
                // The pointer goes into the caller's leaf list, which must not be changed or
                // destroyed while the columns are in use.
                c.leaf = &leaf;
                columns.push_back(c);
                // One column is pushed but two header fields, since put_column writes both parts
                // of a complex leaf itself. So headers can be longer than columns.
                if (leaf.complex) {
                    headers.push_back("re(" + leaf.label + ")");
                    headers.push_back("im(" + leaf.label + ")");
                } else {
                    headers.push_back(leaf.label);
                }
            }
        } else {
            c.kind = std::is_same_v<T, double> ? Column::Double
                     : std::is_same_v<T, int>  ? Column::Int32
                                               : Column::Int8;
            columns.push_back(c);
            headers.push_back(label);
        }
    });
}

// An upper bound on the characters one column adds to a row: a number and the comma before it, or
// for a struct leaf up to two numbers, the comma between them and the one before.
size_t room_of(const Column& c) {
    if (c.kind != Column::Member) return kNumberRoom + 1;
    return 2 * kNumberRoom + 2;
}

// Writes the value of column c at row i and returns the new end of the text. The caller writes the
// separators between columns and must have reserved room_of(c) characters.
inline char* put_column(char* p, const Column& c, size_t i) {
    // A column shorter than the sweep leaves its field empty. A complex leaf still writes its
    // inner comma, because it owns two header fields and the later columns would otherwise shift
    // left by one.
    if (i >= c.size) return c.kind == Column::Member && c.leaf->complex ? (*p++ = ',', p) : p;
    switch (c.kind) {
        case Column::Double: return put(p, static_cast<const double*>(c.data)[i]);
        case Column::Int32: return put(p, static_cast<const int*>(c.data)[i]);
        case Column::Int8: return put(p, static_cast<const signed char*>(c.data)[i]);
        case Column::Re: return put(p, static_cast<const std::complex<double>*>(c.data)[i].real());
        case Column::Im: return put(p, static_cast<const std::complex<double>*>(c.data)[i].imag());
        case Column::Member:
            return put_leaf(p, member_at(static_cast<const Struct*>(c.data)[i], c.leaf->path),
                            c.leaf->complex);
    }
    return p;
}

// Reads the sweep and all selected vectors into memory first, then writes one row per sweep point
// with the sweep in front. The sweep's length alone sets the number of rows.
void write_swept_csv(const PSFReader& reader, const std::string& file, const std::vector<std::string>& names,
                     Output& out, bool progress) {
    Progress shown(progress, file);
    shown.reading();
    const std::vector<std::string> params = reader.get_sweep_param_names();
    std::unique_ptr<PSFVector> sweep(reader.get_sweep_values());
    const std::vector<std::unique_ptr<PSFVector>> vectors = reader.get_signal_vectors(names);
    if (!sweep) throw Failure(file, "the file holds no swept values");

    // Leaves live as long as the columns that point at them.
    std::vector<std::vector<Leaf>> leaves;
    // Entry 0 belongs to the sweep and entry k + 1 to names[k]. The list is filled completely
    // before add_columns takes pointers into it.
    leaves.push_back(leaves_of(params.empty() ? std::string("sweep") : params.front(),
                               params.empty() ? nullptr : reader.get_sweep_param_type(params.front())));
    for (const std::string& name : names) leaves.push_back(leaves_of(name, reader.get_trace_type(name)));
    std::vector<Column> columns;
    std::vector<std::string> headers;
    add_columns(*sweep, leaves[0], columns, headers);
    for (size_t k = 0; k < names.size(); ++k) add_columns(*vectors[k], leaves[k + 1], columns, headers);

    shown.clear();  // "reading" is gone before the first row
    // The output is opened only after the values are read and the sweep is known to exist, so
    // those failures come before any row.
    out.open();
    std::string header;
    for (size_t k = 0; k < headers.size(); ++k) header += (k ? "," : "") + csv_field(headers[k]);
    out.write(header + "\r\n");

    // Starts at 2 for the closing carriage return and line feed; the columns add the rest. The
    // bound holds for every row, so it is computed once.
    size_t row_room = 2;
    for (const Column& c : columns) row_room += room_of(c);
    const size_t rows = size_t(sweep->size());
    shown.start(int64_t(rows));
    for (size_t i = 0; i < rows; ++i) {
        // Room for a whole row is reserved at once and the fields are written through the bare
        // pointer; advance then tells the output where the row really ended.
        char* p = out.room(row_room);
        p = put_column(p, columns[0], i);
        for (size_t k = 1; k < columns.size(); ++k) {
            *p++ = ',';
            p = put_column(p, columns[k], i);
        }
        *p++ = '\r';
        *p++ = '\n';
        out.advance(p);
        shown.update(int64_t(i));
    }
    shown.clear();
    out.finish();
}

// Writes one row per leaf: a plain value gives one row, a struct one for each of its leaves.
void write_nonswept_csv(const PSFReader& reader, const std::vector<std::string>& names, Output& out) {
    struct Row {
        const PSFScalar* value;
        std::vector<Leaf> leaves;
    };
    std::vector<Row> rows;
    // The header line depends on this, so all rows are gathered before anything is written.
    bool any_complex = false;
    for (const std::string& name : names) {
        rows.push_back({reader.get_signal_value(name), leaves_of(name, reader.get_signal_type(name))});
        for (const Leaf& leaf : rows.back().leaves) any_complex = any_complex || leaf.complex;
    }
    out.open();
    // Every row has as many fields as the header: a real value leaves the
    // imaginary field empty when any selected value is complex.
    out.write(any_complex ? "name,value,im\r\n" : "name,value\r\n");
    for (const Row& row : rows) {
        for (const Leaf& leaf : row.leaves) {
            out.write(csv_field(leaf.label) + ",");
            const PSFScalar* s = row.value;
            if (s && !leaf.path.empty()) {
                // A leaf with a path lies inside a struct. If the value is no struct, s becomes
                // null and the row keeps its label without a member's value.
                const auto* st = dynamic_cast<const PSFScalarT<Struct>*>(s);
                s = st ? member_at(st->value, leaf.path) : nullptr;
            }
            // A string or an array (the text form's) is one field of its text.
            std::string text;
            const bool is_text = text_value(s, text);
            if (is_text) out.write(csv_field(text));
            // Enough for two numbers, the comma between them, the filler comma and the line end.
            // Text of unbounded length does not use this room; it has already gone through write.
            char* p = out.room(2 * kNumberRoom + 4);
            if (!is_text) p = put_leaf(p, s, leaf.complex);
            if (any_complex && !leaf.complex) *p++ = ',';
            *p++ = '\r';
            *p++ = '\n';
            out.advance(p);
        }
    }
    out.finish();
}

}  // namespace

// Without patterns an empty selection is accepted; with patterns that match nothing,
// require_selection is called on the empty list before any output.
void write_csv(const PSFReader& reader, const std::string& file, const std::vector<std::string>& patterns,
               Output& out, bool progress) {
    const std::vector<std::string> names = selected_signals(reader, patterns);
    // A file without signals still has its sweep (or its header row).
    if (!patterns.empty()) require_selection(names, file, patterns);
    if (reader.is_swept())
        write_swept_csv(reader, file, names, out, progress);
    else
        write_nonswept_csv(reader, names, out);
}

}  // namespace psfdump
