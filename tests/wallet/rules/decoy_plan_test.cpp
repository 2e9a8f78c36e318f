// The plan of the outputs requested for each ring: section lengths, quotas of
// recent and fork-segregated picks, rings reused from the ring database,
// blackballed outputs, ranges that cannot be drawn from, and the triangular
// draw checked against its density with scipy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "decoy_fixtures.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/decoy_plan.h"

namespace rules = tools::rules;
using kavrel_test::log_capture;
using kavrel_test::bits_of;
using kavrel_test::one_output_per_block;
using kavrel_test::scripted_words;
using kavrel_test::seeded_words;
using out_entry = quillstone::get_outputs_out;

namespace
{
  // The expected error texts further down spell this number out, so a change here has to be made
  // there too.
  constexpr std::uint64_t amount = 7000000;

  // A pre-RingCT amount with `unlocked` candidates, `recent` of them recent.
  rules::decoy_plan_context plain_context(std::uint64_t unlocked, std::uint64_t recent, std::size_t fake = 10)
  {
    // The total is 7 above the unlocked count, so a plan that took the total for the candidates
    // would give different numbers. The fork height is far above any output height used here,
    // which keeps the fork rules out until a test lowers it. The seed is fixed, so each context
    // starts from the same draws.
    rules::decoy_plan_context ctx;
    ctx.fake_outputs_count = fake;
    ctx.base_requested_outputs_count = rules::base_requested_outputs_count(fake);
    ctx.histogram = {{amount, unlocked + 7, unlocked, recent}};
    ctx.segregation_fork_height = 99999999;
    ctx.rng = seeded_words(5);
    return ctx;
  }

  // The default height of 1000 is after the fork in the tests that put it at 500, and before it
  // under the plain context.
  rules::decoy_spent_output plain_output(std::uint64_t global_index, std::uint64_t height = 1000)
  {
    return {amount, false, global_index, height};
  }

  // Both lists hold the same outputs: request sorted as the daemon gets it, secret in the order of
  // choice.
  struct plan
  {
    std::vector<out_entry> request, secret;
    rules::known_ring_use use = rules::known_ring_use::none;
  };

  // Starts from empty lists. The planner appends to the lists it is given, so tests that plan
  // several sections in a row call it directly.
  plan run(const rules::decoy_plan_context& ctx, const rules::decoy_spent_output& out,
           const std::vector<std::uint64_t>* ring = nullptr)
  {
    plan p;
    p.use = rules::pick_decoy_indices(ctx, out, ring, p.request, p.secret);
    return p;
  }

  // A from above 0 skips the sections of earlier outputs.
  std::vector<std::uint64_t> indices(const std::vector<out_entry>& entries, std::size_t from = 0)
  {
    std::vector<std::uint64_t> v;
    for (std::size_t i = from; i < entries.size(); ++i)
      v.push_back(entries[i].index);
    return v;
  }

}

