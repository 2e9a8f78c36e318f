/*
 * Lets several signers arrive at one CLSAG signature by having each compute the same challenge
 * chain from the same inputs. A successful init lays out two hash transcripts with open nonce
 * slots and builds point tables for the ring; the other public operations refuse to run before it.
 * Signing and share checking both go through walk_challenges, which fills those slots, derives the
 * merge factor b and walks the ring. Signing writes into the member transcripts and records the
 * nonce set it used, while checking works on copies and leaves the context unchanged.
 */
#include "multisig/multisig_clsag_context.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "memwipe.h"
#include "ringct/rct_ops.h"

namespace multisig
{
  namespace signing
  {
    namespace
    {
      // The text, then zero bytes up to 32.
      template <std::size_t N>
      rct::key domain_key(const char (&text)[N])
      {
        // N counts the terminating zero, which stays out of the key: "CLSAG_round" gives 11 text
        // bytes and 21 zero bytes. A text over 32 characters fails to compile.
        static_assert(N - 1 <= sizeof(rct::key), "a domain text fits one key");
        rct::key k{};
        std::memcpy(k.bytes, text, N - 1);
        return k;
      }

      // The low 32 bits of the value as an 8-byte little-endian word, then
      // 24 zero bytes.
      rct::key count_key(std::size_t value) { return rct::d2h(static_cast<std::uint32_t>(value)); }

      // A one-way fingerprint of a nonce set, to recognise it again.
      rct::key nonce_digest(const rct::keyV& alpha)
      {
        rct::keyV data;
        tools::wipe_contents_on_exit wipe_data(data);
        // Reserving the full size first keeps the vector from growing while it holds nonces: a
        // reallocation would free a buffer of secrets that the wipe on exit no longer reaches.
        data.reserve(alpha.size() + 1);
        data.push_back(domain_key("multisig_clsag_nonce_used"));
        data.insert(data.end(), alpha.begin(), alpha.end());
        return rct::qs_fast_hash(data);
      }
    }

