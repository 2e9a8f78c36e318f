/*
 * Checks the proof-of-work arithmetic in two ways: tables of hand-worked edge cases, and random
 * inputs whose answers are compared with Python's unbounded integers. The random tests write one
 * text line per case and store our own answer at the same index, then run one Python script over
 * all the lines and compare answers by position, so both sides must be filled in the same order.
 * The carry-chain rows serve both check_hash tests. Difficulties run up to 128 bits, which is why
 * wide results travel as decimal text and are read back by from_decimal.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/random.h"
#include "quillstone_basic/difficulty.h"
#include "test_support.h"

using quillstone::difficulty_type;

namespace
{
  // Fills all 32 bytes with one value and, when top_index is not negative, overwrites a single
  // byte. The hash is read as a little-endian number, so index 31 is the most significant byte:
  // filled(0xff, 31, 0x7f) is 2^255 - 1 and filled(0, 31, 0x80) is 2^255.
  crypto::hash filled(unsigned char byte, int top_index = -1, unsigned char top = 0)
  {
    crypto::hash h;
    std::memset(h.data, byte, 32);
    if (top_index >= 0)
      h.data[top_index] = static_cast<char>(top);
    return h;
  }

  // The hash whose little-endian 64-bit words are w[0] (lowest) to w[3].
  crypto::hash from_words(const std::uint64_t (&w)[4])
  {
    crypto::hash h;
    // Shifting the bytes out of each word, instead of copying its memory, gives the same hash on a
    // host of any byte order.
    for (int i = 0; i < 4; ++i)
      for (int b = 0; b < 8; ++b)
        h.data[8 * i + b] = static_cast<char>(w[i] >> (8 * b));
    return h;
  }

  struct check_case
  {
    const char* name;
    crypto::hash hash;
    difficulty_type difficulty;
    bool meets;
  };

  // Difficulty 3 against a top word of 0x5555555555555555, whose product
  // alone still fits in 64 bits: only the carries out of the lower words'
  // products decide, along each path they can take to the top.
  std::vector<check_case> carry_chain_cases()
  {
    // 3 * s is exactly f, so a word of s yields no carry but has no room left either: a carry of 1
    // coming in makes 2^64 and passes on. 3 * (s + 1) is 2^64 + 2, which starts such a carry.
    // Three times an all-ones word carries 2, enough to push the top product over.
    const std::uint64_t f = ~std::uint64_t(0), s = 0x5555555555555555ull;
    return {
      {"low words all ones: their top carry overflows", from_words({f, f, f, s}), 3, false},
      {"low words zero: no carry", from_words({0, 0, 0, s}), 3, true},
      {"(2^256 - 1) / 3: a product of all ones, no carry", from_words({s, s, s, s}), 3, true},
      {"one more: a carry from word 0 ripples to the top", from_words({s + 1, s, s, s}), 3, false},
      {"a carry from word 1 ripples to the top", from_words({s, s + 1, s, s}), 3, false},
      {"a carry from word 2 reaches the top", from_words({s, s, s + 1, s}), 3, false},
    };
  }
}

TEST(check_hash, meets_the_difficulty_exactly_when_the_product_fits_256_bits)
{
  // The smallest difficulty that needs more than 64 bits. Multiplying by it moves the hash up one
  // whole word, so the product fits exactly when the top word, bytes 24 to 31, is zero.
  const difficulty_type two64 = difficulty_type(1) << 64;
  crypto::hash low_words_only = filled(0xff);
  std::memset(low_words_only.data + 24, 0, 8);
  crypto::hash top_byte_set = filled(0);
  // Byte 24 is the lowest of the top word, so this hash is 2^192 and its product with 2^64 is
  // 2^256, the smallest value that must be refused.
  top_byte_set.data[24] = 1;
  // The rows at difficulty 2 sit on both sides of the limit: 2 * (2^255 - 1) is 2^256 - 2 and
  // fits, while 2 * 2^255 is 2^256 and does not.
  std::vector<check_case> cases = {
    {"difficulty 0 takes anything", filled(0xff), 0, true},
    {"difficulty 1 takes anything", filled(0xff), 1, true},
    {"2^255 - 1 at difficulty 2", filled(0xff, 31, 0x7f), 2, true},
    {"2^255 at difficulty 2", filled(0, 31, 0x80), 2, false},
    {"2^64 with the top word zero", low_words_only, two64, true},
    {"2^64 with a bit in the top word", top_byte_set, two64, false},
    {"carry out of the lower words", filled(0xff, 31, 0x7f), 3, false},
    {"zero hash at the largest difficulty", filled(0), ~difficulty_type(0) >> 0, true},
  };
  for (const check_case& c : carry_chain_cases())
    cases.push_back(c);
  for (const check_case& c : cases)
    EXPECT_EQ(c.meets, quillstone::check_hash(c.hash, c.difficulty)) << c.name;
}

TEST(check_hash, agrees_with_python_integers)
{
  // Difficulties of every size: small, near 2^64 (the 64-bit path) and
  // above (the wide path); hashes with their top bytes thinned so that both
  // answers occur. The carry-chain rows go first.
  std::ostringstream lines;
  std::vector<bool> ours;
  for (const check_case& c : carry_chain_cases())
  {
    ours.push_back(quillstone::check_hash(c.hash, c.difficulty));
    lines << kavrel_test::to_hex(c.hash.data, 32) << ' ' << c.difficulty << '\n';
  }
  for (int i = 0; i < 300; ++i)
  {
    crypto::hash h;
    crypto::generate_random_bytes_thread_safe(32, h.data);
    // Clears 0 to 16 bytes from the most significant end down. With 16 cleared the hash is below
    // 2^128, so it meets any 128-bit difficulty; with none cleared, large difficulties nearly
    // always fail.
    const int zero_top = i % 17;
    for (int b = 0; b < zero_top; ++b)
      h.data[31 - b] = 0;
    std::uint64_t parts[2];
    crypto::generate_random_bytes_thread_safe(sizeof(parts), parts);
    // Shifts of 0 to 127 give difficulties of every bit length. The periods 17 and 128 share no
    // factor, so the pairing of hash size and difficulty size keeps changing over the 300 rounds.
    const int shift = i % 128;
    difficulty_type d = ((difficulty_type(parts[1]) << 64) | parts[0]) >> shift;
    // Every fifth round draws from a single word, so the difficulty surely fits 64 bits. A result
    // of 0 is allowed, since both sides then accept the hash.
    if (i % 5 == 0)
      d = parts[0] >> (i % 64);
    ours.push_back(quillstone::check_hash(h, d));
    lines << kavrel_test::to_hex(h.data, 32) << ' ' << d << '\n';
  }
  const auto result = kavrel_test::run_python(
    "import sys\n"
    "for line in sys.stdin:\n"
    "    h, d = line.split()\n"
    "    print(1 if int.from_bytes(bytes.fromhex(h), 'little') * int(d) < 2**256 else 0)\n",
    lines.str());
  // Stops here if the script failed, because comparing its missing output would only add a failure
  // for each line.
  ASSERT_EQ(0, result.exit_code);
  std::istringstream answers(result.out);
  std::size_t trues = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
  {
    // Stays -1 when the script printed too few answers, and so matches neither 0 nor 1.
    int expected = -1;
    answers >> expected;
    EXPECT_EQ(expected, ours[i] ? 1 : 0) << "line " << i;
    trues += ours[i];
  }
  // Guards against a one-sided sample: of the 306 rows, at least 11 must pass and at least 11 must
  // fail, or agreement would say little.
  EXPECT_GT(trues, 10u);
  EXPECT_LT(trues, ours.size() - 10);
}

namespace
{
  // Reads a difficulty printed in decimal.
  difficulty_type from_decimal(const std::string& text)
  {
    // Expects decimal digits and checks nothing; an empty text gives 0. The script never prints a
    // wide answer of 2^128 or more, so the sum does not wrap here.
    difficulty_type d = 0;
    for (const char c : text)
      d = d * 10 + static_cast<unsigned>(c - '0');
    return d;
  }

  // Widens 64-bit literals to difficulty_type, so the case tables can give cumulative work as
  // plain numbers.
  std::vector<difficulty_type> work(const std::vector<std::uint64_t>& cumulative)
  {
    return std::vector<difficulty_type>(cumulative.begin(), cumulative.end());
  }
}

TEST(next_difficulty, follows_the_window_rule_at_its_edges)
{
  const difficulty_type two128_minus_1 = ~difficulty_type(0);
  std::vector<std::uint64_t> ts_721(721), cd_721(721);
  // Squares make the work between two positions depend on where both lie, so a window cut one
  // place off gives a different result. Evenly rising work would hide that.
  for (std::size_t i = 0; i < 721; ++i)
  {
    ts_721[i] = 1000 + 60 * i;
    cd_721[i] = i * i;
  }
  // The 721st block would move the cut by one if it took part.
  ts_721[720] = 0;
  struct case_t
  {
    const char* name;
    std::vector<std::uint64_t> timestamps;
    std::vector<difficulty_type> cumulative;
    std::size_t target;
    difficulty_type expected;
  };
  // The result is work times target divided by the time span, rounded up. Equal timestamps count
  // as a span of 1, giving 250 * 120; work 10 over span 7 gives (10 + 6) / 7 = 2. For 721 blocks
  // the 600 kept entries span 599 * 60 = 35940. A result too large for 128 bits becomes 0.
  const std::vector<case_t> cases = {
    {"no blocks", {}, {}, 120, 1},
    {"one block", {5}, {77}, 120, 1},
    {"two blocks at the same time", {10, 10}, work({100, 350}), 120, 250 * 120},
    {"rounded up", {0, 7}, work({0, 10}), 1, 2},
    // Sorted timestamps 5..20 span 15; the work is taken at the cut
    // positions of the difficulties as given.
    {"timestamps out of order", {20, 5, 11}, work({0, 40, 30}), 60, (30 * 60 + 14) / 15},
    {"no work in the window", {1, 2, 3}, work({50, 60, 50}), 120, 0},
    // Only the first 720 take part: entries 60..659 after sorting.
    {"721 blocks", ts_721, work(cd_721), 120, (difficulty_type(659 * 659 - 60 * 60) * 120 + 35939) / 35940},
    {"above 2^128 - 1", {0, 1}, {0, two128_minus_1}, 2, 0},
    {"exactly 2^128 - 1", {0, 1}, {0, two128_minus_1}, 1, two128_minus_1},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(c.expected, quillstone::next_difficulty(c.timestamps, c.cumulative, c.target)) << c.name;
}

TEST(next_difficulty, agrees_with_python_integers_in_both_widths)
{
  // Windows of every length around the cuts (600, 601, 720, 721 and the
  // 735 of a lagged caller), shuffled timestamps, work of 40 to 120 bits.
  std::ostringstream lines;
  std::vector<difficulty_type> ours;
  std::vector<std::uint64_t> ours_64;
  const std::vector<std::size_t> sizes = {2, 3, 17, 599, 600, 601, 602, 719, 720, 721, 735};
  // 33 rounds pair each of the 11 lengths with each of the three work widths, as 3 and 11 share no
  // factor.
  for (std::size_t k = 0; k < 3 * sizes.size(); ++k)
  {
    const std::size_t n = sizes[k % sizes.size()];
    std::vector<std::uint64_t> ts(n), cd64(n);
    std::vector<difficulty_type> cd(n);
    difficulty_type total = 0;
    std::uint64_t total64 = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
      std::uint64_t r[3];
      crypto::generate_random_bytes_thread_safe(sizeof(r), r);
      ts[i] = 1500000000 + i * 120 + r[0] % 2000;  // roughly rising, often out of order
      const int bits = 40 + static_cast<int>(k % 3) * 40;
      // Each step is below 2^(bits - 10), and at most 735 steps are added, fewer than 2^10, so the
      // total stays below 2^bits. At 40 bits the shift is 98, leaving steps of 30 bits.
      total += ((difficulty_type(r[1]) << 64) | r[2]) >> (128 - bits + 10);
      // Steps of 40 bits keep the total below 2^50, and the product with a target of 120 below
      // 2^57. The overflow answer of the 64-bit form therefore does not arise here and has its own
      // test.
      total64 += r[2] >> 24;
      cd[i] = total;
      cd64[i] = total64;
    }
    const std::size_t target = k % 2 ? 120 : 60;
    ours.push_back(quillstone::next_difficulty(ts, cd, target));
    ours_64.push_back(quillstone::next_difficulty_64bit(ts, cd64, target));
    lines << target;
    for (std::size_t i = 0; i < n; ++i)
      lines << ' ' << ts[i] << ':' << cd[i] << ':' << cd64[i];
    lines << '\n';
  }
  // The script restates the window rule independently. Timestamps are sorted but work is not, so
  // both are cut at the same positions of differently ordered lists. For 601 entries the cut is 1
  // to 601, dropping only the earliest time. The modulo copies unsigned subtraction, which wraps
  // when work falls.
  const auto result = kavrel_test::run_python(
    "import sys\n"
    "def rule(ts, cd, target, bits):\n"
    "    ts, cd = ts[:720], cd[:720]\n"
    "    n = len(ts)\n"
    "    if n <= 1: return 1\n"
    "    ts = sorted(ts)\n"
    "    b, e = (0, n) if n <= 600 else ((n - 599) // 2, (n - 599) // 2 + 600)\n"
    "    span = max(ts[e - 1] - ts[b], 1)\n"
    "    w = (cd[e - 1] - cd[b]) % 2**bits\n"
    "    if bits == 64 and (w * target >= 2**64 or w * target + span - 1 >= 2**64): return 0\n"
    "    r = (w * target + span - 1) // span\n"
    "    return 0 if r >= 2**128 else r\n"
    "for line in sys.stdin:\n"
    "    f = line.split()\n"
    "    target = int(f[0])\n"
    "    e = [tuple(map(int, x.split(':'))) for x in f[1:]]\n"
    "    ts = [x[0] for x in e]\n"
    "    print(rule(ts, [x[1] for x in e], target, 128), rule(ts, [x[2] for x in e], target, 64))\n",
    lines.str());
  ASSERT_EQ(0, result.exit_code);
  std::istringstream answers(result.out);
  for (std::size_t i = 0; i < ours.size(); ++i)
  {
    std::string wide, narrow;
    answers >> wide >> narrow;
    // The wide answer can exceed 64 bits, beyond what std::stoull takes, so it is read as text and
    // converted by from_decimal.
    EXPECT_EQ(from_decimal(wide), ours[i]) << "window " << i;
    EXPECT_EQ(std::stoull(narrow), ours_64[i]) << "window " << i;
  }
}

TEST(next_difficulty, refuses_64bit_work_that_overflows)
{
  EXPECT_EQ(0u, quillstone::next_difficulty_64bit({0, 1}, {0, UINT64_MAX}, 2));
  // The product fits, adding the span minus one does not.
  EXPECT_EQ(0u, quillstone::next_difficulty_64bit({0, 2}, {0, UINT64_MAX}, 1));
  // With a span of 1 nothing is added for rounding, so the largest 64-bit product passes
  // unchanged. This pins the limit from the allowed side.
  EXPECT_EQ(UINT64_MAX, quillstone::next_difficulty_64bit({0, 1}, {0, UINT64_MAX}, 1));
  EXPECT_EQ(1u, quillstone::next_difficulty_64bit({9}, {9}, 120));
}

TEST(difficulty_to_hex, writes_lower_case_hex_after_0x)
{
  // Zero still prints one digit, and other values have no leading zeros. 2^64 has an all-zero
  // lower half, whose 16 digits must be kept although they would vanish if that half were printed
  // on its own.
  const std::vector<std::pair<difficulty_type, std::string>> cases = {
    {0, "0x0"},
    {255, "0xff"},
    {difficulty_type(1) << 64, "0x1" + std::string(16, '0')},
    {~difficulty_type(0), "0x" + std::string(32, 'f')},
    {0x2edd71370f0e5ull, "0x2edd71370f0e5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, quillstone::difficulty_to_hex(c.first));
}