TEST(decoy_plan, requests_half_again_the_ring_and_fifty_more_for_ringct)
{
  struct
  {
    // The values agree with one and a half times the ring (fake + 1), plus 1, rounded down: 16
    // gives 25, 11 gives 17.5 and so 17, 7 gives 11, and 1 gives 2.
    std::size_t fake, base;
  } cases[] = {{15, 25}, {10, 17}, {6, 11}, {0, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(rules::base_requested_outputs_count(c.fake), c.base) << "fake " << c.fake;

  // Rings of 16: a RingCT section of 75 entries, a pre-RingCT one of 25.
  const std::vector<std::uint64_t> offsets = one_output_per_block(5009);
  // Of the 5009 one-output blocks the picker offers 5000 outputs, leaving out the newest 9. The
  // spent index 4000 lies inside that range.
  tools::gamma_picker gamma(offsets, seeded_words(3));
  rules::decoy_plan_context ctx = plain_context(100000, 500, 15);
  ctx.gamma = &gamma;
  EXPECT_EQ(run(ctx, {0, true, 4000, 4000}).request.size(), 75u);
  EXPECT_EQ(run(ctx, plain_output(4000)).request.size(), 25u);
  EXPECT_EQ(rules::candidate_output_count(ctx, {0, true, 4000, 4000}), 5000u);
}

TEST(decoy_plan, fork_shares_are_the_agreed_floats)
{
  // Bits are compared because 0.167 and 0.339 have no exact binary form, and an equality with a
  // decimal literal would depend on whether the literal is a float or a double.
  EXPECT_EQ(bits_of(rules::pre_fork_share), 0x3E2B020Cu);
  EXPECT_EQ(bits_of(rules::post_fork_share), 0x3EAD9168u);
}

TEST(decoy_plan, quotas_of_recent_and_fork_picks_fill_their_ranges)
{
  // Candidates 0 to 999, of which 997 to 999 recent (or 100 recent where a
  // case needs more); 400 outputs up to the fork at height 500.
  struct
  {
    // The fork quotas are taken from the requested count first and rounded down: 25 * 0.167 gives
    // 4, 25 * 0.339 gives 8. Recent picks get half of what is left, so (25 - 8) / 2 gives 8, and
    // (25 - 4) / 2 gives 10 when no post-fork picks are asked. The full-chain number is the
    // remainder and includes the real output: 25 - 8 - 4 - 4 = 9 is the real output and 8 picks.
    const char* name;
    std::size_t fake;
    std::uint64_t recent, real_index, real_height;
    bool mitigation, shortly;
    std::size_t base;  // 0: from fake
    const char* makeup;
  } cases[] = {
    // 11 requested: half is 5, cut to the 3 recent, and to 2 when the real
    // output is one of them.
    {"recent cut", 6, 3, 10, 1000, false, false, 0, "11 requested: 3 recent, 0 pre-fork, 0 post-fork, 8 full-chain"},
    {"real is recent", 6, 3, 998, 1000, false, false, 0,
     "11 requested: 2 recent, 0 pre-fork, 0 post-fork, 9 full-chain"},
    // Half of 1 is 0, raised to 1, then 0 with no recent outputs.
    {"no recent", 6, 0, 10, 1000, false, false, 1, "1 requested: 0 recent, 0 pre-fork, 0 post-fork, 1 full-chain"},
    // After the fork: a pre-fork output asks 0.167 before and after it, a
    // later one 0.339 after it; shortly after the fork nothing after it.
    {"pre-fork output", 15, 100, 10, 100, true, false, 0,
     "25 requested: 8 recent, 4 pre-fork, 4 post-fork, 9 full-chain"},
    {"post-fork output", 15, 100, 600, 600, true, false, 0,
     "25 requested: 8 recent, 0 pre-fork, 8 post-fork, 9 full-chain"},
    {"shortly after the fork", 15, 100, 10, 100, true, true, 0,
     "25 requested: 10 recent, 4 pre-fork, 0 post-fork, 11 full-chain"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    rules::decoy_plan_context ctx = plain_context(1000, c.recent, c.fake);
    if (c.base)
      ctx.base_requested_outputs_count = c.base;
    // One flag drives both the after-fork state and the mitigation, and the fork height below
    // follows it. Without it the height stays out of reach, and the counts set for the fork change
    // no quota.
    ctx.after_fork = c.mitigation;
    ctx.shortly_after_fork = c.shortly;
    ctx.key_reuse_mitigation2 = c.mitigation;
    ctx.segregation_fork_height = c.mitigation ? 500 : 99999999;
    ctx.segregation_counts[amount] = {400, 20};
    log_capture logs("wallet.wallet2:INFO");
    const plan p = run(ctx, plain_output(c.real_index, c.real_height));
    ASSERT_EQ(logs.count(std::string("Fake output makeup: ") + c.makeup), 1u) << logs.all_text();

    // The secret order: the real output, then each quota's picks in its
    // range, then picks from the whole chain.
    unsigned recent = 0, pre = 0, post = 0;
    // The expected quotas are read back from the makeup text, starting after "requested: ", so a
    // case states them once.
    std::sscanf(std::strstr(c.makeup, ": ") + 2, "%u recent, %u pre-fork, %u post-fork", &recent, &pre, &post);
    ASSERT_EQ(p.secret.size(), ctx.base_requested_outputs_count);
    EXPECT_EQ(p.secret[0].index, c.real_index);
    // Position 0 is the real output, so the picks count from 1: with 8 recent, 4 pre-fork and 4
    // post-fork, positions 1 to 8, 9 to 12 and 13 to 16 belong to the quotas and 17 to 24 to the
    // whole chain.
    for (std::size_t k = 1; k < p.secret.size(); ++k)
    {
      const std::uint64_t i = p.secret[k].index;
      EXPECT_EQ(p.secret[k].amount, amount);
      if (k <= recent)
        EXPECT_TRUE(i >= 1000 - c.recent && i < 1000) << k << ": " << i;
      else if (k <= recent + pre)
        EXPECT_LT(i, 400u) << k;
      else if (k <= recent + pre + post)
        EXPECT_TRUE(i >= 400 && i < 1000) << k << ": " << i;
      else
        EXPECT_LT(i, 1000u) << k;
    }
  }
}

TEST(decoy_plan, few_candidates_are_all_requested_without_drawing)
{
  struct
  {
    // Rings of 7 request 11 outputs. With 3 candidates the newest, 2, is repeated to fill the
    // section; with 11 the list fits exactly; 12 is the first count that needs draws.
    std::uint64_t num_outs;
    std::vector<std::uint64_t> section;  // empty: drawn at random
  } cases[] = {
    {3, {0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {12, {}},
  };
  for (const auto& c : cases)
  {
    rules::decoy_plan_context ctx = plain_context(c.num_outs, 0, 6);
    // For the listed cases the script is empty and has no continuation, so a single draw would
    // already fail the test. The drawn case continues from the seeded generator.
    scripted_words words({}, !c.section.empty() ? false : true);
    ctx.rng = words.source();
    const plan p = run(ctx, plain_output(1));
    if (!c.section.empty())
    {
      EXPECT_EQ(indices(p.request), c.section) << c.num_outs;
      // Without drawing, the secret order is the sorted list as well: the real output 1 stays at
      // its own place and is not moved to the front.
      EXPECT_EQ(indices(p.secret), c.section) << c.num_outs;
      EXPECT_EQ(words.drawn(), 0u) << c.num_outs;
    }
    else
    {
      const std::vector<std::uint64_t> v = indices(p.request);
      // The eleven outputs drawn are distinct, so no output takes up two places while enough
      // candidates exist.
      EXPECT_EQ(std::set<std::uint64_t>(v.begin(), v.end()).size(), 11u);
      EXPECT_GT(words.drawn(), 0u);
    }
  }
}

TEST(decoy_plan, daemon_sees_sorted_sections_and_the_order_of_choice_stays_secret)
{
  rules::decoy_plan_context ctx = plain_context(100000, 1000, 15);
  plan p;
  // Both calls append to the same lists, giving two sections of 25. Sorting has to stay within a
  // section, or entries of the two outputs would mix.
  rules::pick_decoy_indices(ctx, plain_output(50000), nullptr, p.request, p.secret);
  rules::pick_decoy_indices(ctx, plain_output(70000), nullptr, p.request, p.secret);
  ASSERT_EQ(p.request.size(), 50u);
  ASSERT_EQ(p.secret.size(), 50u);
  for (std::size_t section : {0, 25})
  {
    std::vector<std::uint64_t> sent = indices(p.request), chosen = indices(p.secret);
    sent = std::vector<std::uint64_t>(sent.begin() + section, sent.begin() + section + 25);
    chosen = std::vector<std::uint64_t>(chosen.begin() + section, chosen.begin() + section + 25);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_FALSE(std::is_sorted(chosen.begin(), chosen.end()));
    // The real output leads the secret order, so sending that order would point it out to the
    // daemon.
    EXPECT_EQ(chosen[0], section == 0 ? 50000u : 70000u);
    // Once sorted, the chosen entries must equal the sent ones: the two lists differ in order
    // alone, not in content.
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(sent, chosen);
  }
}

TEST(decoy_plan, triangular_draw_reaches_the_last_index_of_its_range)
{
  // The largest fraction rounds up to 1: the product is the range length
  // itself, which stands for the last index. Fraction 0 is index 0.
  rules::decoy_plan_context ctx = plain_context(12, 0, 6);
  // The two scripted words steer the first two picks; the remaining ones come from the seeded
  // generator. There are no recent outputs and no fork quotas, so these picks use the whole range.
  scripted_words words({(std::uint64_t{1} << 53) - 1, 0}, true);
  ctx.rng = words.source();
  const plan p = run(ctx, plain_output(5));
  ASSERT_GE(p.secret.size(), 3u);
  // Position 0 holds the real output 5, so the scripted picks are at 1 and 2. Taken as it stands,
  // the product 12 would be one past the last candidate.
  EXPECT_EQ(p.secret[1].index, 11u);
  EXPECT_EQ(p.secret[2].index, 0u);
}

TEST(decoy_plan, known_rings_are_reused_or_replaced)
{
  // Ring size 11, 1000 candidates; the real output is 500.
  std::vector<std::uint64_t> with_real{10, 20, 30, 40, 50, 60, 70, 80, 90, 500, 5000};
  std::vector<std::uint64_t> without_real{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 5000};
  std::vector<std::uint64_t> too_long{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 500};
  std::vector<std::uint64_t> all_too_recent{1000, 2000, 3000};
  const rules::decoy_plan_context ctx = plain_context(1000, 50, 10);

  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { run(ctx, plain_output(500), &too_long); }),
            "An output in this transaction was previously spent on another chain with ring size 12, it cannot be "
            "spent now with ring size 11 as it is smaller: use a higher ring size");

  {
    // Reused member by member, the one past the candidates left out; the
    // real output is not placed a second time.
    log_capture logs("wallet.wallet2:DEBUG");
    const plan p = run(ctx, plain_output(500), &with_real);
    EXPECT_EQ(p.use, rules::known_ring_use::reused);
    const std::vector<std::uint64_t> chosen = indices(p.secret);
    ASSERT_EQ(chosen.size(), 17u);
    // The ten usable members come first and keep the ring's order, so the real output is in tenth
    // place here and not at the front. The other 7 of the 17 entries are new picks.
    EXPECT_EQ(std::vector<std::uint64_t>(chosen.begin(), chosen.begin() + 10),
              std::vector<std::uint64_t>(with_real.begin(), with_real.begin() + 10));
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), 500u), 1);
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), 5000u), 0);
    EXPECT_EQ(logs.count("Ignoring output 5000, too recent"), 1u);
    EXPECT_EQ(logs.count("This is the real output"), 1u);
    EXPECT_EQ(logs.count("Selecting real output"), 0u);
  }

  // A ring without the real output could never be completed: it is dropped
  // and a new ring planned around the real output.
  for (auto* ring : {&without_real, &all_too_recent})
  {
    log_capture logs("wallet.wallet2:DEBUG");
    const plan p = run(ctx, plain_output(500), ring);
    EXPECT_EQ(p.use, rules::known_ring_use::dropped);
    ASSERT_EQ(p.secret.size(), 17u);
    ASSERT_EQ(p.request.size(), 17u);
    // As with no known ring, the real output leads the section.
    EXPECT_EQ(p.secret[0].index, 500u);
    EXPECT_EQ(logs.count("Known ring does not include the spent output: 500, there may have been a reorg that moved "
                         "the spent output's position in the chain"),
              1u);
    EXPECT_EQ(logs.count("Selecting real output: 500"), 1u);
  }
}