    bool CLSAG_context_t::init(const rct::keyV& P, const rct::keyV& C_nonzero, const rct::key& C_offset,
                               const rct::key& message, const rct::key& I, const rct::key& D, std::uint32_t l,
                               const rct::keyV& s, std::size_t num_alpha_components)
    {
      // Cleared first and set only at the very end, so an init that fails, even on a context that
      // worked before, leaves the public operations answering false. The digests of used nonces
      // are not cleared, so a spent set stays refused after a new init.
      m_initialized = false;
      const std::size_t n = P.size();
      m_ring_size = n;
      // Later loops index C_nonzero, s and the tables by ring position without further checks; the
      // equal sizes and l < n keep them in range.
      if (n == 0 || C_nonzero.size() != n || s.size() != n || l >= n)
        return false;

      try
      {
        m_challenge_params.clear();
        // For n = 16 this holds 37 keys, with L at index 35 and R at 36. The order of the entries
        // is part of the hash, so moving one changes the challenges.
        m_challenge_params.reserve(2 * n + 5);
        m_challenge_params.push_back(domain_key("CLSAG_round"));
        m_challenge_params.insert(m_challenge_params.end(), P.begin(), P.end());
        m_challenge_params.insert(m_challenge_params.end(), C_nonzero.begin(), C_nonzero.end());
        m_challenge_params.push_back(C_offset);
        m_challenge_params.push_back(message);
        m_challenge_L_index = m_challenge_params.size();
        m_challenge_params.push_back(rct::zero);
        m_challenge_R_index = m_challenge_params.size();
        m_challenge_params.push_back(rct::zero);

        const std::size_t k = num_alpha_components;
        m_merge_params.clear();
        // For n = 16 and k = 2 the size is 59: the sums on G start at index 35, those on Hp(P[l])
        // at 37, then follow I, D, 15 decoy responses and three counts.
        m_merge_params.reserve(3 * n + 2 * k + 7);
        m_merge_params.push_back(domain_key("CLSAG_round_ms_merge_factor"));
        m_merge_params.insert(m_merge_params.end(), P.begin(), P.end());
        m_merge_params.insert(m_merge_params.end(), C_nonzero.begin(), C_nonzero.end());
        m_merge_params.push_back(C_offset);
        m_merge_params.push_back(message);
        m_merge_L_index = m_merge_params.size();
        m_merge_params.insert(m_merge_params.end(), k, rct::zero);
        m_merge_R_index = m_merge_params.size();
        m_merge_params.insert(m_merge_params.end(), k, rct::zero);
        m_merge_params.push_back(I);
        m_merge_params.push_back(D);
        // The real response does not exist yet, and signers could hold different values at s[l];
        // hashing it would give them different merge factors.
        for (std::size_t i = 0; i < n; ++i)
          if (i != l)
            m_merge_params.push_back(s[i]);
        m_merge_params.push_back(count_key(l));
        m_merge_params.push_back(count_key(k));
        m_merge_params.push_back(count_key(n));

        // The coefficients see D as a signature stores it: divided by 8.
        rct::keyV mu_params;
        mu_params.reserve(2 * n + 4);
        mu_params.push_back(domain_key("CLSAG_agg_0"));
        mu_params.insert(mu_params.end(), P.begin(), P.end());
        mu_params.insert(mu_params.end(), C_nonzero.begin(), C_nonzero.end());
        mu_params.push_back(I);
        mu_params.push_back(rct::scalarmultKey(D, rct::inv_eight));
        mu_params.push_back(C_offset);
        m_mu_P = rct::hash_to_scalar(mu_params);
        // The two coefficients hash the same data and differ only in the domain text of slot 0.
        mu_params[0] = domain_key("CLSAG_agg_1");
        m_mu_C = rct::hash_to_scalar(mu_params);

        ge_dsmp I_table, D_table;
        rct::precomp(I_table, I);
        rct::precomp(D_table, D);
        rct::key key_image_agg;
        // R needs this same sum at each ring position, so it is formed once, after both
        // coefficients are known.
        rct::addKeys3(key_image_agg, m_mu_P, I_table, m_mu_C, D_table);
        rct::precomp(m_key_image_agg_precomp.points, key_image_agg);

        m_member_agg_precomp.resize(n);
        m_member_hash_precomp.resize(n);
        for (std::size_t i = 0; i < n; ++i)
        {
          rct::key C_diff, member_agg;
          rct::subKeys(C_diff, C_nonzero[i], C_offset);
          ge_dsmp P_table, C_table;
          rct::precomp(P_table, P[i]);
          rct::precomp(C_table, C_diff);
          // With the weighted sum tabulated, L costs one double-scalar multiplication per member
          // during the walk.
          rct::addKeys3(member_agg, m_mu_P, P_table, m_mu_C, C_table);
          rct::precomp(m_member_agg_precomp[i].points, member_agg);

          ge_p3 hash_point;
          rct::hash_to_p3(hash_point, P[i]);
          // The point is already decompressed, so its table is built directly, without encoding it
          // to a key and back.
          ge_dsm_precomp(m_member_hash_precomp[i].points, &hash_point);
        }

        rct::precomp(m_G_precomp.points, rct::G);
        rct::subKeys(m_real_commitment_offset, C_nonzero[l], C_offset);
      }
      catch (const std::exception&)
      {
        return false;  // a key that is not a point
      }

      m_real_index = l;
      m_responses = s;
      m_aux_key_image = D;
      m_num_alpha_components = num_alpha_components;
      m_initialized = true;
      return true;
    }

