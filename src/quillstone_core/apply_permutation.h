// Reordering several parallel lists by one permutation, in place, with
// nothing but swaps: new position i receives the element that was at p[i].
#pragma once

#include <cstddef>
#include <vector>

namespace tools
{
  // Logs "Bad permutation" (category "default") and throws
  // std::runtime_error with that text unless p has n entries and every index
  // 0 .. n-1 occurs in it exactly once.
  void check_permutation(const std::vector<std::size_t>& permutation, std::size_t n);

  // `swap(a, b)` exchanges the elements at positions a and b of every list
  // being reordered. Each cycle of the permutation is walked once, so the
  // number of swaps is n minus the number of cycles.
  template <class Swap>
  void apply_permutation(std::vector<std::size_t> permutation, const Swap& swap)
  {
    check_permutation(permutation, permutation.size());
    for (std::size_t i = 0; i < permutation.size(); ++i)
    {
      std::size_t current = i;
      while (permutation[current] != i)
      {
        const std::size_t next = permutation[current];
        swap(current, next);
        permutation[current] = current;
        current = next;
      }
      permutation[current] = current;
    }
  }

  template <class T>
  void apply_permutation(const std::vector<std::size_t>& permutation, std::vector<T>& v)
  {
    check_permutation(permutation, v.size());
    apply_permutation(permutation, [&v](std::size_t a, std::size_t b) {
      using std::swap;
      swap(v[a], v[b]);
    });
  }
}
