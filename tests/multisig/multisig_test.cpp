/*
 * Checks the multisig key operations one at a time: blinding a secret key, partial key images,
 * nonce pairs, and the composite key image that joins one signer's keys with partial images from
 * others. Expected values come from an outside library where possible, otherwise from summing the
 * group's secrets and making the key image directly. The composite tests use a fixture that runs a
 * real 2-of-3 exchange, pays one output to the group and works out that output's full secret key,
 * which no single signer holds.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto_ops.h"
#include "kex_fixtures.h"
#include "log_capture.h"
#include "multisig/multisig.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"

// Blinded keys are compared with pycryptodome's Keccak, nonce pairs and key
// images with libsodium's point arithmetic.

using namespace kex_test;

namespace
{
  // The noclamp variant multiplies by the scalar exactly as given; the clamping one would change
  // bits of it and reach another point than the code under test. A failed multiplication is
  // recorded as a test failure, but the hex of the buffer is still returned.
  std::string sodium_mul(const void* scalar, const void* point)
  {
    unsigned char out[32];
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(out, static_cast<const unsigned char*>(scalar),
                                                static_cast<const unsigned char*>(point)),
              0);
    return hex(out);
  }

  std::string hash_point(const crypto::public_key& P)
  {
    ge_p3 hp;
    crypto::hash_to_ec(P, hp);
    unsigned char out[32];
    ge_p3_tobytes(out, &hp);
    return hex(out);
  }

  // The reference value: the key image x * Hp(P) made in one step from a complete one-time secret
  // key, with no multisig code involved.
  crypto::key_image direct_key_image(const crypto::public_key& P, const crypto::secret_key& x)
  {
    crypto::key_image ki;
    crypto::generate_key_image(P, x, ki);
    return ki;
  }

  quillstone::account_keys keys_with(std::vector<crypto::secret_key> multisig_keys)
  {
    quillstone::account_keys keys;
    keys.m_multisig_keys = std::move(multisig_keys);
    return keys;
  }

  // Adds modulo the group order, so sums of any length stay reduced scalars. Callers build up
  // totals from a default-constructed key, which therefore has to be zero.
  crypto::secret_key add(const crypto::secret_key& a, const crypto::secret_key& b)
  {
    crypto::secret_key r;
    sc_add(reinterpret_cast<unsigned char*>(r.data), reinterpret_cast<const unsigned char*>(a.data),
           reinterpret_cast<const unsigned char*>(b.data));
    return r;
  }
}

TEST(multisig_keys, blinding_is_keccak_of_key_and_tag_reduced)
{
  std::vector<crypto::secret_key> inputs(3);
  inputs[0] = random_secret();
  std::memset(inputs[1].data, 0xff, 32);  // not a reduced scalar: still blinded
  inputs[2].data[0] = 1;

  // The hashed message is 64 bytes: the 32-byte key, the 8 bytes of the tag, and 24 zero bytes
  // that pad the tag to 32. The digest is read as a little-endian number before it is reduced
  // modulo L.
  std::string script = "import sys\nfrom Cryptodome.Hash import keccak\n"
                       "L = 2**252 + 27742317777372353535851937790883648493\n"
                       "for h in sys.stdin.read().split():\n"
                       "    d = keccak.new(digest_bits=256, data=bytes.fromhex(h) + b'Multisig' + bytes(24)).digest()\n"
                       "    print((int.from_bytes(d, 'little') % L).to_bytes(32, 'little').hex())\n";
  std::string input;
  for (const auto& k : inputs)
    input += hex(k.data) + "\n";
  const auto res = kavrel_test::run_python(script, input);
  ASSERT_EQ(res.exit_code, 0);
  std::istringstream expected(res.out);
  for (const auto& k : inputs)
  {
    std::string want;
    expected >> want;
    EXPECT_EQ(hex(multisig::get_multisig_blinded_secret_key(k).data), want);
  }
}

TEST(multisig_keys, blinding_refuses_the_zero_key)
{
  kavrel_test::log_capture logs("multisig:ERROR");
  EXPECT_EQ(what_of([] { multisig::get_multisig_blinded_secret_key(crypto::null_skey); }),
            "Unexpected null secret key (danger!).");
  EXPECT_TRUE(logs.has("Unexpected null secret key (danger!)."));
}

TEST(multisig_keys, partial_key_images_follow_the_key_index)
{
  const auto keys = keys_with({random_secret(), random_secret()});
  const crypto::public_key P = random_pub();
  for (std::size_t i = 0; i < 2; ++i)
  {
    crypto::key_image ki;
    ASSERT_TRUE(multisig::generate_multisig_key_image(keys, i, P, ki));
    EXPECT_EQ(hex(ki.data), sodium_mul(keys.m_multisig_keys[i].data, kavrel_test::from_hex(hash_point(P)).data()));
  }

  // The 0x5a pattern shows whether a refused call writes to its output: with two keys, index 2 is
  // the first one out of range and must leave the image as it was.
  crypto::key_image untouched;
  std::memset(untouched.data, 0x5a, 32);
  const crypto::key_image before = untouched;
  EXPECT_FALSE(multisig::generate_multisig_key_image(keys, 2, P, untouched));
  EXPECT_EQ(untouched, before);
  EXPECT_FALSE(multisig::generate_multisig_key_image(keys_with({}), 0, P, untouched));
}

TEST(multisig_keys, nonce_pair_is_k_times_g_and_k_times_hashed_output_key)
{
  const crypto::public_key P = random_pub();
  const crypto::secret_key k = random_secret();
  // Two runs with the same input must agree, so the pair depends on P and k alone and holds no
  // randomness of its own.
  crypto::public_key L1, R1, L2, R2;
  multisig::generate_multisig_LR(P, k, L1, R1);
  multisig::generate_multisig_LR(P, k, L2, R2);
  EXPECT_EQ(L1, L2);
  EXPECT_EQ(R1, R2);

  unsigned char kG[32];
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(kG, reinterpret_cast<const unsigned char*>(k.data)), 0);
  EXPECT_EQ(hex(L1.data), hex(kG));
  EXPECT_EQ(hex(R1.data), sodium_mul(k.data, kavrel_test::from_hex(hash_point(P)).data()));
}

namespace
{
  // A finished 2-of-3 group and one output paid to its address.
  struct paid_group
  {
    group g{3};
    std::vector<quillstone::account_keys> keys;
    quillstone::subaddress_map subaddresses;
    crypto::public_key tx_pub, out_key;
    crypto::secret_key group_spend_secret, output_secret;

    paid_group()
    {
      g.run(2);
      const auto& a0 = g.accounts[0];
      for (const auto& a : g.accounts)
      {
        quillstone::account_keys k;
        k.m_account_address.m_spend_public_key = a.get_multisig_pubkey();
        k.m_account_address.m_view_public_key = a.get_common_pubkey();
        // The spend secret is the signer's own base key, which differs between signers, while the
        // view secret and both public keys are common to the group.
        k.m_spend_secret_key = a.get_base_privkey();
        k.m_view_secret_key = a.get_common_privkey();
        k.m_multisig_keys = a.get_multisig_privkeys();
        keys.push_back(k);
      }
      subaddresses[a0.get_multisig_pubkey()] = {0, 0};

      // The group's spend secret: every distinct weighted key once.
      std::vector<crypto::public_key> seen;
      // Each of the three weighted keys belongs to a pair of signers, so the three accounts list
      // six keys in total. Adding all six would give twice the group secret; comparing public keys
      // keeps one copy of each.
      for (const auto& a : g.accounts)
        for (const auto& x : a.get_multisig_privkeys())
        {
          const crypto::public_key X = pub_of(x);
          if (std::find(seen.begin(), seen.end(), X) != seen.end())
            continue;
          seen.push_back(X);
          group_spend_secret = add(group_spend_secret, x);
        }

      const crypto::secret_key r = random_secret();
      tx_pub = pub_of(r);
      crypto::key_derivation derivation;
      // The sender's side of the derivation, from the view public key and r. The signers reach the
      // same value from tx_pub and their view secret key.
      EXPECT_TRUE(crypto::generate_key_derivation(a0.get_common_pubkey(), r, derivation));
      EXPECT_TRUE(crypto::derive_public_key(derivation, 0, a0.get_multisig_pubkey(), out_key));
      crypto::ec_scalar hs;
      crypto::derivation_to_scalar(derivation, 0, hs);
      crypto::secret_key hs_key;
      std::memcpy(hs_key.data, hs.data, 32);
      // One-time secret = derivation scalar + group spend secret, the counterpart of out_key,
      // which derive_public_key makes from the group's public spend key.
      output_secret = add(hs_key, group_spend_secret);
    }

    // One image per multisig key of the signer, in key order; it covers neither the derivation
    // scalar nor the keys the signer lacks.
    std::vector<crypto::key_image> partial_images(std::size_t signer) const
    {
      std::vector<crypto::key_image> out;
      for (std::size_t i = 0; i < keys[signer].m_multisig_keys.size(); ++i)
      {
        crypto::key_image ki;
        EXPECT_TRUE(multisig::generate_multisig_key_image(keys[signer], i, out_key, ki));
        out.push_back(ki);
      }
      return out;
    }

    crypto::key_image composite(std::size_t signer, const std::vector<crypto::key_image>& pkis) const
    {
      crypto::key_image ki;
      EXPECT_TRUE(multisig::generate_multisig_composite_key_image(keys[signer], subaddresses, out_key, tx_pub, {}, 0,
                                                                  pkis, ki));
      return ki;
    }
  };
}

TEST(multisig_keys, composite_key_image_equals_the_image_of_the_summed_secret)
{
  const paid_group p;
  ASSERT_EQ(pub_of(p.output_secret), p.out_key) << "the group's summed keys own the output";
  const crypto::key_image expected = direct_key_image(p.out_key, p.output_secret);

  // Six ordered pairs. Each signer holds two of the three keys, and the other's two partial images
  // bring the missing one along with one that both hold, which must count only once.
  for (std::size_t self = 0; self < 3; ++self)
    for (std::size_t other = 0; other < 3; ++other)
    {
      if (other == self)
        continue;
      // Any two of the three signers cover every key of the group.
      EXPECT_EQ(p.composite(self, p.partial_images(other)), expected) << self << " with " << other;
    }

  // Everybody's images, each twice, own ones included: still each key once.
  std::vector<crypto::key_image> all;
  // Makes 3 signers * 2 rounds * 2 keys = 12 images, of which only three are distinct.
  for (std::size_t s = 0; s < 3; ++s)
    for (int twice = 0; twice < 2; ++twice)
      for (const auto& ki : p.partial_images(s))
        all.push_back(ki);
  EXPECT_EQ(p.composite(0, all), expected);
}

TEST(multisig_keys, composite_key_image_without_partials_is_the_own_share)
{
  const paid_group p;
  crypto::secret_key own_share;
  // Signer 1's two keys without the third one, so the result is a well-formed key image but not
  // that of the output.
  for (const auto& x : p.keys[1].m_multisig_keys)
    own_share = add(own_share, x);
  crypto::ec_scalar hs;
  crypto::key_derivation derivation;
  ASSERT_TRUE(crypto::generate_key_derivation(p.tx_pub, p.keys[1].m_view_secret_key, derivation));
  crypto::derivation_to_scalar(derivation, 0, hs);
  crypto::secret_key hs_key;
  std::memcpy(hs_key.data, hs.data, 32);

  EXPECT_EQ(p.composite(1, {}), direct_key_image(p.out_key, add(hs_key, own_share)));
  EXPECT_EQ(p.composite(1, p.partial_images(1)), p.composite(1, {})) << "own partial images are not added again";
}

TEST(multisig_keys, composite_key_image_refuses_foreign_outputs_and_bad_partials)
{
  const paid_group p;
  crypto::key_image ki;
  EXPECT_FALSE(multisig::generate_multisig_composite_key_image(p.keys[0], p.subaddresses, random_pub(), p.tx_pub, {},
                                                               0, {}, ki));

  crypto::key_image not_a_point;
  // Encodes y = 2^255 - 1 with the sign bit clear, which lies above the field prime 2^255 - 19.
  // Unlike the foreign output above, which gives false, such a partial image is reported by an
  // exception.
  std::memset(not_a_point.data, 0xff, 32);
  not_a_point.data[31] = 0x7f;
  EXPECT_NE(what_of([&] {
              multisig::generate_multisig_composite_key_image(p.keys[0], p.subaddresses, p.out_key, p.tx_pub, {}, 0,
                                                              {not_a_point}, ki);
            }),
            "");
}
