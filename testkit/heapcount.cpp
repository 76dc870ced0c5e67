/*
 * Replaces the global operator new and delete so that live heap bytes can be counted. Each block
 * gets a header in front that holds its requested size, so delete subtracts exactly what new
 * added. Two process-wide atomics hold the current total and its high-water mark, and Peak lowers
 * that mark to measure from the present use.
 */
#include "heapcount.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_in_use{0};
std::atomic<int64_t> g_peak{0};

// Keeps the blocks as aligned as malloc's own.
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(size_t size) {
    void* raw = std::malloc(size + kHeader);
    // Nothing is counted for a failed malloc; counted_new turns the null into bad_alloc, while the
    // nothrow forms return it.
    if (!raw) return nullptr;
    *static_cast<size_t*>(raw) = size;
    const int64_t now = g_in_use.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop also ends once another thread has recorded a
    // total at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(raw) + kHeader;
}

void counted_free(void* p) {
    if (!p) return;
    void* raw = static_cast<char*>(p) - kHeader;
    g_in_use.fetch_sub(int64_t(*static_cast<size_t*>(raw)), std::memory_order_relaxed);
    std::free(raw);
}

void* counted_new(size_t size) {
    void* p = counted_alloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) { return counted_new(size); }
void* operator new[](size_t size) { return counted_new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace heapcount {

int64_t in_use() { return g_in_use.load(std::memory_order_relaxed); }

// With 1000 bytes in use and an old peak of 5000, the mark drops to 1000; growth to 1600 then
// makes bytes() 600.
Peak::Peak() : start_(in_use()), saved_peak_(g_peak.load(std::memory_order_relaxed)) {
    g_peak.store(start_, std::memory_order_relaxed);
}

Peak::~Peak() {
    // Keeps an enclosing measurement's peak when this one ends.
    if (saved_peak_ > g_peak.load(std::memory_order_relaxed)) g_peak.store(saved_peak_);
}

int64_t Peak::bytes() const { return g_peak.load(std::memory_order_relaxed) - start_; }

}  // namespace heapcount
