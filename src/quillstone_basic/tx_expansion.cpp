/*
 * Rebuilds derived RingCT fields in a transaction that has just been parsed. expand_transaction_1
 * guards expand against exceptions; expand copies the output keys into outPk and then, unless only
 * the base is wanted, passes the proof list matching the signature type to expand_proof, which
 * checks its shape and fills V. The order matters, because V is sized by outPk, whose length
 * expand has by then matched to vout. Work is done in place, so a false result can leave tx partly
 * filled.
 */
#include "quillstone_basic/tx_expansion.h"

#include <cstring>
#include <exception>
#include <string>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    // The id for a log line, computed only when the line is written. A
    // transaction whose id cannot be computed (a pruned one) shows the null
    // hash rather than letting the failure escape.
    std::string tx_hash_text(const transaction& tx)
    {
      crypto::hash h{};
      if (!get_transaction_hash(tx, h))
        h = crypto::hash{};
      return quex::hex_for_log(h);
    }

    // 2^(L size - 6) without a limit on L; saturates rather than overflow.
    std::uint64_t bulletproof_capacity(std::size_t L_size)
    {
      // Needs an L_size of at least 6, which expand_proof checks first: 5 - 6 would wrap to a huge
      // shift, saturate and so pass any output count. Sizes 6, 7 and 10 give 1, 2 and 16 outputs.
      // A shift of 64 or more is undefined in C++, hence the cap.
      const std::size_t shift = L_size - 6;
      return shift >= 64 ? ~std::uint64_t(0) : std::uint64_t(1) << shift;
    }

    template <class Proofs, class Capacity>
    bool expand_proof(transaction& tx, Proofs& proofs, const char* what, Capacity capacity)
    {
      auto& rv = tx.rct_signatures;
      // A single aggregated proof has to cover all outputs, so an empty list fails here as well,
      // before proofs[0] is read.
      if (proofs.size() != 1)
      {
        MINFO("Failed to parse transaction from blob, bad " << what << " size in tx " << tx_hash_text(tx));
        return false;
      }
      auto& proof = proofs[0];
      if (proof.L.size() < 6)
      {
        MINFO("Failed to parse transaction from blob, bad " << what << " L size in tx " << tx_hash_text(tx));
        return false;
      }
      // For three outputs bulletproof_capacity needs an L size of 8, which covers four; 7 covers
      // two and is refused. Spare capacity is accepted.
      if (capacity(proof) < tx.vout.size())
      {
        MINFO("Failed to parse transaction from blob, bad " << what << " max outputs in tx " << tx_hash_text(tx));
        return false;
      }
      // V is computed from the output commitments, not taken from the proof, so the proof is tied
      // to the amounts that outPk commits to.
      proof.V.resize(rv.outPk.size());
      for (std::size_t j = 0; j < rv.outPk.size(); ++j)
        rct::scalarmultKey(proof.V[j], rv.outPk[j].mask, rct::inv_eight);
      return true;
    }

    bool expand(transaction& tx, bool base_only)
    {
      auto& rv = tx.rct_signatures;
      // Nothing is restored for these transactions, and that counts as success; their outPk size
      // is not checked.
      if (tx.version < 2 || is_coinbase(tx) || rv.type == rct::rct_type_null)
        return true;

      // Has to come before the loop below, which indexes outPk by output number.
      if (rv.outPk.size() != tx.vout.size())
      {
        MINFO("Failed to parse transaction from blob, bad outPk size in tx " << tx_hash_text(tx));
        return false;
      }
      for (std::size_t n = 0; n < tx.vout.size(); ++n)
      {
        crypto::public_key key;
        if (!get_output_public_key(tx.vout[n], key))
        {
          MINFO("Failed to get output public key for output " << n << " in tx " << tx_hash_text(tx));
          return false;
        }
        static_assert(sizeof(key) == sizeof(rv.outPk[n].dest), "output keys are RingCT keys");
        std::memcpy(rv.outPk[n].dest.bytes, key.data, sizeof(key));
      }
      // Without the prunable part the proof list is empty, and expand_proof would refuse it.
      if (base_only)
        return true;

      if (rct::is_rct_bulletproof_plus(rv.type))
        return expand_proof(tx, rv.p.bulletproofs_plus, "bulletproofs_plus",
                            [](const rct::BulletproofPlus& p) -> std::uint64_t {
                              return rct::n_bulletproof_plus_max_amounts(p);
                            });
      if (rct::is_rct_bulletproof(rv.type))
        return expand_proof(tx, rv.p.bulletproofs, "bulletproofs",
                            [](const rct::Bulletproof& p) { return bulletproof_capacity(p.L.size()); });
      // Other signature types succeed with only the outPk keys restored.
      return true;
    }
  }

  bool expand_transaction_1(transaction& tx, bool base_only)
  {
    try
    {
      return expand(tx, base_only);
    }
    catch (const std::exception& e)
    {
      // A commitment that is not a point: the transaction is malformed, and
      // the parsers that call this must answer false rather than throw.
      MINFO("Failed to expand transaction data: " << e.what());
      return false;
    }
  }
}
