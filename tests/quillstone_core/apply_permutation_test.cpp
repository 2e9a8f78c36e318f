/*
 * Checks that apply_permutation reorders elements in place, through a swap callback or directly on
 * a vector, and that it throws and logs when the index list does not fit.
 */
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "quillstone_core/apply_permutation.h"

TEST(apply_permutation, position_i_receives_element_p_i)
{
  // The list names the source of each position: {2, 0, 1} turns e0, e1, e2 into e2, e0, e1. The
  // empty list is valid and changes nothing.
  const std::vector<std::vector<std::size_t>> permutations = {
    {}, {0}, {1, 0}, {2, 0, 1}, {1, 2, 0}, {3, 2, 1, 0}, {4, 0, 3, 1, 2, 6, 5}, {0, 1, 2, 3},
  };
  for (const auto& p : permutations)
  {
    std::vector<std::string> v, w;
    for (std::size_t i = 0; i < p.size(); ++i)
      v.push_back("e" + std::to_string(i));
    w = v;
    // Two parallel lists through one swap callback stay in step.
    tools::apply_permutation(p, [&](std::size_t a, std::size_t b) {
      std::swap(v[a], v[b]);
      std::swap(w[a], w[b]);
    });
    for (std::size_t i = 0; i < p.size(); ++i)
    {
      EXPECT_EQ("e" + std::to_string(p[i]), v[i]);
      EXPECT_EQ(v[i], w[i]);
    }
  }
}

TEST(apply_permutation, refuses_what_is_not_a_permutation)
{
  // These hold an index past the end, a repeated index, or both, as in {2, 0, 0}.
  const std::vector<std::vector<std::size_t>> bad = {{1}, {0, 0}, {0, 2}, {2, 0, 0}};
  for (const auto& p : bad)
  {
    std::vector<int> v(p.size(), 7);
    kavrel_test::log_capture logs("default:ERROR");
    try
    {
      tools::apply_permutation(p, v);
      ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string("Bad permutation"), e.what());
    }
    EXPECT_EQ(1u, logs.count("default", "Bad permutation"));
    EXPECT_EQ(std::vector<int>(p.size(), 7), v);
  }
  // {0, 1} is a valid permutation, but of two elements, so three are refused.
  std::vector<int> three(3);
  EXPECT_THROW(tools::apply_permutation({0, 1}, three), std::runtime_error);
}
