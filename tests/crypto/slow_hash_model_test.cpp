#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/slow_hash.h"
#include "test_support.h"

using kavrel_test::from_hex;
using kavrel_test::to_hex;

// The model's own pieces first: Keccak and BLAKE-256 against pycryptodome
// and a published digest, and each fast form it computes with (the AES round
// on eight blocks, the compiled variant-4 program) against its plain form.
TEST(slow_hash_model, model_pieces_pass_their_own_checks)
{
  const auto check = kavrel_test::run_command(
      {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/slow_hash_model.py", "--self-check"}, "");
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.out, "ok\n");
}

// The whole slow hash against tools/slow_hash_model.py, an independent
// Python model of it, for every variant: the model gives the final 200-byte
// state, whose first byte picks the finalizer. The variant-0 inputs are
// chosen so that all four finalizers are reached.
TEST(slow_hash_model, every_variant_matches_the_python_model)
{
  struct model_case
  {
    int variant;
    uint64_t height;
    std::string data;
  };
  const std::vector<uint8_t> bytes76 = kavrel_test::patterned_bytes(76);
  const std::string pattern76(bytes76.begin(), bytes76.end());
  const std::vector<model_case> cases = {
    {0, 0, "kavrel 0"},
    {0, 0, "kavrel 2"},
    {0, 0, "kavrel 4"},
    {0, 0, "kavrel 5"},
    {1, 0, pattern76.substr(0, 43)},
    {2, 0, pattern76},
    {4, 0, pattern76},
    {4, 1806260, "kavrel variant 4 at a later height"},
  };

  std::string input;
  for (const model_case& c : cases)
    input += std::to_string(c.variant) + " " + std::to_string(c.height) + " " + to_hex(c.data) + "\n";
  const auto model = kavrel_test::run_command(
      {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/slow_hash_model.py", "--jobs", "4"}, input);
  ASSERT_EQ(model.exit_code, 0);
  std::istringstream lines(model.out);

  const bool hardware = crypto::slow_hash_detail::hardware_aes_available();
  std::set<int> finalizers_seen;
  for (const model_case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.variant) + " " + c.data);
    std::string state_hex;
    ASSERT_TRUE(std::getline(lines, state_hex));
    const std::vector<unsigned char> state = from_hex(state_hex);
    ASSERT_EQ(state.size(), 200u);
    char expected[32];
    slow_hash_finalizers[state[0] & 3](state.data(), state.size(), expected);
    if (c.variant == 0)
      finalizers_seen.insert(state[0] & 3);

    for (bool hw : {false, true})
    {
      if (hw && !hardware)
        continue;
      char got[32];
      crypto::slow_hash_detail::hash_with(hw, c.data.data(), c.data.size(), got, c.variant, 0, c.height);
      EXPECT_EQ(to_hex(got, 32), to_hex(expected, 32)) << (hw ? "hardware AES" : "software AES");
    }
  }
  EXPECT_EQ(finalizers_seen, (std::set<int>{0, 1, 2, 3}));
}
