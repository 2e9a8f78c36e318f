/*
 * Tests outputs against an account in two ways. For the main address alone, the expected output
 * key is derived and compared; for a table of subaddresses, the spend key is recovered from the
 * output key and looked up. Both try the shared transaction key first and then the additional key
 * at the output's own index, with the view tag as a cheap filter before each. The key image
 * functions build on the table look-up: the derivation and index it finds are turned into the
 * one-time secret key, whose public key must equal the output key before an image is made.
 */
#include "quillstone_account/output_ownership.h"

#include <cstring>
#include <stdexcept>

#include "crypto/crypto_ops.h"
#include "device/device.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  crypto::key_derivation identity_derivation()
  {
    crypto::key_derivation d{};
    // A point is encoded as its y coordinate in little-endian order with the sign of x in the top
    // bit. The identity is x = 0, y = 1, hence a first byte of 1 followed by 31 zero bytes.
    d.data[0] = 1;
    return d;
  }

  namespace
  {
    const unsigned char* uc(const void* p) { return static_cast<const unsigned char*>(p); }
  }

  // True means only that the output may be owned: a one-byte tag of a foreign output still matches
  // about once in 256, so callers must go on to compare keys. Outputs without a tag always pass
  // and cost the full derivation.
  bool out_can_be_to_acc(const std::optional<crypto::view_tag>& view_tag_opt, const crypto::key_derivation& derivation,
                         std::size_t output_index, hw::device* hwdev)
  {
    if (!view_tag_opt)
      return true;
    crypto::view_tag derived_view_tag;
    if (hwdev)
    {
      if (!hwdev->derive_view_tag(derivation, output_index, derived_view_tag))
      {
        MERROR("Failed to derive view tag");
        return false;
      }
    }
    else
      crypto::derive_view_tag(derivation, output_index, derived_view_tag);
    return *view_tag_opt == derived_view_tag;
  }

  // For each derivation D the expected one-time key is Hs(D, i)G + B, where Hs is a hash to a
  // scalar and G the base point; the output is owned when that equals its key. A device failure
  // gives false, like an output that is not owned, and is told apart only by the log.
  bool is_out_to_acc(const account_keys& acc, const crypto::public_key& output_public_key,
                     const crypto::public_key& tx_pub_key, const std::vector<crypto::public_key>& additional_tx_public_keys,
                     std::size_t output_index, const std::optional<crypto::view_tag>& view_tag_opt)
  {
    hw::device& hwdev = acc.get_device();
    crypto::key_derivation derivation;
    if (!hwdev.generate_key_derivation(tx_pub_key, acc.m_view_secret_key, derivation))
    {
      MERROR("Failed to generate key derivation");
      return false;
    }
    crypto::public_key pk;
    // A tag mismatch here is not final: an output made with an additional key has a tag derived
    // from that key, so the second part must still run.
    if (out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev))
    {
      if (!hwdev.derive_public_key(derivation, output_index, acc.m_account_address.m_spend_public_key, pk))
      {
        MERROR("Failed to derive public key");
        return false;
      }
      if (pk == output_public_key)
        return true;
    }

    if (!additional_tx_public_keys.empty())
    {
      // Additional keys are matched by position, so this bound must hold before indexing: with 2
      // keys, output index 2 is refused.
      if (output_index >= additional_tx_public_keys.size())
      {
        MERROR("wrong number of additional tx pubkeys");
        return false;
      }
      if (!hwdev.generate_key_derivation(additional_tx_public_keys[output_index], acc.m_view_secret_key, derivation))
      {
        MERROR("Failed to generate key derivation");
        return false;
      }
      if (!out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev))
        return false;
      if (!hwdev.derive_public_key(derivation, output_index, acc.m_account_address.m_spend_public_key, pk))
      {
        MERROR("Failed to derive public key");
        return false;
      }
      return pk == output_public_key;
    }
    return false;
  }

  // Indices are appended to outs without clearing it, while the sum starts from zero. If outputs 0
  // and 2 are owned with amounts 5 and 7, outs gains 0 and 2 and the sum is 12. A true result
  // means the outputs were gone through, not that one was found; a false one can come after some
  // were already added.
  bool lookup_acc_outs(const account_keys& acc, const transaction& tx, const crypto::public_key& tx_pub_key,
                       const std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<std::size_t>& outs,
                       uint64_t& money_transfered)
  {
    // Equal counts are what makes indexing the additional keys by output number valid inside the
    // loop.
    if (!additional_tx_public_keys.empty() && additional_tx_public_keys.size() != tx.vout.size())
    {
      MERROR("wrong number of additional pubkeys");
      return false;
    }
    money_transfered = 0;

    // The main derivation is shared by every output: it is computed once, on
    // the first output that needs it. Additional key i serves output i only.
    // Each output then costs one view-tag hash, unless its tag passes.
    hw::device& hwdev = acc.get_device();
    const crypto::public_key& spend_public_key = acc.m_account_address.m_spend_public_key;
    // Three states are needed so that a failed derivation is remembered too and is not tried again
    // for each output.
    enum class main_state
    {
      unknown,
      ready,
      failed
    } main = main_state::unknown;
    crypto::key_derivation main_derivation;
    crypto::public_key pk;

    for (std::size_t i = 0; i < tx.vout.size(); ++i)
    {
      const tx_out& o = tx.vout[i];
      crypto::public_key output_public_key;
      if (!get_output_public_key(o, output_public_key))
      {
        MERROR("unable to get output public key from transaction out");
        return false;
      }
      if (main == main_state::unknown)
        main = hwdev.generate_key_derivation(tx_pub_key, acc.m_view_secret_key, main_derivation) ? main_state::ready
                                                                                                 : main_state::failed;
      // Without the main derivation no output is looked at further, as for
      // a single output.
      if (main == main_state::failed)
      {
        MERROR("Failed to generate key derivation");
        continue;
      }

      const std::optional<crypto::view_tag> view_tag = get_output_view_tag(o);
      bool owned = false;
      if (out_can_be_to_acc(view_tag, main_derivation, i, &hwdev))
      {
        if (!hwdev.derive_public_key(main_derivation, i, spend_public_key, pk))
        {
          MERROR("Failed to derive public key");
          // A device failure skips this output only; the loop goes on with the next one.
          continue;
        }
        owned = pk == output_public_key;
      }
      // The additional key is tried only when the main one did not match, so an output is counted
      // at most once.
      if (!owned && !additional_tx_public_keys.empty())
      {
        crypto::key_derivation derivation;
        if (!hwdev.generate_key_derivation(additional_tx_public_keys[i], acc.m_view_secret_key, derivation))
        {
          MERROR("Failed to generate key derivation");
          continue;
        }
        if (!out_can_be_to_acc(view_tag, derivation, i, &hwdev))
          continue;
        if (!hwdev.derive_public_key(derivation, i, spend_public_key, pk))
        {
          MERROR("Failed to derive public key");
          continue;
        }
        owned = pk == output_public_key;
      }
      if (owned)
      {
        outs.push_back(i);
        money_transfered += o.amount;
      }
    }
    return true;
  }

  bool lookup_acc_outs(const account_keys& acc, const transaction& tx, std::vector<std::size_t>& outs,
                       uint64_t& money_transfered)
  {
    const crypto::public_key tx_pub_key = get_tx_pub_key_from_extra(tx);
    // This returns before outs or the sum is touched, so the caller's values stay as they were.
    if (tx_pub_key == crypto::null_pkey)
      return false;
    return lookup_acc_outs(acc, tx, tx_pub_key, get_additional_tx_pub_keys_from_extra(tx), outs, money_transfered);
  }

  // Works backwards from the output key P: P - Hs(D, i)G is the spend public key of the address
  // that was paid. One look-up of that key therefore covers the whole table, where the forward
  // method of is_out_to_acc would need a derivation for each subaddress.
  std::optional<subaddress_receive_info> is_out_to_acc_precomp(
    const subaddress_map& subaddresses, const crypto::public_key& out_key, const crypto::key_derivation& derivation,
    const std::vector<crypto::key_derivation>& additional_derivations, std::size_t output_index, hw::device& hwdev,
    const std::optional<crypto::view_tag>& view_tag_opt)
  {
    crypto::public_key subaddress_spendkey;
    if (out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev))
    {
      if (!hwdev.derive_subaddress_public_key(out_key, derivation, output_index, subaddress_spendkey))
      {
        MERROR("Failed to derive subaddress public key");
        return std::nullopt;
      }
      const auto found = subaddresses.find(subaddress_spendkey);
      // The derivation is returned along with the index because the one-time secret key has to be
      // built from the same one that matched.
      if (found != subaddresses.end())
        return subaddress_receive_info{found->second, derivation};
    }

    if (!additional_derivations.empty())
    {
      if (output_index >= additional_derivations.size())
      {
        MERROR("wrong number of additional derivations");
        return std::nullopt;
      }
      if (!out_can_be_to_acc(view_tag_opt, additional_derivations[output_index], output_index, &hwdev))
        return std::nullopt;
      if (!hwdev.derive_subaddress_public_key(out_key, additional_derivations[output_index], output_index,
                                              subaddress_spendkey))
      {
        MERROR("Failed to derive subaddress public key");
        return std::nullopt;
      }
      const auto found = subaddresses.find(subaddress_spendkey);
      if (found != subaddresses.end())
        return subaddress_receive_info{found->second, additional_derivations[output_index]};
    }
    return std::nullopt;
  }

  bool generate_key_image_helper(const account_keys& ack, const subaddress_map& subaddresses,
                                 const crypto::public_key& out_key, const crypto::public_key& tx_public_key,
                                 const std::vector<crypto::public_key>& additional_tx_public_keys,
                                 std::size_t real_output_index, keypair& in_ephemeral, crypto::key_image& ki,
                                 hw::device& hwdev)
  {
    crypto::key_derivation recv_derivation;
    if (!hwdev.generate_key_derivation(tx_public_key, ack.m_view_secret_key, recv_derivation))
    {
      MWARNING("key image helper: failed to generate_key_derivation(" << quex::hex_for_log(tx_public_key)
                                                                      << ", <viewkey>)");
      // A failure here does not end the search: the identity takes the place of the main
      // derivation, so the additional key of this output still gets its turn.
      recv_derivation = identity_derivation();
    }

    // Additional derivation i belongs to output i, and only the one of this
    // output is ever looked at: the others keep their places as the
    // identity (like a derivation that cannot be computed) without costing
    // a multiplication each.
    std::vector<crypto::key_derivation> additional_recv_derivations;
    if (real_output_index < additional_tx_public_keys.size())
    {
      // With 4 additional keys and output index 2, positions 0, 1 and 3 hold the identity and only
      // position 2 is computed. The full length is kept because the look-up indexes by output
      // number.
      additional_recv_derivations.assign(additional_tx_public_keys.size(), identity_derivation());
      const crypto::public_key& additional_key = additional_tx_public_keys[real_output_index];
      if (!hwdev.generate_key_derivation(additional_key, ack.m_view_secret_key,
                                         additional_recv_derivations[real_output_index]))
      {
        MWARNING("key image helper: failed to generate_key_derivation(" << quex::hex_for_log(additional_key)
                                                                        << ", <viewkey>)");
        additional_recv_derivations[real_output_index] = identity_derivation();
      }
    }
    else if (!additional_tx_public_keys.empty())
    {
      // Too few keys for this output: the look-up reports it.
      additional_recv_derivations.assign(additional_tx_public_keys.size(), identity_derivation());
    }

    // The view tag argument is left out, so the tag test passes and the keys alone decide.
    const std::optional<subaddress_receive_info> subaddr_recv_info = is_out_to_acc_precomp(
      subaddresses, out_key, recv_derivation, additional_recv_derivations, real_output_index, hwdev);
    if (!subaddr_recv_info)
    {
      MERROR("key image helper: given output pubkey doesn't seem to belong to this address");
      return false;
    }
    return generate_key_image_helper_precomp(ack, out_key, subaddr_recv_info->derivation, real_output_index,
                                             subaddr_recv_info->index, in_ephemeral, ki, hwdev);
  }

  bool generate_key_image_helper_precomp(const account_keys& ack, const crypto::public_key& out_key,
                                         const crypto::key_derivation& recv_derivation, std::size_t real_output_index,
                                         const subaddress_index& received_index, keypair& in_ephemeral,
                                         crypto::key_image& ki, hw::device& hwdev)
  {
    // A device that computes the image itself returns true and has then supplied both results.
    // Otherwise the steps below build them from the keys in ack.
    if (hwdev.compute_key_image(ack, out_key, recv_derivation, real_output_index, received_index, in_ephemeral, ki))
      return true;

    // This branch must come before any arithmetic with the spend key. The public key is copied,
    // not derived, so the comparison with out_key is not made here, and the image produced at the
    // end is not the one the real secret key would give, although the result is still true.
    if (ack.m_spend_secret_key == crypto::secret_key())
    {
      // View-only: the key image cannot be computed, only the output key
      // kept with a zero secret.
      in_ephemeral.pub = out_key;
      in_ephemeral.sec = crypto::secret_key();
    }
    else
    {
      crypto::secret_key spend_skey;
      // The sum relies on spend_skey starting at zero: shares s1 and s2 give 0 + s1 + s2.
      if (ack.m_multisig_keys.empty())
        spend_skey = ack.m_spend_secret_key;
      else
      {
        // A multisig signer's share of the spend key is the sum of its own
        // key shares.
        for (const crypto::secret_key& multisig_key : ack.m_multisig_keys)
          hwdev.sc_secret_add(spend_skey, spend_skey, multisig_key);
      }

      crypto::secret_key scalar_step1;
      // This gives Hs(D, i) + b, the secret key of an output paid to the main address; for a
      // multisig account b is this signer's share.
      hwdev.derive_secret_key(recv_derivation, real_output_index, spend_skey, scalar_step1);

      // Declared outside the branch because the multisig path below needs it again for the public
      // key.
      crypto::secret_key subaddr_sk;
      crypto::secret_key scalar_step2;
      // Index zero is the main address, which has no offset. For a subaddress with secret offset m
      // the one-time key becomes Hs(D, i) + b + m.
      if (received_index.is_zero())
        scalar_step2 = scalar_step1;
      else
      {
        subaddr_sk = hwdev.get_subaddress_secret_key(ack.m_view_secret_key, received_index);
        hwdev.sc_secret_add(scalar_step2, scalar_step1, subaddr_sk);
      }
      in_ephemeral.sec = scalar_step2;

      if (ack.m_multisig_keys.empty())
      {
        // Deriving the public key from the secret one lets the comparison below prove that the
        // secret key really opens this output.
        if (!hwdev.secret_key_to_public_key(in_ephemeral.sec, in_ephemeral.pub))
        {
          MERROR("Failed to derive public key");
          return false;
        }
      }
      else
      {
        // The secret is only this signer's share, so the public key comes
        // from the group's spend key instead.
        if (!hwdev.derive_public_key(recv_derivation, real_output_index, ack.m_account_address.m_spend_public_key,
                                     in_ephemeral.pub))
        {
          MERROR("Failed to derive public key");
          return false;
        }
        // The derived key Hs(D, i)G + B covers only the main address, so the subaddress offset mG
        // is added as a point, matching the m added to the secret share above.
        if (!received_index.is_zero())
        {
          crypto::public_key subaddr_pk;
          if (!hwdev.secret_key_to_public_key(subaddr_sk, subaddr_pk))
          {
            MERROR("Failed to derive public key");
            return false;
          }
          ge_p3 sub_p3, pub_p3;
          // The points must be decoded from bytes before they can be added. A failure to decode
          // throws, unlike the other failures here, which return false.
          if (ge_frombytes_vartime(&sub_p3, uc(subaddr_pk.data)) != 0)
            MWARNING_THROW("ge_frombytes_vartime failed at 96");
          if (ge_frombytes_vartime(&pub_p3, uc(in_ephemeral.pub.data)) != 0)
            MWARNING_THROW("ge_frombytes_vartime failed at 97");
          ge_cached sub_cached;
          // ge_add takes its second operand in cached form and returns an intermediate form, which
          // has to be converted back before it can be encoded.
          ge_p3_to_cached(&sub_cached, &sub_p3);
          ge_p1p1 sum_p1p1;
          ge_add(&sum_p1p1, &pub_p3, &sub_cached);
          ge_p3 sum;
          ge_p1p1_to_p3(&sum, &sum_p1p1);
          ge_p3_tobytes(reinterpret_cast<unsigned char*>(in_ephemeral.pub.data), &sum);
        }
      }

      // A wrong derivation, index or subaddress shows up here, before an image is made for a key
      // that is not the output's. For a multisig account this checks the public side only, since
      // the secret is just a share.
      if (in_ephemeral.pub != out_key)
      {
        MERROR("key image helper precomp: given output pubkey doesn't match the derived one");
        return false;
      }
    }

    // The image is the secret key times a point hashed from the public key. With a multisig share
    // as the secret, the result is this signer's partial image, not the complete one.
    hwdev.generate_key_image(in_ephemeral.pub, in_ephemeral.sec, ki);
    return true;
  }
}
