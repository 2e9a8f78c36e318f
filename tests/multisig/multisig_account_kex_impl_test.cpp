/*
 * Feeds hand-made signed messages straight into the round evaluation functions and checks either
 * the resulting map from keys to origins or the exact error text. Parties with fresh keys sign the
 * messages, and tables of cases choose which messages, signer list, exclusions and force flag go
 * in. Results and expectations are sorted before they are compared, so container order plays no
 * part. The later tests leave messages aside and recompute round keys, coefficients and the
 * aggregate key independently, mostly with libsodium. No test uses keys made by another, so they
 * can run in any order.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kex_fixtures.h"
#include "log_capture.h"
#include "multisig/multisig.h"
#include "multisig/multisig_account_kex_impl.h"

// Round evaluation on hand-made messages, from the local signer A's point of
// view among A, B, C (and D, who is not in the group unless said).

using multisig::multisig_kex_msg;
using namespace kex_test;

namespace
{
  struct party
  {
    crypto::secret_key sk = random_secret();
    // Members are initialised in the order they are declared, so sk has to stay above pub, which
    // is computed from it.
    crypto::public_key pub = pub_of(sk);

    multisig_kex_msg says(std::uint32_t round, std::vector<crypto::public_key> keys = {}) const
    {
      // Each call draws a new random share, so two round-1 messages of one party differ although
      // signer and keys are the same. The evaluation tested here accepts such a repeat; an account
      // compares the shares and refuses it.
      return multisig_kex_msg(round, sk, std::move(keys), random_secret());
    }
  };

  struct cast
  {
    party A, B, C, D;
    // Random points without a fixed meaning: each test decides who holds them. The main round test
    // gives a1 and a2 to A and lets B and C share x, while the verification test uses x and y as
    // the final key pair.
    crypto::public_key a1 = random_pub(), a2 = random_pub(), x = random_pub(), y = random_pub();

    std::vector<crypto::public_key> abc() const { return {A.pub, B.pub, C.pub}; }
    std::vector<crypto::public_key> abcd() const { return {A.pub, B.pub, C.pub, D.pub}; }
  };

  // key -> its origins, in a form that compares.
  std::map<std::string, std::vector<std::string>> plain(const multisig::multisig_keyset_map_memsafe_t& m)
  {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& entry : m)
    {
      // Indexing creates the entry before any origin is added, so a key without origins still
      // appears, with an empty list, and cannot slip through a comparison.
      auto& origins = out[hex(entry.first.data)];
      for (const auto& o : entry.second)
        origins.push_back(hex(o.data));
      std::sort(origins.begin(), origins.end());
    }
    return out;
  }

  std::vector<std::string> hexes(std::vector<crypto::public_key> keys)
  {
    std::vector<std::string> out;
    for (const auto& k : keys)
      out.push_back(hex(k.data));
    std::sort(out.begin(), out.end());
    return out;
  }
}

TEST(multisig_kex_round, message_round_checks)
{
  const party p;
  struct round_case
  {
    std::vector<std::uint32_t> rounds;
    std::uint32_t expected;
    const char* error;
  };
  // With {2, 2} the messages agree among themselves but not with the expected 3. In {3, 3, 2} the
  // first message has the expected round and the last differs from it, which gives the other text.
  const std::vector<round_case> cases = {
    {{}, 1, "At least one input message expected."},
    {{2, 2}, 3, "Messages don't have the expected kex round number."},
    {{3, 3, 2}, 3, "All messages must have the same kex round number."},
    {{1, 1, 1}, 1, ""},
  };
  for (const auto& c : cases)
  {
    std::vector<multisig_kex_msg> msgs;
    for (auto r : c.rounds)
      msgs.push_back(p.says(r));
    EXPECT_EQ(what_of([&] { multisig::check_messages_round(msgs, c.expected); }), c.error);
    multisig::multisig_keyset_map_memsafe_t out;
    if (c.rounds.empty())
    {
      EXPECT_EQ(what_of([&] { multisig::multisig_kex_msgs_sanitize_pubkeys(msgs, {}, out); }), c.error);
    }
  }
}

TEST(multisig_kex_round, configuration_limits)
{
  struct config_case
  {
    std::uint32_t round, threshold, signers;
    const char* error;
  };
  // The last valid round is N - M + 2: N - M + 1 main rounds and one verification round. So 2-of-2
  // accepts rounds 1 and 2 and refuses 3, and 1-of-16 accepts 17 and refuses 18. In {1, 0, 0} both
  // the threshold and the signer count are bad, and the signer count is the one reported.
  const std::vector<config_case> cases = {
    {1, 2, 2, ""},
    {2, 2, 2, ""},
    {3, 2, 2, "Trying to process multisig kex for an invalid round."},
    {17, 1, 16, ""},
    {18, 1, 16, "Trying to process multisig kex for an invalid round."},
    {1, 1, 1, "Must be at least one other multisig signer."},
    {1, 0, 0, "Must be at least one other multisig signer."},
    {1, 2, 17, "Too many multisig signers specified (limit = 16 to prevent dangerous combinatorial explosion during key "
               "exchange)."},
    {1, 4, 3, "Multisig threshold may not be larger than number of signers."},
    {1, 0, 3, "Multisig threshold must be > 0."},
    {0, 2, 3, "Multisig kex round must be > 0."},
  };
  for (const auto& c : cases)
  {
    kavrel_test::log_capture logs("multisig:ERROR");
    EXPECT_EQ(what_of([&] { multisig::check_multisig_config(c.round, c.threshold, c.signers); }), c.error)
      << c.round << " " << c.threshold << " " << c.signers;
    if (*c.error)
    {
      EXPECT_TRUE(logs.has(c.error));
    }
  }
}

TEST(multisig_kex_round, round_one_yields_the_other_signers)
{
  const cast t;
  // A round-1 message made here has no key list; its signing key is what it recommends. B and C
  // therefore each come out as a key whose single origin is itself, and the exclusion of A's own
  // key removes what A's message would add.
  const std::vector<std::vector<multisig_kex_msg>> inputs = {
    {t.B.says(1), t.C.says(1)},
    {t.A.says(1), t.C.says(1), t.B.says(1)},  // own message among them
    {t.B.says(1), t.C.says(1), t.B.says(1)},  // a repeat
  };
  for (const auto& msgs : inputs)
  {
    const auto result = multisig::evaluate_multisig_kex_round_msgs(t.A.pub, 1, t.abc(), msgs, {t.A.pub}, false);
    EXPECT_EQ(plain(result), (std::map<std::string, std::vector<std::string>>{{hex(t.B.pub.data), {hex(t.B.pub.data)}},
                                                                              {hex(t.C.pub.data), {hex(t.C.pub.data)}}}));
  }
}

TEST(multisig_kex_round, main_round_counts)
{
  // N = 3, round 2: A recommended a1 and a2 (C(2,1) = 2); B and C each hold
  // one of them and share x, which must come from both (2 origins), and
  // each recommends exactly C(1,1) = 1 key A does not hold.
  const cast t;
  // What A itself recommended in this round. The evaluation strips these keys from the others'
  // messages, so that only keys new to A are left.
  const std::vector<crypto::public_key> excl{t.a1, t.a2};
  struct eval_case
  {
    const char* what;
    std::vector<multisig_kex_msg> msgs;
    std::vector<crypto::public_key> signers, exclude;
    // Relaxes how many signers and origins are needed, but not the count of keys per signer or of
    // excluded keys.
    bool force;
    const char* error;
  };
  // In the complete case a1 and a2 drop out and x remains with origins B and C. Giving C y instead
  // of x leaves x and y with one origin each, where two are needed, and only force lets that pass.
  // Three keys from B leave two after a1 is removed, where exactly one is allowed, with or without
  // force. With D in the signer list three other signers are needed, and B and C are only two.
  const std::vector<eval_case> cases = {
    {"complete", {t.B.says(2, {t.a1, t.x}), t.C.says(2, {t.a2, t.x})}, t.abc(), excl, false, ""},
    {"own message too", {t.A.says(2, {t.a1, t.a2}), t.B.says(2, {t.a1, t.x}), t.C.says(2, {t.x, t.a2})}, t.abc(), excl,
     false, ""},
    {"repeated message", {t.B.says(2, {t.a1, t.x}), t.C.says(2, {t.a2, t.x}), t.B.says(2, {t.a1, t.x})}, t.abc(), excl,
     false, ""},
    {"one origin", {t.B.says(2, {t.a1, t.x}), t.C.says(2, {t.a2, t.y})}, t.abc(), excl, false,
     "A pubkey recommended by multisig kex messages had an unexpected number of recommendations."},
    {"one origin, forced", {t.B.says(2, {t.a1, t.x}), t.C.says(2, {t.a2, t.y})}, t.abc(), excl, true, ""},
    {"one signer missing", {t.B.says(2, {t.a1, t.x})}, t.abc(), excl, false,
     "A pubkey recommended by multisig kex messages had an unexpected number of recommendations."},
    {"one signer missing, forced", {t.B.says(2, {t.a1, t.x})}, t.abc(), excl, true, ""},
    {"forced, still exact per signer", {t.B.says(2, {t.a1, t.x, t.y})}, t.abc(), excl, true,
     "A multisig signer recommended an unexpected number of pubkeys."},
    {"forced, still exact exclusion", {t.B.says(2, {t.a1, t.x})}, t.abc(), {t.a1}, true,
     "Local account did not recommend expected number of multisig keys."},
    {"duplicate exclusion", {t.B.says(2, {t.a1, t.x})}, t.abc(), {t.a1, t.a1}, false,
     "Found duplicate pubkeys for exclusion unexpectedly."},
    {"wrong round", {t.B.says(3, {t.x}), t.C.says(3, {t.x})}, t.abc(), excl, false,
     "Kex messages were for round [3], but expected round is [2]"},
    {"too few other signers", {t.B.says(2, {t.x}), t.C.says(2, {t.x})}, t.abcd(), excl, false,
     "Number of unique other signers recommending pubkeys does not equal number of required other signers (kex round: "
     "2, num signers found: 2, num signers required: 3)."},
    {"short exclusion", {t.B.says(2, {t.a1, t.x}), t.C.says(2, {t.a1, t.x})}, t.abc(), {t.a1}, false,
     "Local account did not recommend expected number of multisig keys."},
    {"too many keys per signer", {t.B.says(2, {t.a1, t.x, t.y}), t.C.says(2, {t.a2, t.x, t.y})}, t.abc(), excl, false,
     "A multisig signer recommended an unexpected number of pubkeys."},
    {"outsider", {t.B.says(2, {t.a1, t.x}), t.D.says(2, {t.a2, t.x})}, t.abc(), excl, false,
     "Multisig kex message with unexpected signer encountered."},
  };
  for (const auto& c : cases)
  {
    kavrel_test::log_capture logs("multisig:ERROR");
    multisig::multisig_keyset_map_memsafe_t result;
    EXPECT_EQ(what_of([&] {
                result = multisig::evaluate_multisig_kex_round_msgs(t.A.pub, 2, c.signers, c.msgs, c.exclude, c.force);
              }),
              c.error)
      << c.what;
    if (*c.error)
    {
      EXPECT_TRUE(logs.has(c.error)) << c.what;
      continue;
    }
    for (const auto& entry : result)
      EXPECT_EQ(entry.second.count(t.A.pub), 0u) << c.what;
    if (std::string(c.what) == "complete")
    {
      EXPECT_EQ(plain(result), (std::map<std::string, std::vector<std::string>>{
                                 {hex(t.x.data), hexes({t.B.pub, t.C.pub})}}));
    }
  }
}

TEST(multisig_kex_round, rounds_beyond_the_binomial_range_are_refused)
{
  // N = 3, round 3: C(1, 2) is 0; N = 2, round 3: N - 1 < r - 1.
  const cast t;
  const char* bad = "Bad num signers or round num (possibly numerical limits exceeded).";
  // The single excluded key matches C(2, 2) = 1, A's own count for N = 3 in round 3, and force
  // waives the missing signer, so the impossible C(1, 2) is what remains to be refused.
  EXPECT_EQ(what_of([&] {
              multisig::evaluate_multisig_kex_round_msgs(t.A.pub, 3, t.abc(), {t.B.says(3, {t.x})}, {t.a1}, true);
            }),
            bad);
  EXPECT_EQ(what_of([&] {
              multisig::evaluate_multisig_kex_round_msgs(t.A.pub, 3, {t.A.pub, t.B.pub}, {t.B.says(3, {t.x})}, {t.a1},
                                                         true);
            }),
            bad);
}

TEST(multisig_kex_round, sixteen_signers_recommend_up_to_6435_keys_in_a_round)
{
  // N = 16, round 8: the local signer recommended C(15, 7) = 6435 keys, and
  // every other signer must recommend C(14, 7) = 3432 it does not hold.
  // Forced, eight other signers with one key each get past the origin
  // counts, so the exclusion count is reached, then the per-signer count.
  std::vector<party> others(15);
  std::vector<crypto::public_key> signers;
  const party self;
  signers.push_back(self.pub);
  std::vector<multisig_kex_msg> msgs;
  // All fifteen others belong to the signer list, but only the first eight send a message, each
  // with one key of its own.
  for (std::size_t i = 0; i < others.size(); ++i)
  {
    signers.push_back(others[i].pub);
    if (i < 8)
      msgs.push_back(others[i].says(8, {random_pub()}));
  }
  std::vector<crypto::public_key> exclude(6435);
  for (auto& k : exclude)
    randombytes_buf(k.data, sizeof(k.data));  // compared only, never used as points

  const auto evaluate = [&](const std::vector<crypto::public_key>& excl) {
    return what_of([&] { multisig::evaluate_multisig_kex_round_msgs(self.pub, 8, signers, msgs, excl, true); });
  };
  // 6435 distinct exclusions match the expected count, so the evaluation gets as far as the
  // senders, who gave 1 key each instead of 3432.
  EXPECT_EQ(evaluate(exclude), "A multisig signer recommended an unexpected number of pubkeys.");
  EXPECT_EQ(evaluate({exclude.begin(), exclude.end() - 1}),
            "Local account did not recommend expected number of multisig keys.");
  // The first key is now also the last, 6436 entries in all. Without its first entry the list
  // holds 6435 distinct keys again and passes the exclusion checks; taken whole, it has a
  // duplicate whose two copies lie at opposite ends.
  exclude.push_back(exclude.front());
  EXPECT_EQ(evaluate({exclude.begin() + 1, exclude.end()}),
            "A multisig signer recommended an unexpected number of pubkeys.");
  EXPECT_EQ(evaluate(exclude), "Found duplicate pubkeys for exclusion unexpectedly.");
}

TEST(multisig_kex_round, verification_round)
{
  const cast t;
  // The pair each signer should announce after the main rounds; in 2-of-3 those are rounds 1 and
  // 2, which makes this round 3.
  const crypto::public_key g = t.x, c = t.y;
  struct post_case
  {
    const char* what;
    std::vector<multisig_kex_msg> msgs;
    bool force;
    const char* error;
  };
  // The keys are counted over all messages together. g, c and a1 make three, hence the complaint
  // about two pubkeys; when C leaves out c there are still two keys, but c lacks an origin, hence
  // the complaint about the pair. With only B's message the signers found are 2, because the local
  // signer A counts without having sent anything.
  const std::vector<post_case> cases = {
    {"complete", {t.B.says(3, {g, c}), t.C.says(3, {g, c})}, false, ""},
    {"own message too", {t.A.says(3, {g, c}), t.B.says(3, {g, c}), t.C.says(3, {g, c})}, false, ""},
    {"different pairs", {t.B.says(3, {g, c}), t.C.says(3, {g, t.a1})}, false,
     "Multisig post-kex round messages from other signers did not all contain two pubkeys."},
    {"one key short", {t.B.says(3, {g, c}), t.C.says(3, {g})}, false,
     "Multisig post-kex round messages from other signers did not all recommend the same pubkey pair."},
    {"one signer missing", {t.B.says(3, {g, c})}, false,
     "Multisig post-kex round message origins don't line up with multisig signer set (num signers found: 2, num "
     "signers required: 3)."},
    {"one signer missing, forced", {t.B.says(3, {g, c})}, true, ""},
    {"outsider", {t.B.says(3, {g, c}), t.D.says(3, {g, c})}, false,
     "An unknown origin recommended a multisig post-kex verification messsage."},
    {"wrong round", {t.B.says(2, {g, c}), t.C.says(2, {g, c})}, false,
     "Kex messages were for round [2], but expected round is [3]"},
  };
  for (const auto& pc : cases)
  {
    multisig::multisig_keyset_map_memsafe_t result;
    EXPECT_EQ(what_of([&] {
                result = multisig::evaluate_multisig_post_kex_round_msgs(t.A.pub, 3, t.abc(), pc.msgs, pc.force);
              }),
              pc.error)
      << pc.what;
    if (!*pc.error)
    {
      EXPECT_EQ(plain(result).size(), 2u) << pc.what;
    }
  }
}

TEST(multisig_kex_round, round_keys_are_eight_times_the_diffie_hellman_product)
{
  const cast t;
  multisig::multisig_keyset_map_memsafe_t evaluated;
  evaluated[crypto::public_key_memsafe(t.x)] = {t.B.pub};
  evaluated[crypto::public_key_memsafe(t.y)] = {t.B.pub, t.C.pub};
  multisig::multisig_keyset_map_memsafe_t out;
  out[crypto::public_key_memsafe(t.a1)] = {t.D.pub};  // replaced, not kept
  multisig::multisig_kex_make_round_keys(t.A.sk, evaluated, out);

  std::map<std::string, std::vector<std::string>> expected;
  unsigned char eight[32] = {8};
  for (const auto& [K, origins] : {std::pair{t.x, hexes({t.B.pub})}, std::pair{t.y, hexes({t.B.pub, t.C.pub})}})
  {
    unsigned char kK[32], d[32];
    // The noclamp variant multiplies by the scalar as it is; clamping could change the bits of A's
    // key and give another point. A non-zero return means there is no usable point, so the test
    // stops there.
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(kK, reinterpret_cast<const unsigned char*>(t.A.sk.data),
                                                reinterpret_cast<const unsigned char*>(K.data)),
              0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(d, eight, kK), 0);
    expected[hex(d)] = origins;
  }
  EXPECT_EQ(plain(out), expected);
}

TEST(multisig_kex_round, derived_multisig_keys_are_blinded_derivations)
{
  const crypto::public_key d = random_pub();
  crypto::public_key P;
  const crypto::secret_key k = multisig::calculate_multisig_keypair_from_derivation(crypto::public_key_memsafe(d), P);
  crypto::secret_key d_as_key;
  std::memcpy(d_as_key.data, d.data, 32);
  EXPECT_TRUE(k == multisig::get_multisig_blinded_secret_key(d_as_key));
  EXPECT_EQ(P, pub_of(k));
  EXPECT_EQ(what_of([&] { multisig::calculate_multisig_keypair_from_derivation(crypto::public_key_memsafe(), P); }),
            "Unexpected null secret key (danger!).");
}

TEST(multisig_kex_round, aggregation_coefficient_checks)
{
  auto keys = std::vector<crypto::public_key>{random_pub(), random_pub(), random_pub()};
  // The coefficient function demands this order, so callers have to sort with pubkey_less first.
  std::sort(keys.begin(), keys.end(), multisig::pubkey_less);
  std::vector<crypto::public_key> unsorted{keys[1], keys[0], keys[2]};
  // Equal neighbours still count as sorted. The coefficient accepts them; refusing duplicates is
  // left to the aggregation.
  std::vector<crypto::public_key> with_repeat{keys[0], keys[1], keys[1]};
  EXPECT_EQ(what_of([&] { multisig::compute_multisig_aggregation_coefficient(keys, random_pub()); }),
            "Aggregation key expected to be in input keyset.");
  EXPECT_EQ(what_of([&] { multisig::compute_multisig_aggregation_coefficient(unsorted, keys[0]); }),
            "Keys for aggregation coefficient aren't sorted.");
  EXPECT_EQ(what_of([&] { multisig::compute_multisig_aggregation_coefficient(with_repeat, keys[1]); }), "");
  EXPECT_NE(multisig::compute_multisig_aggregation_coefficient(keys, keys[0]),
            multisig::compute_multisig_aggregation_coefficient(keys, keys[1]));
}

TEST(multisig_kex_round, aggregation_weights_own_keys_and_refuses_duplicates)
{
  const crypto::secret_key own = random_secret();
  const crypto::public_key other = random_pub();
  // Input and output: the call replaces each private key by its weighted form, which is why own is
  // kept separately.
  std::vector<crypto::secret_key> privkeys{own};
  const crypto::public_key aggregate = multisig::generate_multisig_aggregate_key({other}, privkeys);

  auto all = std::vector<crypto::public_key>{other, pub_of(own)};
  std::sort(all.begin(), all.end(), multisig::pubkey_less);
  const rct::key c_own = multisig::compute_multisig_aggregation_coefficient(all, pub_of(own));
  const rct::key c_other = multisig::compute_multisig_aggregation_coefficient(all, other);
  // (c k) G equals c (k G), so weighting the private key and weighting its public key must meet in
  // the same point.
  EXPECT_EQ(pub_of(privkeys[0]), pk(rct::scalarmultKey(rk(pub_of(own)), c_own)));
  EXPECT_EQ(aggregate, pk(rct::addKeys(rct::scalarmultKey(rk(other), c_other), rk(pub_of(privkeys[0])))));

  std::vector<crypto::secret_key> again{own};
  EXPECT_EQ(what_of([&] { multisig::generate_multisig_aggregate_key({pub_of(own)}, again); }),
            "Unexpected duplicate found in input list.");
  // A refusal must come before any weighting, so that the caller's key survives it.
  EXPECT_TRUE(again[0] == own);
}

TEST(multisig_kex_round, aggregate_of_many_keys_matches_libsodium_term_by_term)
{
  // Large enough for the sum to take the bucket method's wide windows.
  std::vector<crypto::public_key> others;
  for (int i = 0; i < 300; ++i)
    others.push_back(random_pub());
  const std::vector<crypto::secret_key> own{random_secret(), random_secret(), random_secret()};
  std::vector<crypto::secret_key> weighted = own;
  const crypto::public_key aggregate = multisig::generate_multisig_aggregate_key(others, weighted);

  auto all = others;
  for (const auto& k : own)
    all.push_back(pub_of(k));
  // All 303 keys, the 300 public inputs and the 3 own ones, are weighted over this one sorted
  // list.
  std::sort(all.begin(), all.end(), multisig::pubkey_less);
  // The identity is the neutral element of point addition, so the first term goes in unchanged.
  unsigned char sum[32];
  std::memcpy(sum, rct::identity.bytes, 32);
  for (const auto& K : all)
  {
    const rct::key c = multisig::compute_multisig_aggregation_coefficient(all, K);
    unsigned char term[32];
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(term, c.bytes, reinterpret_cast<const unsigned char*>(K.data)), 0);
    ASSERT_EQ(crypto_core_ed25519_add(sum, sum, term), 0);
  }
  EXPECT_EQ(hex(aggregate.data), hex(sum));
  // The weighted keys keep the positions of the unweighted ones, so index i can be compared
  // directly.
  for (std::size_t i = 0; i < own.size(); ++i)
  {
    const rct::key c = multisig::compute_multisig_aggregation_coefficient(all, pub_of(own[i]));
    crypto::secret_key expected;
    sc_mul(reinterpret_cast<unsigned char*>(expected.data), reinterpret_cast<const unsigned char*>(own[i].data),
           c.bytes);
    EXPECT_TRUE(weighted[i] == expected) << i;
  }
}