    bool CLSAG_context_t::combine_alpha_and_compute_challenge(const rct::keyV& total_alpha_G,
                                                              const rct::keyV& total_alpha_H,
                                                              const rct::keyV& alpha, rct::key& alpha_combined,
                                                              rct::key& c_0, rct::key& c)
    {
      if (!m_initialized)
        return false;
      const std::size_t k = m_num_alpha_components;
      if (total_alpha_G.size() != k || total_alpha_H.size() != k || alpha.size() != k)
        return false;
      // The digest covers this signer's nonces alone, so a spent set is refused whatever
      // commitment totals come with it.
      const rct::key digest = nonce_digest(alpha);
      if (std::find(m_used_nonce_digests.begin(), m_used_nonce_digests.end(), digest) != m_used_nonce_digests.end())
        return false;

      try
      {
        rct::key b;
        // The member transcripts are reused in place. Each call overwrites all of their nonce, L
        // and R slots, so nothing from an earlier call enters the hashes.
        walk_challenges(total_alpha_G, total_alpha_H, m_merge_params, m_challenge_params, b, c_0, c);
        rct::key power = rct::identity;  // the scalar 1
        alpha_combined = rct::zero;
        for (std::size_t j = 0; j < k; ++j)
        {
          // For k = 2 this yields alpha[0] + b * alpha[1]. The walk weighs the commitments with
          // the same powers, so the merged nonce times G is this signer's part of L.
          sc_muladd(alpha_combined.bytes, alpha[j].bytes, power.bytes, alpha_combined.bytes);
          sc_mul(power.bytes, power.bytes, b.bytes);
        }
        // Recorded only after the walk succeeded, so totals with a bad point do not spend the
        // nonces. If the recording itself throws, the catch wipes alpha_combined, and no merged
        // nonce gets out unrecorded.
        m_used_nonce_digests.push_back(digest);
      }
      catch (const std::exception&)
      {
        memwipe(&alpha_combined, sizeof(alpha_combined));
        return false;  // a nonce commitment that is not a point
      }
      return true;
    }

    void CLSAG_context_t::walk_challenges(const rct::keyV& total_alpha_G, const rct::keyV& total_alpha_H,
                                          rct::keyV& merge_params, rct::keyV& challenge_params, rct::key& b,
                                          rct::key& c_0, rct::key& c) const
    {
      const std::size_t k = m_num_alpha_components;
      for (std::size_t j = 0; j < k; ++j)
      {
        merge_params[m_merge_L_index + j] = total_alpha_G[j];
        merge_params[m_merge_R_index + j] = total_alpha_H[j];
      }
      // Needs all 2k nonce slots filled, and must come before the sums below, which are weighted
      // by b.
      b = rct::hash_to_scalar(merge_params);

      // L = sum of b^j * total_alpha_G[j], R likewise.
      rct::key L = rct::identity;
      rct::key R = rct::identity;
      // The encoding of the neutral point is a byte 1 followed by zeros, which read as a scalar is
      // 1, that is b^0.
      rct::key power = rct::identity;
      for (std::size_t j = 0; j < k; ++j)
      {
        rct::addKeys(L, L, rct::scalarmultKey(total_alpha_G[j], power));
        rct::addKeys(R, R, rct::scalarmultKey(total_alpha_H[j], power));
        sc_mul(power.bytes, power.bytes, b.bytes);
      }

      const std::size_t n = m_ring_size;
      const std::size_t l = m_real_index;
      challenge_params[m_challenge_L_index] = L;
      challenge_params[m_challenge_R_index] = R;
      c = rct::hash_to_scalar(challenge_params);  // the challenge of position l + 1

      // The hash made at one position is the challenge of the next. For n = 4 and l = 2 the walk
      // visits 3, 0 and 1: c_0 is taken on reaching 0, before that position is hashed, and c ends
      // as the challenge of position 2. With n = 1 the loop does not run.
      for (std::size_t i = (l + 1) % n; i != l; i = (i + 1) % n)
      {
        if (i == 0)
          c_0 = c;
        rct::addKeys3(L, m_responses[i], m_G_precomp.points, c, m_member_agg_precomp[i].points);
        rct::addKeys3(R, m_responses[i], m_member_hash_precomp[i].points, c, m_key_image_agg_precomp.points);
        challenge_params[m_challenge_L_index] = L;
        challenge_params[m_challenge_R_index] = R;
        c = rct::hash_to_scalar(challenge_params);
      }
      // The loop never visits position l, so for l = 0 the first challenge is the one the walk
      // closes with.
      if (l == 0)
        c_0 = c;
    }

