// Building one RingCT transaction together among the signers of a multisig
// account, and signing it in turns.
//
// The signer who proposes a transfer runs `init` in fresh mode: it draws
// entropy, derives the transaction secret keys from it, shuffles the
// destinations and builds the whole unsigned transaction with commitments,
// range proof and one CLSAG frame per input, then adds its share of every
// input's response (`first_partial_sign`). Every later signer runs `init` in
// reconstruction mode on the same construction data and the unsigned
// transaction as received: it rebuilds the transaction deterministically,
// checks that the keys and proofs it derives agree with what it was given,
// and adds its own shares (`next_partial_sign`); whoever holds all shares
// writes them into the transaction (`finalize_tx`). What is random in fresh
// mode travels to the others (the destination order and the entropy in the
// construction data; range proof, pseudo-outputs and decoy responses inside
// the transaction); the pseudo-output masks stay with the proposer.
//
// Every operation answers false on failure, logging only where noted
// (category "multisig"). Secrets made on the way are wiped on every exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "crypto/crypto.h"
#include "multisig/multisig_clsag_context.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_source_entry.h"
#include "ringct/rct_types.h"

namespace multisig
{
  namespace signing
  {
    class tx_builder_ringct_t
    {
    public:
      tx_builder_ringct_t() = default;
      ~tx_builder_ringct_t();
      tx_builder_ringct_t(const tx_builder_ringct_t&) = delete;
      tx_builder_ringct_t& operator=(const tx_builder_ringct_t&) = delete;

      // sources come back sorted by the key image of their multisig nonce
      // record, largest first; destinations (the change included) come back
      // shuffled in fresh mode. change.amount 0 means no change. Fresh mode
      // writes tx_secret_key, tx_aux_secret_keys and tx_secret_key_entropy;
      // reconstruction mode reads the entropy, requires both key lists to be
      // what it derives, and reads range proof, pseudo-outputs and CLSAG
      // frames from unsigned_tx before rebuilding it. The range-proof kind
      // must be 3 (padded Bulletproof) with proof version 3 (RingCT type 5)
      // or 4 (type 6, with view tags).
      bool init(const quillstone::account_keys& account_keys, const std::vector<std::uint8_t>& extra,
                std::uint32_t subaddr_account, const std::set<std::uint32_t>& subaddr_minor_indices,
                std::vector<quillstone::tx_source_entry>& sources,
                std::vector<quillstone::tx_destination_entry>& destinations,
                const quillstone::tx_destination_entry& change, const rct::RCTConfig& rct_config, bool use_rct,
                bool reconstruction, crypto::secret_key& tx_secret_key,
                std::vector<crypto::secret_key>& tx_aux_secret_keys, crypto::secret_key& tx_secret_key_entropy,
                quillstone::transaction& unsigned_tx);

      // The proposer's share of input `source`'s real response, against its
      // weighted one-time secret; alpha holds its two nonces.
      bool first_partial_sign(std::size_t source, const rct::keyV& total_alpha_G, const rct::keyV& total_alpha_H,
                              const rct::keyV& alpha, rct::key& c_0, rct::key& s);

      // A later signer's shares of every input, added into s; x is the sum
      // of its key shares the signers before it did not use. c_0 and s are
      // changed only when every input succeeds.
      bool next_partial_sign(const rct::keyM& total_alpha_G, const rct::keyM& total_alpha_H, const rct::keyM& alpha,
                             const rct::key& x, rct::keyV& c_0, rct::keyV& s);

      // Checks the share another signer made for input `input` before it
      // is combined with the others: signer_alpha_G and signer_alpha_H are
      // that signer's two nonce commitments (on G and on Hp of the spent
      // key), key_share_G and key_share_image the public key and partial
      // key image of the key share it signed with; `proposer` when it is
      // the proposer's share. A share that does not verify is refused with
      // an Error record naming `signer`.
      bool check_partial_sign(std::size_t input, const crypto::public_key& signer, bool proposer,
                              const rct::keyV& total_alpha_G, const rct::keyV& total_alpha_H,
                              const rct::keyV& signer_alpha_G, const rct::keyV& signer_alpha_H,
                              const rct::key& key_share_G, const rct::key& key_share_image,
                              const rct::key& share) const;

      // Writes the complete responses at the real positions and the first
      // challenges. Needs no builder state. Every input's finished CLSAG
      // must verify against its ring and pseudo-output before any is
      // written, so a bad share or a refused call leaves the transaction
      // as it was.
      static bool finalize_tx(const std::vector<quillstone::tx_source_entry>& sources, const rct::keyV& c_0,
                              const rct::keyV& s, quillstone::transaction& unsigned_tx);

    private:
      bool set_tx_rct_signatures(std::uint64_t fee, const std::vector<quillstone::tx_source_entry>& sources,
                                 const std::vector<quillstone::tx_destination_entry>& destinations,
                                 const rct::keyV& input_secret_keys, const rct::keyV& output_public_keys,
                                 const rct::keyV& output_amount_secret_keys, const rct::RCTConfig& rct_config,
                                 bool reconstruction, quillstone::transaction& unsigned_tx);
      // The CLSAG frame and signing context of each input, from the finished
      // outputs and pseudo-outputs in `rv`; the proposer's weighted secrets
      // are cached for its partial signatures.
      bool init_clsag_contexts(const std::vector<quillstone::tx_source_entry>& sources,
                               const rct::keyV& input_secret_keys, const rct::keyV& pseudo_masks,
                               const rct::rctSig& received, bool reconstruction, rct::rctSig& rv);

      bool m_initialized = false;
      bool m_reconstruction = false;
      // Fresh mode: per input, mu_P * x + mu_C * z, the secret the
      // proposer's share is taken against.
      rct::keyV m_cached_w;
      std::vector<CLSAG_context_t> m_clsag_contexts;
    };

    // The steps of `init` that have names of their own, for tests.
    // Keccak-256 of the hash of "multisig_tx_privkeys_seed", the entropy and
    // every source's key image in order.
    void make_tx_secret_key_seed(const crypto::secret_key& tx_secret_key_entropy,
                                 const std::vector<quillstone::tx_source_entry>& sources, crypto::secret_key& seed);
    // key_j = Hs(seed, previous), previous starting as the hash of
    // "multisig_tx_privkeys".
    void make_tx_secret_keys(const crypto::secret_key& seed, std::size_t count, std::vector<crypto::secret_key>& keys);
  }
}