TEST(decoy_plan, reused_ring_among_few_candidates_keeps_the_section_length)
{
  // Ring of 16 (real output 7) among 16 candidates with 16 requested: the
  // section is the ring, not the ring and the candidates again. The next
  // output's section starts where ring completion will look for it.
  std::vector<std::uint64_t> ring{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  rules::decoy_plan_context ctx = plain_context(16, 0, 15);
  ctx.base_requested_outputs_count = 16;
  // A second amount with 3 candidates, for the output planned after the ring.
  ctx.histogram.push_back({amount + 1, 3, 3, 0});
  plan p;
  EXPECT_EQ(rules::pick_decoy_indices(ctx, plain_output(7), &ring, p.request, p.secret), rules::known_ring_use::reused);
  ASSERT_EQ(p.request.size(), 16u);
  EXPECT_EQ(indices(p.secret), ring);
  // Appended after the 16 entries of the first output. A first section of any other length would
  // shift this one and break the check from position 16 on.
  rules::pick_decoy_indices(ctx, {amount + 1, false, 1, 1000}, nullptr, p.request, p.secret);
  ASSERT_EQ(p.request.size(), 32u);
  EXPECT_EQ(indices(p.request, 16), (std::vector<std::uint64_t>{0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));

  // 20 candidates, 25 requested: the ring, the 4 candidates it lacks, then
  // the newest as filler.
  rules::decoy_plan_context wider = plain_context(20, 0, 15);
  const plan q = run(wider, plain_output(7), &ring);
  std::vector<std::uint64_t> expected = ring;
  // After the 16 ring members, 16 to 19 are the missing candidates and five more entries of 19
  // bring the section to 25.
  for (std::uint64_t i : {16, 17, 18, 19, 19, 19, 19, 19, 19})
    expected.push_back(i);
  EXPECT_EQ(indices(q.secret), expected);
}

TEST(decoy_plan, blackballed_outputs_are_avoided_while_others_remain)
{
  struct
  {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    bool (*blackballed)(std::uint64_t);
  } cases[] = {
    {"every other", [](std::uint64_t i) { return i % 2 == 0; }},
    {"every one", [](std::uint64_t) { return true; }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    rules::decoy_plan_context ctx = plain_context(200, 0, 10);
    std::size_t queries = 0;
    // Counts the questions asked and checks that they name the spent output's amount. It refers to
    // locals of this loop pass, so the context must not outlive the pass.
    ctx.is_blackballed = [&](std::uint64_t a, std::uint64_t i) {
      EXPECT_EQ(a, amount);
      ++queries;
      return c.blackballed(i);
    };
    log_capture logs("wallet.wallet2:INFO");
    const plan p = run(ctx, plain_output(51));
    const std::vector<std::uint64_t> chosen = indices(p.secret);
    ASSERT_EQ(chosen.size(), 17u);
    // Holds in both cases: allowing blackballed outputs does not allow the same output twice.
    EXPECT_EQ(std::set<std::uint64_t>(chosen.begin(), chosen.end()).size(), 17u);
    // Output 1 is odd, so it is blackballed just in the case that blackballs everything.
    const bool every_one = c.blackballed(1);
    if (!every_one)
    {
      // Starts at 1 to pass over the real output, which is placed without being chosen. Besides 51
      // there are 99 odd candidates for the 16 picks, so the even ones are not needed.
      for (std::size_t k = 1; k < chosen.size(); ++k)
        EXPECT_EQ(chosen[k] % 2, 1u) << chosen[k];
      EXPECT_EQ(logs.count("Not enough output not marked as spent"), 0u);
    }
    else
    {
      // The first pass ends when the 199 other candidates have each been
      // counted off once; the second takes blackballed outputs unasked.
      EXPECT_EQ(queries, 199u);
      EXPECT_EQ(logs.count("Not enough output not marked as spent, we'll allow outputs marked as spent"), 1u);
    }
  }
}

TEST(decoy_plan, ranges_that_cannot_be_drawn_from_fail_instead_of_hanging)
{
  const std::vector<std::uint64_t> offsets = one_output_per_block(5009);
  // The picker offers 5000 outputs, which is the upper end of the post-fork gamma ranges in the
  // texts below.
  tools::gamma_picker gamma(offsets, seeded_words(8));
  struct
  {
    const char* name;
    bool rct;
    std::uint64_t height;            // below 500: before the fork
    // Before the fork the range is 0 up to P, after it P up to the number of candidates. It is
    // empty when its start reaches or passes its end, as with 5000 to 5000 and 6000 to 5000, and a
    // loop drawing from it would never find a pick. With P = 1 the range is not empty, but 4
    // pre-fork picks are wanted and one output exists, so the limit on draws ends the search.
    std::uint64_t outputs_to_fork;   // P
    std::string error;
  } cases[] = {
    {"ringct before the fork, none before it", true, 100, 0,
     "No outputs to pick pre-fork gamma decoys of amount 0 from: the range from 0 up to 0 is empty"},
    {"ringct after the fork, none after it", true, 600, 5000,
     "No outputs to pick post-fork gamma decoys of amount 0 from: the range from 5000 up to 5000 is empty"},
    {"ringct after the fork, fewer than the fork count", true, 600, 6000,
     "No outputs to pick post-fork gamma decoys of amount 0 from: the range from 6000 up to 5000 is empty"},
    {"plain before the fork, none before it", false, 100, 0,
     "No outputs to pick pre-fork decoys of amount 7000000 from: the range from 0 up to 0 is empty"},
    {"plain after the fork, none after it", false, 600, 1000,
     "No outputs to pick post-fork decoys of amount 7000000 from: the range from 1000 up to 1000 is empty"},
    // One output before the fork, drawn once, then taken every time.
    {"plain before the fork, one before it", false, 100, 1,
     "Could not pick a pre-fork decoy of amount 7000000 among outputs 0 to 0 in 100000 draws"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    rules::decoy_plan_context ctx = plain_context(1000, 0, 15);
    ctx.gamma = &gamma;
    ctx.after_fork = true;
    ctx.key_reuse_mitigation2 = true;
    ctx.segregation_fork_height = 500;
    // RingCT outputs are looked up under amount 0. The spent output below carries the plain amount
    // even when it is RingCT, and the expected texts still say amount 0.
    ctx.segregation_counts[c.rct ? 0 : amount] = {c.outputs_to_fork, 0};
    const rules::decoy_spent_output out{amount, c.rct, 700, c.height};
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { run(ctx, out); }), c.error);
  }
}

TEST(decoy_plan, triangular_fraction_has_density_two_f)
{
  // 50000 draws from a fixed seed in 50 bins; bin k holds
  // ((k + 1)^2 - k^2) / 50^2 of them.
  const tools::random_words rng = seeded_words(4242);
  // The expected count runs from 50000 * 1 / 2500 = 20 in the first bin to 50000 * 99 / 2500 =
  // 1980 in the last, enough in every bin for a chi-square test.
  std::vector<std::uint64_t> counts(50);
  for (int i = 0; i < 50000; ++i)
  {
    const double f = rules::triangular_fraction(rng);
    ASSERT_TRUE(f >= 0 && f <= 1) << f;
    // A fraction of exactly 1 would give bin 50, one past the end, so it is counted in the last
    // bin.
    ++counts[std::min<std::size_t>(49, static_cast<std::size_t>(f * 50))];
  }
  std::ostringstream text;
  for (const std::uint64_t n : counts)
    text << n << ' ';
  const char* const script = R"(
import sys
from scipy import stats
observed = [int(x) for x in sys.stdin.read().split()]
k = len(observed)
n = sum(observed)
print(stats.chisquare(observed, [n * ((i + 1) ** 2 - i ** 2) / k ** 2 for i in range(k)]).pvalue)
)";
  const kavrel_test::command_result r = kavrel_test::run_python(script, text.str());
  // Checked before the output is parsed, as std::stod throws on an error text.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The seed is fixed, so the p-value does not vary from run to run. A failure means that the draw
  // or its use of random words has changed.
  EXPECT_GT(std::stod(r.out), 0.01);
}

TEST(decoy_plan, outputs_are_fetched_in_chunks_of_at_most_a_thousand)
{
  using chunks = std::vector<std::pair<std::size_t, std::size_t>>;
  // Pairs of offset and length. An exact multiple of 1000 leaves no empty chunk at the end, one
  // more output gets a chunk of its own, and no outputs give no chunks.
  EXPECT_EQ(rules::get_outs_chunks(2500), (chunks{{0, 1000}, {1000, 1000}, {2000, 500}}));
  EXPECT_EQ(rules::get_outs_chunks(1000), (chunks{{0, 1000}}));
  EXPECT_EQ(rules::get_outs_chunks(1001), (chunks{{0, 1000}, {1000, 1}}));
  EXPECT_EQ(rules::get_outs_chunks(0), chunks{});

  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
              [] { rules::check_get_outs_answer_size(999, 1000); }),
            "daemon returned wrong response for get_outs.bin, wrong amounts count = 999, expected 1000");
  EXPECT_NO_THROW(rules::check_get_outs_answer_size(1000, 1000));
}

