// The RingCT half of the multisig transaction builder: the signature frame
// written by `init`, and the partial signing and finishing operations.
#include <cstring>
#include <exception>
#include <variant>

#include "device/device.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "multisig/multisig_tx_builder_ringct.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "rct_sigs/clsag.h"
#include "rct_sigs/pre_mlsag_hash.h"
#include "rct_sigs/range_proof_wrappers.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "multisig"

namespace multisig
{
  namespace signing
  {
    namespace
    {
      constexpr std::int32_t padded_bulletproof = 3;

      // mu_P * x + mu_C * z
      rct::key weighted_secret(const rct::key& mu_P, const rct::key& x, const rct::key& mu_C, const rct::key& z)
      {
        // Arithmetic is modulo the group order. With mu_P = 2, x = 3, mu_C = 5 and z = 7, the
        // first step gives 6 and the second 5 * 7 + 6 = 41.
        rct::key w;
        sc_mul(w.bytes, mu_P.bytes, x.bytes);
        sc_muladd(w.bytes, mu_C.bytes, z.bytes, w.bytes);
        return w;
      }

      // Range proof of the rebuilt commitments: the proposer's proof, which
      // must be the only one of its kind and must prove exactly them.
      template <class Proof>
      bool take_received_proof(const std::vector<Proof>& received, const rct::ctkeyV& outPk, std::vector<Proof>& out)
      {
        // The count is settled first, since both this function and its caller go on to read entry
        // 0.
        if (received.size() != 1)
          return false;
        out = received;
        // The proof's own commitments are replaced by those rebuilt here, so the verification that
        // follows can only succeed for this transaction's outputs. Proofs hold commitments divided
        // by eight, hence the multiplication by the inverse of eight.
        out[0].V.resize(outPk.size());
        for (std::size_t i = 0; i < outPk.size(); ++i)
          out[0].V[i] = rct::scalarmultKey(outPk[i].mask, rct::inv_eight);
        return true;
      }

      // The outputs' commitments and encrypted amounts; the masks and the
      // amounts are returned for the range proof and the pseudo-outputs.
      std::vector<rct::kvr_amount> commit_to_outputs(rct::rctSig& rv,
                                                     const std::vector<quillstone::tx_destination_entry>& destinations,
                                                     const rct::keyV& output_public_keys,
                                                     const rct::keyV& output_amount_secret_keys,
                                                     rct::keyV& output_masks)
      {
        const std::size_t n_out = destinations.size();
        rv.outPk.resize(n_out);
        rv.ecdhInfo.resize(n_out);
        output_masks.resize(n_out);
        std::vector<rct::kvr_amount> output_amounts(n_out);
        for (std::size_t i = 0; i < n_out; ++i)
        {
          output_amounts[i] = destinations[i].amount;
          rv.outPk[i].dest = output_public_keys[i];
          // The mask is derived from the amount key rather than drawn at random. A co-signer who
          // derives the same amount key therefore gets the same commitment, and the recipient can
          // recompute it too.
          output_masks[i] = rct::genCommitmentMask(output_amount_secret_keys[i]);
          // The commitment is mask * G + amount * H.
          rct::addKeys2(rv.outPk[i].mask, output_masks[i], rct::d2h(output_amounts[i]), rct::H);
          // Encoding works in place: the plain amount is written first and then encrypted with the
          // output's amount key. Leaving out the call would publish the amount.
          rv.ecdhInfo[i].mask = rct::zero;
          rv.ecdhInfo[i].amount = rct::d2h(output_amounts[i]);
          rct::ecdhEncode(rv.ecdhInfo[i], output_amount_secret_keys[i], true);
        }
        return output_amounts;
      }

      // A co-signer takes the proposer's range proof, once it proves the
      // commitments rebuilt here.
      bool take_verified_range_proof(rct::rctSig& rv, const rct::rctSig& received, bool plus)
      {
        // The order of the two operands matters: `take_received_proof` guarantees exactly one
        // proof, and only then is entry 0 verified. A failure leaves `rv` half filled, but it is a
        // local of `set_tx_rct_signatures` and is dropped.
        if (plus)
          return take_received_proof(received.p.bulletproofs_plus, rv.outPk, rv.p.bulletproofs_plus) &&
                 rct::verBulletproofPlus(rv.p.bulletproofs_plus[0]);
        return take_received_proof(received.p.bulletproofs, rv.outPk, rv.p.bulletproofs) &&
               rct::verBulletproof(rv.p.bulletproofs[0]);
      }

