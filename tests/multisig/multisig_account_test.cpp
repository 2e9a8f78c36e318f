/*
 * Drives whole exchanges through the group helper and compares what the accounts show through
 * their getters. With R = N - M + 1, an M-of-N group goes through R main rounds and one
 * verification round: start handles the first, each step one more, and the accounts are ready
 * after R + 1. One helper checks what a finished group must satisfy, including who holds which key
 * shares, and another condenses an account into a string, so that refused calls can be shown to
 * change nothing. A message belongs to its sender's current round, so texts have to be collected
 * before that round is applied.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto_ops.h"
#include "kex_fixtures.h"
#include "log_capture.h"
#include "multisig/multisig.h"
#include "multisig/multisig_account.h"
#include "multisig/multisig_account_kex_impl.h"

// Whole key exchanges run in-process among every signer of a group, from
// the round-1 messages to ready accounts, with the group key checked
// against libsodium's arithmetic and the key aggregation against a Python
// (pycryptodome and python3-nacl) computation.

using multisig::multisig_account;
using multisig::multisig_kex_msg;
using namespace kex_test;

namespace
{
  // Accounts keep their signer list in this order, and the aggregation coefficient requires it
  // too. The argument is a copy, so the caller's order stays.
  std::vector<crypto::public_key> sorted(std::vector<crypto::public_key> keys)
  {
    std::sort(keys.begin(), keys.end(), multisig::pubkey_less);
    return keys;
  }

  // What a caller can see of an account, to tell whether it changed.
  std::string snapshot(const multisig_account& a)
  {
    std::ostringstream s;
    // The origins map goes in by its size, the private keys by value in stored order. The next
    // message is included because a half-applied round could already have replaced it.
    s << a.get_threshold() << '/' << a.get_signers().size() << '/' << a.get_kex_rounds_complete() << '/'
      << hex(a.get_multisig_pubkey().data) << '/' << hex(a.get_common_pubkey().data) << '/'
      << hex(a.get_common_privkey().data) << '/' << a.get_multisig_privkeys().size() << '/'
      << a.get_kex_keys_to_origins_map().size() << '/' << a.get_next_round_kex_message();
    for (const auto& k : a.get_multisig_privkeys())
      s << '/' << hex(k.data);
    return s.str();
  }

  // The distinct weighted keys of a group and which of them each account
  // holds. Each private key becomes a public key once here, so the many
  // subsets of signers below are counted without more curve arithmetic.
  struct group_holdings
  {
    std::vector<crypto::secret_key> keys;       // distinct by public key
    std::vector<std::vector<std::size_t>> held;  // per account: indexes into keys

    explicit group_holdings(const std::vector<multisig_account>& accounts)
    {
      std::map<std::string, std::size_t> index_of_pub;
      for (const auto& a : accounts)
      {
        held.emplace_back();
        for (const auto& x : a.get_multisig_privkeys())
        {
          // keys.size() is the index x will get if its public key is new; for a known key emplace
          // ignores it and returns the earlier index. For 2-of-3 the three accounts hold 2 keys
          // each, and the six entries in held point to 3 keys.
          const auto [it, fresh] = index_of_pub.emplace(hex(pub_of(x).data), keys.size());
          if (fresh)
            keys.push_back(x);
          else
            EXPECT_TRUE(keys[it->second] == x) << "one public key, two private keys";
          held.back().push_back(it->second);
        }
      }
    }

    // How many distinct keys the members hold between them.
    std::size_t held_by(const std::vector<std::size_t>& members) const
    {
      // One flag per key instead of a sum of counts, since members share keys: in 2-of-3 two
      // signers hold 2 + 2 keys, but only 3 different ones.
      std::vector<bool> seen(keys.size());
      for (std::size_t m : members)
        for (std::size_t k : held[m])
          seen[k] = true;
      return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), true));
    }
  };

  std::vector<std::vector<std::size_t>> subsets(std::size_t n, std::size_t size)
  {
    std::vector<std::vector<std::size_t>> out;
    // Bit i of the mask stands for signer i. With n = 4 and size = 2 the masks 3, 5, 6, 9, 10 and
    // 12 qualify, six subsets in all; size 0 gives one empty subset. n has to stay below the bit
    // width of unsigned for the shift; 16 signers mean 65536 masks.
    for (unsigned mask = 0; mask < (1u << n); ++mask)
    {
      if (static_cast<std::size_t>(__builtin_popcount(mask)) != size)
        continue;
      std::vector<std::size_t> s;
      for (std::size_t i = 0; i < n; ++i)
        if (mask & (1u << i))
          s.push_back(i);
      out.push_back(s);
    }
    return out;
  }

  std::size_t binomial(std::size_t n, std::size_t k)
  {
    std::size_t r = 1;
    // Multiplying before dividing keeps each division exact, because after step i the value is C(n
    // - k + i, i). C(16, 3) runs through 14, 105 and 560. k must not exceed n, as n - k is
    // unsigned.
    for (std::size_t i = 1; i <= k; ++i)
      r = r * (n - k + i) / i;
    return r;
  }

  // What every M-of-N exchange must end with.
  void expect_finished_group(const group& g, std::uint32_t threshold)
  {
    const std::size_t n = g.accounts.size();
    const auto& first = g.accounts[0];
    const std::uint32_t rounds = multisig::multisig_kex_rounds_required(static_cast<std::uint32_t>(n), threshold);
    for (const auto& a : g.accounts)
    {
      EXPECT_TRUE(a.multisig_is_ready());
      EXPECT_EQ(a.get_kex_rounds_complete(), rounds + 1);
      EXPECT_EQ(a.get_threshold(), threshold);
      EXPECT_EQ(a.get_signers(), sorted(g.signer_pubkeys));
      EXPECT_EQ(a.get_multisig_pubkey(), first.get_multisig_pubkey());
      EXPECT_EQ(a.get_common_pubkey(), first.get_common_pubkey());
      EXPECT_TRUE(a.get_common_privkey() == first.get_common_privkey());
      EXPECT_EQ(pub_of(a.get_common_privkey()), a.get_common_pubkey());
      EXPECT_TRUE(a.get_kex_keys_to_origins_map().empty());

      const multisig_kex_msg last(a.get_next_round_kex_message());
      EXPECT_EQ(last.get_round(), rounds + 1);
      EXPECT_EQ(last.get_msg_pubkeys(),
                (std::vector<crypto::public_key>{a.get_multisig_pubkey(), a.get_common_pubkey()}));
    }
    // The equality checks above would also hold if all accounts ended with the identity, the value
    // a fresh account shows.
    EXPECT_NE(first.get_multisig_pubkey(), identity_pub());

    // The group spend key is the sum of the distinct weighted keys.
    const group_holdings holdings(g.accounts);
    // 2-of-3 has R = 2, so there are C(3, 2) = 3 distinct keys, and each signer holds C(2, 1) = 2
    // of them.
    const std::size_t distinct = holdings.keys.size();
    // One key per set of R signers, each signer in C(N-1, R-1) of them.
    EXPECT_EQ(distinct, binomial(n, rounds));
    for (const auto& a : g.accounts)
      EXPECT_EQ(a.get_multisig_privkeys().size(), binomial(n - 1, rounds - 1));
    // The private keys already carry their coefficients at this point, so a plain sum modulo the
    // group order, times the base point, has to give the group key. Shared keys must enter once,
    // which is why the sum runs over the distinct ones.
    crypto::secret_key sum;
    for (const auto& key : holdings.keys)
      sc_add(reinterpret_cast<unsigned char*>(sum.data), reinterpret_cast<const unsigned char*>(sum.data),
             reinterpret_cast<const unsigned char*>(key.data));
    unsigned char sum_g[32];
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sum_g, reinterpret_cast<const unsigned char*>(sum.data)), 0);
    EXPECT_EQ(hex(sum_g), hex(first.get_multisig_pubkey().data));

    // Any M signers together hold every key; M - 1 never do.
    for (const auto& members : subsets(n, threshold))
      EXPECT_EQ(holdings.held_by(members), distinct);
    // A key belongs to R = N - M + 1 signers, so just M - 1 signers lack it: M signers cannot all
    // lack it, while for M - 1 signers there is a key that they all do. With M = 1 the only subset
    // is the empty one, which is skipped.
    for (const auto& members : subsets(n, threshold - 1))
    {
      if (!members.empty())
      {
        EXPECT_LT(holdings.held_by(members), distinct);
      }
    }
  }

  // Threshold first, as in M-of-N; the round functions take the signer count first.
  struct shape
  {
    std::uint32_t threshold, signers;
  };
}

TEST(multisig_account, every_signer_finishes_with_the_same_group)
{
  // 14-of-16 takes the large group's paths (the most signers, more than one
  // round, messages of many keys) at a cost the checked builds can afford:
  // C(16, 3) = 560 aggregated keys where 8-of-16 has 11440.
  const std::vector<shape> shapes = {{2, 2}, {1, 2}, {2, 3}, {1, 3}, {3, 3}, {2, 4},  {3, 5},
                                     {2, 5}, {4, 4}, {4, 8}, {16, 16}, {14, 16}, {7, 9}};
  // The shapes reach both ends: N-of-N has a single main round and no shared keys, 1-of-N has N
  // main rounds and ends with one key held by everybody.
  for (const auto& s : shapes)
  {
    SCOPED_TRACE(std::to_string(s.threshold) + "-of-" + std::to_string(s.signers));
    group g(s.signers);
    g.run(s.threshold);
    expect_finished_group(g, s.threshold);

    // Every text sent on the way read back (a round at a time, as a wallet
    // reads them) to a message holding the same text.
    ASSERT_EQ(g.msgs_by_round.size(), g.texts_by_round.size());
    for (std::size_t r = 0; r < g.texts_by_round.size(); ++r)
    {
      ASSERT_EQ(g.msgs_by_round[r].size(), g.texts_by_round[r].size());
      for (std::size_t i = 0; i < g.texts_by_round[r].size(); ++i)
        EXPECT_EQ(g.msgs_by_round[r][i].get_msg(), g.texts_by_round[r][i]);
    }
  }
}

TEST(multisig_account, exchange_survives_restoring_between_rounds)
{
  // As a wallet does: keep only what it stores, rebuild before each round.
  for (const shape s : {shape{3, 5}, shape{2, 3}, shape{2, 2}})
  {
    SCOPED_TRACE(std::to_string(s.threshold) + "-of-" + std::to_string(s.signers));
    group g(s.signers);
    g.start(s.threshold);
    // start has done round 1, so the loop runs R times: the remaining main rounds and the
    // verification round. That is once for 2-of-2 and three times for 3-of-5.
    while (!g.accounts[0].multisig_is_ready())
    {
      for (auto& a : g.accounts)
      {
        multisig::multisig_keyset_map_memsafe_t derivations;
        // Only the keys are carried over. The bare index expression inserts each with an empty
        // origin set, which shows that the exchange can continue without a record of who shares a
        // key.
        for (const auto& entry : a.get_kex_keys_to_origins_map())
          derivations[entry.first];
        // The null key takes the place of the base common key, which goes out in the round-1
        // message and isn't needed after it. While main rounds remain, the next message has to be
        // handed in; once they are done an empty text will do, as the account builds its
        // verification message itself. The arguments are read from a before the new account
        // replaces it.
        a = multisig_account(a.get_threshold(), a.get_signers(), a.get_base_privkey(), crypto::null_skey,
                             a.get_multisig_privkeys(), a.get_common_privkey(), a.get_multisig_pubkey(),
                             a.get_common_pubkey(), a.get_kex_rounds_complete(), std::move(derivations),
                             a.main_kex_rounds_done() ? "" : a.get_next_round_kex_message());
      }
      g.step();
    }
    expect_finished_group(g, s.threshold);
  }
}

TEST(multisig_account, two_of_two_group_key_is_the_coefficient_weighted_sum)
{
  group g(2);
  // 2-of-2 has R = 1, so round 1 already completes the main rounds and fixes the group key.
  g.start(2);
  const auto B = sorted(g.signer_pubkeys);

  // c_i = Keccak(B_i || B_1 || B_2 || "Multisig_key_agg" + 16 zero bytes) mod l;
  // key = c_1 B_1 + c_2 B_2.
  const std::string script =
    "import sys\nfrom Cryptodome.Hash import keccak\n"
    "from nacl.bindings import crypto_scalarmult_ed25519_noclamp as mul, crypto_core_ed25519_add as add\n"
    "L = 2**252 + 27742317777372353535851937790883648493\n"
    "B = [bytes.fromhex(h) for h in sys.stdin.read().split()]\n"
    "tag = b'Multisig_key_agg' + bytes(16)\n"
    "c = [(int.from_bytes(keccak.new(digest_bits=256, data=b + B[0] + B[1] + tag).digest(), 'little') % L)"
    ".to_bytes(32, 'little') for b in B]\n"
    "print(add(mul(c[0], B[0]), mul(c[1], B[1])).hex(), c[0].hex(), c[1].hex())\n";
  const auto res = kavrel_test::run_python(script, hex(B[0].data) + " " + hex(B[1].data));
  ASSERT_EQ(res.exit_code, 0);
  std::istringstream out(res.out);
  std::string want_key, c[2];
  out >> want_key >> c[0] >> c[1];

  for (std::size_t i = 0; i < 2; ++i)
  {
    const auto& a = g.accounts[i];
    EXPECT_TRUE(a.main_kex_rounds_done());
    // Knowing the group key isn't enough: the account is ready only after the verification round,
    // here round 2.
    EXPECT_FALSE(a.multisig_is_ready());
    EXPECT_EQ(a.get_kex_rounds_complete(), 1u);
    EXPECT_EQ(hex(a.get_multisig_pubkey().data), want_key);
    EXPECT_EQ(hex(multisig::compute_multisig_aggregation_coefficient(B, B[0]).bytes), c[0]);

    // The single key is the base key times its own coefficient.
    const std::size_t pos = a.get_base_pubkey() == B[0] ? 0 : 1;
    // The sorted order says nothing about which account comes first, so pos picks the coefficient
    // that belongs to this account's base key.
    crypto::secret_key expected;
    const auto coeff = kavrel_test::from_hex(c[pos]);
    sc_mul(reinterpret_cast<unsigned char*>(expected.data), reinterpret_cast<const unsigned char*>(a.get_base_privkey().data),
           coeff.data());
    ASSERT_EQ(a.get_multisig_privkeys().size(), 1u);
    EXPECT_TRUE(a.get_multisig_privkeys()[0] == expected);

    const multisig_kex_msg next(a.get_next_round_kex_message());
    EXPECT_EQ(next.get_round(), 2u);
    EXPECT_EQ(next.get_msg_pubkeys(),
              (std::vector<crypto::public_key>{a.get_multisig_pubkey(), a.get_common_pubkey()}));
  }
}

TEST(multisig_account, two_of_three_round_one_gives_one_key_per_other_signer)
{
  group g(3);
  g.start(2);
  for (const auto& a : g.accounts)
  {
    // One key for each pair the signer belongs to. They aren't weighted yet; that happens when the
    // last main round, round 2, aggregates them.
    EXPECT_EQ(a.get_multisig_privkeys().size(), 2u);
    EXPECT_EQ(a.get_kex_keys_to_origins_map().size(), 2u);
    EXPECT_FALSE(a.main_kex_rounds_done());
    const multisig_kex_msg next(a.get_next_round_kex_message());
    EXPECT_EQ(next.get_round(), 2u);
    std::vector<crypto::public_key> own;
    for (const auto& x : a.get_multisig_privkeys())
      own.push_back(pub_of(x));
    EXPECT_EQ(sorted(next.get_msg_pubkeys()), sorted(own));
    for (const auto& entry : a.get_kex_keys_to_origins_map())
    {
      EXPECT_EQ(entry.second.size(), 1u) << "each pairwise key is shared with one other signer";
      EXPECT_EQ(entry.second.count(a.get_base_pubkey()), 0u);
    }
  }
  // Signers of a pair hold the same key, blinded from 8 * k_i * B_j.
  crypto::key_derivation d01;
  // Computed from signer 0's private key and signer 1's public key. Signer 1 gets the same point
  // from its own side, since k_0 B_1 = k_1 B_0, so both must hold the blinded key exactly once.
  ASSERT_TRUE(crypto::generate_key_derivation(g.signer_pubkeys[1], g.signers[0].base_privkey, d01));
  crypto::secret_key d01_key;
  std::memcpy(d01_key.data, d01.data, 32);
  const crypto::secret_key shared = multisig::get_multisig_blinded_secret_key(d01_key);
  for (std::size_t i : {0, 1})
  {
    const auto& keys = g.accounts[i].get_multisig_privkeys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), shared), 1);
  }
  const auto& keys2 = g.accounts[2].get_multisig_privkeys();
  // Signer 2 is not part of this pair. Holding the key as well would give it all three shares of a
  // 2-of-3 group.
  EXPECT_EQ(std::count(keys2.begin(), keys2.end(), shared), 0);
}

TEST(multisig_account, one_of_two_signers_share_one_key)
{
  group g(2);
  g.start(1);
  ASSERT_EQ(g.accounts[0].get_multisig_privkeys().size(), 1u);
  EXPECT_TRUE(g.accounts[0].get_multisig_privkeys()[0] == g.accounts[1].get_multisig_privkeys()[0]);
  // P has to be read before g.step(), because the last main round replaces the private key by its
  // weighted form.
  const crypto::public_key P = pub_of(g.accounts[0].get_multisig_privkeys()[0]);
  g.step();
  // Even a keyset of one gets a coefficient, so the group key is c P and not P itself.
  const rct::key c = multisig::compute_multisig_aggregation_coefficient({P}, P);
  for (const auto& a : g.accounts)
    EXPECT_EQ(a.get_multisig_pubkey(), pk(rct::scalarmultKey(rk(P), c)));
}

TEST(multisig_account, common_key_ignores_message_order_own_message_and_repeats)
{
  group g(3);
  const auto texts = g.next_texts();
  const std::vector<std::vector<std::string>> orders = {
    {texts[1], texts[2]}, {texts[2], texts[1]}, {texts[0], texts[2], texts[1]}, {texts[1], texts[2], texts[1]},
    // A second round-1 message of the same signer carries the same share
    // under a new signature.
    {texts[1], texts[2], multisig_kex_msg(1, g.signers[2].base_privkey, {}, g.signers[2].base_common_privkey).get_msg()},
  };
  std::vector<std::string> common;
  for (const auto& order : orders)
  {
    multisig_account a(g.signers[0].base_privkey, g.signers[0].base_common_privkey);
    a.initialize_kex(2, g.signer_pubkeys, parse_all(order));
    common.push_back(hex(a.get_common_privkey().data));
  }
  for (const auto& c : common)
    EXPECT_EQ(c, common[0]);

  // Keccak of the three shares sorted and concatenated, reduced mod l.
  std::vector<std::string> shares;
  for (const auto& s : g.signers)
    shares.push_back(hex(s.base_common_privkey.data));
  // Sorting the hex strings orders the shares as their bytes would, and it removes any dependence
  // on signer order. The hash covers 3 x 32 = 96 bytes.
  std::sort(shares.begin(), shares.end());
  const auto res = kavrel_test::run_python(
    "import sys\nfrom Cryptodome.Hash import keccak\nL = 2**252 + 27742317777372353535851937790883648493\n"
    "d = keccak.new(digest_bits=256, data=bytes.fromhex(sys.stdin.read().strip())).digest()\n"
    "print((int.from_bytes(d, 'little') % L).to_bytes(32, 'little').hex())\n",
    shares[0] + shares[1] + shares[2]);
  EXPECT_EQ(res.out, common[0] + "\n");
}

TEST(multisig_account, refuses_two_different_shares_from_one_signer)
{
  group g(3);
  auto texts = g.next_texts();
  // Signed with signer 2's own key, so the message itself is valid. It is refused for
  // contradicting the share in texts[2]; the account doesn't settle the conflict by picking one of
  // the two.
  texts.push_back(multisig_kex_msg(1, g.signers[2].base_privkey, {}, random_secret()).get_msg());
  multisig_account a(g.signers[0].base_privkey, g.signers[0].base_common_privkey);
  const std::string before = snapshot(a);
  EXPECT_EQ(what_of([&] { a.initialize_kex(2, g.signer_pubkeys, parse_all(texts)); }),
            "Multisig kex round 1: a signer sent two different messages.");
  EXPECT_EQ(snapshot(a), before);
}

TEST(multisig_account, fresh_account_is_inactive_with_a_round_one_message)
{
  const signer s;
  const multisig_account a(s.base_privkey, s.base_common_privkey);
  EXPECT_EQ(a.get_threshold(), 0u);
  EXPECT_TRUE(a.get_signers().empty());
  EXPECT_EQ(a.get_multisig_pubkey(), identity_pub());
  EXPECT_EQ(a.get_common_pubkey(), identity_pub());
  EXPECT_TRUE(a.get_common_privkey() == crypto::null_skey);
  EXPECT_TRUE(a.get_multisig_privkeys().empty());
  EXPECT_EQ(a.get_base_pubkey(), pub_of(s.base_privkey));
  EXPECT_FALSE(a.account_is_active());
  EXPECT_FALSE(a.main_kex_rounds_done());
  EXPECT_FALSE(a.multisig_is_ready());

  // The round-1 message exists from construction on: an account needs no threshold or signer list
  // to announce its base key and common share.
  const multisig_kex_msg first(a.get_next_round_kex_message());
  EXPECT_EQ(first.get_round(), 1u);
  EXPECT_EQ(first.get_signing_pubkey(), a.get_base_pubkey());
  EXPECT_TRUE(first.get_msg_privkey() == s.base_common_privkey);

  // 32 bytes of 0xff are far above the group order, about 2^252, so they are not a reduced scalar.
  crypto::secret_key not_reduced;
  std::memset(not_reduced.data, 0xff, 32);
  EXPECT_EQ(what_of([&] { multisig_account(not_reduced, s.base_common_privkey); }), "Invalid msg signing key.");
  EXPECT_EQ(what_of([&] { multisig_account(s.base_privkey, crypto::null_skey); }), "Invalid msg privkey.");
}

TEST(multisig_account, configuration_checks)
{
  const signer s;
  const crypto::public_key own = pub_of(s.base_privkey);
  const crypto::public_key other = random_pub(), third = random_pub();
  std::vector<crypto::public_key> seventeen{own}, sixteen{own};
  for (int i = 0; i < 16; ++i)
    seventeen.push_back(random_pub());
  sixteen.assign(seventeen.begin(), seventeen.end() - 1);
  const crypto::public_key mixed = pk(rct::addKeys(rk(random_pub()), rk(crypto::null_pkey)));

  struct config_case
  {
    const char* what;
    std::size_t threshold;
    std::vector<crypto::public_key> signers;
    const char* error;  // "" when accepted
  };
  // Cases with two faults fix the order of the checks: an invalid key is reported before a
  // duplicate, and so is a missing own key.
  const std::vector<config_case> cases = {
    {"2 of 2", 2, {other, own}, ""},
    {"16 signers", 9, sixteen, ""},
    {"1 signer", 1, {own}, "multisig account: tried to set invalid number of signers."},
    {"17 signers", 2, seventeen, "multisig account: tried to set invalid number of signers."},
    {"threshold 0", 0, {own, other}, "multisig account: tried to set invalid threshold."},
    {"threshold 3 of 2", 3, {own, other}, "multisig account: tried to set invalid threshold."},
    {"identity signer", 2, {own, identity_pub()}, "multisig account: tried to set signers, but a signer pubkey is invalid."},
    {"small-order signer", 2, {own, mixed}, "multisig account: tried to set signers, but a signer pubkey is invalid."},
    {"invalid before duplicate", 2, {own, other, other, identity_pub()},
     "multisig account: tried to set signers, but a signer pubkey is invalid."},
    {"own key missing", 2, {other, third},
     "multisig account: tried to set signers, but did not find the account's base pubkey in signer list."},
    {"own key missing before duplicate", 2, {other, other},
     "multisig account: tried to set signers, but did not find the account's base pubkey in signer list."},
    {"duplicate", 2, {own, other, own}, "multisig account: tried to set signers, but there are duplicate signers unexpectedly."},
  };
  for (const auto& c : cases)
  {
    multisig_account a(s.base_privkey, s.base_common_privkey);
    kavrel_test::log_capture logs("multisig:ERROR");
    EXPECT_EQ(what_of([&] { a.set_multisig_config(c.threshold, c.signers); }), c.error) << c.what;
    if (*c.error)
    {
      EXPECT_TRUE(logs.has(c.error)) << c.what;
      // Neither value may be stored on a refusal, even if only the other one is bad.
      EXPECT_EQ(a.get_threshold(), 0u) << c.what;
      EXPECT_TRUE(a.get_signers().empty()) << c.what;
    }
    else
    {
      EXPECT_EQ(a.get_threshold(), c.threshold);
      EXPECT_EQ(a.get_signers(), sorted(c.signers)) << c.what;
    }
  }
}

TEST(multisig_account, rounds_required)
{
  struct rounds_case
  {
    std::uint32_t signers, threshold, main_rounds;
    const char* error;
  };
  // 3 signers with threshold 2 need 3 - 2 + 1 = 2 main rounds, and 16 with threshold 1 need 16.
  // For {0, 0} the signer count isn't below the threshold, so the zero threshold is what gets
  // reported.
  const std::vector<rounds_case> cases = {
    {2, 2, 1, ""}, {3, 2, 2, ""}, {16, 1, 16, ""}, {5, 3, 3, ""},
    {2, 3, 0, "num_signers must be >= threshold"}, {5, 0, 0, "threshold must be >= 1"},
    {0, 0, 0, "threshold must be >= 1"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(what_of([&] { multisig::multisig_kex_rounds_required(c.signers, c.threshold); }), c.error);
    EXPECT_EQ(what_of([&] { multisig::multisig_setup_rounds_required(c.signers, c.threshold); }), c.error);
    if (!*c.error)
    {
      EXPECT_EQ(multisig::multisig_kex_rounds_required(c.signers, c.threshold), c.main_rounds);
      EXPECT_EQ(multisig::multisig_setup_rounds_required(c.signers, c.threshold), c.main_rounds + 1);
    }
  }
}

TEST(multisig_account, restoring_checks_the_round_counter)
{
  group g(3);
  g.run(2);
  const auto& a = g.accounts[0];
  const auto restore = [&](std::uint32_t rounds, std::string message) {
    return multisig_account(2, g.signer_pubkeys, a.get_base_privkey(), crypto::null_skey, a.get_multisig_privkeys(),
                            a.get_common_privkey(), a.get_multisig_pubkey(), a.get_common_pubkey(), rounds, {},
                            std::move(message));
  };
  // Valid counters for 2-of-3 are 1 to 3, two main rounds plus verification, so 0 and 4 lie just
  // outside at either end.
  EXPECT_EQ(what_of([&] { restore(0, ""); }),
            "multisig account: can't reconstruct account if its kex wasn't initialized");
  EXPECT_EQ(what_of([&] { restore(4, ""); }),
            "multisig account: tried to reconstruct account, but kex rounds complete counter is invalid.");

  // After the main rounds the given text plays no part: the account makes a new message from its
  // keys, so a damaged stored text does no harm here.
  const multisig_account ready = restore(3, "not a message at all");
  EXPECT_TRUE(ready.multisig_is_ready());
  const multisig_kex_msg rebuilt(ready.get_next_round_kex_message());
  EXPECT_EQ(rebuilt.get_round(), 3u);
  EXPECT_EQ(rebuilt.get_signing_pubkey(), a.get_base_pubkey());
  EXPECT_EQ(rebuilt.get_msg_pubkeys(),
            (std::vector<crypto::public_key>{a.get_multisig_pubkey(), a.get_common_pubkey()}));

  // In the middle of the main rounds the text is kept without a check, so a successful restore
  // doesn't show that it is a valid message.
  const multisig_account midway = restore(1, "kept as given");
  EXPECT_FALSE(midway.main_kex_rounds_done());
  EXPECT_EQ(midway.get_next_round_kex_message(), "kept as given");

  EXPECT_EQ(what_of([&] {
              multisig_account(2, {g.signer_pubkeys[1], g.signer_pubkeys[2]}, a.get_base_privkey(), crypto::null_skey,
                               {}, a.get_common_privkey(), a.get_multisig_pubkey(), a.get_common_pubkey(), 1, {}, "");
            }),
            "multisig account: tried to set signers, but did not find the account's base pubkey in signer list.");
}

TEST(multisig_account, faulty_round_messages_give_their_texts_and_change_nothing)
{
  // 2-of-3, from signer 0's side: round 1 starts the exchange, round 2 is
  // the last main round.
  group g(3);
  group outsiders(1);
  const auto round1 = g.next_texts();
  const std::string outsider1 = outsiders.next_texts()[0];

  struct round1_case
  {
    const char* what;
    std::vector<std::string> texts;
    const char* error;
  };
  // The first message is held against the expected round and the others against the first. That is
  // why a round-1 and a round-2 message give one text in one order and another when swapped. The
  // account's own message is accepted but not counted, so alone it leaves 0 signers found.
  const std::vector<round1_case> first_round = {
    {"one signer omitted", {round1[0], round1[1]},
     "Number of unique other signers recommending pubkeys does not equal number of required other signers (kex "
     "round: 1, num signers found: 1, num signers required: 2)."},
    {"a foreign signer", {round1[1], round1[2], outsider1}, "Multisig kex message with unexpected signer encountered."},
    {"only the own message", {round1[0]},
     "Number of unique other signers recommending pubkeys does not equal number of required other signers (kex "
     "round: 1, num signers found: 0, num signers required: 2)."},
    {"a round-2 message", {multisig_kex_msg(2, g.signers[2].base_privkey, {random_pub()}, {}).get_msg(), round1[1]},
     "Messages don't have the expected kex round number."},
    {"mixed rounds", {round1[1], multisig_kex_msg(2, g.signers[2].base_privkey, {random_pub()}, {}).get_msg()},
     "All messages must have the same kex round number."},
    {"no messages", {}, "At least one input message expected."},
  };
  for (const auto& c : first_round)
  {
    multisig_account a(g.signers[0].base_privkey, g.signers[0].base_common_privkey);
    const std::string before = snapshot(a);
    EXPECT_EQ(what_of([&] { a.initialize_kex(2, g.signer_pubkeys, parse_all(c.texts)); }), c.error) << c.what;
    EXPECT_EQ(snapshot(a), before) << c.what;
  }

  g.start(2);
  const auto round2 = g.next_texts();
  const std::string started = snapshot(g.accounts[0]);
  struct round2_case
  {
    const char* what;
    std::vector<std::string> texts;
    const char* error;
  };
  // Signers 1 and 2 share a key that signer 0 doesn't hold, and it has to arrive from both;
  // without signer 2 it has one origin. The foreign signer's random keys have one origin too, so
  // in this round the origin count answers, not the signer check that did so in round 1.
  const std::vector<round2_case> second_round = {
    {"one signer omitted", {round2[1]},
     "A pubkey recommended by multisig kex messages had an unexpected number of recommendations."},
    {"a foreign signer", {round2[1], round2[2], multisig_kex_msg(2, outsiders.signers[0].base_privkey,
                                                                 {random_pub(), random_pub()}, {}).get_msg()},
     "A pubkey recommended by multisig kex messages had an unexpected number of recommendations."},
    {"a round-1 message", {round1[1], round1[2]}, "Messages don't have the expected kex round number."},
    {"mixed rounds", {round2[1], round1[2]}, "All messages must have the same kex round number."},
  };
  for (const auto& c : second_round)
  {
    EXPECT_EQ(what_of([&] { g.accounts[0].kex_update(parse_all(c.texts)); }), c.error) << c.what;
    EXPECT_EQ(snapshot(g.accounts[0]), started) << c.what;
  }

  // A repeated message counts once: the round ends as it does without it.
  multisig_account with_repeat = g.accounts[0];
  with_repeat.kex_update(parse_all({round2[1], round2[2], round2[1], round2[0]}));
  g.accounts[0].kex_update(parse_all(round2));
  EXPECT_EQ(with_repeat.get_kex_rounds_complete(), 2u);
  EXPECT_EQ(with_repeat.get_multisig_pubkey(), g.accounts[0].get_multisig_pubkey());
  EXPECT_TRUE(with_repeat.get_multisig_privkeys() == g.accounts[0].get_multisig_privkeys());
}

TEST(multisig_account, force_update_goes_on_without_a_signer_and_still_agrees)
{
  // 2-of-4 (R = 3): after round 1 signer 0 never hears from signer 3. Each
  // later round is refused unless forced, and the forced account still
  // reaches the keys of the others (what signer 3 holds with it, the
  // others pass on).
  group g(4);
  g.start(2);
  // R = 4 - 2 + 1 = 3, so rounds 2 and 3 are main rounds and 4 is the verification round.
  for (std::uint32_t round = 2; round <= 4; ++round)
  {
    SCOPED_TRACE(round);
    // Taken from all accounts before any of them is updated; a message collected later would
    // belong to the next round.
    const auto texts = g.next_texts();
    const auto partial = parse_all({texts[0], texts[1], texts[2]});
    const std::string before = snapshot(g.accounts[0]);
    // The refused attempt must leave no trace, because the forced call right after it starts from
    // the same account.
    EXPECT_NE(what_of([&] { g.accounts[0].kex_update(partial); }), "");
    EXPECT_EQ(snapshot(g.accounts[0]), before);
    const auto all = parse_all(texts);
    g.accounts[0].kex_update(partial, true);
    // The others get all four messages, including those signer 0 made after incomplete rounds, so
    // these must be good enough to pass without force.
    for (std::size_t i = 1; i < g.accounts.size(); ++i)
      g.accounts[i].kex_update(all);
  }
  for (const auto& a : g.accounts)
  {
    EXPECT_TRUE(a.multisig_is_ready());
    EXPECT_EQ(a.get_multisig_pubkey(), g.accounts[1].get_multisig_pubkey());
    EXPECT_EQ(a.get_common_pubkey(), g.accounts[1].get_common_pubkey());
  }
}

TEST(multisig_account, no_key_or_message_text_reaches_the_log)
{
  // Every record of a whole exchange and of its refusals, at every level.
  kavrel_test::log_capture logs("*:TRACE");
  group g(3);
  g.run(2);
  group other(3);
  other.start(2);
  EXPECT_NE(what_of([&] { g.accounts[0].kex_update(parse_all(other.next_texts())); }), "");
  for (const std::string& t : g.texts_by_round[1])
    EXPECT_NE(what_of([&] { multisig_kex_msg(t.substr(0, t.size() - 3) + "111"); }), "");

  std::vector<std::string> secrets;
  for (const auto& round : g.texts_by_round)
    for (const auto& t : round)
      secrets.push_back(t.substr(13, 40));  // any stretch of a message body
  for (std::size_t i = 0; i < g.accounts.size(); ++i)
  {
    secrets.push_back(hex(g.signers[i].base_privkey.data));
    secrets.push_back(hex(g.signers[i].base_common_privkey.data));
    for (const auto& k : g.accounts[i].get_multisig_privkeys())
      secrets.push_back(hex(k.data));
  }
  secrets.push_back(hex(g.accounts[0].get_common_privkey().data));
  for (const auto& msgs : g.texts_by_round)
    for (const auto& m : parse_all(msgs))
      for (const auto& k : m.get_msg_pubkeys())
        if (m.get_round() < 3)  // shared secrets until the verification round
          secrets.push_back(hex(k.data));

  // Read last, so that the parsing done above while collecting the secrets is covered as well.
  const std::string text = logs.all_text();
  for (const auto& secret : secrets)
  {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Catches a key that was logged in shortened form.
    EXPECT_EQ(text.find(secret.substr(0, 16)), std::string::npos) << secret;
  }
}

TEST(multisig_account, refused_calls_leave_the_account_unchanged)
{
  group g(3);
  multisig_account fresh(g.signers[0].base_privkey, g.signers[0].base_common_privkey);
  const std::string fresh_state = snapshot(fresh);
  const auto round1 = parse_all(g.next_texts());
  EXPECT_EQ(what_of([&] { fresh.kex_update(round1); }),
            "multisig account: tried to update kex, but kex isn't initialized yet.");
  EXPECT_EQ(snapshot(fresh), fresh_state);

  g.start(2);
  const std::string started = snapshot(g.accounts[0]);
  // Once started, an account refuses a second start even with valid messages, and a round-1
  // message offered to kex_update no longer matches the expected round 2.
  EXPECT_EQ(what_of([&] { g.accounts[0].initialize_kex(2, g.signer_pubkeys, round1); }),
            "multisig account: tried to initialize kex, but already initialized");
  EXPECT_EQ(what_of([&] { g.accounts[0].kex_update(round1); }), "Messages don't have the expected kex round number.");
  EXPECT_EQ(snapshot(g.accounts[0]), started);

  g.step();
  g.step();
  const std::string ready = snapshot(g.accounts[0]);
  const auto last = parse_all(g.next_texts());
  EXPECT_EQ(what_of([&] { g.accounts[0].kex_update(last); }),
            "multisig account: tried to update kex, but kex is already complete.");
  EXPECT_EQ(snapshot(g.accounts[0]), ready);
}

TEST(multisig_account, failed_round_in_the_middle_leaves_the_account_unchanged)
{
  group g(4);
  g.start(2);  // R = 3: round 2 is the penultimate round
  // The replacement below has a valid signature and three keys, the C(3, 1) = 3 that a signer
  // sends in round 2 of a group of four. Its form gives nothing away; only its content doesn't fit
  // the other messages.
  auto texts = g.next_texts();
  // Signer 3 sends keys it does not share with anybody.
  texts[3] = multisig_kex_msg(2, g.signers[3].base_privkey, {random_pub(), random_pub(), random_pub()}, {}).get_msg();
  const std::string before = snapshot(g.accounts[0]);
  EXPECT_NE(what_of([&] { g.accounts[0].kex_update(parse_all(texts)); }), "");
  EXPECT_EQ(snapshot(g.accounts[0]), before);
}

TEST(multisig_account, verification_round_refuses_a_different_key_pair)
{
  group g(3);
  g.start(2);
  g.step();  // main rounds done
  const std::uint32_t done = g.accounts[0].get_kex_rounds_complete();
  ASSERT_EQ(done, 2u);
  auto texts = g.next_texts();

  // Everybody else agrees on a pair the local signer does not hold.
  const crypto::public_key fake_group = random_pub();
  // Both others send the same pair, so they agree with each other and the check among them passes.
  // What must stop the round is the comparison with the key the local account computed.
  for (std::size_t i : {1, 2})
    texts[i] = multisig_kex_msg(3, g.signers[i].base_privkey, {fake_group, g.accounts[i].get_common_pubkey()}, {})
                 .get_msg();
  const std::string before = snapshot(g.accounts[0]);
  EXPECT_EQ(what_of([&] { g.accounts[0].kex_update(parse_all({texts[1], texts[2]})); }),
            "Multisig post-kex round: expected multisig pubkey wasn't found in input messages.");
  EXPECT_EQ(snapshot(g.accounts[0]), before);

  // One of them disagrees with the rest: three keys.
  EXPECT_EQ(what_of([&] { g.accounts[0].kex_update(parse_all({g.accounts[1].get_next_round_kex_message(), texts[2]})); }),
            "Multisig post-kex round messages from other signers did not all contain two pubkeys.");
  // The real group key, the invented one and the common key made three. After both refusals the
  // account still waits for round 3.
  EXPECT_EQ(g.accounts[0].get_kex_rounds_complete(), done);
}

TEST(multisig_account, copies_keep_their_secrets)
{
  group g(3);
  g.start(2);
  const std::string original = snapshot(g.accounts[1]);
  {
    // One copy by construction and one by assignment over an account that already has other keys.
    // Both are destroyed at the end of the block, so an original that shared memory with them
    // could be damaged, which the snapshot and the rounds that follow would reveal.
    multisig_account copy(g.accounts[1]);
    multisig_account assigned = g.accounts[2];
    assigned = copy;
    EXPECT_EQ(snapshot(assigned), original);
  }
  EXPECT_EQ(snapshot(g.accounts[1]), original);
  g.step();
  g.step();
  expect_finished_group(g, 2);
}