TEST(decoy_plan, candidate_count_is_the_one_the_plan_used)
{
  const std::vector<std::uint64_t> offsets = one_output_per_block(111);
  tools::gamma_picker gamma(offsets, seeded_words(8));
  rules::decoy_plan_context ctx = plain_context(1000, 10, 10);
  // Up to the fork there are 300 outputs of this amount, against 1000 in the histogram, so the
  // count shows which source was used.
  ctx.segregation_counts[amount] = {300, 5};
  ctx.segregation_fork_height = 500;
  struct
  {
    const char* name;
    // The fork count of 300 applies when segregation is on, the fork has passed and the output is
    // from before it. The rows with the fork not yet passed or a height of 600 go back to 1000. An
    // amount the histogram lacks counts 0 and does not throw. RingCT takes the picker's 111 - 9 =
    // 102 whatever the segregation settings, and 0 without a picker.
    bool segregate, after_fork, rct, with_gamma;
    std::uint64_t height, amount, count;
  } cases[] = {
    {"histogram", false, false, false, true, 100, amount, 1000},
    {"segregated pre-fork", true, true, false, true, 100, amount, 300},
    {"segregation off before the fork", true, false, false, true, 100, amount, 1000},
    {"post-fork output", true, true, false, true, 600, amount, 1000},
    {"amount missing from the histogram", false, false, false, true, 100, amount + 1, 0},
    {"ringct", true, true, true, true, 100, amount, 102},
    {"ringct without a picker", false, false, true, false, 100, amount, 0},
  };
  for (const auto& c : cases)
  {
    // The context is shared by the cases, so each pass sets every switch again.
    ctx.segregate_pre_fork_outputs = c.segregate;
    ctx.after_fork = c.after_fork;
    ctx.gamma = c.with_gamma ? &gamma : nullptr;
    EXPECT_EQ(rules::candidate_output_count(ctx, {c.amount, c.rct, 0, c.height}), c.count) << c.name;
  }
}