    bool CLSAG_context_t::verify_partial_response(const rct::keyV& total_alpha_G, const rct::keyV& total_alpha_H,
                                                  const rct::keyV& signer_alpha_G, const rct::keyV& signer_alpha_H,
                                                  const rct::key& key_share_G, const rct::key& key_share_H,
                                                  bool proposer_share, const rct::key& response_share) const
    {
      if (!m_initialized)
        return false;
      const std::size_t k = m_num_alpha_components;
      if (total_alpha_G.size() != k || total_alpha_H.size() != k || signer_alpha_G.size() != k ||
          signer_alpha_H.size() != k)
        return false;
      try
      {
        rct::keyV merge_params = m_merge_params;
        rct::keyV challenge_params = m_challenge_params;
        rct::key b, c_0, c;
        // Each call walks the whole ring again to obtain b and c, so the cost of checking grows
        // with both the ring size and the number of shares.
        walk_challenges(total_alpha_G, total_alpha_H, merge_params, challenge_params, b, c_0, c);

        // The signer's merged nonce commitments, on G and on Hp(P[l]).
        rct::key nonce_G = rct::identity;
        rct::key nonce_H = rct::identity;
        rct::key power = rct::identity;
        for (std::size_t j = 0; j < k; ++j)
        {
          rct::addKeys(nonce_G, nonce_G, rct::scalarmultKey(signer_alpha_G[j], power));
          rct::addKeys(nonce_H, nonce_H, rct::scalarmultKey(signer_alpha_H[j], power));
          sc_mul(power.bytes, power.bytes, b.bytes);
        }

        // W = w*G and w*Hp(P[l]) for w = mu_P * x (+ mu_C * z).
        rct::key W_G = rct::scalarmultKey(key_share_G, m_mu_P);
        rct::key W_H = rct::scalarmultKey(key_share_H, m_mu_P);
        if (proposer_share)
        {
          // The commitment secret z may enter the summed response only once, hence the flag: a
          // share made without z fails here if it is checked as the proposer's.
          rct::addKeys(W_G, W_G, rct::scalarmultKey(m_real_commitment_offset, m_mu_C));
          rct::addKeys(W_H, W_H, rct::scalarmultKey(m_aux_key_image, m_mu_C));
        }

        // share = alpha - c * w holds exactly when share*G + c*W_G is the
        // merged nonce commitment on G, and the same on Hp(P[l]).
        rct::key check_G, check_H;
        rct::addKeys2(check_G, response_share, c, W_G);
        ge_dsmp W_H_table;
        rct::precomp(W_H_table, W_H);
        rct::addKeys3(check_H, response_share, m_member_hash_precomp[m_real_index].points, c, W_H_table);
        // The equation on G ties the share to x*G; the one on Hp(P[l]) shows that the partial key
        // image and the nonce commitments there use the same scalars. Neither replaces the other.
        return rct::equalKeys(check_G, nonce_G) && rct::equalKeys(check_H, nonce_H);
      }
      catch (const std::exception&)
      {
        return false;  // a key that is not a point
      }
    }

    bool CLSAG_context_t::get_mu(rct::key& mu_P, rct::key& mu_C) const
    {
      // On false the outputs are left as the caller passed them.
      if (!m_initialized)
        return false;
      mu_P = m_mu_P;
      mu_C = m_mu_C;
      return true;
    }
  }
}
