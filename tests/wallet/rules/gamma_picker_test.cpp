// The decoy age picker: its parameters, the distributions it accepts, the
// average it takes, the way an age becomes an output, and its draws checked
// against scipy's gamma distribution and chi-square tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "decoy_fixtures.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/gamma_picker.h"

using kavrel_test::bits_of;
using kavrel_test::one_output_per_block;
using kavrel_test::scripted_words;
using kavrel_test::seeded_words;
using tools::gamma_picker;

namespace
{

  double python_number(const std::string& script, const std::string& input, const std::vector<std::string>& args = {})
  {
    const kavrel_test::command_result r = kavrel_test::run_python(script, input, args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return std::stod(r.out);
  }

  // One sample per line: shape, scale, then the draws. Prints the p-value
  // of each line.
  const char* const ks_script = R"(
import sys
from scipy import stats
for line in sys.stdin:
    v = [float(x) for x in line.split()]
    print(stats.kstest(v[2:], 'gamma', args=(v[0], 0, v[1])).pvalue)
)";

  // One table of counts per line, each tested against equal counts.
  const char* const uniform_chi_square_script = R"(
import sys
from scipy import stats
for line in sys.stdin:
    print(stats.chisquare([int(x) for x in line.split()]).pvalue)
)";

  std::vector<double> python_numbers(const std::string& script, const std::string& input)
  {
    const kavrel_test::command_result r = kavrel_test::run_python(script, input);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<double> numbers;
    std::istringstream out(r.out);
    for (double d; out >> d;)
      numbers.push_back(d);
    return numbers;
  }
}

TEST(gamma_picker, default_parameters_are_the_agreed_doubles)
{
  EXPECT_EQ(bits_of(gamma_picker::default_shape), 0x403347AE147AE148ull);
  EXPECT_EQ(bits_of(gamma_picker::default_scale), 0x3FE3E032E1C9F019ull);
}

