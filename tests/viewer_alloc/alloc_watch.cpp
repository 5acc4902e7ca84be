// Every form of operator new and delete on malloc and free, with the largest size noted while a
// test watches.
#include "alloc_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both globals are constant-initialized, so allocations made before main() already find them
// valid; atomic because operator new may run on any thread.
std::atomic<bool> g_watch{false};
std::atomic<size_t> g_largest{0};

// Returns null on failure, leaving each caller to throw or pass the null on. An align of 0 means
// no special alignment and takes the malloc path.
void* take(size_t n, size_t align) {
    // Notes the size as requested, before any rounding and whether or not the allocation then
    // succeeds.
    if (g_watch && n > g_largest) g_largest = n;
    // malloc(0) may return null, which take_or_throw would turn into bad_alloc, while operator new
    // must give a non-null pointer even for size 0.
    if (n == 0) n = 1;
    if (align <= alignof(std::max_align_t)) return std::malloc(n);
    // Rounds the size up to a multiple of align, as aligned_alloc requires: 100 bytes at 64 become
    // 163 / 64 * 64 = 128.
    return std::aligned_alloc(align, (n + align - 1) / align * align);
}

void* take_or_throw(size_t n, size_t align) {
    if (void* p = take(n, align)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace alloc_watch {

void start() {
    // Cleared before watching begins, so the reset cannot wipe out a size already noted.
    g_largest = 0;
    g_watch = true;
}

size_t stop() {
    g_watch = false;
    return g_largest;
}

}  // namespace alloc_watch

// The compiler cannot see that the replacements below pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    return take_or_throw(n, 0);
}
void* operator new[](size_t n) {
    return take_or_throw(n, 0);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return take(n, 0);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return take(n, 0);
}
void* operator new(size_t n, std::align_val_t a) {
    return take_or_throw(n, size_t(a));
}
void* operator new[](size_t n, std::align_val_t a) {
    return take_or_throw(n, size_t(a));
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(n, size_t(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(n, size_t(a));
}
// free accepts null and takes memory from malloc and aligned_alloc alike, so every delete form can
// ignore its size and alignment arguments.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
