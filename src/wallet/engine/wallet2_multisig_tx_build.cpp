// The creating signer's side of a multisig transfer: which co-signers can
// take part, one signing attempt for each set of them that could complete
// the transaction, and the first partial CLSAG signatures of every attempt.
// The creator cannot know who will co-sign, so each attempt leaves out a
// different subset of the available signers, exactly enough of them that
// the threshold is met by those that remain.
#include "wallet/engine/wallet2.h"

#include <algorithm>

#include "common/combinations.h"
#include "log.h"
#include "memwipe.h"
#include "multisig/multisig_tx_builder_ringct.h"
#include "ringct/rct_ops.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  // Each returned set names the co-signers one attempt does without. An empty result means the
  // available signers exactly meet the threshold, and make_first_multisig_signatures then builds a
  // single attempt that ignores nobody. The wallet must hold at least one transfer, because the
  // first one is read unconditionally.
  std::vector<std::unordered_set<crypto::public_key>> wallet2::multisig_ignore_sets() const
  {
    const crypto::public_key local_signer = get_multisig_signer_public_key();
    // Whoever exported nonces is taken from the first output: every import
    // covers the outputs from the first on.
    const std::vector<multisig_info>& infos = m_cache.m_transfers.front().m_multisig_info;
    std::vector<crypto::public_key> available;
    // Starts at one for the local signer, which the loop below skips and which never enters
    // available, so no attempt can leave out its own creator.
    std::size_t n_available_signers = 1;
    for (const crypto::public_key& signer : m_identity.m_multisig_signers)
    {
      if (signer == local_signer)
        continue;
      if (std::any_of(infos.begin(), infos.end(), [&](const multisig_info& i) { return i.m_signer == signer; }))
      {
        available.push_back(signer);
        ++n_available_signers;
      }
    }
    MDEBUG("We can use " << n_available_signers << "/" << m_identity.m_multisig_signers.size() << " other signers");
    RAISE_WALLET_ERROR_IF(n_available_signers < m_identity.m_multisig_threshold, error::multisig_import_needed);

    std::vector<std::unordered_set<crypto::public_key>> ignore_sets;
    if (n_available_signers > m_identity.m_multisig_threshold)
    {
      // available.size() + 1 equals n_available_signers, so each subset holds the surplus over the
      // threshold. In a 3-of-5 group with all four co-signers available, subsets of 4 + 1 - 3 = 2
      // give six attempts, and 5 - 2 = 3 signers remain in each. With threshold 1 the size is
      // available.size(), which gives one attempt ignoring every co-signer.
      subset_combinator<crypto::public_key> combinator(available);
      for (const auto& subset : combinator.subsets_of_size(available.size() + 1 - m_identity.m_multisig_threshold))
        ignore_sets.emplace_back(subset.begin(), subset.end());
    }
    MDEBUG("We will create " << std::max<std::size_t>(ignore_sets.size(), 1) << " txes");
    return ignore_sets;
  }

  std::vector<wallet2::multisig_sig> wallet2::make_first_multisig_signatures(
      multisig::signing::tx_builder_ringct_t& builder,
      const std::vector<std::unordered_set<crypto::public_key>>& ignore_sets, const std::vector<std::uint64_t>& spent,
      const std::vector<quillstone::tx_source_entry>& sources, quillstone::transaction& tx) const
  {
    std::vector<std::unordered_set<crypto::public_key>> ignore = ignore_sets;
    // At least one attempt must exist, so an empty list becomes one empty ignore set. This has to
    // precede the sizing of multisig_sigs, which is indexed in step with ignore.
    if (ignore.empty())
      ignore.emplace_back();
    std::vector<multisig_sig> multisig_sigs(ignore.size());

    // Recorded in each attempt so that add_multisig_signatures sums only keys not yet listed. A
    // key share held by several signers thus enters the response once.
    std::unordered_set<crypto::public_key> signing_keys;
    for (const crypto::secret_key& msk : m_identity.m_account.get_keys().m_multisig_keys)
      signing_keys.insert(get_multisig_signing_public_key(msk));
    // Shared by every attempt: no co-signer nonce serves two of them.
    std::unordered_set<rct::key> used_L;

    for (std::size_t i = 0; i < ignore.size(); ++i)
    {
      multisig_sig& sig = multisig_sigs[i];
      const std::size_t inputs = tx.vin.size();
      sig.total_alpha_G.assign(inputs, rct::keyV(2, rct::zero));
      sig.total_alpha_H.assign(inputs, rct::keyV(2, rct::zero));
      sig.c_0.assign(inputs, rct::zero);
      sig.s.assign(inputs, rct::zero);
      // Fresh for each attempt, unlike used_L. It ends up in sig.used_L, where a co-signer's
      // get_multisig_k looks to learn which of its stored nonces belong to this attempt.
      std::unordered_set<rct::key> new_used_L;
      for (std::size_t j = 0; j < inputs; ++j)
      {
        rct::keyV alpha(2, rct::zero);
        // Declared after alpha, so it is destroyed first and wipes the nonces while their memory
        // is still owned, also when the signing below throws.
        const wipe_contents_on_exit<rct::keyV> wipe_alpha(alpha);
        for (std::size_t r = 0; r < 2; ++r)
        {
          rct::multisig_kLRki kLRki = get_multisig_composite_kLRki(spent.at(j), ignore[i], used_L, new_used_L);
          alpha[r] = kLRki.k;
          sig.total_alpha_G[j][r] = kLRki.L;
          sig.total_alpha_H[j][r] = kLRki.R;
          memwipe(&kLRki.k, sizeof(kLRki.k));
        }
        RAISE_WALLET_ERROR_IF(
          not builder.first_partial_sign(j, sig.total_alpha_G[j], sig.total_alpha_H[j], alpha, sig.c_0[j], sig.s[j]),
          error::wallet_internal_error, "error: multisig::signing::tx_builder_ringct_t::first_partial_sign");
      }
      sig.used_L.insert(new_used_L.begin(), new_used_L.end());
      sig.ignore = ignore[i];
      sig.signing_keys = signing_keys;
    }

    // With threshold 1 the creator's signature is already complete. Exactly one attempt exists in
    // that case, so index 0 is the right one to install in tx.
    if (m_identity.m_multisig_threshold < 2)
      RAISE_WALLET_ERROR_IF(not multisig::signing::tx_builder_ringct_t::finalize_tx(sources, multisig_sigs[0].c_0,
                                                                                     multisig_sigs[0].s, tx),
                            error::wallet_internal_error, "error: multisig::signing::tx_builder_ringct_t::finalize_tx");
    return multisig_sigs;
  }

  // Wraps a copy of the transactions for the co-signers. Adding the signing keys again does no
  // harm, since they go into sets.
  wallet2::multisig_tx_set wallet2::build_multisig_tx_set(const std::vector<pending_tx>& ptx_vector) const
  {
    multisig_tx_set txs;
    txs.m_ptx = ptx_vector;
    for (const crypto::secret_key& msk : m_identity.m_account.get_keys().m_multisig_keys)
    {
      const crypto::public_key pkey = get_multisig_signing_public_key(msk);
      for (pending_tx& ptx : txs.m_ptx)
        for (multisig_sig& sig : ptx.multisig_sigs)
          sig.signing_keys.insert(pkey);
    }
    // The creator counts as the first signer. In a 2-of-3 group the next signer finds one entry,
    // and 1 + 1 reaches the threshold, so add_multisig_signatures finalizes there.
    txs.m_signers.insert(get_multisig_signer_public_key());
    return txs;
  }
}
