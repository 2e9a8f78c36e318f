// What the decoy tests draw from: a seeded generator, so that the
// statistical tests see the same draws on every run, a script of given
// words, so that a test can steer single draws and count them, simple
// output distributions, and the bits of constants.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "wallet/rules/gamma_picker.h"

namespace kavrel_test
{
  // The bits of a float or a double, for constants given by their bits.
  inline std::uint32_t bits_of(float f)
  {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
  }
  inline std::uint64_t bits_of(double d)
  {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof(b));
    return b;
  }

  // n blocks of one output each: entry i is i + 1, 120 seconds per output.
  inline std::vector<std::uint64_t> one_output_per_block(std::size_t n)
  {
    std::vector<std::uint64_t> offsets(n);
    for (std::size_t i = 0; i < n; ++i)
      offsets[i] = i + 1;
    return offsets;
  }

  // SplitMix64 from `seed`.
  inline tools::random_words seeded_words(std::uint64_t seed)
  {
    auto state = std::make_shared<std::uint64_t>(seed);
    return [state]() {
      std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
    };
  }

  // Hands out `words` in order, then continues from seeded_words(seed) when
  // `then_seeded` is set; a draw past the script otherwise fails the test.
  class scripted_words
  {
  public:
    explicit scripted_words(std::vector<std::uint64_t> words, bool then_seeded = false, std::uint64_t seed = 1)
      : m_state(std::make_shared<state>())
    {
      m_state->words = std::move(words);
      m_state->then_seeded = then_seeded;
      m_state->rest = seeded_words(seed);
    }

    tools::random_words source() const
    {
      auto s = m_state;
      return [s]() -> std::uint64_t {
        const std::size_t i = s->drawn++;
        if (i < s->words.size())
          return s->words[i];
        if (!s->then_seeded)
          ADD_FAILURE() << "draw " << i << " is past the " << s->words.size() << " scripted words";
        return s->rest();
      };
    }

    std::size_t drawn() const { return m_state->drawn; }

  private:
    struct state
    {
      std::vector<std::uint64_t> words;
      bool then_seeded = false;
      tools::random_words rest;
      std::size_t drawn = 0;
    };
    std::shared_ptr<state> m_state;
  };
}
