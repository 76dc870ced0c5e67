// The C interface (korvel_c.h) from several threads at once, under
// ThreadSanitizer: each thread opens, reads and closes files of its own
// (several threads the same file at the same time), as a host's worker
// threads do. Every thread must read what one thread alone reads, get its
// own last error, and ThreadSanitizer must report nothing.
//
//   tsan_c_interface DIR     (DIR: where the files are written)
#include <complex>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exports/korvel_c.h"
#include "psfwriter.h"

using namespace psftest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 12;
constexpr int kPoints = 300;

void swept_types(PsfBuilder& b) {
    b.type(1, "time", DT_DOUBLE, {{"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"units", "V"}});
    b.type(3, "count", DT_INT32);
    b.type(4, "phasor", DT_COMPLEX);
    b.struct_type(5, "op", {member(51, "x", DT_DOUBLE), member(52, "k", DT_INT32)});
    b.sweep(10, "time", 1);
}

std::vector<Val> values_at(int i) { return {i * 1.5, i - 7, std::complex<double>(i, -i), {i * 0.25, -i}}; }

PsfBuilder simple() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", kPoints}});
    swept_types(b);
    b.trace(20, "v", 2);
    b.trace(21, "n", 3);
    b.trace(22, "z", 4);
    b.trace(23, "s", 5);
    for (int i = 0; i < kPoints; ++i) b.point(i * 1e-9, values_at(i));
    return b;
}

PsfBuilder windowed() {
    const int window = 128;
    PsfBuilder b;
    b.header(
        {{"PSF sweeps", 1}, {"PSF sweep points", kPoints}, {"PSF window size", window}, {"PSF traces", 4}});
    swept_types(b);
    b.group(30, "all", {{20, "v", 2}, {21, "n", 3}, {22, "z", 4}, {23, "s", 5}});
    b.windowed(window, 4);
    for (int first = 0; first < kPoints; first += 8) {
        std::vector<Val> params;
        std::vector<std::vector<Val>> traces(4);
        for (int i = first; i < kPoints && i < first + 8; ++i) {
            params.push_back(i * 1e-9);
            const std::vector<Val> v = values_at(i);
            for (size_t k = 0; k < v.size(); ++k) traces[k].push_back(v[k]);
        }
        b.block(params, traces);
    }
    return b;
}

PsfBuilder nonswept() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"analysis name", "dcOp"}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    b.type(2, "phasor", DT_COMPLEX);
    b.struct_type(3, "op", {member(31, "x", DT_DOUBLE), member(32, "k", DT_INT32)});
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        b.value("v" + n, 1, i * 0.5);
        b.value("z" + n, 2, std::complex<double>(i, 1));
        b.value("s" + n, 3, {i * 2.0, i});
    }
    return b;
}

// Everything the interface says about the file, as text; a failure as its
// code and reason.
std::string everything(const std::string& path) {
    std::ostringstream os;
    korvel_file* f = nullptr;
    const int rc = korvel_open(path.c_str(), &f);
    if (rc != KORVEL_OK) return "open " + std::to_string(rc) + " " + korvel_last_error();
    os.precision(17);
    size_t count = 0;
    korvel_signal_count(f, &count);
    const bool swept = korvel_is_swept(f) == 1;
    size_t points = 0;
    if (swept) {
        korvel_sweep_points(f, &points);
        std::vector<double> sweep(points);
        os << korvel_read_sweep(f, sweep.data(), points) << ":" << (points ? sweep.back() : 0) << ";";
    }
    for (size_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* kind = nullptr;
        const char* units = nullptr;
        korvel_signal_name(f, i, &name);
        korvel_signal_info(f, name, &kind, &units);
        os << name << " " << kind << " " << units << ":";
        std::vector<std::string> leaves;
        size_t members = 0;
        if (korvel_member_count(f, name, &members) == KORVEL_OK) {
            for (size_t k = 0; k < members; ++k) {
                const char* m = nullptr;
                korvel_member_name(f, name, k, &m);
                leaves.push_back(std::string(name) + "." + m);
            }
        } else {
            leaves.push_back(name);
        }
        for (const std::string& leaf : leaves) {
            if (swept) {
                std::vector<double> re(points), im(points);
                const int got = korvel_read_signal(f, leaf.c_str(), re.data(), im.data(), points);
                os << got;
                if (got == KORVEL_OK && points)
                    os << "=" << re.front() << "," << re.back() << "," << im.back();
                else if (got != KORVEL_OK)
                    os << korvel_last_error();
            } else {
                double re = 0, im = 0;
                const int got = korvel_read_value(f, leaf.c_str(), &re, &im);
                os << got << "=" << re << "," << im;
            }
            os << ";";
        }
    }
    korvel_close(f);
    return os.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tsan_c_interface DIR\n";
        return 2;
    }
    try {
        const std::string dir = argv[1];
        const std::vector<std::string> paths = {dir + "/c-simple.psf", dir + "/c-windowed.psf",
                                                dir + "/c-dcop.psf", dir + "/c-text.psf",
                                                dir + "/c-missing.psf"};
        simple().write(paths[0]);
        windowed().write(paths[1]);
        nonswept().write(paths[2]);
        write_file(paths[3], simple().text());
        std::vector<std::string> expected;
        for (const std::string& p : paths) expected.push_back(everything(p));

        std::vector<int> failures(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    const size_t k = size_t(t + round) % paths.size();
                    if (everything(paths[k]) != expected[k]) ++failures[size_t(t)];
                    // This thread's last error is its own last call's.
                    korvel_file* f = nullptr;
                    if (korvel_open(nullptr, &f) != KORVEL_ERR_ARG ||
                        std::string(korvel_last_error()) != "path is NULL")
                        ++failures[size_t(t)];
                }
            });
        }
        for (auto& th : threads) th.join();
        int total = 0;
        for (int n : failures) total += n;
        std::cout << (total == 0 ? "every thread read what one thread reads\n" : "threads disagree\n");
        return total == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tsan_c_interface: " << e.what() << "\n";
        return 1;
    }
}
