// Unaligned sample access by element type over byte rows, shared by the chroma and scaling kernels. Anonymous
// namespace: each instruction-set translation unit keeps its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

template <class T>
inline int32_t at(const uint8_t* row, ptrdiff_t i) {
    T v;
    std::memcpy(&v, row + i * ptrdiff_t(sizeof(T)), sizeof(T));
    return int32_t(v);
}

template <class T>
inline void put(uint8_t* row, ptrdiff_t i, int32_t v) {
    const T t = T(v);
    std::memcpy(row + i * ptrdiff_t(sizeof(T)), &t, sizeof(T));
}

}  // namespace
