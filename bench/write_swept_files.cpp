// write_swept_files: the large swept files of the benchmarks for the Python
// benchmark (bench/bench_python.py), one per layout, and a line per file
// with what a reference that knows the layout needs.
//
//   write_swept_files DIR POINTS TRACES [simple|windowed]
//
// prints: layout path bytes data_offset points traces window
// (both layouts, or the one named: a file of 100,000,000 points of one
// trace fits the format's offsets only in the windowed layout)
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "sweptfiles.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: write_swept_files DIR POINTS TRACES [simple|windowed]\n";
        return 2;
    }
    const std::string only = argc == 5 ? argv[4] : "";
    if (!only.empty() && only != "simple" && only != "windowed") {
        std::cerr << "write_swept_files: the layout is simple or windowed\n";
        return 2;
    }
    const std::string dir = argv[1];
    const long long points = std::atoll(argv[2]);
    const int traces = std::atoi(argv[3]);
    if (points <= 0 || traces <= 0) {
        std::cerr << "write_swept_files: POINTS and TRACES must be positive\n";
        return 2;
    }
    try {
        for (const bool windowed : {false, true}) {
            const std::string layout = windowed ? "windowed" : "simple";
            if (!only.empty() && only != layout) continue;
            const std::string path = dir + "/" + layout + ".psf";
            const benchsupport::SweptImage image =
                benchsupport::write_swept_file(path, windowed, points, traces);
            std::cout << layout << " " << path << " " << image.bytes << " " << image.data_offset << " "
                      << points << " " << traces << " " << benchsupport::kSweptWindow << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "write_swept_files: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
