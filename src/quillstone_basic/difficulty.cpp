#include "quillstone_basic/difficulty.h"

#include <algorithm>
#include <limits>

#include <boost/multiprecision/cpp_int.hpp>

#include "int_util.h"

namespace quillstone
{
  namespace
  {
    using boost::multiprecision::uint256_t;
    using boost::multiprecision::uint512_t;

    std::uint64_t word(const crypto::hash& hash, int index)
    {
      std::uint64_t w = 0;
      for (int i = 7; i >= 0; --i)
        w = (w << 8) | static_cast<unsigned char>(hash.data[8 * index + i]);
      return w;
    }

    // Difficulties below 2^64 (all so far): four 64x64 products summed at
    // their word positions; most hashes fail on the top word alone.
    bool check_hash_64(const crypto::hash& hash, std::uint64_t difficulty)
    {
      std::uint64_t top_high;
      const std::uint64_t top_low = mul128(word(hash, 3), difficulty, &top_high);
      if (top_high != 0)
        return false;

      std::uint64_t high0, high1, high2;
      mul128(word(hash, 0), difficulty, &high0);  // the low word cannot carry out by itself
      const std::uint64_t low1 = mul128(word(hash, 1), difficulty, &high1);
      const std::uint64_t low2 = mul128(word(hash, 2), difficulty, &high2);

      // word 1: high0 + low1
      const std::uint64_t w1 = high0 + low1;
      const std::uint64_t carry1 = w1 < high0 ? 1 : 0;
      // word 2: high1 + low2 + carry1 (at most one carry out)
      std::uint64_t w2 = high1 + low2;
      std::uint64_t carry2 = w2 < high1 ? 1 : 0;
      w2 += carry1;
      carry2 += w2 < carry1 ? 1 : 0;
      // word 3: high2 + top_low + carry2; a carry out means overflow
      std::uint64_t w3 = high2 + top_low;
      if (w3 < high2)
        return false;
      w3 += carry2;
      return w3 >= carry2;
    }

    // The sorted window [cut_begin, cut_end) of n timestamps.
    void cut_window(std::size_t n, std::size_t& cut_begin, std::size_t& cut_end)
    {
      constexpr std::size_t kept = difficulty_window - 2 * difficulty_cut;
      if (n <= kept)
      {
        cut_begin = 0;
        cut_end = n;
      }
      else
      {
        cut_begin = (n - kept + 1) / 2;
        cut_end = cut_begin + kept;
      }
    }

    // Steps shared by both widths: trims to the window, sorts the
    // timestamps and finds the time span and the work done in the cut
    // window. False when fewer than two blocks are given.
    template <class Difficulty>
    bool window_work(std::vector<std::uint64_t>& timestamps, std::vector<Difficulty>& cumulative_difficulties,
                     std::uint64_t& time_span, Difficulty& total_work)
    {
      if (timestamps.size() > difficulty_window)
      {
        timestamps.resize(difficulty_window);
        cumulative_difficulties.resize(difficulty_window);
      }
      const std::size_t n = timestamps.size();
      if (n <= 1)
        return false;
      // The lists must describe the same blocks; a shorter difficulty list
      // is read as no work rather than past its end.
      cumulative_difficulties.resize(std::max(n, cumulative_difficulties.size()));

      std::sort(timestamps.begin(), timestamps.end());
      std::size_t cut_begin, cut_end;
      cut_window(n, cut_begin, cut_end);
      time_span = timestamps[cut_end - 1] - timestamps[cut_begin];
      if (time_span == 0)
        time_span = 1;
      total_work = cumulative_difficulties[cut_end - 1] - cumulative_difficulties[cut_begin];
      return true;
    }
  }

  bool check_hash(const crypto::hash& hash, const difficulty_type& difficulty)
  {
    if ((difficulty >> 64) == 0)
      return check_hash_64(hash, static_cast<std::uint64_t>(difficulty));

    uint512_t h = 0;
    for (int i = 3; i >= 0; --i)
      h = (h << 64) | word(hash, i);
    const uint512_t product = h * uint512_t(difficulty);
    return (product >> 256) == 0;
  }

  difficulty_type next_difficulty(std::vector<std::uint64_t> timestamps,
                                  std::vector<difficulty_type> cumulative_difficulties, std::size_t target_seconds)
  {
    std::uint64_t time_span = 0;
    difficulty_type total_work = 0;
    if (!window_work(timestamps, cumulative_difficulties, time_span, total_work))
      return 1;

    // Rounded up; the product needs up to 192 bits.
    const uint256_t result = (uint256_t(total_work) * target_seconds + time_span - 1) / time_span;
    if (result > uint256_t(std::numeric_limits<difficulty_type>::max()))
      return 0;
    return static_cast<difficulty_type>(result);
  }

  std::uint64_t next_difficulty_64bit(std::vector<std::uint64_t> timestamps,
                                      std::vector<std::uint64_t> cumulative_difficulties, std::size_t target_seconds)
  {
    std::uint64_t time_span = 0;
    std::uint64_t total_work = 0;
    if (!window_work(timestamps, cumulative_difficulties, time_span, total_work))
      return 1;

    std::uint64_t high;
    const std::uint64_t low = mul128(total_work, target_seconds, &high);
    if (high != 0 || low + (time_span - 1) < low)
      return 0;
    return (low + time_span - 1) / time_span;
  }

  std::string difficulty_to_hex(difficulty_type difficulty)
  {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    while (difficulty != 0)
    {
      text.push_back(digits[static_cast<unsigned>(difficulty & 0xf)]);
      difficulty >>= 4;
    }
    if (text.empty())
      text = "0";
    std::reverse(text.begin(), text.end());
    return "0x" + text;
  }
}