      void prove_output_ranges(rct::rctSig& rv, bool plus, const std::vector<rct::kvr_amount>& output_amounts,
                               const rct::keyV& output_masks)
      {
        // Amounts and masks are in output order, the same as `outPk`, so the proof speaks for the
        // commitments position by position.
        if (plus)
          rv.p.bulletproofs_plus.push_back(rct::bulletproof_plus_PROVE(output_amounts, output_masks));
        else
          rv.p.bulletproofs.push_back(rct::bulletproof_PROVE(output_amounts, output_masks));
      }

      // The proposer's pseudo-outputs: random masks but the last, which makes
      // them add up to the output masks, so the commitments balance with the
      // fee.
      void make_pseudo_outputs(rct::rctSig& rv, const std::vector<quillstone::tx_source_entry>& sources,
                               const rct::keyV& output_masks, rct::keyV& pseudo_masks)
      {
        const std::size_t n_in = sources.size();
        pseudo_masks.resize(n_in);
        // Starts as the sum of all output masks, and each random mask is then subtracted from it.
        // With output masks 5 and 9 and three inputs, it begins at 14; random masks 4 and 7 leave
        // 3, and 4 + 7 + 3 is 14 again.
        rct::key last = rct::zero;
        for (const rct::key& mask : output_masks)
          sc_add(last.bytes, last.bytes, mask.bytes);
        rv.p.pseudoOuts.resize(n_in);
        // Stops one short of the end, so with a single input nothing is random and its mask is the
        // whole sum. At least one input is required, or `n_in - 1` would wrap; `init` ensures it
        // by refusing empty sources.
        for (std::size_t i = 0; i + 1 < n_in; ++i)
        {
          pseudo_masks[i] = rct::skGen();
          sc_sub(last.bytes, last.bytes, pseudo_masks[i].bytes);
          rct::genC(rv.p.pseudoOuts[i], pseudo_masks[i], sources[i].amount);
        }
        pseudo_masks[n_in - 1] = last;
        // This plain copy equals the last input's mask, and the wipe guard in the caller covers
        // only the vector.
        memwipe(&last, sizeof(last));
        rct::genC(rv.p.pseudoOuts[n_in - 1], pseudo_masks[n_in - 1], sources[n_in - 1].amount);
      }

      // A co-signer takes the proposer's pseudo-outputs, one per input, once
      // they balance the output commitments and the fee.
      bool take_balanced_pseudo_outputs(rct::rctSig& rv, const rct::rctSig& received, std::size_t n_in,
                                        std::uint64_t fee)
      {
        if (received.p.pseudoOuts.size() != n_in)
          return false;
        rv.p.pseudoOuts = received.p.pseudoOuts;
        // Computes fee * H plus the output commitments less the pseudo-outputs. For an input of
        // 10, outputs of 7 and 2 and a fee of 1, the amounts give 1 + 7 + 2 - 10 = 0. If the masks
        // cancel as well, the result is the identity, so a co-signer can check the balance without
        // knowing the pseudo-output masks.
        rct::key balance = rct::scalarmultH(rct::d2h(fee));
        for (const rct::ctkey& out : rv.outPk)
          rct::addKeys(balance, balance, out.mask);
        for (const rct::key& pseudo : rv.p.pseudoOuts)
          rct::subKeys(balance, balance, pseudo);
        return rct::equalKeys(balance, rct::identity);
      }

