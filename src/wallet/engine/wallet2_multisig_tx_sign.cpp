// A co-signer's share of a multisig transaction set. For every attempt it
// takes part in, it takes two of its stored nonces per input (found by the
// L = kG the creator used), sums the multisig keys the attempt does not yet
// hold, and lets the cooperative builder add its share to each response.
// The signer that reaches the threshold installs the one attempt that
// leaves out nobody who signed.
//
// A nonce signs once: a second response under the same nonce and another
// challenge would give away the key share. It is wiped where it is stored
// the moment it is taken, and the nonces of the outputs a set spends are
// dropped when signing ends. The wallet's files learn that before the
// caller sees any response: a wallet reopened after a crash must not hold
// a nonce it has answered with. Signing works on a copy of the set, handed
// over only once the cache is on disk; when that write fails the caller
// gets the error and no response, and the wiped nonces stay wiped.
#include "wallet/engine/wallet2.h"

#include <sodium/utils.h>

#include "crypto/crypto_ops.h"
#include "log.h"
#include "memwipe.h"
#include "multisig/multisig_tx_builder_ringct.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_ops.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // This signer's nonces and summed key of one attempt, wiped however the
    // attempt ends.
    struct attempt_secrets
    {
      rct::keyM nonces;
      rct::key skey = rct::zero;
      ~attempt_secrets()
      {
        for (rct::keyV& row : nonces)
          wipe_contents(row);
        memwipe(&skey, sizeof(skey));
      }
    };
  }

  void wallet2::drop_multisig_nonces(std::size_t idx)
  {
    wipe_contents(m_cache.m_transfers.at(idx).m_multisig_k);
    if (idx < m_sync.m_multisig_rescan_k.size())
      wipe_contents(m_sync.m_multisig_rescan_k[idx]);
  }

  void wallet2::get_multisig_k(std::size_t idx,
                               const std::unordered_set<rct::key, wallet2_records::rct_key_hash>& used_L,
                               rct::key& nonce)
  {
    CHECK_AND_ASSERT_THROW_MES(m_identity.m_multisig, "Wallet is not multisig");
    CHECK_AND_ASSERT_THROW_MES(idx < m_cache.m_transfers.size(), "idx out of range");
    for (rct::key& k : m_cache.m_transfers[idx].m_multisig_k)
    {
      // Tested without a branch on the bytes: the nonce is secret.
      if (sodium_is_zero(k.bytes, sizeof(k.bytes)))
        continue;
      if (used_L.count(rct::scalarmultBase(k)) == 0)
        continue;
      nonce = k;
      // The copy an import keeps for its rescan must not bring it back.
      if (idx < m_sync.m_multisig_rescan_k.size())
        for (rct::key& copy : m_sync.m_multisig_rescan_k[idx])
          if (copy == k)
            memwipe(&copy, sizeof(copy));
      memwipe(&k, sizeof(k));
      return;
    }
    MERROR("THROW EXCEPTION: tools::error::multisig_export_needed");
    error::throw_wallet_ex<error::multisig_export_needed>(std::string(KAVREL_WALLET_ERROR_LOCATION));
  }

  bool wallet2::sign_multisig_tx(multisig_tx_set& exported_txs, std::vector<crypto::hash>& txids)
  {
    multisig_tx_set signed_txs = exported_txs;
    std::vector<crypto::hash> signed_ids;
    add_multisig_signatures(signed_txs, signed_ids);
    // Throws when the files cannot be written: nothing signed leaves.
    store();
    exported_txs = std::move(signed_txs);
    txids = std::move(signed_ids);
    return true;
  }

  void wallet2::add_multisig_signatures(multisig_tx_set& exported_txs, std::vector<crypto::hash>& txids)
  {
    const crypto::public_key local_signer = get_multisig_signer_public_key();
    const std::uint32_t threshold = m_identity.m_multisig_threshold;
    RAISE_WALLET_ERROR_IF(exported_txs.m_ptx.empty(), error::wallet_internal_error, "No tx found");
    RAISE_WALLET_ERROR_IF(exported_txs.m_signers.find(local_signer) != exported_txs.m_signers.end(),
                          error::wallet_internal_error, "Transaction already signed by this private key");
    RAISE_WALLET_ERROR_IF(exported_txs.m_signers.size() > threshold, error::wallet_internal_error,
                          "Transaction was signed by too many signers");
    RAISE_WALLET_ERROR_IF(exported_txs.m_signers.size() == threshold, error::wallet_internal_error,
                          "Transaction is already fully signed");
    RAISE_WALLET_ERROR_IF(frozen(exported_txs), error::wallet_internal_error,
                          "Will not sign multisig tx containing frozen outputs");

    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    txids.clear();
    for (std::size_t n = 0; n < exported_txs.m_ptx.size(); ++n)
    {
      pending_tx& ptx = exported_txs.m_ptx[n];
      tx_construction_data& cd = ptx.construction_data;
      RAISE_WALLET_ERROR_IF(ptx.multisig_sigs.empty(), error::wallet_internal_error,
                            "No signatures found in multisig tx");
      MINFO(" " << (n + 1) << ": " << cd.sources.size() << " inputs, ring size "
                << (cd.sources.empty() ? 0 : cd.sources[0].outputs.size()) << ", signed by "
                << exported_txs.m_signers.size() << "/" << threshold);

      multisig::signing::tx_builder_ringct_t multisig_tx_builder;
      RAISE_WALLET_ERROR_IF(not multisig_tx_builder.init(keys, cd.extra, cd.subaddr_account, cd.subaddr_indices,
                                                         cd.sources, cd.splitted_dsts, cd.change_dts, cd.rct_config,
                                                         cd.use_rct, true, ptx.tx_key, ptx.additional_tx_keys,
                                                         ptx.multisig_tx_key_entropy, ptx.tx),
                            error::wallet_internal_error, "error: multisig::signing::tx_builder_ringct_t::init");

      for (multisig_sig& sig : ptx.multisig_sigs)
      {
        if (sig.ignore.count(local_signer) != 0)
          continue;
        attempt_secrets secrets;
        secrets.nonces.assign(cd.selected_transfers.size(), rct::keyV(2, rct::zero));
        for (std::size_t i = 0; i < cd.selected_transfers.size(); ++i)
        {
          get_multisig_k(cd.selected_transfers[i], sig.used_L, secrets.nonces[i][0]);
          get_multisig_k(cd.selected_transfers[i], sig.used_L, secrets.nonces[i][1]);
        }
        for (const crypto::secret_key& msk : keys.m_multisig_keys)
        {
          const crypto::public_key pmsk = get_multisig_signing_public_key(msk);
          if (sig.signing_keys.insert(pmsk).second)
            sc_add(secrets.skey.bytes, secrets.skey.bytes, reinterpret_cast<const unsigned char*>(msk.data));
        }
        RAISE_WALLET_ERROR_IF(not multisig_tx_builder.next_partial_sign(sig.total_alpha_G, sig.total_alpha_H,
                                                                        secrets.nonces, secrets.skey, sig.c_0, sig.s),
                              error::wallet_internal_error,
                              "error: multisig::signing::tx_builder_ringct_t::next_partial_sign");
      }

      if (exported_txs.m_signers.size() + 1 >= threshold)
      {
        bool found = false;
        for (const multisig_sig& sig : ptx.multisig_sigs)
        {
          bool final_attempt = sig.ignore.count(local_signer) == 0;
          for (const crypto::public_key& signer : exported_txs.m_signers)
            final_attempt = final_attempt && sig.ignore.count(signer) == 0;
          if (!final_attempt)
            continue;
          RAISE_WALLET_ERROR_IF(found, error::wallet_internal_error, "More than one transaction is final");
          RAISE_WALLET_ERROR_IF(
            not multisig::signing::tx_builder_ringct_t::finalize_tx(cd.sources, sig.c_0, sig.s, ptx.tx),
            error::wallet_internal_error, "error: multisig::signing::tx_builder_ringct_t::finalize_tx");
          found = true;
        }
        RAISE_WALLET_ERROR_IF(
          !found, error::wallet_internal_error,
          "Unable to finalize the transaction: the ignore sets for these tx attempts seem to be malformed.");
        const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
        if (m_settings.m_store_tx_info)
        {
          m_cache.m_tx_keys[txid] = ptx.tx_key;
          m_cache.m_additional_tx_keys[txid] = ptx.additional_tx_keys;
        }
        txids.push_back(txid);
      }
    }

    for (const pending_tx& ptx : exported_txs.m_ptx)
      for (std::uint64_t idx : ptx.construction_data.selected_transfers)
        drop_multisig_nonces(idx);
    exported_txs.m_signers.insert(local_signer);
  }

  bool wallet2::sign_multisig_tx_and_save(multisig_tx_set& exported_txs, const std::string& filename,
                                          std::vector<crypto::hash>& txids)
  {
    sign_multisig_tx(exported_txs, txids);
    return save_multisig_tx(exported_txs, filename);
  }

  bool wallet2::sign_multisig_tx_from_file(const std::string& filename, std::vector<crypto::hash>& txids,
                                           const multisig_accept_func& accept_func)
  {
    multisig_tx_set exported_txs;
    if (!load_multisig_tx_from_file(filename, exported_txs))
      return false;
    if (accept_func && !accept_func(exported_txs))
    {
      MINFO("Transactions rejected by callback");
      return false;
    }
    return sign_multisig_tx_and_save(exported_txs, filename, txids);
  }
}
