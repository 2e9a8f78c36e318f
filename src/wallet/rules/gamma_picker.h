// The decoy age picker: chooses a RingCT output for a ring by the age a spent
// output is likely to have. That age, in seconds, is e raised to a value of
// the gamma distribution (shape 19.28, scale 1/1.61); it is turned into a
// number of outputs counted back from the newest pickable one, using the
// chain's average seconds per output over the last year, and then into one
// output, uniform among those of the block that holds that position.
//
// The picker reads the caller's cumulative distribution (entry i: RingCT
// outputs from the distribution's first block up to block i) without copying
// it: the caller keeps the vector alive and unchanged while the picker lives.
// The youngest 9 blocks are never picked (their outputs are still locked).
//
// Random words come from a source handed in at construction, by default the
// process-wide generator; tests hand in scripted words. A pick that lands
// past the oldest output or in an empty block is no error: it returns
// bad_pick and the caller draws again.
//
// Failures: construction throws tools::error::wallet_internal_error for a
// distribution of 10 entries or fewer ("Bad offset calculation") or without
// pickable outputs ("No rct outputs"); pick throws it when the distribution
// is not cumulative ("output_index not found"). Records go to
// "wallet.wallet2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace tools
{
  // Uniformly random 64-bit words; called by one thread at a time.
  using random_words = std::function<std::uint64_t()>;

  // Words from the process-wide generator, fetched a generator block (17
  // words) at a time, since one request costs a whole permutation however
  // few bytes it asks for. Copies of the source share its buffer, so no word
  // is ever handed out twice; the buffer is wiped when the last copy goes,
  // and each word as it is handed out.
  random_words crypto_random_words();
  // The same buffering over another source of random bytes (an engine's
  // injected one).
  using random_bytes_source = std::function<void(std::size_t n, void* bytes)>;
  random_words buffered_random_words(random_bytes_source fill);

  // Uniform on 0 .. count - 1 (count >= 1): a word masked to the fewest low
  // bits that hold count - 1, drawn again while the result is count or more.
  // count 1 draws nothing.
  std::uint64_t uniform_below(std::uint64_t count, const random_words& rng);

  // A gamma variate of the given shape and scale (both > 0), exact up to the
  // 53-bit resolution of its uniforms (Marsaglia and Tsang's method over
  // Box-Muller normals; for shape < 1 the shape + 1 variate times u^(1/shape)).
  double draw_gamma(double shape, double scale, const random_words& rng);

  class gamma_picker
  {
  public:
    static constexpr double default_shape = 19.28;
    static constexpr double default_scale = 1 / 1.61;
    static constexpr std::uint64_t bad_pick = std::numeric_limits<std::uint64_t>::max();
    // Distributions of this many entries or fewer are refused: the outputs of
    // the youngest 10 blocks cannot be spent yet.
    static constexpr std::size_t spendable_age = 10;
    // Blocks at the young end that are never picked.
    static constexpr std::size_t unpicked_young_blocks = 9;
    // The average is taken over a year of 120-second blocks.
    static constexpr std::uint64_t block_seconds = 120;
    static constexpr std::size_t averaging_blocks = 262800;
    // A spent output's first 1200 seconds are its unlock time; younger ages
    // are spread uniformly over the first 1800 seconds.
    static constexpr double unlock_seconds = 1200;
    static constexpr std::uint64_t recent_spend_window = 1800;

    gamma_picker(const std::vector<std::uint64_t>& rct_offsets, double shape, double scale,
                 random_words rng = crypto_random_words());
    explicit gamma_picker(const std::vector<std::uint64_t>& rct_offsets, random_words rng = crypto_random_words());

    // A global RingCT output index below get_num_outputs(), or bad_pick.
    std::uint64_t pick();
    // The part of pick() after the gamma draw: the output for an age of
    // `age` seconds (e^g). An age too old for the distribution, infinity
    // included, gives bad_pick.
    std::uint64_t pick_at_age(double age);

    // RingCT outputs old enough to be picked.
    std::uint64_t get_num_outputs() const { return m_num_rct_outputs; }
    // Average seconds between RingCT outputs over the last year of blocks.
    double seconds_per_output() const { return m_seconds_per_output; }

  private:
    random_words m_rng;
    double m_shape;
    double m_scale;
    const std::vector<std::uint64_t>& m_rct_offsets;
    const std::uint64_t* m_begin;
    const std::uint64_t* m_end;
    std::uint64_t m_num_rct_outputs;
    double m_seconds_per_output;
  };
}
