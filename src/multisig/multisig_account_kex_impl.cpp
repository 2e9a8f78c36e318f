/*
 * Carries out multisig key-exchange rounds, from the signers' base keys to an aggregated group key
 * and a check that the signers agree on it. kex_update_impl drives a round: it collects the keys
 * the local signer already holds, filters and counts the keys in the messages, derives new shared
 * secrets if another main round follows, and lets finalize_kex_update store the result and build
 * the next message. The free functions keep no state between calls; progress lives in the
 * account's members, above all m_kex_rounds_complete and m_kex_keys_to_origins_map. Rounds must
 * run in order, because the map stored by one round is the exclusion list of the next.
 */
#include "multisig/multisig_account_kex_impl.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/math/special_functions/binomial.hpp>

#include "crypto/crypto_ops.h"
#include "log.h"
#include "memwipe.h"
#include "multisig/multisig.h"
#include "ringct/multiexp.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "multisig"

namespace multisig
{
  namespace
  {
    // A plain copy of the 32 bytes: whether they decode to a curve point is not looked at here, so
    // callers that need a point decode it themselves.
    rct::key to_rct(const crypto::public_key& k)
    {
      rct::key r;
      std::memcpy(r.bytes, k.data, 32);
      return r;
    }

    crypto::public_key to_pubkey(const rct::key& k)
    {
      crypto::public_key p;
      std::memcpy(p.data, k.bytes, 32);
      return p;
    }

    // "Multisig_key_agg" followed by 16 zero bytes.
    rct::key aggregation_tag()
    {
      // The braces zero all 32 bytes, so after the 16 characters are copied the other 16 are
      // already the padding. The terminating zero of the literal is left out by sizeof(text) - 1.
      rct::key tag{};
      static const char text[] = "Multisig_key_agg";
      std::memcpy(tag.bytes, text, sizeof(text) - 1);
      return tag;
    }

    // A linear scan, used here on the signer list, which check_multisig_config holds to at most 16
    // entries in the update path.
    bool contains(const std::vector<crypto::public_key>& keys, const crypto::public_key& key)
    {
      return std::find(keys.begin(), keys.end(), key) != keys.end();
    }

    // C(n, k) as the evaluation uses it: 0 when k > n or when the value does
    // not fit a 31-bit count.
    std::uint32_t binomial(long n, long k)
    {
      // Negative arguments have to be caught before the casts to unsigned, where -1 would become a
      // huge count. Callers treat the 0 returned here as "no valid count" and throw.
      if (n < 0 || k < 0 || k > n)
        return 0;
      const double value =
        boost::math::binomial_coefficient<double>(static_cast<unsigned>(n), static_cast<unsigned>(k));
      // Written as a negated comparison so that NaN, for which every ordered comparison is false,
      // also ends up here.
      if (!(value >= 0.0) || value > 2147483647.0)
        return 0;
      // The coefficient is computed in floating point and may land a hair below the integer;
      // rounding gives the exact count where truncation could lose one.
      return static_cast<std::uint32_t>(std::lround(value));
    }
  }

  void check_messages_round(const std::vector<multisig_kex_msg>& expanded_msgs, std::uint32_t expected_round)
  {
    CHECK_AND_ASSERT_THROW_MES(!expanded_msgs.empty(), "At least one input message expected.");
    CHECK_AND_ASSERT_THROW_MES(expanded_msgs.front().get_round() == expected_round,
                               "Messages don't have the expected kex round number.");
    for (const multisig_kex_msg& msg : expanded_msgs)
      CHECK_AND_ASSERT_THROW_MES(msg.get_round() == expected_round, "All messages must have the same kex round number.");
  }