TEST(decoy_plan, quotas_share_the_section_by_age_and_fork)
{
  // 1000 candidates, `recent` of them recent; 400 outputs up to the fork at
  // height 500 when the mitigation is on.
  const std::vector<std::uint64_t> offsets = one_output_per_block(111);
  tools::gamma_picker gamma(offsets, seeded_words(8));
  struct
  {
    const char* name;
    std::size_t fake;
    std::uint64_t recent, real_index, real_height;
    bool rct, mitigation, shortly;
    // Plain sections divide 25 as in the makeup test above. For RingCT the shares are of 75: 75 *
    // 0.167 = 12.5 gives 12, and 75 * 0.339 = 25.4 gives 25.
    std::size_t requested, num_outs, recent_quota, pre_fork, post_fork;
  } cases[] = {
    {"half of the rest", 15, 100, 10, 1000, false, false, false, 25, 1000, 12, 0, 0},
    {"cut to the recent outputs", 6, 3, 10, 1000, false, false, false, 11, 1000, 3, 0, 0},
    {"one fewer when the real output is recent", 6, 3, 998, 1000, false, false, false, 11, 1000, 2, 0, 0},
    {"none without recent outputs", 0, 0, 10, 1000, false, false, false, 2, 1000, 0, 0, 0},
    {"pre-fork output", 15, 100, 10, 100, false, true, false, 25, 1000, 8, 4, 4},
    {"post-fork output", 15, 100, 600, 600, false, true, false, 25, 1000, 8, 0, 8},
    {"shortly after the fork", 15, 100, 10, 100, false, true, true, 25, 1000, 10, 4, 0},
    // RingCT: the picker's count, no recent quota, the fork shares of 75.
    {"ringct", 15, 100, 10, 1000, true, false, false, 75, 102, 0, 0, 0},
    {"ringct pre-fork output", 15, 100, 10, 100, true, true, false, 75, 102, 0, 12, 12},
    {"ringct post-fork output", 15, 100, 90, 600, true, true, false, 75, 102, 0, 0, 25},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    rules::decoy_plan_context ctx = plain_context(1000, c.recent, c.fake);
    ctx.gamma = &gamma;
    ctx.after_fork = c.mitigation;
    ctx.shortly_after_fork = c.shortly;
    ctx.key_reuse_mitigation2 = c.mitigation;
    ctx.segregation_fork_height = c.mitigation ? 500 : 99999999;
    ctx.segregation_counts[amount] = {400, 20};
    // A different count under amount 0, so that the fork count checked below shows which key was
    // looked up: 40 for RingCT, 400 for the plain amount.
    ctx.segregation_counts[0] = {40, 2};
    const rules::decoy_quotas q =
      rules::plan_decoy_quotas(ctx, {c.rct ? 0 : amount, c.rct, c.real_index, c.real_height});
    EXPECT_EQ(q.requested, c.requested);
    EXPECT_EQ(q.num_outs, c.num_outs);
    EXPECT_EQ(q.recent, c.recent_quota);
    EXPECT_EQ(q.pre_fork, c.pre_fork);
    EXPECT_EQ(q.post_fork, c.post_fork);
    // The fork count is filled in whether or not the mitigation is on; without it, the zero quotas
    // keep it unused.
    EXPECT_EQ(q.fork_count, c.rct ? 40u : 400u);
  }

  // No candidates at all, or no picker for a RingCT output.
  rules::decoy_plan_context empty = plain_context(0, 0, 10);
  // The spent output is itself a candidate, so a count of 0 cannot be right and is refused before
  // planning.
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
              [&] { rules::plan_decoy_quotas(empty, plain_output(0)); }),
            "histogram reports no unlocked outputs for 7000000, not even ours");
  rules::decoy_plan_context more_recent = plain_context(10, 11, 10);
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
              [&] { rules::plan_decoy_quotas(more_recent, plain_output(0)); }),
            "histogram reports more recent outs than outs for 7000000");
  // Planning throws without a picker, while candidate_output_count answers 0 for the same
  // situation.
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
              [&] { rules::plan_decoy_quotas(empty, {0, true, 0, 100}); }),
            "No gamma picker");
}