      // The proposer's frame of one input: random responses but at the real
      // member, and D = z * Hp(P_l) for z, the input's commitment mask less
      // its pseudo-output's. Returns D.
      rct::key start_proposer_frame(rct::clsag& frame, const quillstone::tx_source_entry& src,
                                    const rct::key& pseudo_mask, const rct::key& P_l, rct::key& z)
      {
        const std::size_t ring_size = src.outputs.size();
        // The real member's response stays zero as a placeholder. It can be computed only from all
        // signers' shares, and `finalize_tx` writes it.
        frame.s.assign(ring_size, rct::zero);
        for (std::size_t j = 0; j < ring_size; ++j)
          if (j != src.real_output)
            crypto::random32_unbiased(frame.s[j].bytes);
        // Ring commitment and pseudo-output hide the same amount, so their difference at the real
        // member is z * G. That makes z the second secret the CLSAG proves knowledge of, beside
        // the one-time key.
        sc_sub(z.bytes, src.mask.bytes, pseudo_mask.bytes);
        ge_p3 hash_point;
        rct::hash_to_p3(hash_point, P_l);
        rct::key H_l;
        ge_p3_tobytes(H_l.bytes, &hash_point);
        const rct::key D = rct::scalarmultKey(H_l, z);
        // The frame stores D divided by eight, while the signing context works with the full D,
        // which is returned. `take_received_frame` undoes the division by multiplying by eight.
        frame.D = rct::scalarmultKey(D, rct::inv_eight);
        return D;
      }

      // A co-signer's frame of one input: the proposer's responses, one per
      // ring member, and D.
      bool take_received_frame(rct::clsag& frame, const rct::clsag& received, std::size_t ring_size, rct::key& D)
      {
        // The responses have to be the proposer's own, because the challenges around the ring
        // depend on them. New random values here would give this signer a different challenge, and
        // its share would not add up with the others.
        frame.s = received.s;
        if (frame.s.size() != ring_size)
          return false;
        frame.D = received.D;
        // Multiplying by eight restores the full point and also removes any small-order part the
        // received value might carry.
        D = rct::scalarmult8(frame.D);
        return true;
      }
    }

    bool tx_builder_ringct_t::init_clsag_contexts(const std::vector<quillstone::tx_source_entry>& sources,
                                                  const rct::keyV& input_secret_keys, const rct::keyV& pseudo_masks,
                                                  const rct::rctSig& received, bool reconstruction,
                                                  rct::rctSig& rv)
    {
      const std::size_t n_in = sources.size();
      // The signed message covers the prefix hash, the outputs with their encrypted amounts, the
      // fee and the range proof, so these must already be in `rv`. The CLSAGs are not part of it,
      // which is why their frames can be filled in afterwards.
      const rct::key message = rct::get_pre_mlsag_hash(rv, hw::get_device("default"));
      // Checked before the loop reads one received frame per input.
      if (reconstruction && received.p.CLSAGs.size() != n_in)
        return false;
      rv.p.CLSAGs.resize(n_in);
      m_clsag_contexts.clear();
      m_clsag_contexts.resize(n_in);
      if (!reconstruction)
      {
        // Wiped before the assignment, which would otherwise overwrite or release older secrets
        // without clearing them.
        tools::wipe_contents(m_cached_w);
        m_cached_w.assign(n_in, rct::zero);
      }

      // Only the proposer's branch sets and uses this. In reconstruction `pseudo_masks` is empty,
      // so it must not be indexed there, and z stays unknown to the co-signer.
      tools::scrubbed<rct::key> z;
      for (std::size_t i = 0; i < n_in; ++i)
      {
        const quillstone::tx_source_entry& src = sources[i];
        const std::size_t ring_size = src.outputs.size();
        const std::size_t l = src.real_output;
        if (l >= ring_size)
          return false;

        // The ring commitments go in unchanged, with the pseudo-output handed to the context
        // separately. Index l has to mean the same member in these lists as in `src.outputs`.
        rct::keyV P(ring_size), C_nonzero(ring_size);
        for (std::size_t j = 0; j < ring_size; ++j)
        {
          P[j] = src.outputs[j].second.dest;
          C_nonzero[j] = src.outputs[j].second.mask;
        }

        rct::clsag& frame = rv.p.CLSAGs[i];
        rct::key D;
        if (reconstruction)
        {
          if (!take_received_frame(frame, received.p.CLSAGs[i], ring_size, D))
            return false;
        }
        else
          D = start_proposer_frame(frame, src, pseudo_masks[i], P[l], z);
        // Set from the sources in both modes, so a key image inside a received frame is not used.
        frame.I = src.multisig_kLRki.ki;

        if (!m_clsag_contexts[i].init(P, C_nonzero, rv.p.pseudoOuts[i], message, frame.I, D,
                                      static_cast<std::uint32_t>(l), frame.s, 2))
          return false;

        if (!reconstruction)
        {
          // The proposer's share of the secret, kept for its partial
          // signature.
          rct::key mu_P, mu_C;
          if (!m_clsag_contexts[i].get_mu(mu_P, mu_C))
            return false;
          // Only the proposer's secret includes the mu_C * z term. Later signers contribute mu_P *
          // x alone, so the summed responses contain z exactly once, as the finished signature
          // requires.
          m_cached_w[i] = weighted_secret(mu_P, input_secret_keys[i], mu_C, z);
        }
      }
      return true;
    }