  void check_multisig_config(std::uint32_t round, std::uint32_t threshold, std::uint32_t num_signers)
  {
    CHECK_AND_ASSERT_THROW_MES(num_signers > 1, "Must be at least one other multisig signer.");
    CHECK_AND_ASSERT_THROW_MES(num_signers <= 16,
                               "Too many multisig signers specified (limit = 16 to prevent dangerous combinatorial "
                               "explosion during key exchange).");
    // The limits on signers and threshold come before the limit on the round, since the highest
    // allowed round is computed from these two values.
    CHECK_AND_ASSERT_THROW_MES(threshold <= num_signers, "Multisig threshold may not be larger than number of signers.");
    CHECK_AND_ASSERT_THROW_MES(threshold > 0, "Multisig threshold must be > 0.");
    CHECK_AND_ASSERT_THROW_MES(round > 0, "Multisig kex round must be > 0.");
    CHECK_AND_ASSERT_THROW_MES(round <= multisig_setup_rounds_required(num_signers, threshold),
                               "Trying to process multisig kex for an invalid round.");
  }

  std::uint32_t multisig_kex_msgs_sanitize_pubkeys(const std::vector<multisig_kex_msg>& expanded_msgs,
                                                   const std::vector<crypto::public_key>& exclude_pubkeys,
                                                   multisig_keyset_map_memsafe_t& sanitized_pubkeys_out)
  {
    CHECK_AND_ASSERT_THROW_MES(!expanded_msgs.empty(), "At least one input message expected.");
    const std::uint32_t round = expanded_msgs.front().get_round();
    check_messages_round(expanded_msgs, round);

    // The origins are sets, so a message that arrives twice, or a key listed twice by one sender,
    // still counts as one recommendation.
    sanitized_pubkeys_out.clear();
    // Round 1 ignores both the exclusion list and the keys inside the messages: the sender's
    // signing key is the recommendation. The local signer's own message therefore stays in the
    // map, and evaluate_multisig_kex_round_msgs removes it.
    if (round == 1)
    {
      for (const multisig_kex_msg& msg : expanded_msgs)
      {
        const crypto::public_key& sender = msg.get_signing_pubkey();
        sanitized_pubkeys_out[crypto::public_key_memsafe(sender)].insert(sender);
      }
      return round;
    }

    // With 16 signers a round carries up to C(15, 7) = 6435 keys per
    // message against an exclusion list of the same size: a hash set keeps
    // the membership test from growing with the list.
    std::unordered_set<crypto::public_key_memsafe> excluded;
    excluded.reserve(exclude_pubkeys.size());
    for (const crypto::public_key& key : exclude_pubkeys)
      excluded.emplace(key);
    // One locked scratch key for every look-up: a temporary per key would
    // lock and unlock its stack page, two system calls per key.
    crypto::public_key_memsafe lookup;
    for (const multisig_kex_msg& msg : expanded_msgs)
    {
      const crypto::public_key& sender = msg.get_signing_pubkey();
      for (const crypto::public_key& key : msg.get_msg_pubkeys())
      {
        // The map copies this scratch key when it inserts a new entry, so overwriting it for the
        // next key leaves stored entries untouched.
        std::memcpy(lookup.data, key.data, sizeof(lookup.data));
        if (excluded.count(lookup) == 0)
          sanitized_pubkeys_out[lookup].insert(sender);
      }
    }
    return round;
  }

