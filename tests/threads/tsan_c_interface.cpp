// The C interface (korvel_c.h) from several threads at once, under
// ThreadSanitizer: each thread opens, reads and closes files of its own
// (several threads the same file at the same time), as a host's worker
// threads do. Every thread must read what one thread alone reads, get its
// own last error, and ThreadSanitizer must report nothing.
//
//   tsan_c_interface DIR     (DIR: where the files are written)
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "exports/korvel_c.h"
#include "fileset.h"
#include "threadrounds.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 12;
constexpr int kPoints = 300;
constexpr int kMoreValues = 30;  // of each kind, in the non-swept file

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
    return threadrounds::thread_test_main(argc, argv, "tsan_c_interface", [](const std::string& dir) {
        std::vector<std::string> paths = fileset::write_set(dir, "c-", kPoints, kMoreValues).all();
        paths.push_back(dir + "/c-missing.psf");
        std::vector<std::string> expected;
        for (const std::string& p : paths) expected.push_back(everything(p));
        return threadrounds::failed_rounds(kThreads, kRounds, [&](int t, int round) {
                   const size_t k = size_t(t + round) % paths.size();
                   bool same = everything(paths[k]) == expected[k];
                   // This thread's last error is its own last call's.
                   korvel_file* f = nullptr;
                   if (korvel_open(nullptr, &f) != KORVEL_ERR_ARG ||
                       std::string(korvel_last_error()) != "path is NULL")
                       same = false;
                   return same;
               }) == 0;
    });
}
