/*
 * Tests the ring sanity check at two levels, plus the median helper it can be judged by. One
 * overload of tx_sanity_check takes a set of distinct indices with the total member count, so its
 * limits can be probed with plain numbers. The other takes a serialized transaction, so those
 * cases build blobs through the helpers in the second unnamed namespace. Both tables pair the
 * expected verdict with the expected log text, which shows that a case failed for the intended
 * reason and not for another one.
 */
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/tx_sanity_check.h"
#include "tx_fixtures.h"

using kavrel_test::log_capture;

namespace
{
  std::set<std::uint64_t> range(std::uint64_t first, std::size_t count)
  {
    std::set<std::uint64_t> s;
    for (std::size_t i = 0; i < count; ++i)
      s.insert(first + i);
    return s;
  }

  // Five old indices, the middle one, five recent ones.
  std::set<std::uint64_t> around(std::uint64_t middle)
  {
    // The set holds 11 values and `middle` is the sixth, hence the median, only while it lies from
    // 6 to 9000. A value already in the set would be dropped and leave 10.
    std::set<std::uint64_t> s = {1, 2, 3, 4, 5, middle};
    for (std::uint64_t i = 0; i < 5; ++i)
      s.insert(9001 + i);
    return s;
  }

  // Shared tail of both median messages; the cases put the median and the output count in front of
  // it.
  const char* const recent_advice = "offsets). Transactions should contain a higher fraction of recent outputs.";
}

TEST(tx_sanity_check, judges_rings_by_repetition_and_age)
{
  struct case_t
  {
    const char* name;
    std::set<std::uint64_t> indices;
    // Ring members counted with repeats. It is separate because the set has already dropped
    // duplicates: 7 indices with 11 here means 4 repeats.
    std::size_t n_indices;
    std::uint64_t outputs_available;
    bool passes;
    std::string log;  // Error record, or Debug for the not-checking line
  };
  // Limits are tested in neighbouring pairs, such as 8 and 7 distinct of 11. The repetition cases
  // use indices from 9000 up, so their age cannot be what fails them. With an even count the two
  // middle values are averaged and rounded down: 5999 and 6002 give 6000, which passes, while 5999
  // and 6000 give 5999, which fails.
  const std::vector<case_t> cases = {
    {"10 members are not checked", {}, 10, 1000000, true, "n_indices is only 10, not checking"},
    {"11 members on a short chain", {1}, 11, 9999, true, ""},
    {"8 of 11 distinct", range(9000, 8), 11, 10000, true, ""},
    {"7 of 11 distinct", range(9000, 7), 11, 10000, false,
     "amount of unique indices is too low (amount of rct indices is 7, out of total 11indices."},
    {"12 of 16 distinct", range(9000, 12), 16, 10000, true, ""},
    {"11 of 16 distinct", range(9000, 11), 16, 10000, false,
     "amount of unique indices is too low (amount of rct indices is 11, out of total 16indices."},
    {"median at the threshold", around(6000), 11, 10000, true, ""},
    {"median below the threshold", around(5999), 11, 10000, false,
     std::string("median offset index is too low (median is 5999 out of total 10000") + recent_advice},
    {"even count: median of 5999 and 6002", {1, 2, 3, 4, 5, 5999, 6002, 9001, 9002, 9003, 9004, 9005}, 12, 10000,
     true, ""},
    {"even count: median of 5999 and 6000", {1, 2, 3, 4, 5, 5999, 6000, 9001, 9002, 9003, 9004, 9005}, 12, 10000,
     false, std::string("median offset index is too low (median is 5999 out of total 10000") + recent_advice},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Made afresh for each case, before the call, so records from an earlier case cannot count.
    // Debug level is needed for the not-checking line.
    log_capture logs("verify:DEBUG");
    EXPECT_EQ(c.passes, quillstone::tx_sanity_check(c.indices, c.n_indices, c.outputs_available));
    // An empty text demands silence; otherwise the message must be the only one captured.
    if (c.log.empty())
      EXPECT_TRUE(logs.empty()) << logs.all_text();
    else
      EXPECT_EQ(std::vector<std::string>{c.log}, logs.messages());
  }
}