TEST(decoy_plan, each_pick_is_drawn_from_the_range_of_its_quota)
{
  // 1000 candidates, the last 100 recent, 400 up to the fork; 8 recent, 4
  // pre-fork and 4 post-fork picks after the real output.
  rules::decoy_quotas q;
  // 8 + 4 + 4 makes 16 quota picks; with the real output in place 0, picks 17 to 24 are left for
  // the whole chain.
  q.requested = 25;
  q.num_outs = 1000;
  q.num_recent_outs = 100;
  q.fork_count = 400;
  q.recent = 8;
  q.pre_fork = 4;
  q.post_fork = 4;
  struct
  {
    bool rct;
    // The pick's place in the section, from 1. Most ranges are tested at their first and last
    // place, where an off-by-one would show: 8 is still recent, 9 is pre-fork.
    std::uint64_t picked;
    // Compared exactly, including the space that starts the plain pre-fork text.
    std::string text;
    // Half open: lo can be picked, hi cannot. The recent range is the last 100 of 1000 candidates,
    // 900 up to 1000.
    std::uint64_t lo, hi;
  } cases[] = {
    {false, 1, "recent", 900, 1000},       {false, 8, "recent", 900, 1000},
    {false, 9, " pre-fork", 0, 400},       {false, 12, " pre-fork", 0, 400},
    {false, 13, "post-fork", 400, 1000},   {false, 16, "post-fork", 400, 1000},
    {false, 17, "triangular", 0, 1000},    {false, 24, "triangular", 0, 1000},
    // The gamma picks take the recent quota's place before the fork.
    {true, 1, "pre-fork gamma", 0, 400},   {true, 12, "pre-fork gamma", 0, 400},
    {true, 13, "post-fork gamma", 400, 1000}, {true, 16, "post-fork gamma", 400, 1000},
    {true, 17, "gamma", 0, 1000},
  };
  for (const auto& c : cases)
  {
    const rules::decoy_pick_range r = rules::decoy_pick_range_for(q, c.rct, c.picked);
    EXPECT_EQ(r.text, c.text) << c.rct << " " << c.picked;
    EXPECT_EQ(r.lo, c.lo) << c.rct << " " << c.picked;
    EXPECT_EQ(r.hi, c.hi) << c.rct << " " << c.picked;
  }

  // A fork count past the candidates (the picker's window ends earlier)
  // bounds the pre-fork gamma range by the candidates.
  q.fork_count = 1500;
  const rules::decoy_pick_range r = rules::decoy_pick_range_for(q, true, 1);
  EXPECT_EQ(r.hi, 1000u);
  // The bound belongs to the gamma range; the plain pre-fork range ends at the fork count as
  // given. Place 9 is used because the 8 recent picks come before it.
  EXPECT_EQ(rules::decoy_pick_range_for(q, false, 9).hi, 1500u);
}