    bool tx_builder_ringct_t::set_tx_rct_signatures(std::uint64_t fee,
                                                    const std::vector<quillstone::tx_source_entry>& sources,
                                                    const std::vector<quillstone::tx_destination_entry>& destinations,
                                                    const rct::keyV& input_secret_keys,
                                                    const rct::keyV& output_public_keys,
                                                    const rct::keyV& output_amount_secret_keys,
                                                    const rct::RCTConfig& rct_config, bool reconstruction,
                                                    quillstone::transaction& unsigned_tx)
    {
      // Refused before any proving starts, so nothing in the signature part has changed at this
      // point.
      if (rct_config.range_proof_type != padded_bulletproof ||
          (rct_config.bp_version != 3 && rct_config.bp_version != 4))
        return false;
      const bool plus = rct_config.bp_version == 4;
      // A reference into the transaction, not a copy. The new signature is therefore assembled in
      // `rv` and assigned only at the very end; writing to `unsigned_tx.rct_signatures` earlier
      // would destroy the proof and frames still to be read.
      const rct::rctSig& received = unsigned_tx.rct_signatures;
      const std::size_t n_in = sources.size();

      rct::keyV output_masks, pseudo_masks;
      tools::wipe_contents_on_exit wipe_output_masks(output_masks);
      tools::wipe_contents_on_exit wipe_pseudo_masks(pseudo_masks);

      // The proposer makes the range proof, the pseudo-outputs and the
      // frames' random parts; a co-signer (reconstruction) rebuilds the rest
      // from the same data and takes those from the proposer's transaction,
      // each after checking it.
      try
      {
        rct::rctSig rv;
        rv.type = plus ? rct::rct_type_bulletproof_plus : rct::rct_type_clsag;
        rv.txnFee = fee;
        // Taken from the rebuilt prefix. If a co-signer derives a different input, output or extra
        // byte than the proposer did, its message differs and its shares will not fit.
        rv.message = quillstone::to_rct(quillstone::get_transaction_prefix_hash(unsigned_tx));
        const std::vector<rct::kvr_amount> output_amounts =
          commit_to_outputs(rv, destinations, output_public_keys, output_amount_secret_keys, output_masks);

        if (reconstruction)
        {
          if (!take_verified_range_proof(rv, received, plus))
            return false;
        }
        else
          prove_output_ranges(rv, plus, output_amounts, output_masks);

        // Members are added in the order of `sources[i].outputs`, so `real_output` indexes this
        // ring as well.
        rv.mixRing.resize(n_in);
        for (std::size_t i = 0; i < n_in; ++i)
          for (const auto& member : sources[i].outputs)
            rv.mixRing[i].push_back(member.second);

        if (reconstruction)
        {
          if (!take_balanced_pseudo_outputs(rv, received, n_in, fee))
            return false;
        }
        else
          make_pseudo_outputs(rv, sources, output_masks, pseudo_masks);

        if (!init_clsag_contexts(sources, input_secret_keys, pseudo_masks, received, reconstruction, rv))
          return false;
        // Reached only when every check has passed; until here the signature part of the
        // transaction is as it was. The transaction's cached hashes still belong to the old
        // content and have to be dropped with it.
        unsigned_tx.rct_signatures = rv;
        unsigned_tx.invalidate_hashes();
        return true;
      }
      catch (const std::exception&)
      {
        return false;  // a prover, a device lookup or a key that is not a point
      }
    }

