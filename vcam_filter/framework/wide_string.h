// Wide-string helpers for the names filters and pins keep.
#pragma once

#include <cstddef>
#include <new>

#include "dshow/types.h"

namespace tessan::framework {

inline size_t WideLength(LPCWSTR s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// A new[] copy of `s`, or null for null (or when out of memory).
inline WCHAR* DuplicateWide(LPCWSTR s) {
    if (!s) return nullptr;
    size_t n = WideLength(s);
    auto* copy = new (std::nothrow) WCHAR[n + 1];
    if (!copy) return nullptr;
    for (size_t i = 0; i < n; ++i) copy[i] = s[i];
    copy[n] = 0;
    return copy;
}

// Copies as much of `s` as fits into `dst` of `capacity` characters, always terminated.
inline void CopyWideTruncated(WCHAR* dst, size_t capacity, LPCWSTR s) {
    if (capacity == 0) return;
    size_t n = 0;
    if (s)
        for (; n + 1 < capacity && s[n]; ++n) dst[n] = s[n];
    dst[n] = 0;
}

}  // namespace tessan::framework
