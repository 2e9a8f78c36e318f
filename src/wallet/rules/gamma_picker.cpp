/*
 * Draws random decoy outputs whose ages follow a gamma distribution on a logarithmic scale. Random
 * bytes are buffered into 64-bit words, which feed the uniform, normal and gamma draws. The
 * constructor checks the distribution and derives the pickable range and the average output
 * spacing; pick then draws an age, and pick_at_age turns it into a position, finds a block by
 * binary search and draws an output within it. Each pick consumes words from the shared source,
 * and a rejected pick still uses them up.
 */
#include "wallet/rules/gamma_picker.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "crypto/random.h"
#include "log.h"
#include "memwipe.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // One permutation of the generator yields 136 bytes.
    constexpr std::size_t buffered_words = 17;

    // Holds the words not yet handed out. It cannot be copied, because a second copy would repeat
    // the same words; buffered_random_words shares one instance through a shared_ptr instead.
    // There is no locking.
    struct word_buffer
    {
      explicit word_buffer(random_bytes_source fill) : fill(std::move(fill)) {}
      random_bytes_source fill;
      std::uint64_t words[buffered_words];
      std::size_t next = buffered_words;

      word_buffer(const word_buffer&) = delete;
      word_buffer& operator=(const word_buffer&) = delete;
      ~word_buffer() { memwipe(words, sizeof(words)); }

      std::uint64_t take()
      {
        if (next == buffered_words)
        {
          // The position is reset only after the fill returns, so a source that throws leaves the
          // buffer marked empty and the next take asks again.
          fill(sizeof(words), words);
          next = 0;
        }
        const std::uint64_t w = words[next];
        words[next++] = 0;
        return w;
      }
    };

    // The top 53 bits of a word on [0, 1), or on (0, 1]: scaling all 64 bits
    // by 2^-64 would round the largest words up to exactly 1.
    double uniform_from_0(std::uint64_t w) { return static_cast<double>(w >> 11) * 0x1p-53; }
    // Adding 1 keeps zero out, so the logarithms taken of this value stay finite: word 0 gives
    // 2^-53.
    double uniform_to_1(std::uint64_t w) { return static_cast<double>((w >> 11) + 1) * 0x1p-53; }

    double standard_normal(const random_words& rng)
    {
      constexpr double two_pi = 6.283185307179586476925286766559;
      const double radius = std::sqrt(-2.0 * std::log(uniform_to_1(rng())));
      return radius * std::cos(two_pi * uniform_from_0(rng()));
    }
  }

  random_words buffered_random_words(random_bytes_source fill)
  {
    auto buffer = std::make_shared<word_buffer>(std::move(fill));
    return [buffer]() { return buffer->take(); };
  }

  random_words crypto_random_words()
  {
    return buffered_random_words(crypto::generate_random_bytes_thread_safe);
  }

  // Rejection keeps the draw unbiased where a modulo would favour small results. For count 5 the
  // mask is 7, and masked values 5, 6 and 7 are drawn again.
  std::uint64_t uniform_below(std::uint64_t count, const random_words& rng)
  {
    // Also keeps a zero argument away from __builtin_clzll below, whose result is undefined for
    // it.
    if (count <= 1)
      return 0;
    const int bits = 64 - __builtin_clzll(count - 1);
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    for (;;)
    {
      const std::uint64_t r = rng() & mask;
      if (r < count)
        return r;
    }
  }

  double draw_gamma(double shape, double scale, const random_words& rng)
  {
    if (shape < 1.0)
    {
      // Boosting: G(a) = G(a + 1) * U^(1/a).
      const double boosted = draw_gamma(shape + 1.0, 1.0, rng);
      return boosted * std::pow(uniform_to_1(rng()), 1.0 / shape) * scale;
    }
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;)
    {
      double x, v;
      do
      {
        x = standard_normal(rng);
        v = 1.0 + c * x;
      } while (v <= 0.0);
      // The cube is the candidate, and the inner loop has made it positive, as the logarithm in
      // the full acceptance test needs.
      v = v * v * v;
      const double u = uniform_to_1(rng());
      const double x2 = x * x;
      // The squeeze accepts nearly every draw without a logarithm.
      if (u < 1.0 - 0.0331 * x2 * x2)
        return d * v * scale;
      if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v)))
        return d * v * scale;
    }
  }

  gamma_picker::gamma_picker(const std::vector<std::uint64_t>& rct_offsets, double shape, double scale,
                             random_words rng)
    : m_rng(std::move(rng)), m_shape(shape), m_scale(scale), m_rct_offsets(rct_offsets)
  {
    // Outside these the gamma draw would never end.
    RAISE_WALLET_ERROR_IF(!(shape > 0.0 && scale > 0.0 && std::isfinite(shape) && std::isfinite(scale)),
                          error::wallet_internal_error, "Bad gamma distribution parameters");
    const std::size_t n = m_rct_offsets.size();
    // Everything below relies on this: with at least 11 entries, back() exists and at least two
    // blocks remain after the young ones are cut off.
    RAISE_WALLET_ERROR_IF(rct_offsets.size() <= spendable_age, error::wallet_internal_error, "Bad offset calculation");

    const std::size_t blocks_to_consider = std::min(n, averaging_blocks);
    // The entry just before the window, so the subtraction counts only outputs inside it. With
    // 262801 entries it is entry 0; with 262800 or fewer the window starts at the chain's first
    // output.
    const std::uint64_t start = n <= averaging_blocks ? 0 : m_rct_offsets[n - averaging_blocks - 1];
    const std::uint64_t outputs_to_consider = m_rct_offsets.back() - start;

    m_begin = m_rct_offsets.data();
    m_end = m_begin + (n - unpicked_young_blocks);
    m_num_rct_outputs = *(m_end - 1);
    RAISE_WALLET_ERROR_IF(m_num_rct_outputs == 0, error::wallet_internal_error, "No rct outputs");

    // A year without outputs makes every age map to the newest output
    // rather than dividing by zero.
    const double seconds = static_cast<double>(block_seconds * blocks_to_consider);
    m_seconds_per_output = outputs_to_consider == 0 ? std::numeric_limits<double>::infinity()
                                                    : seconds / static_cast<double>(outputs_to_consider);
  }

  gamma_picker::gamma_picker(const std::vector<std::uint64_t>& rct_offsets, random_words rng)
    : gamma_picker(rct_offsets, default_shape, default_scale, std::move(rng))
  {
  }

  std::uint64_t gamma_picker::pick()
  {
    return pick_at_age(std::exp(draw_gamma(m_shape, m_scale, m_rng)));
  }

  std::uint64_t gamma_picker::pick_at_age(double age)
  {
    // An age of 5000 becomes 3800; at 2 seconds per output that is position 1900 from the newest.
    if (age > unlock_seconds)
      age -= unlock_seconds;
    else
      age = static_cast<double>(uniform_below(recent_spend_window, m_rng));

    // Compared as doubles first: converting a double of 2^64 or more (or
    // infinity, or NaN) to an integer is undefined.
    const double position = age / m_seconds_per_output;
    if (!(position < static_cast<double>(m_num_rct_outputs)))
      return bad_pick;
    const std::uint64_t output_index = static_cast<std::uint64_t>(position);
    // Above 2^53 the output count may round up when converted to double, so the exact integer
    // comparison is still needed before the subtraction below.
    if (output_index >= m_num_rct_outputs)
      return bad_pick;

    // Counted back from the newest pickable output.
    const std::uint64_t target = m_num_rct_outputs - 1 - output_index;
    // The last entry in range equals m_num_rct_outputs and so exceeds target; in a sorted
    // distribution the search therefore finds an entry.
    const std::uint64_t* it = std::lower_bound(m_begin, m_end, target);
    RAISE_WALLET_ERROR_IF(it == m_end, error::wallet_internal_error, "output_index not found");
    const std::size_t block = static_cast<std::size_t>(it - m_begin);
    const std::uint64_t first = block == 0 ? 0 : *(it - 1);
    const std::uint64_t count = *it - first;
    // In a sorted distribution this happens only for target 0 with a first entry of 0; elsewhere
    // the entry before the found one is smaller than target.
    if (count == 0)
      return bad_pick;
    MTRACE("Picking 1/" << count << " in block " << block);
    return first + uniform_below(count, m_rng);
  }
}