    bool tx_builder_ringct_t::first_partial_sign(std::size_t source, const rct::keyV& total_alpha_G,
                                                 const rct::keyV& total_alpha_H, const rct::keyV& alpha,
                                                 rct::key& c_0, rct::key& s)
    {
      // Only a fresh build fills `m_cached_w`, so a co-signer's builder is turned away. The cache
      // and the contexts have one entry per input, so one bounds check serves both.
      if (!m_initialized || m_reconstruction || source >= m_clsag_contexts.size())
        return false;

      tools::scrubbed<rct::key> alpha_combined;
      rct::key c;
      rct::key c_0_local;
      // The challenge depends on the nonce totals of all participating signers, so those must be
      // fixed before the first share is made. The result goes to a local first, which leaves the
      // caller's `c_0` untouched on failure.
      if (!m_clsag_contexts[source].combine_alpha_and_compute_challenge(total_alpha_G, total_alpha_H, alpha,
                                                                         alpha_combined, c_0_local, c))
        return false;
      c_0 = c_0_local;
      // Computes s = alpha - c * w: with alpha = 50, c = 3 and w = 11, the share is 17. The nonces
      // must serve for one challenge only, because responses made with the same nonces under
      // different challenges allow the secret to be solved for.
      sc_mulsub(s.bytes, c.bytes, m_cached_w[source].bytes, alpha_combined.bytes);
      return true;
    }

    bool tx_builder_ringct_t::next_partial_sign(const rct::keyM& total_alpha_G, const rct::keyM& total_alpha_H,
                                                const rct::keyM& alpha, const rct::key& x, rct::keyV& c_0,
                                                rct::keyV& s)
    {
      if (!m_initialized || !m_reconstruction)
        return false;
      const std::size_t n = m_clsag_contexts.size();
      // Each list needs one entry per input, in the sorted order `init` gave the sources. `c_0`
      // and `s` must arrive with the values accumulated by the signers before this one.
      if (total_alpha_G.size() != n || total_alpha_H.size() != n || alpha.size() != n || c_0.size() != n ||
          s.size() != n)
        return false;
      if (n == 0)
        return true;

      // Worked on copies: the caller's accumulated shares change only when
      // every input succeeds.
      rct::keyV c_0_new = c_0;
      rct::keyV s_new = s;
      tools::scrubbed<rct::key> alpha_combined, w;
      rct::key c, mu_P, mu_C;
      for (std::size_t i = 0; i < n; ++i)
      {
        if (!m_clsag_contexts[i].combine_alpha_and_compute_challenge(total_alpha_G[i], total_alpha_H[i], alpha[i],
                                                                      alpha_combined, c_0_new[i], c))
          return false;
        if (!m_clsag_contexts[i].get_mu(mu_P, mu_C))
          return false;
        // No mu_C * z here, since the proposer's share already holds it. Passing an x that
        // includes a key share another signer has used would count that share twice and spoil the
        // response.
        sc_mul(w.bytes, mu_P.bytes, x.bytes);
        // Adds alpha - c * w to the running sum in two steps. Starting from 17 with alpha = 20, c
        // = 3 and w = 4, the sum goes to 37 and then to 25.
        sc_add(s_new[i].bytes, s_new[i].bytes, alpha_combined.bytes);
        sc_mulsub(s_new[i].bytes, c.bytes, w.bytes, s_new[i].bytes);
        // Wiped after each input, so one input's nonce and secret do not linger while the next is
        // worked on. On an early return the `scrubbed` holders take care of it.
        memwipe(&alpha_combined, sizeof(alpha_combined));
        memwipe(&w, sizeof(w));
      }
      c_0 = std::move(c_0_new);
      s = std::move(s_new);
      return true;
    }

    bool tx_builder_ringct_t::check_partial_sign(std::size_t input, const crypto::public_key& signer, bool proposer,
                                                 const rct::keyV& total_alpha_G, const rct::keyV& total_alpha_H,
                                                 const rct::keyV& signer_alpha_G, const rct::keyV& signer_alpha_H,
                                                 const rct::key& key_share_G, const rct::key& key_share_image,
                                                 const rct::key& share) const
    {
      // Returns without a log record, unlike a share that fails below. A false answer with no
      // record therefore means the builder was not ready or the index was out of range, not that
      // the signer's share was bad.
      if (!m_initialized || input >= m_clsag_contexts.size())
        return false;
      // Works in either mode, as it needs the context and public values but no secret. A share s =
      // alpha - c * w satisfies s * G + c * w * G = alpha * G, so it can be tested against the
      // signer's commitments. `proposer` tells whether w is expected to include the mu_C * z part.
      if (m_clsag_contexts[input].verify_partial_response(total_alpha_G, total_alpha_H, signer_alpha_G, signer_alpha_H,
                                                          key_share_G, key_share_image, proposer, share))
        return true;
      MERROR("Partial signature of multisig signer " << quex::hex_for_log(signer) << " for input " << input
                                                       << " does not verify");
      return false;
    }