TEST(tx_sanity_check, median_never_overflows)
{
  const std::uint64_t max = UINT64_MAX;
  struct case_t
  {
    std::vector<std::uint64_t> sorted;
    std::uint64_t median;
  };
  // An empty list gives 0. For max - 1 and max, a plain 64-bit sum would wrap before the halving
  // and land near the middle of the range instead of at max - 1.
  const std::vector<case_t> cases = {
    {{}, 0}, {{42}, 42}, {{1, 2, 9}, 2}, {{3, 4}, 3}, {{max - 1, max}, max - 1}, {{max, max}, max}, {{1, 3}, 2},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(c.median, quillstone::median_of_sorted(c.sorted));
}

namespace
{
  // A version-1 transaction whose inputs name the given absolute indices.
  quillstone::blobdata blob_with_inputs(const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>>& inputs)
  {
    quillstone::transaction tx;
    tx.version = 1;
    for (const auto& in : inputs)
    {
      quillstone::txin_to_key k;
      k.amount = in.first;
      k.key_offsets = quillstone::absolute_output_offsets_to_relative(in.second);
      k.k_image = quillstone::to_key_image(tx_test::random_point());
      tx.vin.push_back(k);
      // One blank signature per ring member: the version 1 format stores them per input, sized by
      // the ring. The cases expect verdicts on the indices alone, so the signatures need not
      // verify.
      tx.signatures.emplace_back(in.second.size(), crypto::signature{});
    }
    quillstone::tx_out out;
    quillstone::set_tx_out(1, tx_test::to_public_key(tx_test::random_point()), false, {}, out);
    tx.vout.push_back(out);
    return quillstone::tx_to_blob(tx);
  }

  // `blob` with the relative offsets of input `n` replaced.
  quillstone::blobdata with_offsets(const quillstone::blobdata& blob, std::size_t n,
                                    const std::vector<std::uint64_t>& relative)
  {
    quillstone::transaction tx;
    if (!quillstone::parse_and_validate_tx_from_blob(blob, tx))
      throw std::runtime_error("a test blob that does not parse");
    // Writing relative offsets directly allows sequences that no ascending list of absolute
    // indices would produce. Both `at` and `std::get` throw if input `n` is absent or of another
    // kind.
    std::get<quillstone::txin_to_key>(tx.vin.at(n)).key_offsets = relative;
    // The signature count has to follow the new ring size for the blob to be well formed.
    tx.signatures.at(n).resize(relative.size());
    // The transaction changed after parsing, so hashes cached for the old content must not
    // survive.
    tx.invalidate_hashes();
    return quillstone::tx_to_blob(tx);
  }
}

TEST(tx_sanity_check, gathers_ringct_members_from_a_blob)
{
  std::vector<std::uint64_t> recent;
  for (std::uint64_t i = 0; i < 16; ++i)
    recent.push_back(9000 + i);

  const std::uint64_t top = ~std::uint64_t(0);
  // Offsets add up modulo 2^64: 9015 + (top - 14) comes to 9000, and the 14 ones that follow reach
  // 9014.
  std::vector<std::uint64_t> wrapped = {9015, top - 14};
  // Starts at top - 15, and 15 ones end exactly at top, the largest value reachable without a
  // wrap.
  std::vector<std::uint64_t> to_the_top = {top - 15};
  while (wrapped.size() < 16)
    wrapped.push_back(1);
  while (to_the_top.size() < 16)
    to_the_top.push_back(1);

  quillstone::transaction coinbase;
  coinbase.version = 1;
  // A generating input in place of a key input is what makes this a coinbase.
  coinbase.vin.push_back(quillstone::txin_gen{7});
  coinbase.vout.resize(1);
  quillstone::set_tx_out(1, tx_test::to_public_key(tx_test::random_point()), false, {}, coinbase.vout[0]);

  struct case_t
  {
    const char* name;
    quillstone::blobdata blob;
    std::uint64_t outputs_available;
    bool passes;
    std::string log;
  };
  // In the pooled case the rings have 4 and 8 members, each too few to be checked alone; together
  // they give 12 members with 8 distinct, which fails.
  const std::vector<case_t> cases = {
    {"one ring of 16 times the same member", blob_with_inputs({{0, std::vector<std::uint64_t>(16, 9000)}}), 10000,
     false, "amount of unique indices is too low (amount of rct indices is 1, out of total 16indices."},
    {"the same on a short chain", blob_with_inputs({{0, std::vector<std::uint64_t>(16, 9000)}}), 9999, true, ""},
    {"16 recent distinct members", blob_with_inputs({{0, recent}}), 10000, true, ""},
    {"members of two rings pooled",
     blob_with_inputs({{0, {9000, 9001, 9002, 9003}}, {0, {9000, 9001, 9002, 9003, 9004, 9005, 9006, 9007}}}), 10000,
     false, "amount of unique indices is too low (amount of rct indices is 8, out of total 12indices."},
    {"inputs with clear amounts are ignored", blob_with_inputs({{5, std::vector<std::uint64_t>(16, 1)}}), 10000, true,
     "n_indices is only 0, not checking"},
    // 9015 first, then 9000 to 9014: sixteen distinct recent members, but
    // only through a wrap.
    {"a ring whose offsets wrap", with_offsets(blob_with_inputs({{0, recent}}), 0, wrapped), 10000, false,
     "ring member offsets wrap past the last output index"},
    {"a ring up to the last index", with_offsets(blob_with_inputs({{0, recent}}), 0, to_the_top), 10000, true, ""},
    {"not a transaction", "\x01\x02garbage", 10000, false, "Failed to parse transaction"},
    {"coinbase", quillstone::tx_to_blob(coinbase), 10000, false, "Transaction is coinbase"},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.name);
    log_capture logs("verify:DEBUG");
    EXPECT_EQ(c.passes, quillstone::tx_sanity_check(c.blob, c.outputs_available));
    if (c.log.empty())
      EXPECT_EQ(0u, logs.count("verify", "")) << logs.all_text();
    else
      EXPECT_EQ(1u, logs.count("verify", c.log)) << logs.all_text();
  }
}
