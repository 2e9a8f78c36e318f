// The binomial coefficient: in how many ways k items can be chosen out of n
// (the multisig export counts signer subsets with it), and the subsets
// themselves (a multisig transfer prepares one signing attempt for each set
// of co-signers left out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tools
{
  // Throws std::runtime_error when k > n. A result beyond 64 bits wraps.
  uint64_t combinations_count(uint32_t k, uint32_t n);

  template <typename T>
  class subset_combinator
  {
  public:
    explicit subset_combinator(const std::vector<T>& elements) : m_elements(elements) {}

    // Every k-element subset, each in element order, the subsets in
    // lexicographic order of their index tuples. k equal to the element
    // count gives the one full subset.
    std::vector<std::vector<T>> subsets_of_size(std::size_t k)
    {
      if (m_elements.size() < k)
        throw std::runtime_error("k must be smaller than elements number");
      if (k == 0)
        throw std::runtime_error("k must be greater than zero");
      m_subsets.clear();
      m_stack.clear();
      enumerate(0, k);
      return m_subsets;
    }

  private:
    void enumerate(std::size_t start, std::size_t k)
    {
      m_stack.push_back(0);
      for (std::size_t i = start; i <= m_elements.size() - k; ++i)
      {
        m_stack.back() = i;
        if (k > 1)
        {
          enumerate(i + 1, k - 1);
        }
        else
        {
          std::vector<T> subset;
          subset.reserve(m_stack.size());
          for (std::size_t idx : m_stack)
            subset.push_back(m_elements[idx]);
          m_subsets.push_back(std::move(subset));
        }
      }
      m_stack.pop_back();
    }

    std::vector<T> m_elements;
    std::vector<std::vector<T>> m_subsets;
    std::vector<std::size_t> m_stack;
  };
}