TEST(gamma_picker, refuses_distributions_without_pickable_outputs)
{
  struct
  {
    std::vector<std::uint64_t> offsets;
    std::string error;  // "" when accepted
  } cases[] = {
    {one_output_per_block(10), "Bad offset calculation"},
    {{}, "Bad offset calculation"},
    {one_output_per_block(11), ""},
    {{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "No rct outputs"},
    {{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, ""},
  };
  for (const auto& c : cases)
  {
    const std::string error = kavrel_test::what_of<tools::error::wallet_internal_error>(
      [&] { gamma_picker picker(c.offsets, seeded_words(1)); });
    EXPECT_EQ(error, c.error) << c.offsets.size() << " entries";
  }

  // Eleven entries: only the first two are pickable.
  const std::vector<std::uint64_t> eleven{3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  gamma_picker picker(eleven, seeded_words(1));
  EXPECT_EQ(picker.get_num_outputs(), 7u);
  for (int i = 0; i < 200; ++i)
  {
    const std::uint64_t pick = picker.pick();
    EXPECT_TRUE(pick < 7 || pick == gamma_picker::bad_pick) << pick;
  }
}

TEST(gamma_picker, averages_seconds_per_output_over_the_last_year)
{
  // 262801 entries: the year is the last 262800 blocks, whose outputs are
  // those after entry 0. 262800 entries: all of them, from 0.
  std::vector<std::uint64_t> longer(262801);
  for (std::size_t i = 0; i < longer.size(); ++i)
    longer[i] = 1000 + 2 * i;
  EXPECT_EQ(gamma_picker(longer, seeded_words(1)).seconds_per_output(), 120.0 * 262800 / (2.0 * 262800));

  std::vector<std::uint64_t> year(longer.begin(), longer.end() - 1);
  EXPECT_EQ(gamma_picker(year, seeded_words(1)).seconds_per_output(), 120.0 * 262800 / (1000.0 + 2 * 262799));

  const std::vector<std::uint64_t> short_chain = one_output_per_block(40);
  EXPECT_EQ(gamma_picker(short_chain, seeded_words(1)).seconds_per_output(), 120.0);
}

TEST(gamma_picker, age_becomes_an_output_counted_back_from_the_newest)
{
  // 40 blocks of one output: 31 pickable, 120 s per output. Output index j
  // counts back from output 30.
  const std::vector<std::uint64_t> offsets = one_output_per_block(40);
  struct
  {
    double age;
    std::vector<std::uint64_t> words;  // the draws the age takes
    std::uint64_t pick;
  } cases[] = {
    // Past the unlock time 1200 s are taken off. Output index j aims at
    // the block whose count first reaches 30 - j: block 29 - j.
    {1200.5, {}, 29},
    {1200 + 119.9, {}, 29},
    {1200 + 120, {}, 28},
    {1200 + 29 * 120 + 119, {}, 0},
    {1200 + 30 * 120 + 119, {}, 0},
    // At or before the unlock time the age is redrawn on 0 .. 1799 from the
    // low 11 bits: 2047 is out of range and drawn again, 1799 is 14 outputs
    // back.
    {1200, {2047, 1799}, 15},
    {3.0, {0xFFFFF800ull}, 29},
    {0, {(std::uint64_t{1} << 40) | 1798}, 15},
    // Too old: output index 31 and beyond, up to ages no integer can hold.
    {1200 + 31 * 120, {}, gamma_picker::bad_pick},
    {1e25, {}, gamma_picker::bad_pick},
    {1e300, {}, gamma_picker::bad_pick},
    {std::numeric_limits<double>::infinity(), {}, gamma_picker::bad_pick},
  };
  for (const auto& c : cases)
  {
    scripted_words words(c.words);
    gamma_picker picker(offsets, words.source());
    EXPECT_EQ(picker.pick_at_age(c.age), c.pick) << "age " << c.age;
    EXPECT_EQ(words.drawn(), c.words.size()) << "age " << c.age;
  }
}

TEST(gamma_picker, picks_uniformly_inside_the_block_that_reaches_the_target)
{
  // Blocks of 2, 0, 3 and 1 outputs, then 16 of one: cumulative 2, 2, 5, 6,
  // 7, ... 22; 11 blocks pickable, 13 outputs.
  std::vector<std::uint64_t> offsets{2, 2, 5, 6};
  while (offsets.size() < 20)
    offsets.push_back(offsets.back() + 1);
  scripted_words words({}, true);
  gamma_picker picker(offsets, words.source());
  ASSERT_EQ(picker.get_num_outputs(), 13u);
  const double spo = picker.seconds_per_output();
  const auto age_of = [&](std::uint64_t output_index) { return 1200 + (output_index + 0.5) * spo; };

  struct
  {
    std::uint64_t target;  // num - 1 - output index
    std::vector<std::uint64_t> words;
    std::uint64_t pick;
  } cases[] = {
    // Target 5 equals block 2's count: block 2 (outputs 2 to 4), not block 3.
    // Its 3 outputs take 2 bits; 3 is drawn again.
    {5, {3, 2}, 4},
    {5, {0}, 2},
    // Target 2 lies in block 0 (the empty block 1 reaches 2 only after it).
    {2, {1}, 1},
    // A block of one output needs no draw.
    {6, {}, 5},
  };
  for (const auto& c : cases)
  {
    scripted_words script(c.words);
    gamma_picker p(offsets, script.source());
    EXPECT_EQ(p.pick_at_age(age_of(12 - c.target)), c.pick) << "target " << c.target;
    EXPECT_EQ(script.drawn(), c.words.size()) << "target " << c.target;
  }

  // A first block without outputs is a bad pick, not an error.
  const std::vector<std::uint64_t> empty_first{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  gamma_picker q(empty_first, seeded_words(1));
  ASSERT_EQ(q.get_num_outputs(), 2u);
  const auto q_age = [&](double j) { return 1200 + (j + 0.5) * q.seconds_per_output(); };
  EXPECT_EQ(q.pick_at_age(q_age(1)), gamma_picker::bad_pick);
  EXPECT_EQ(q.pick_at_age(q_age(0)), 0u);
}

TEST(gamma_picker, refuses_nonsense_parameters)
{
  const std::vector<std::uint64_t> offsets = one_output_per_block(20);
  for (const auto& p : {std::pair<double, double>{0, 1}, {-1, 1}, {1, 0}, {std::nan(""), 1},
                        {1, std::numeric_limits<double>::infinity()}})
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
                [&] { gamma_picker picker(offsets, p.first, p.second, seeded_words(1)); }),
              "Bad gamma distribution parameters")
      << p.first << ", " << p.second;
}

TEST(gamma_picker, gamma_draws_follow_scipys_gamma_distribution)
{
  // Kolmogorov-Smirnov over 20000 draws from a fixed seed, for the picker's
  // shape and for the shape below 1 that takes the boosted path.
  struct
  {
    double shape, scale;
  } cases[] = {{gamma_picker::default_shape, gamma_picker::default_scale}, {0.5, 2.0}, {1.0, 1.0}};
  std::ostringstream data;
  data << std::setprecision(17);
  for (const auto& c : cases)
  {
    const tools::random_words rng = seeded_words(20240611);
    data << c.shape << ' ' << c.scale;
    for (int i = 0; i < 20000; ++i)
      data << ' ' << tools::draw_gamma(c.shape, c.scale, rng);
    data << '\n';
  }
  const std::vector<double> p = python_numbers(ks_script, data.str());
  ASSERT_EQ(p.size(), std::size(cases));
  for (std::size_t i = 0; i < p.size(); ++i)
    EXPECT_GT(p[i], 0.01) << "shape " << cases[i].shape;
}

TEST(gamma_picker, rejection_sampled_integers_are_uniform)
{
  // Ranges of one bit exactly, of just over a power of two (nearly half
  // the draws rejected), and the 1800-second window.
  const std::vector<std::uint64_t> ranges{2, 5, 1025, 1800};
  std::ostringstream text;
  for (const std::uint64_t count : ranges)
  {
    const tools::random_words rng = seeded_words(77 + count);
    std::vector<std::uint64_t> counts(count);
    for (std::uint64_t i = 0; i < 100 * count; ++i)
    {
      const std::uint64_t v = tools::uniform_below(count, rng);
      ASSERT_LT(v, count);
      ++counts[v];
    }
    for (const std::uint64_t n : counts)
      text << n << ' ';
    text << '\n';
  }
  const std::vector<double> p = python_numbers(uniform_chi_square_script, text.str());
  ASSERT_EQ(p.size(), ranges.size());
  for (std::size_t i = 0; i < p.size(); ++i)
    EXPECT_GT(p[i], 0.01) << "range " << ranges[i];
  scripted_words none({});
  EXPECT_EQ(tools::uniform_below(1, none.source()), 0u);
  EXPECT_EQ(none.drawn(), 0u);
}

TEST(gamma_picker, picked_outputs_follow_the_age_distribution)
{
  // 40000 picks over 5009 blocks of one output (5000 pickable, 120 s each),
  // against the probability scipy gives each output index: gamma ages past
  // the unlock time, plus the uniform first half hour, the rest too old.
  const std::vector<std::uint64_t> offsets = one_output_per_block(5009);
  gamma_picker picker(offsets, seeded_words(99));
  const std::uint64_t num = picker.get_num_outputs();
  ASSERT_EQ(num, 5000u);
  constexpr std::uint64_t bin = 100;
  std::vector<std::uint64_t> counts(num / bin + 1);
  for (int i = 0; i < 40000; ++i)
  {
    const std::uint64_t pick = picker.pick();
    if (pick == gamma_picker::bad_pick)
      ++counts.back();
    else
      ++counts[(num - 1 - pick) / bin];
  }
  std::ostringstream text;
  for (const std::uint64_t n : counts)
    text << n << '\n';
  const char* const script = R"(
import sys, math
from scipy import stats
shape, scale, spo, num, width = float(sys.argv[1]), float(sys.argv[2]), 120.0, 5000, 100
observed = [int(x) for x in sys.stdin.read().split()]
g = stats.gamma(shape, scale=scale)
young = g.cdf(math.log(1200))
def older_than_unlock(t):
    return g.cdf(math.log(1200 + t))
probs = []
for b in range(num // width):
    lo, hi = b * width, (b + 1) * width
    p = older_than_unlock(hi * spo) - older_than_unlock(lo * spo)
    window = sum(1 for u in range(1800) if lo <= u // spo < hi)
    probs.append(p + young * window / 1800)
probs.append(1 - sum(probs))
n = sum(observed)
print(stats.chisquare(observed, [p * n for p in probs]).pvalue)
)";
  std::ostringstream shape, scale;
  shape << std::setprecision(17) << gamma_picker::default_shape;
  scale << std::setprecision(17) << gamma_picker::default_scale;
  EXPECT_GT(python_number(script, text.str(), {shape.str(), scale.str()}), 0.01);
}

TEST(gamma_picker, process_generator_words_are_not_handed_out_twice)
{
  // Two copies of one source share its buffer: together they see distinct
  // words, where two separate buffers would repeat none either, but a copy
  // holding its own buffer would repeat every word.
  const tools::random_words a = tools::crypto_random_words();
  const tools::random_words b = a;
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 40; ++i)
  {
    seen.push_back(a());
    seen.push_back(b());
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(gamma_picker, words_over_another_source_are_its_bytes_fetched_a_generator_block_at_a_time)
{
  // A source counting its bytes: word k is bytes 8k to 8k + 7.
  std::vector<std::size_t> requests;
  std::uint8_t next = 0;
  const tools::random_words words = tools::buffered_random_words([&](std::size_t n, void* bytes) {
    requests.push_back(n);
    for (std::size_t i = 0; i < n; ++i)
      static_cast<std::uint8_t*>(bytes)[i] = next++;
  });
  for (std::uint64_t k = 0; k < 18; ++k)
  {
    std::uint64_t expected = 0;
    for (int b = 7; b >= 0; --b)
      expected = expected << 8 | static_cast<std::uint8_t>(8 * k + static_cast<std::uint64_t>(b));
    EXPECT_EQ(words(), expected) << k;
  }
  EXPECT_EQ(requests, (std::vector<std::size_t>{136, 136}));
}