  multisig_keyset_map_memsafe_t evaluate_multisig_kex_round_msgs(const crypto::public_key& base_pubkey,
                                                                 std::uint32_t expected_round,
                                                                 const std::vector<crypto::public_key>& signers,
                                                                 const std::vector<multisig_kex_msg>& expanded_msgs,
                                                                 const std::vector<crypto::public_key>& exclude_pubkeys,
                                                                 bool incomplete_signer_set)
  {
    {
      // Works on a copy because the caller's order is not to change, and the inner scope ends the
      // copy's life before the evaluation starts. Duplicates must be refused: the size of the
      // exclusion list is later compared with an exact count, and a repeated key would stand in
      // for one that is absent.
      std::vector<crypto::public_key> sorted = exclude_pubkeys;
      tools::wipe_contents_on_exit wipe_sorted(sorted);
      std::sort(sorted.begin(), sorted.end(), pubkey_less);
      CHECK_AND_ASSERT_THROW_MES(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
                                 "Found duplicate pubkeys for exclusion unexpectedly.");
    }

    multisig_keyset_map_memsafe_t result;
    const std::uint32_t round = multisig_kex_msgs_sanitize_pubkeys(expanded_msgs, exclude_pubkeys, result);
    CHECK_AND_ASSERT_THROW_MES(round == expected_round, "Kex messages were for round [" << round
                                                          << "], but expected round is [" << expected_round << "]");

    // Keys only the local signer holds say nothing about the others.
    for (auto it = result.begin(); it != result.end();)
    {
      // A key that others recommend too stays in the map without the local signer among its
      // origins, so the counts below are about other signers only. The iterator is taken from
      // erase, as the erased one is no longer valid.
      it->second.erase(base_pubkey);
      if (it->second.empty())
        it = result.erase(it);
      else
        ++it;
    }

    const std::size_t num_signers = signers.size();
    // In round r a key belongs to a group of r signers, and all of them recommend it. Keys of
    // groups that include the local signer were excluded, so in round 2 each remaining key needs
    // two other origins. With an incomplete set, one is enough.
    const std::size_t needed_origins = incomplete_signer_set ? 1 : round;
    std::unordered_map<crypto::public_key, std::size_t> keys_per_origin;
    for (const auto& entry : result)
    {
      CHECK_AND_ASSERT_THROW_MES(entry.second.size() >= needed_origins,
                                 "A pubkey recommended by multisig kex messages had an unexpected number of "
                                 "recommendations.");
      for (const crypto::public_key& origin : entry.second)
        ++keys_per_origin[origin];
    }

    // With 5 signers in round 2, a complete set needs 4 other signers and an incomplete one 3. The
    // inner conditions keep the unsigned subtraction from wrapping around when the signer list is
    // too short.
    const std::size_t required_origins = incomplete_signer_set ? (num_signers > round ? num_signers - round : 0)
                                                               : (num_signers > 0 ? num_signers - 1 : 0);
    CHECK_AND_ASSERT_THROW_MES(keys_per_origin.size() >= required_origins,
                               "Number of unique other signers recommending pubkeys does not equal number of "
                               "required other signers (kex round: "
                                 << round << ", num signers found: " << keys_per_origin.size()
                                 << ", num signers required: " << required_origins << ").");

    const long n = static_cast<long>(num_signers);
    const long k = static_cast<long>(round) - 1;
    CHECK_AND_ASSERT_THROW_MES(n - 1 >= k, "Bad num signers or round num (possibly numerical limits exceeded).");
    // Example with 4 signers in round 2, so k = 1: another signer recommends C(3, 1) = 3 keys, one
    // of them shared with the local signer and already excluded, which leaves C(2, 1) = 2. The
    // local signer itself holds C(3, 1) = 3.
    const std::uint32_t keys_from_others = binomial(n - 2, k);
    const std::uint32_t keys_from_self = binomial(n - 1, k);
    // This also turns away a round equal to the number of signers: 3 signers in round 3 pass the
    // check above with k = 2, but C(1, 2) is 0. kex_update_impl does not call this function for
    // the last main round of a group with threshold 1.
    CHECK_AND_ASSERT_THROW_MES(keys_from_others > 0 && keys_from_self > 0,
                               "Bad num signers or round num (possibly numerical limits exceeded).");

    // In round 1 the list is just the base public key, matching C(n - 1, 0) = 1; later it is the
    // set of keys stored by the previous round.
    CHECK_AND_ASSERT_THROW_MES(exclude_pubkeys.size() == keys_from_self,
                               "Local account did not recommend expected number of multisig keys.");

    // The counts are exact, not minimums: a signer that leaves out a key or adds one would lead to
    // a different aggregate key. The base key was erased from the origins, so these are the other
    // signers.
    for (const auto& origin : keys_per_origin)
    {
      CHECK_AND_ASSERT_THROW_MES(origin.second == keys_from_others,
                                 "A multisig signer recommended an unexpected number of pubkeys.");
      CHECK_AND_ASSERT_THROW_MES(contains(signers, origin.first),
                                 "Multisig kex message with unexpected signer encountered.");
    }
    return result;
  }

