// write_names: a non-swept PSF file (by our own writer, testkit/) whose
// signal names are no valid MATLAB names, for the field names of
// korvel_read: value k (from 1) is the double k.
//
//   write_names FILE
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "psfwriter.h"

using namespace psftest;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_names FILE\n";
        return 2;
    }
    try {
        const std::vector<std::string> names = {
            "a b",
            "1x",
            "for",
            "x.y",
            "v(out)",
            "  lead",
            "_u",
            "names_",
            "a:b",
            "a_b",
            "end",
            "A",
            "\xc3\xbc"
            "ber",
            std::string(70, 'a'),
            "",
        };
        PsfBuilder b;
        b.header({{"PSF sweeps", 0}});
        b.type(1, "V", DT_DOUBLE);
        for (size_t k = 0; k < names.size(); ++k) b.value(names[k], 1, double(k + 1));
        b.write(argv[1]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "write_names: " << e.what() << "\n";
        return 1;
    }
}
