// Fuzz target: the C interface (exports/korvel_c.h) on the input: korvel_open,
// then every question the interface answers, every signal and struct member
// read with buffers of the right size and once with a wrong one. Every call
// must return one of the interface's codes with a reason for a failure, and
// the right-size reads must succeed or fail the same way twice; a crash, a
// sanitizer report, a leak or a hang is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exports/korvel_c.h"
#include "fuzz_common.h"

namespace {

int check(int code) {
    if (code < KORVEL_OK || code > KORVEL_ERR_ARG) {
        std::fprintf(stderr, "korvel C interface: code %d out of range\n", code);
        std::abort();
    }
    if (code != KORVEL_OK && korvel_last_error()[0] == '\0') {
        std::fprintf(stderr, "korvel C interface: code %d without a reason\n", code);
        std::abort();
    }
    return code;
}

void read_all(korvel_file* f, const std::string& name, bool swept, size_t points, int depth) {
    const char* kind = nullptr;
    const char* units = nullptr;
    if (check(korvel_signal_info(f, name.c_str(), &kind, &units)) != KORVEL_OK) return;
    size_t members = 0;
    if (depth < 4 && check(korvel_member_count(f, name.c_str(), &members)) == KORVEL_OK) {
        for (size_t k = 0; k < members && k < 64; ++k) {
            const char* member = nullptr;
            if (check(korvel_member_name(f, name.c_str(), k, &member)) == KORVEL_OK)
                read_all(f, name + "." + member, swept, points, depth + 1);
        }
        return;
    }
    if (swept) {
        std::vector<double> re(points + 1), im(points + 1);
        const int first = check(korvel_read_signal(f, name.c_str(), re.data(), im.data(), points));
        const int again = check(korvel_read_signal(f, name.c_str(), re.data(), nullptr, points));
        if (first == KORVEL_OK && again != KORVEL_OK && again != KORVEL_ERR_ARG) std::abort();
        check(korvel_read_signal(f, name.c_str(), re.data(), im.data(), points + 1));
        check(korvel_read_value(f, name.c_str(), re.data(), im.data()));
    } else {
        double re = 0, im = 0;
        check(korvel_read_value(f, name.c_str(), &re, &im));
        check(korvel_read_value(f, name.c_str(), &re, nullptr));
        check(korvel_read_signal(f, name.c_str(), &re, &im, 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = korvel_fuzz::scratch().write(data, size);
    korvel_file* f = nullptr;
    if (check(korvel_open(path.c_str(), &f)) != KORVEL_OK) return 0;

    const char* text = nullptr;
    check(korvel_form(f, &text));
    size_t count = 0;
    if (check(korvel_property_count(f, &count)) == KORVEL_OK) {
        for (size_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (check(korvel_property_name(f, i, &name)) == KORVEL_OK) check(korvel_property(f, name, &text));
        }
    }
    const bool swept = korvel_is_swept(f) == 1;
    size_t points = 0;
    if (swept) {
        check(korvel_sweep_name(f, &text));
        check(korvel_sweep_units(f, &text));
        if (check(korvel_sweep_points(f, &points)) == KORVEL_OK) {
            std::vector<double> sweep(points);
            check(korvel_read_sweep(f, sweep.data(), points));
        }
    }
    if (check(korvel_signal_count(f, &count)) == KORVEL_OK) {
        // Every signal in one call too (buffers for the right size).
        if (swept && count <= 64) {
            std::vector<const char*> names(count, "");
            std::vector<std::vector<double>> re(count, std::vector<double>(points)), im = re;
            std::vector<double*> re_ptrs, im_ptrs;
            for (size_t i = 0; i < count; ++i) {
                check(korvel_signal_name(f, i, &names[i]));
                re_ptrs.push_back(re[i].data());
                im_ptrs.push_back(im[i].data());
            }
            check(korvel_read_signals(f, names.data(), count, re_ptrs.data(), im_ptrs.data(), points));
        }
        for (size_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (check(korvel_signal_name(f, i, &name)) != KORVEL_OK) continue;
            read_all(f, name, swept, points, 0);
            // A name that is no signal's, and one that asks for a member.
            check(korvel_signal_info(f, (std::string(name) + ".").c_str(), &text, &text));
        }
    }
    korvel_close(f);
    return 0;
}