  multisig_keyset_map_memsafe_t evaluate_multisig_post_kex_round_msgs(const crypto::public_key& base_pubkey,
                                                                      std::uint32_t expected_round,
                                                                      const std::vector<crypto::public_key>& signers,
                                                                      const std::vector<multisig_kex_msg>& expanded_msgs,
                                                                      bool incomplete_signer_set)
  {
    multisig_keyset_map_memsafe_t result;
    // Nothing is excluded here, so the local signer's own message may be among the inputs; it has
    // to name the same two keys as the others.
    const std::uint32_t round = multisig_kex_msgs_sanitize_pubkeys(expanded_msgs, {}, result);
    CHECK_AND_ASSERT_THROW_MES(round == expected_round, "Kex messages were for round [" << round
                                                          << "], but expected round is [" << expected_round << "]");

    // Each distinct key is one map entry, so a single signer with a different group key or common
    // key makes a third entry and fails the round.
    CHECK_AND_ASSERT_THROW_MES(result.size() == 2,
                               "Multisig post-kex round messages from other signers did not all contain two pubkeys.");
    // The map has no meaningful order, so nothing here tells which key is the group key and which
    // the common key. finalize_kex_update looks both up by value.
    const auto first = result.begin();
    const auto second = std::next(first);
    CHECK_AND_ASSERT_THROW_MES(first->second == second->second,
                               "Multisig post-kex round messages from other signers did not all recommend the same "
                               "pubkey pair.");

    // The local signer is added on a copy, which makes its own message optional: with 3 signers,
    // messages from the two others give 3 origins, with or without a local one.
    std::unordered_set<crypto::public_key> origins = first->second;
    origins.insert(base_pubkey);
    const std::size_t needed = incomplete_signer_set ? 1 : signers.size();
    CHECK_AND_ASSERT_THROW_MES(origins.size() >= needed,
                               "Multisig post-kex round message origins don't line up with multisig signer set (num "
                               "signers found: "
                                 << origins.size() << ", num signers required: " << needed << ").");
    for (const crypto::public_key& origin : origins)
      CHECK_AND_ASSERT_THROW_MES(contains(signers, origin),
                                 "An unknown origin recommended a multisig post-kex verification messsage.");
    return result;
  }

  void multisig_kex_make_round_keys(const crypto::secret_key& base_privkey,
                                    multisig_keyset_map_memsafe_t pubkey_origins_map,
                                    multisig_keyset_map_memsafe_t& derivation_origins_map_out)
  {
    derivation_origins_map_out.clear();
    derivation_origins_map_out.reserve(pubkey_origins_map.size());
    crypto::public_key_memsafe derivation;
    // The product k * K stays a point between the multiplication and the
    // three doublings that make 8 * (k * K): no encoding and decoding again
    // in between, and the secret product is never decoded by the
    // variable-time decoder.
    ge_p3 point;
    ge_p2 product;
    ge_p1p1 eight_times;
    ge_p2 derived;
    // Shared by the normal exit and the catch block, because these plain structs have no
    // destructor that would clear the secret product from the stack.
    const auto wipe_points = [&] {
      memwipe(&point, sizeof(point));
      memwipe(&product, sizeof(product));
      memwipe(&eight_times, sizeof(eight_times));
      memwipe(&derived, sizeof(derived));
    };
    try
    {
      for (auto& entry : pubkey_origins_map)
      {
        // The variable-time decoder is used on the received key only; the private key first enters
        // in the multiplication below.
        if (ge_frombytes_vartime(&point, reinterpret_cast<const unsigned char*>(entry.first.data)) != 0)
        {
          // Not a point: the plain multiplication reports it as it always
          // has (and throws).
          rct::key unused;
          rct::scalarmultKey(unused, to_rct(entry.first.key()), rct::identity);
        }
        ge_scalarmult(&product, reinterpret_cast<const unsigned char*>(base_privkey.data), &point);
        // Multiplying by 8, the cofactor of the curve, removes any small-order component, so the
        // derivation lies in the prime-order subgroup. Signers multiply in different orders and
        // still meet: a * 8(b * G) and b * 8(a * G) are the same point.
        ge_mul8(&eight_times, &product);
        ge_p1p1_to_p2(&derived, &eight_times);
        ge_tobytes(reinterpret_cast<unsigned char*>(derivation.data), &derived);
        // The origin set can be moved out because the map was passed by value. It names only the
        // other signers behind the secret, not the local one.
        derivation_origins_map_out[derivation] = std::move(entry.second);
      }
    }
    catch (...)
    {
      wipe_points();
      throw;
    }
    wipe_points();
  }

