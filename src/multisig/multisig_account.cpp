/*
 * Creates, restores and advances a signer's multisig account. One counter, m_kex_rounds_complete,
 * tells its stage: 0 is not started, N - M + 1 means the main rounds are done, and one more means
 * the verification round is done too. initialize_kex accepts only the first stage and kex_update
 * only a started, unfinished exchange; both hand the round to kex_update_impl on a working copy.
 * The group configuration must be set before rounds can be counted, because the count comes from
 * the signers and the threshold.
 */
#include "multisig/multisig_account.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "log.h"
#include "memwipe.h"
#include "multisig/multisig_account_kex_impl.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "multisig"

namespace multisig
{
  namespace
  {
    // The neutral point, which both group keys hold in a fresh account. set_multisig_config
    // refuses the same point as a signer's key.
    crypto::public_key identity_pubkey()
    {
      crypto::public_key k;
      std::memcpy(k.data, rct::identity.bytes, 32);
      return k;
    }
  }

  void multisig_account::wiped_text::wipe() noexcept
  {
    tools::wipe_contents(text);
  }

  // Wiping comes first because a plain string assignment may free or shorten the old buffer with
  // the secret text still in it. If the copy then throws, the old text is already gone.
  multisig_account::wiped_text& multisig_account::wiped_text::operator=(const wiped_text& other)
  {
    // Without this test, self-assignment would wipe the text it is about to copy.
    if (this != &other)
    {
      wipe();
      text = other.text;
    }
    return *this;
  }

  // Does not throw, which the final move of a finished round back into the account depends on.
  multisig_account::wiped_text& multisig_account::wiped_text::operator=(wiped_text&& other) noexcept
  {
    if (this != &other)
    {
      wipe();
      text = std::move(other.text);
    }
    return *this;
  }

  // The parameter is a copy made before the wipe, so even a string taken from this object's own
  // text can be assigned.
  multisig_account::wiped_text& multisig_account::wiped_text::operator=(std::string s) noexcept
  {
    wipe();
    text = std::move(s);
    return *this;
  }

