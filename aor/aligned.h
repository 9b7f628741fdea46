// Storage for the kernels' rows and states on whole cache lines. A wide kernel loads a
// 64-byte vector per row block; from storage that starts mid-line every such load spans
// two lines and costs two. The allocator only sets the alignment: reserve and assign
// behave as for any vector.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace aor {

constexpr std::size_t CACHE_LINE = 64;

template <class T>
struct LineAlloc {
    using value_type = T;
    LineAlloc() = default;
    template <class U>
    LineAlloc(const LineAlloc<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(CACHE_LINE)));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(CACHE_LINE)); }
    template <class U>
    bool operator==(const LineAlloc<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const LineAlloc<U>&) const noexcept {
        return false;
    }
};

// A vector of doubles that starts on a cache line.
using LineVec = std::vector<double, LineAlloc<double>>;

}   // namespace aor
