// Several threads at once, each doing rounds of the same work: the start-up
// and the tally that the thread tests share. Header-only, on the standard
// library alone, for the programs built with ThreadSanitizer too.
#pragma once

#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace threadrounds {

// Runs `round(thread, r)` for r = 0 .. rounds - 1 on each of `threads`
// threads, all at once; how many rounds returned false.
template <typename Round>
int failed_rounds(int threads, int rounds, Round round) {
    std::vector<int> failures(size_t(threads), 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
                if (!round(t, r)) ++failures[size_t(t)];
        });
    }
    for (std::thread& th : running) th.join();
    int total = 0;
    for (int f : failures) total += f;
    return total;
}

// The main of a thread test program, `name DIR`: `body` writes its files
// into DIR and says whether every thread saw what one thread sees. Exit
// status 0 when it did, 1 when not or when the body threw, 2 for a wrong
// command line.
inline int thread_test_main(int argc, char** argv, const char* name,
                            const std::function<bool(const std::string& dir)>& body) {
    if (argc != 2) {
        std::cerr << "usage: " << name << " DIR\n";
        return 2;
    }
    try {
        const bool ok = body(argv[1]);
        std::cout << (ok ? "every thread saw what one thread sees\n" : "threads disagree\n");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace threadrounds