  // Leaves the round counter at 0 and the signer list empty; initialize_kex supplies the group
  // later.
  multisig_account::multisig_account(const crypto::secret_key& base_privkey,
                                     const crypto::secret_key& base_common_privkey)
    : m_base_privkey(base_privkey),
      m_base_common_privkey(base_common_privkey),
      m_multisig_pubkey(identity_pubkey()),
      m_common_pubkey(identity_pubkey())
  {
    // Round 1 has no recommended keys to pass on, hence the empty list; the message carries the
    // signer's share of the common key instead.
    m_next_round_kex_message = multisig_kex_msg(1, base_privkey, {}, base_common_privkey).get_msg();
    CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(m_base_privkey, m_base_pubkey),
                               "Failed to derive public key");
  }

  multisig_account::multisig_account(std::uint32_t threshold, std::vector<crypto::public_key> signers,
                                     const crypto::secret_key& base_privkey,
                                     const crypto::secret_key& base_common_privkey,
                                     std::vector<crypto::secret_key> multisig_privkeys,
                                     const crypto::secret_key& common_privkey,
                                     const crypto::public_key& multisig_pubkey,
                                     const crypto::public_key& common_pubkey, std::uint32_t kex_rounds_complete,
                                     multisig_keyset_map_memsafe_t kex_origins_map,
                                     std::string next_round_kex_message)
    : m_base_privkey(base_privkey),
      m_base_common_privkey(base_common_privkey),
      m_multisig_privkeys(std::move(multisig_privkeys)),
      m_common_privkey(common_privkey),
      m_multisig_pubkey(multisig_pubkey),
      m_common_pubkey(common_pubkey),
      m_kex_rounds_complete(kex_rounds_complete),
      m_kex_keys_to_origins_map(std::move(kex_origins_map)),
      m_next_round_kex_message(std::move(next_round_kex_message))
  {
    // An account at round 0 has no group yet and belongs to the other constructor.
    CHECK_AND_ASSERT_THROW_MES(kex_rounds_complete > 0,
                               "multisig account: can't reconstruct account if its kex wasn't initialized");
    // Has to come before set_multisig_config, which looks for m_base_pubkey among the signers.
    CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(m_base_privkey, m_base_pubkey),
                               "Failed to derive public key");
    set_multisig_config(threshold, std::move(signers));

    // Counts m_signers, not the parameter, which was moved from just above.
    const std::uint32_t rounds_required =
      multisig_kex_rounds_required(static_cast<std::uint32_t>(m_signers.size()), m_threshold);
    // The last valid count includes the verification round. For 2-of-3, rounds_required is 3 - 2 +
    // 1 = 2, so counts 1 to 3 are accepted and 4 throws.
    CHECK_AND_ASSERT_THROW_MES(m_kex_rounds_complete <= rounds_required + 1,
                               "multisig account: tried to reconstruct account, but kex rounds complete counter is "
                               "invalid.");

    // The verification message depends only on the group keys, so it can be
    // made again rather than trusted from storage.
    if (main_kex_rounds_done())
      m_next_round_kex_message =
        multisig_kex_msg(rounds_required + 1, m_base_privkey, {m_multisig_pubkey, m_common_pubkey}, crypto::null_skey)
          .get_msg();
  }

  // Works on its own copy of the list and writes the members only after the last check, so a throw
  // leaves the old configuration in place.
  void multisig_account::set_multisig_config(std::size_t threshold, std::vector<crypto::public_key> signers)
  {
    // Compared at full size_t width, before the cast below. With at most 16 signers, that cast
    // cannot lose bits.
    CHECK_AND_ASSERT_THROW_MES(threshold > 0 && threshold <= signers.size(),
                               "multisig account: tried to set invalid threshold.");
    CHECK_AND_ASSERT_THROW_MES(signers.size() >= 2 && signers.size() <= 16,
                               "multisig account: tried to set invalid number of signers.");

    for (const crypto::public_key& signer : signers)
    {
      rct::key k;
      std::memcpy(k.bytes, signer.data, 32);
      // The identity needs a test of its own because it belongs to the prime-order subgroup and
      // would pass the second one.
      CHECK_AND_ASSERT_THROW_MES(!(k == rct::identity) && rct::isInMainSubgroup(k),
                                 "multisig account: tried to set signers, but a signer pubkey is invalid.");
    }
    CHECK_AND_ASSERT_THROW_MES(std::find(signers.begin(), signers.end(), m_base_pubkey) != signers.end(),
                               "multisig account: tried to set signers, but did not find the account's base pubkey "
                               "in signer list.");

    // Sorting gives the same list whatever order the caller used, and puts equal keys side by
    // side, which adjacent_find needs: {B, A, B} becomes {A, B, B} and is refused.
    std::sort(signers.begin(), signers.end(), pubkey_less);
    CHECK_AND_ASSERT_THROW_MES(std::adjacent_find(signers.begin(), signers.end()) == signers.end(),
                               "multisig account: tried to set signers, but there are duplicate signers "
                               "unexpectedly.");

    m_threshold = static_cast<std::uint32_t>(threshold);
    m_signers = std::move(signers);
  }

  bool multisig_account::account_is_active() const { return m_kex_rounds_complete > 0; }

  bool multisig_account::main_kex_rounds_done() const
  {
    // Needed before counting rounds: a fresh account has threshold 0, for which
    // multisig_kex_rounds_required throws instead of answering.
    if (!account_is_active())
      return false;
    return m_kex_rounds_complete >=
           multisig_kex_rounds_required(static_cast<std::uint32_t>(m_signers.size()), m_threshold);
  }

  // True one round later than main_kex_rounds_done. A 2-of-3 account has its main rounds done at
  // count 2 and is ready at count 3.
  bool multisig_account::multisig_is_ready() const
  {
    if (!main_kex_rounds_done())
      return false;
    return m_kex_rounds_complete >=
           multisig_kex_rounds_required(static_cast<std::uint32_t>(m_signers.size()), m_threshold) + 1;
  }

  void multisig_account::initialize_kex(std::uint32_t threshold, std::vector<crypto::public_key> signers,
                                        const std::vector<multisig_kex_msg>& expanded_msgs_rnd1)
  {
    // A second start would replace the signers and threshold under keys already made for the first
    // group.
    CHECK_AND_ASSERT_THROW_MES(!account_is_active(),
                               "multisig account: tried to initialize kex, but already initialized");

    // Configuration and first round are applied to the copy together, so a failed round leaves the
    // account without a group and initialize_kex can be called again.
    multisig_account working{*this};
    working.set_multisig_config(threshold, std::move(signers));
    // The flag is fixed to false: in the first round the caller cannot ask to go on without some
    // signers' messages.
    working.kex_update_impl(expanded_msgs_rnd1, false);
    *this = std::move(working);  // cannot throw: the round is all or nothing
  }

  void multisig_account::kex_update(const std::vector<multisig_kex_msg>& expanded_msgs,
                                    bool force_update_use_with_caution)
  {
    CHECK_AND_ASSERT_THROW_MES(account_is_active(),
                               "multisig account: tried to update kex, but kex isn't initialized yet.");
    // Lets the verification round through, since the account is not ready until that round is
    // counted, and refuses anything after it.
    CHECK_AND_ASSERT_THROW_MES(!multisig_is_ready(),
                               "multisig account: tried to update kex, but kex is already complete.");

    multisig_account working{*this};
    working.kex_update_impl(expanded_msgs, force_update_use_with_caution);
    *this = std::move(working);
  }

  std::uint32_t multisig_kex_rounds_required(std::uint32_t num_signers, std::uint32_t threshold)
  {
    // Keeps the unsigned subtraction from wrapping: 2 signers with threshold 3 would otherwise
    // give 0 rounds.
    CHECK_AND_ASSERT_THROW_MES(num_signers >= threshold, "num_signers must be >= threshold");
    CHECK_AND_ASSERT_THROW_MES(threshold >= 1, "threshold must be >= 1");
    // N-of-N needs a single main round, and each step down in the threshold adds one: 3-of-3 takes
    // 1, 2-of-3 takes 2.
    return num_signers - threshold + 1;
  }

  // Counts the rounds until multisig_is_ready can be true, so 2 at the least: 3-of-3 gives 2 and
  // 2-of-3 gives 3. Throws for the same bad pairs as the function it calls.
  std::uint32_t multisig_setup_rounds_required(std::uint32_t num_signers, std::uint32_t threshold)
  {
    return multisig_kex_rounds_required(num_signers, threshold) + 1;
  }
}
