// Fuzz target: the input as a file its writer has not finished. It is read
// in part (every form, through the front door), and so are a few of its
// prefixes; then a file holding one of those prefixes grows to the whole
// input and is refreshed. The input is also opened strictly, as the
// front-ends open a file without partial. Every query of the complete points
// must answer or throw a standard exception, and a word query that lends
// memory must answer what the vectors answer; a refresh may find the file
// changed. Anything else - a crash, a sanitizer report, a leak, a hang, an
// exception of another kind, fewer complete points after a refresh that
// succeeded - is a fault of the reader.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "psf/base/exceptions.h"
#include "psf/io/bytesource.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/reader.h"

using namespace psf;
using korvel_fuzz::guarded;

namespace {

// The bytes of a vector of plain words (doubles or int32), or none.
bool words_of(const PSFVector* vec, std::string& out) {
    if (const auto* d = dynamic_cast<const PSFVectorT<double>*>(vec)) {
        out.assign(reinterpret_cast<const char*>(d->data()), d->size() * sizeof(double));
        return true;
    }
    if (const auto* i = dynamic_cast<const PSFVectorT<int>*>(vec)) {
        out.assign(reinterpret_cast<const char*>(i->data()), i->size() * sizeof(int));
        return true;
    }
    return false;
}

// A query that lends memory of the sweep's size, and takes the sweep's
// values in the same pass, is read into it however small the file; where
// it answers, every value is the vectors'.
void lent_words(const PSFReader& reader, const std::vector<std::string>& names) {
    std::unique_ptr<PSFVector> sweep_vec;
    guarded([&] { sweep_vec = reader.get_sweep_values(); });
    if (!sweep_vec) return;
    const int64_t n = int64_t(sweep_vec->size());
    std::vector<std::vector<double>> rows(names.size(), std::vector<double>(size_t(n)));
    std::vector<WordLoan> loans;
    for (size_t j = 0; j < names.size(); ++j) {
        const DataTypeDef* type = nullptr;
        guarded([&] { type = reader.get_trace_type(names[j]); });
        loans.push_back(
            {reinterpret_cast<unsigned char*>(rows[j].data()), n, type && type->get_datasize() == 4 ? 4 : 8});
    }
    std::vector<double> sweep_row(static_cast<size_t>(n));
    WordArray sweep(8);
    sweep.lend({reinterpret_cast<unsigned char*>(sweep_row.data()), n, 8});
    std::vector<std::unique_ptr<WordArray>> words;
    guarded([&] { words = reader.get_signal_words(names, loans, sweep); });
    if (words.empty()) return;
    if (words.size() != names.size()) __builtin_trap();
    std::string expected;
    for (size_t j = 0; j < names.size(); ++j) {
        std::unique_ptr<PSFVector> vec;
        guarded([&] { vec = reader.get_signal_vector(names[j]); });
        if (!vec || !words_of(vec.get(), expected)) continue;
        const WordArray& w = *words[j];
        if (size_t(w.size()) * size_t(w.word_size()) != expected.size() ||
            (!expected.empty() && std::memcmp(w.data(), expected.data(), expected.size()) != 0))
            __builtin_trap();
    }
    if (words_of(sweep_vec.get(), expected) && sweep.word_size() == 8 &&
        (size_t(sweep.size()) * 8 != expected.size() ||
         (!expected.empty() && std::memcmp(sweep.data(), expected.data(), expected.size()) != 0)))
        __builtin_trap();
}

void walk(const PSFReader& reader) {
    guarded([&] { (void)reader.complete(); });
    guarded([&] { (void)reader.partial_reason(); });
    // A prefix's vectors hold its complete points, no more (a complete
    // file answers as it always did).
    int64_t points = -1;
    guarded([&] {
        if (!reader.complete()) points = reader.npoints();
    });
    guarded([&] { std::unique_ptr<PSFVector> sweep(reader.get_sweep_values()); });
    std::vector<std::string> names;
    guarded([&] { names = reader.get_signal_names(); });
    for (const std::string& name : names) {
        guarded([&] {
            std::unique_ptr<PSFVector> vec(reader.get_signal_vector(name));
            if (vec && points >= 0 && int64_t(vec->size()) != points) __builtin_trap();
        });
    }
    guarded([&] { (void)reader.get_signal_vectors(names); });
    guarded([&] { (void)reader.get_signal_ends(names); });
    guarded([&] { (void)reader.get_signal_words(names); });
    lent_words(reader, names);
}

void open_and_walk(const std::string& bytes) {
    try {
        const auto reader = PSFReader::open_any(
            "fuzz-input.psf", FileBytes(std::vector<char>(bytes.begin(), bytes.end())), OpenOptions{true});
        walk(*reader);
    } catch (const std::exception&) {
    }
}

// The front-ends' strict open (OpenOptions without partial): a file it
// calls one whose end words are not patched yet, it says so of all its
// bytes, and the partial read it advises opens it.
void open_strictly(const std::string& bytes, const std::string& path) {
    for (const bool from_path : {false, true}) {
        try {
            const auto reader =
                from_path ? PSFReader::open_any(path, OpenOptions{false})
                          : PSFReader::open_any("fuzz-input.psf",
                                                FileBytes(std::vector<char>(bytes.begin(), bytes.end())),
                                                OpenOptions{false});
            walk(*reader);
        } catch (const IncompleteFile& e) {
            if (e.cause != "end offsets not written yet") continue;
            if (e.file_end != int64_t(bytes.size()) || !e.readable_in_part) __builtin_trap();
            try {
                walk(*PSFReader::open_any(path, OpenOptions{true}));
            } catch (const std::exception&) {
                __builtin_trap();
            }
        } catch (const std::exception&) {
        }
    }
}

void write_at(int fd, const std::string& bytes, size_t from) {
    size_t done = from;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n <= 0) std::abort();
        done += size_t(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel_fuzz::Scratch& scratch = korvel_fuzz::scratch();
    const std::string input(reinterpret_cast<const char*>(data), size);
    open_and_walk(input);
    open_strictly(input, scratch.write(data, size));
    // The prefixes a writer leaves: cut in the middle, and just before the
    // trailer and table would end it.
    for (const size_t cut : {size / 2, size > 12 ? size - 12 : size_t(0), size > 1 ? size - 1 : size_t(0)})
        open_and_walk(input.substr(0, cut));

    // A file that grows from half the input to all of it.
    const std::string& path = scratch.write(data, size / 2);
    try {
        const auto reader = PSFReader::open_any(path, OpenOptions{true});
        const int64_t before = reader->npoints();
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) std::abort();
        write_at(fd, input, size / 2);
        close(fd);
        try {
            const int64_t more = reader->refresh();
            if (more < 0 || reader->npoints() != before + more) __builtin_trap();
        } catch (const FileChangedError&) {
        }
        walk(*reader);
    } catch (const std::exception&) {
    }
    return 0;
}