    bool tx_builder_ringct_t::finalize_tx(const std::vector<quillstone::tx_source_entry>& sources,
                                          const rct::keyV& c_0, const rct::keyV& s,
                                          quillstone::transaction& unsigned_tx)
    {
      const std::size_t n = sources.size();
      if (unsigned_tx.rct_signatures.p.CLSAGs.size() != n || c_0.size() != n || s.size() != n)
        return false;
      if (n == 0)
        return true;

      // The finished signatures are checked as a node checks them before
      // any is written: a bad share from any signer, or one combined
      // against another transaction, is refused and leaves the transaction
      // as it was, rather than producing one the network rejects.
      try
      {
        // The trial signature is put together in a copy, so an early return or an exception leaves
        // the caller's transaction as it was.
        rct::rctSig rv = unsigned_tx.rct_signatures;
        if (unsigned_tx.vin.size() != n || rv.p.pseudoOuts.size() != n)
          return false;
        // Message and rings are rebuilt from the present prefix and the given sources instead of
        // being taken from the copy. If the prefix was altered after the shares were made, the
        // message changes and verification fails.
        rv.message = quillstone::to_rct(quillstone::get_transaction_prefix_hash(unsigned_tx));
        rv.mixRing.assign(n, {});
        for (std::size_t i = 0; i < n; ++i)
        {
          const quillstone::tx_source_entry& src = sources[i];
          rct::clsag& frame = rv.p.CLSAGs[i];
          // Guards the write to `frame.s` here and the unchecked one in the final loop.
          if (src.real_output >= frame.s.size())
            return false;
          // The input is a variant; one of another kind yields a null pointer and is refused,
          // since it has no ring or key image to check.
          const auto* input = std::get_if<quillstone::txin_to_key>(&unsigned_tx.vin[i]);
          if (!input)
            return false;
          std::vector<std::uint64_t> indices;
          for (const auto& member : src.outputs)
          {
            indices.push_back(member.first);
            rv.mixRing[i].push_back(member.second);
          }
          // A ring of 100, 105, 112 has to meet key offsets 100, 5, 7. Another ring, or the
          // sources in an order other than that of the inputs, stops here.
          if (quillstone::absolute_output_offsets_to_relative(indices) != input->key_offsets)
            return false;  // the ring is not the one the input names
          // The summed response takes the place held open at the real member, and `c1` gets the
          // first challenge, from which a verifier walks the ring.
          frame.s[src.real_output] = s[i];
          frame.c1 = c_0[i];
          // Taken from the input itself, so the signature is verified against the key image the
          // transaction declares.
          frame.I = quillstone::to_rct(input->k_image);
        }
        const rct::key message = rct::get_pre_mlsag_hash(rv, hw::get_device("default"));
        // Every input is verified before any is written. One bad share therefore refuses the whole
        // transaction instead of leaving it half signed.
        for (std::size_t i = 0; i < n; ++i)
          if (!rct::verRctCLSAGSimple(message, rv.p.CLSAGs[i], rv.mixRing[i], rv.p.pseudoOuts[i]))
            return false;
      }
      catch (const std::exception&)
      {
        return false;
      }

      std::vector<rct::clsag>& frames = unsigned_tx.rct_signatures.p.CLSAGs;
      // Nothing in this loop is expected to fail: the sizes and real positions were checked above
      // on a copy of these same frames. Just the response and the first challenge are written, the
      // decoy responses and D being in place since `init`.
      for (std::size_t i = 0; i < n; ++i)
      {
        frames[i].s[sources[i].real_output] = s[i];
        frames[i].c1 = c_0[i];
      }
      // The signatures are part of the id.
      unsigned_tx.invalidate_hashes();
      return true;
    }
  }
}
