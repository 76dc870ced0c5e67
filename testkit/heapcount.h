// Heap accounting for tests and benchmarks. A program that links
// heapcount.cpp (the korvel_heapcount object library) has its operator
// new/delete replaced by versions that keep each block's size in front of it
// and count the bytes in use; the sanitizer builds still see every block,
// since the replacements call malloc and free, which they intercept.
#pragma once

#include <cstdint>

namespace heapcount {

// Heap bytes in use now.
int64_t in_use();

// The highest heap use while it lives, above the use when it was made.
class Peak {
public:
    Peak();
    ~Peak();
    Peak(const Peak&) = delete;
    Peak& operator=(const Peak&) = delete;
    int64_t bytes() const;

private:
    int64_t start_;
    int64_t saved_peak_;
};

}  // namespace heapcount
