// A stable sort of items by a 64-bit key: least significant byte first, a
// pass for each byte in which the keys differ. Each pass counts nothing (one
// read before them counts the digits of every byte) and moves the items once
// into 256 places, which stay in the cache; a byte every key has alike is
// skipped (the high bytes of small numbers, the padding of short texts).
// ASORT's natural order and the index builder sort with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kvel::rtl {

// Sorts items[0..n) by key(item) (a uint64_t), equal keys in the order they
// came; `spare` has room for n items. Returns the array that holds the
// sorted items: `items` or `spare`. Pre: n <= UINT32_MAX.
template <class T, class Key>
T* radix_sort(T* items, T* spare, size_t n, Key key) {
  if (n < 2) return items;
  std::array<std::array<uint32_t, 256>, 8> count{};
  for (size_t i = 0; i < n; ++i) {
    uint64_t h = key(items[i]);
    for (int b = 0; b < 8; ++b, h >>= 8) ++count[b][h & 0xFF];
  }
  T* from = items;
  T* to = spare;
  for (int b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& c = count[b];
    const int shift = 8 * b;
    if (c[(key(from[0]) >> shift) & 0xFF] == n) continue;  // one value: nothing moves
    uint32_t at = 0;
    for (uint32_t& x : c) {
      uint32_t here = x;
      x = at;
      at += here;
    }
    for (size_t i = 0; i < n; ++i) to[c[(key(from[i]) >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  return from;
}

}  // namespace kvel::rtl
