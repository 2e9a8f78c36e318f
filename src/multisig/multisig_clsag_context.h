// The state all signers of one multisig input share while they make its CLSAG
// ring signature together: the ring, the pseudo-output, the message, the key
// image and auxiliary key image, the real position and the decoy responses.
// From them it fixes the aggregation coefficients and precomputes the
// challenge chain; for a set of nonce commitments it merges each signer's
// nonce components into one nonce and walks the ring from the real position
// back round to it.
//
// The coefficients and the chain are those of the single-signer CLSAG, so
// the finished signature verifies like any other. Only the merge factor b,
// which weighs the k nonce components (b^0, b^1, ...), is particular to
// multisig: it binds the components to everything the signers agreed on, so
// that nobody can choose his nonces after seeing the others'.
//
// Every operation answers false on failure, without a log record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/rct_types.h"

namespace multisig
{
  namespace signing
  {
    class CLSAG_context_t
    {
    public:
      // s: the responses, one per member; the one at l is never read.
      // D: the auxiliary key image as a full point (eight times the value a
      // signature stores). k: the number of nonce components per signer.
      bool init(const rct::keyV& P, const rct::keyV& C_nonzero, const rct::key& C_offset, const rct::key& message,
                const rct::key& I, const rct::key& D, std::uint32_t l, const rct::keyV& s,
                std::size_t num_alpha_components);

      // total_alpha_G[j], total_alpha_H[j]: the sums over all signers of
      // their j-th nonce times G and times Hp(P[l]); alpha: this signer's k
      // nonces. Writes this signer's merged nonce, the ring's first
      // challenge c_0 and the challenge c at the real position. Calls are
      // independent of each other, except that a nonce set is used once: a
      // response taken twice with the same nonces against two challenges
      // gives the signer's secret away, so a second call with nonces that
      // already succeeded once is refused.
      bool combine_alpha_and_compute_challenge(const rct::keyV& total_alpha_G, const rct::keyV& total_alpha_H,
                                               const rct::keyV& alpha, rct::key& alpha_combined, rct::key& c_0,
                                               rct::key& c);

      bool get_mu(rct::key& mu_P, rct::key& mu_C) const;

      // Checks one signer's share of the real response before it is added
      // to the others'. signer_alpha_G[j], signer_alpha_H[j]: that signer's
      // own j-th nonce times G and times Hp(P[l]); key_share_G,
      // key_share_H: x*G and x*Hp(P[l]) for the key share x it signed with
      // (its public key share and partial key image). The proposer's share
      // is also taken against the commitment part (mu_C * z, whose images
      // are C[l] - C_offset and D). True when the share is the signer's
      // merged nonce minus c times its weighted secret.
      bool verify_partial_response(const rct::keyV& total_alpha_G, const rct::keyV& total_alpha_H,
                                   const rct::keyV& signer_alpha_G, const rct::keyV& signer_alpha_H,
                                   const rct::key& key_share_G, const rct::key& key_share_H, bool proposer_share,
                                   const rct::key& response_share) const;

    private:
      // Fills the nonce slots of the two transcripts, and yields the merge
      // factor b and the challenges c_0 and c (at l). Throws on a key that
      // is not a point.
      void walk_challenges(const rct::keyV& total_alpha_G, const rct::keyV& total_alpha_H, rct::keyV& merge_params,
                           rct::keyV& challenge_params, rct::key& b, rct::key& c_0, rct::key& c) const;

      // ge_dsmp is an array type, which a vector cannot hold directly.
      struct table
      {
        ge_dsmp points;
      };

      bool m_initialized = false;
      // "CLSAG_round", P, C_nonzero, C_offset, message, L, R
      rct::keyV m_challenge_params;
      std::size_t m_challenge_L_index = 0;
      std::size_t m_challenge_R_index = 0;
      // "CLSAG_round_ms_merge_factor", P, C_nonzero, C_offset, message,
      // k alpha-G sums, k alpha-H sums, I, D, s without s[l], l, k, n
      rct::keyV m_merge_params;
      std::size_t m_merge_L_index = 0;
      std::size_t m_merge_R_index = 0;
      rct::key m_mu_P{};
      rct::key m_mu_C{};
      std::size_t m_ring_size = 0;
      table m_key_image_agg_precomp{};            // mu_P*I + mu_C*D
      std::vector<table> m_member_agg_precomp;     // mu_P*P[i] + mu_C*(C[i] - C_offset)
      std::vector<table> m_member_hash_precomp;    // Hp(P[i])
      table m_G_precomp{};
      std::size_t m_real_index = 0;
      rct::keyV m_responses;
      std::size_t m_num_alpha_components = 0;
      rct::key m_real_commitment_offset{};  // C[l] - C_offset = z*G
      rct::key m_aux_key_image{};           // D = z*Hp(P[l])
      // Keccak digests of the nonce sets already used, never the nonces.
      std::vector<rct::key> m_used_nonce_digests;
    };
  }
}
