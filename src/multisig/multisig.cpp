/*
 * Derives a signer's multisig values by moving keys between the crypto and rct types, which hold
 * the same 32 bytes, and calling the curve and hash routines of each. The composite key image
 * starts from the account's own share and adds what the other signers sent, using the single-key
 * function to recognise its own partial images. Temporary copies of secrets are wiped after their
 * last use.
 */
#include "multisig/multisig.h"

#include <cstring>
#include <unordered_set>

#include "log.h"
#include "quillstone_account/keypair.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "multisig"

namespace multisig
{
  namespace
  {
    // "Multisig" followed by 24 zero bytes.
    rct::key blinding_tag()
    {
      rct::key tag{};
      static const char text[] = "Multisig";
      // sizeof(text) is 9 with the terminator, so 8 letters are copied; the other 24 bytes are
      // already zero from the initialisation of tag.
      std::memcpy(tag.bytes, text, sizeof(text) - 1);
      return tag;
    }
  }

  crypto::secret_key get_multisig_blinded_secret_key(const crypto::secret_key& key)
  {
    CHECK_AND_ASSERT_THROW_MES(!(key == crypto::null_skey), "Unexpected null secret key (danger!).");

    // Key first, tag second, hashed together as 64 bytes. Changing the order or the tag would give
    // other blinded keys than the other signers compute.
    rct::keyV data(2);
    std::memcpy(data[0].bytes, key.data, 32);
    data[1] = blinding_tag();
    rct::key hashed = rct::hash_to_scalar(data);
    memwipe(data[0].bytes, sizeof(data[0]));

    crypto::secret_key result;
    std::memcpy(result.data, hashed.bytes, 32);
    memwipe(hashed.bytes, sizeof(hashed));
    return result;
  }

  bool generate_multisig_key_image(const quillstone::account_keys& keys, std::size_t multisig_key_index,
                                   const crypto::public_key& out_key, crypto::key_image& ki)
  {
    // Also covers an account without multisig keys, where every index is refused.
    if (multisig_key_index >= keys.m_multisig_keys.size())
      return false;
    crypto::generate_key_image(out_key, keys.m_multisig_keys[multisig_key_index], ki);
    return true;
  }

  void generate_multisig_LR(const crypto::public_key& out_key, const crypto::secret_key& k, crypto::public_key& L,
                            crypto::public_key& R)
  {
    rct::key k_rct, L_rct;
    std::memcpy(k_rct.bytes, k.data, 32);
    rct::scalarmultBase(L_rct, k_rct);
    memwipe(k_rct.bytes, sizeof(k_rct));
    std::memcpy(L.data, L_rct.bytes, 32);

    crypto::key_image R_image;
    // A key image is the secret times Hp(out_key), so passing the nonce k as the secret yields R.
    crypto::generate_key_image(out_key, k, R_image);
    std::memcpy(R.data, R_image.data, 32);
  }

  bool generate_multisig_composite_key_image(const quillstone::account_keys& keys,
                                             const quillstone::subaddress_map& subaddresses,
                                             const crypto::public_key& out_key, const crypto::public_key& tx_public_key,
                                             const std::vector<crypto::public_key>& additional_tx_public_keys,
                                             std::size_t real_output_index, const std::vector<crypto::key_image>& pkis,
                                             crypto::key_image& ki)
  {
    quillstone::keypair in_ephemeral;
    if (!quillstone::generate_key_image_helper(keys, subaddresses, out_key, tx_public_key, additional_tx_public_keys,
                                               real_output_index, in_ephemeral, ki, keys.get_device()))
      return false;

    std::unordered_set<crypto::key_image> used;
    // Mark the account's own partial images as used: their keys are already counted in the ki the
    // helper returned.
    for (std::size_t i = 0; i < keys.m_multisig_keys.size(); ++i)
    {
      crypto::key_image own;
      // The result needs no check, as i is always below the number of keys.
      generate_multisig_key_image(keys, i, out_key, own);
      used.insert(own);
    }

    rct::key total;
    std::memcpy(total.bytes, ki.data, 32);
    for (const crypto::key_image& pki : pkis)
    {
      // Skips both own images and repeats, since signers can hold the same key when M is below N.
      // With own image A and pkis {A, B, B}, only the first B is added.
      if (!used.insert(pki).second)
        continue;
      rct::key part;
      std::memcpy(part.bytes, pki.data, 32);
      rct::addKeys(total, total, part);
    }
    // Written only after the whole sum; if addKeys throws, ki still holds the account's share
    // alone.
    std::memcpy(ki.data, total.bytes, 32);
    return true;
  }
}