  void make_multisig_common_privkey(std::vector<crypto::secret_key> participant_base_common_privkeys,
                                    crypto::secret_key& common_privkey_out)
  {
    // Signers receive the shares in different orders, and the hash depends on order, so sorting
    // the bytes is what gives them the same key.
    std::sort(participant_base_common_privkeys.begin(), participant_base_common_privkeys.end(),
              [](const crypto::secret_key& a, const crypto::secret_key& b) {
                return std::memcmp(a.data, b.data, sizeof(a.data)) < 0;
              });

    std::string concatenated;
    tools::wipe_contents_on_exit wipe_concatenated(concatenated);
    // Reserving the full size up front keeps the string from reallocating while it grows, which
    // would leave pieces of the keys in freed memory that the wipe on exit does not reach.
    concatenated.reserve(32 * participant_base_common_privkeys.size());
    for (const crypto::secret_key& key : participant_base_common_privkeys)
      concatenated.append(key.data, 32);
    crypto::hash_to_scalar(concatenated.data(), concatenated.size(), common_privkey_out);

    CHECK_AND_ASSERT_THROW_MES(!(common_privkey_out == crypto::null_skey), "Unexpected null secret key (danger!).");
  }

  crypto::secret_key calculate_multisig_keypair_from_derivation(const crypto::public_key_memsafe& derivation,
                                                                crypto::public_key& derived_pubkey_out)
  {
    // The derivation is only a point encoding shared by a group of signers; hashing it through the
    // blinding step yields a scalar. No per-signer input goes in, so each holder of the derivation
    // computes the same key pair.
    crypto::secret_key derivation_as_key;
    std::memcpy(derivation_as_key.data, derivation.data, 32);
    crypto::secret_key blinded = get_multisig_blinded_secret_key(derivation_as_key);
    CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(blinded, derived_pubkey_out),
                               "Failed to derive public key");
    return blinded;
  }

  crypto::public_key generate_multisig_aggregate_key(std::vector<crypto::public_key> final_keys,
                                                     std::vector<crypto::secret_key>& privkeys_inout)
  {
    // Remembers where each own private key sits, since sorting the public keys loses that position
    // and the loop below has to find the matching scalar again.
    std::unordered_map<crypto::public_key, std::size_t> own_key_index;
    own_key_index.max_load_factor(1.0f);
    for (std::size_t i = 0; i < privkeys_inout.size(); ++i)
    {
      crypto::public_key pubkey;
      CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(privkeys_inout[i], pubkey),
                                 "Failed to derive public key");
      own_key_index[pubkey] = i;
      // The own public keys join the list here, so final_keys must not already contain them. A key
      // present twice would be weighted and summed twice, and the check below throws instead.
      final_keys.push_back(pubkey);
    }

    std::sort(final_keys.begin(), final_keys.end(), pubkey_less);
    CHECK_AND_ASSERT_THROW_MES(std::adjacent_find(final_keys.begin(), final_keys.end()) == final_keys.end(),
                               "Unexpected duplicate found in input list.");

    // Each coefficient hashes [K, the whole sorted list, the tag] (see
    // compute_multisig_aggregation_coefficient): the list and the tag are
    // laid out once and only the first slot changes from key to key. The
    // list is sorted and K is taken from it, so the checks of the single
    // coefficient hold by construction.
    rct::keyV hash_input(final_keys.size() + 2);
    for (std::size_t i = 0; i < final_keys.size(); ++i)
      hash_input[i + 1] = to_rct(final_keys[i]);
    hash_input.back() = aggregation_tag();

    // sum c_K * K as one multi-exponentiation: the coefficients and the
    // keys are public, and the sum is the same point as the one added up
    // term by term.
    std::vector<rct::MultiexpData> terms;
    terms.reserve(final_keys.size());
    for (const crypto::public_key& key : final_keys)
    {
      hash_input.front() = to_rct(key);
      const rct::key coefficient = rct::hash_to_scalar(hash_input);
      const auto own = own_key_index.find(key);
      if (own != own_key_index.end())
      {
        // The private key is scaled in place to match the term c_K * K in the sum. Running this
        // function again on the same vector would apply coefficients twice, and a throw partway
        // leaves some keys already scaled, so the caller should discard the vector on failure.
        crypto::secret_key& privkey = privkeys_inout[own->second];
        sc_mul(reinterpret_cast<unsigned char*>(privkey.data), reinterpret_cast<const unsigned char*>(privkey.data),
               coefficient.bytes);
        CHECK_AND_ASSERT_THROW_MES(!(privkey == crypto::null_skey),
                                   "Multisig privkey with aggregation coefficient unexpectedly null.");
      }
      ge_p3 point;
      if (ge_frombytes_vartime(&point, reinterpret_cast<const unsigned char*>(key.data)) != 0)
        rct::scalarmultKey(to_rct(key), coefficient);  // not a point: reports it as it always has (and throws)
      terms.emplace_back(coefficient, point);
    }
    return to_pubkey(rct::pippenger(terms));
  }

  rct::key compute_multisig_aggregation_coefficient(const std::vector<crypto::public_key>& sorted_keys,
                                                    const crypto::public_key& aggregation_key)
  {
    // Only a descending step is refused; equal neighbours pass, unlike in
    // generate_multisig_aggregate_key, which rejects duplicates.
    for (std::size_t i = 1; i < sorted_keys.size(); ++i)
      CHECK_AND_ASSERT_THROW_MES(!pubkey_less(sorted_keys[i], sorted_keys[i - 1]),
                                 "Keys for aggregation coefficient aren't sorted.");
    // The list is sorted (just checked): a binary search answers as a scan
    // would, without making the whole aggregation quadratic in comparisons.
    CHECK_AND_ASSERT_THROW_MES(std::binary_search(sorted_keys.begin(), sorted_keys.end(), aggregation_key, pubkey_less),
                               "Aggregation key expected to be in input keyset.");

    // Must keep the same layout as hash_input in generate_multisig_aggregate_key: a difference in
    // order or padding would give coefficients that no longer match the aggregate key.
    rct::keyV data;
    data.reserve(sorted_keys.size() + 2);
    data.push_back(to_rct(aggregation_key));
    for (const crypto::public_key& key : sorted_keys)
      data.push_back(to_rct(key));
    data.push_back(aggregation_tag());
    return rct::hash_to_scalar(data);
  }

  // One round on the working copy of the account (see initialize_kex and
  // kex_update, which assign it back only on success).
  void multisig_account::kex_update_impl(const std::vector<multisig_kex_msg>& expanded_msgs,
                                         bool force_update_use_with_caution)
  {
    // Messages must be for the round right after the last completed one, so a round can be neither
    // skipped nor repeated, except that the check below decides where the sequence ends.
    check_messages_round(expanded_msgs, m_kex_rounds_complete + 1);

    const std::uint32_t rounds_required =
      multisig_kex_rounds_required(static_cast<std::uint32_t>(m_signers.size()), m_threshold);
    CHECK_AND_ASSERT_THROW_MES(rounds_required > 0, "Multisig kex rounds required unexpectedly 0.");
    // With 2 rounds required, 0, 1 or 2 completed rounds are accepted; at 2 the messages are for
    // round 3, the verification round.
    CHECK_AND_ASSERT_THROW_MES(m_kex_rounds_complete < rounds_required + 1,
                               "Multisig kex has already completed all required rounds (including post-kex "
                               "verification).");

    // Past round 1 these are the secrets this signer shares with groups of
    // the others.
    std::vector<crypto::public_key> exclude_pubkeys;
    tools::wipe_contents_on_exit wipe_excluded(exclude_pubkeys);
    initialize_kex_update(expanded_msgs, rounds_required, exclude_pubkeys);

    const std::uint32_t round = m_kex_rounds_complete + 1;
    check_multisig_config(round, m_threshold, static_cast<std::uint32_t>(m_signers.size()));

    // Stays empty for the last round with threshold 1, and the aggregation then runs over the
    // local private keys alone.
    multisig_keyset_map_memsafe_t evaluated;
    if (m_threshold == 1 && round == rounds_required)
    {
      // Every signer already holds the one group key: nothing to learn.
    }
    else if (round <= rounds_required)
      evaluated = evaluate_multisig_kex_round_msgs(m_base_pubkey, round, m_signers, expanded_msgs, exclude_pubkeys,
                                                   force_update_use_with_caution);
    else
      evaluated = evaluate_multisig_post_kex_round_msgs(m_base_pubkey, round, m_signers, expanded_msgs,
                                                        force_update_use_with_caution);

    // Only a round that another main round follows multiplies the received keys by the base
    // private key. The last main round needs them unchanged for the aggregate, and the
    // verification round only compares them.
    if (round < rounds_required)
    {
      multisig_keyset_map_memsafe_t derivations;
      multisig_kex_make_round_keys(m_base_privkey, std::move(evaluated), derivations);
      finalize_kex_update(rounds_required, std::move(derivations));
    }
    else
      finalize_kex_update(rounds_required, std::move(evaluated));
  }

  void multisig_account::initialize_kex_update(const std::vector<multisig_kex_msg>& expanded_msgs,
                                               std::uint32_t kex_rounds_required,
                                               std::vector<crypto::public_key>& exclude_pubkeys_out)
  {
    // After round 1 the keys to exclude are those the previous round stored. The last main round
    // clears that map, so in the verification round the list is empty, and it is not used there.
    if (m_kex_rounds_complete > 0)
    {
      // Reserved first: a reallocation would leave copies of these shared
      // secrets behind in freed memory.
      exclude_pubkeys_out.reserve(exclude_pubkeys_out.size() + m_kex_keys_to_origins_map.size());
      for (const auto& entry : m_kex_keys_to_origins_map)
        exclude_pubkeys_out.push_back(entry.first.key());
      return;
    }

    // Every signer must hash the same set of shares: a message that arrives
    // twice counts once, and one signer offering two different shares is
    // refused rather than letting the signers' view keys silently diverge.
    std::vector<crypto::secret_key> common_privkeys;
    // Room for the local share and one per message, so no reallocation leaves copies of the secret
    // shares behind.
    common_privkeys.reserve(expanded_msgs.size() + 1);
    common_privkeys.push_back(m_base_common_privkey);
    std::unordered_map<crypto::public_key, std::size_t> share_of_signer;
    for (const multisig_kex_msg& msg : expanded_msgs)
    {
      const crypto::public_key& sender = msg.get_signing_pubkey();
      // The local share is already at index 0; adding it again from the signer's own message would
      // change the hash.
      if (sender == m_base_pubkey)
        continue;
      const auto known = share_of_signer.find(sender);
      if (known != share_of_signer.end())
      {
        CHECK_AND_ASSERT_THROW_MES(common_privkeys[known->second] == msg.get_msg_privkey(),
                                   "Multisig kex round 1: a signer sent two different messages.");
        continue;
      }
      // Stores the index the share is about to get, so it must run before the push: the first
      // other signer gets index 1.
      share_of_signer.emplace(sender, common_privkeys.size());
      common_privkeys.push_back(msg.get_msg_privkey());
    }
    make_multisig_common_privkey(std::move(common_privkeys), m_common_privkey);
    CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(m_common_privkey, m_common_pubkey),
                               "Failed to derive public key");

    // With a single main round no shared secrets are derived, so the base private key itself is
    // the signer's multisig key and goes straight into the aggregation in finalize_kex_update.
    if (kex_rounds_required == 1)
    {
      m_multisig_privkeys.clear();
      m_multisig_privkeys.push_back(m_base_privkey);
    }
    exclude_pubkeys_out.push_back(m_base_pubkey);
  }

  void multisig_account::finalize_kex_update(std::uint32_t kex_rounds_required,
                                             multisig_keyset_map_memsafe_t result_keys_to_origins_map)
  {
    // Still the count before this round, and the branches below compare against it. With 2 rounds
    // required, 0 selects the key derivation, 1 the aggregation and 2 the verification.
    const std::uint32_t rounds_complete = m_kex_rounds_complete;
    std::vector<crypto::public_key> next_msg_keys;
    tools::wipe_contents_on_exit wipe_next(next_msg_keys);

    if (kex_rounds_required == rounds_complete)
    {
      // Verification: the others must have reached the same group keys.
      CHECK_AND_ASSERT_THROW_MES(result_keys_to_origins_map.count(crypto::public_key_memsafe(m_multisig_pubkey)) > 0,
                                 "Multisig post-kex round: expected multisig pubkey wasn't found in input messages.");
      CHECK_AND_ASSERT_THROW_MES(result_keys_to_origins_map.count(crypto::public_key_memsafe(m_common_pubkey)) > 0,
                                 "Multisig post-kex round: expected common pubkey wasn't found in input messages.");
      // The message built from these repeats the same two keys, so a signer that has finished can
      // still provide its verification message.
      next_msg_keys = {m_multisig_pubkey, m_common_pubkey};
    }
    else if (kex_rounds_required == rounds_complete + 1)
    {
      std::vector<crypto::public_key> other_keys;
      other_keys.reserve(result_keys_to_origins_map.size());
      for (const auto& entry : result_keys_to_origins_map)
        other_keys.push_back(entry.first.key());
      // Ends the exchange of new keys: m_multisig_privkeys come out scaled by their coefficients,
      // ready to match the aggregate key.
      m_multisig_pubkey = generate_multisig_aggregate_key(std::move(other_keys), m_multisig_privkeys);
      // The stored keys served as the exclusion list for this round, and no later main round will
      // read them.
      m_kex_keys_to_origins_map.clear();
      next_msg_keys = {m_multisig_pubkey, m_common_pubkey};
    }
    else if (kex_rounds_required == rounds_complete + 2)
    {
      // Signers holding the same derivation get the same multisig key.
      m_multisig_privkeys.clear();
      m_multisig_privkeys.reserve(result_keys_to_origins_map.size());
      m_kex_keys_to_origins_map.clear();
      next_msg_keys.reserve(result_keys_to_origins_map.size());
      crypto::public_key_memsafe map_key;
      for (const auto& entry : result_keys_to_origins_map)
      {
        crypto::public_key pubkey;
        m_multisig_privkeys.push_back(calculate_multisig_keypair_from_derivation(entry.first, pubkey));
        std::memcpy(map_key.data, pubkey.data, sizeof(map_key.data));
        // The map is keyed by the public key, not the derivation, because that is what the other
        // holders recommend next round and what the exclusion must match. The private half stays
        // in m_multisig_privkeys.
        m_kex_keys_to_origins_map[map_key] = entry.second;
        next_msg_keys.push_back(pubkey);
        memwipe(&pubkey, sizeof(pubkey));
      }
    }
    else
    {
      // At least two main rounds remain after this one. The derivations themselves are the next
      // round's keys, so they are copied into the message list before the map is moved into the
      // account.
      next_msg_keys.reserve(result_keys_to_origins_map.size());
      for (const auto& entry : result_keys_to_origins_map)
        next_msg_keys.push_back(entry.first.key());
      m_kex_keys_to_origins_map = std::move(result_keys_to_origins_map);
    }

    m_kex_rounds_complete = rounds_complete + 1;
    // The cap holds the number at the verification round: with 2 rounds required, completing
    // rounds 1, 2 and 3 gives next rounds 2, 3 and again 3.
    const std::uint32_t next_round = std::min(rounds_complete + 1, kex_rounds_required) + 1;
    // True exactly when this round produced fresh keys, the last two branches above; otherwise the
    // message carries the group key and the common key.
    if (kex_rounds_required >= rounds_complete + 2)
    {
      // Keys this round made: 8 k K of keys that passed the subgroup test,
      // or b G. Up to C(15, 7) = 6435 of them with 16 signers, where the
      // test would cost a scalar multiplication each.
      m_next_round_kex_message =
        multisig_kex_msg(multisig_kex_msg::own_subgroup_keys{}, next_round, m_base_privkey, next_msg_keys).get_msg();
    }
    else
    {
      // The group keys, possibly as a wallet stored them: tested again.
      m_next_round_kex_message = multisig_kex_msg(next_round, m_base_privkey, next_msg_keys, crypto::null_skey).get_msg();
    }
  }
}
