// Seeds and multisig status: the mnemonic seed with and without a
// passphrase, the refusals, the key count of a signer, and the multisig seed
// of a 2-of-3 group made by the multisig key exchange, its layout and its
// seal opened with libsodium's ChaCha20.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sodium.h>

#include "crypto/chacha.h"
#include "crypto/crypto_ops.h"
#include "crypto/hash.h"
#include "crypto/slow_hash.h"
#include "mnemonics/electrum-words.h"
#include "multisig/multisig_account.h"
#include "multisig/multisig_kex_msg.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_account_fixtures.h"
#include "wallet2_account_multisig.h"

using peek = tools::wallet2_test_access;
using kavrel_test::what_of;

namespace
{
  // Runs `f` with standard output captured and returns the text, so the refusal messages can be
  // compared exactly, newline included. gtest allows one capture at a time, so calls must not
  // nest.
  std::string stdout_of(const std::function<void()>& f)
  {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  // Seeds come out as hex, two characters a byte: the 592-character seed below becomes 296 bytes.
  std::string bytes_of(const quex::wipeable_string& hex)
  {
    const std::vector<unsigned char> v = kavrel_test::from_hex(std::string(hex.data(), hex.size()));
    return std::string(v.begin(), v.end());
  }

  // The object's own bytes in memory order, for building the expected blob. It suits only flat
  // types such as the 32-byte keys; a type holding pointers would yield addresses.
  template <class T>
  std::string raw(const T& v)
  {
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
  }
}

TEST(wallet2_seed, a_deterministic_wallet_gives_its_spend_key_as_words)
{
  auto w = account_test::keyed_wallet(false);
  ASSERT_TRUE(w->is_deterministic());
  const crypto::secret_key spend = peek::identity(*w).m_account.get_keys().m_spend_secret_key;

  // A marker value: the refused call must leave the caller's string alone, not clear it.
  quex::wipeable_string words("untouched");
  EXPECT_EQ(stdout_of([&] { EXPECT_FALSE(w->get_seed(words)); }), "seed_language not set\n");
  EXPECT_EQ(std::string(words.data(), words.size()), "untouched");

  w->set_seed_language("English");
  ASSERT_TRUE(w->get_seed(words));
  crypto::secret_key decoded;
  std::string language;
  ASSERT_TRUE(crypto::ElectrumWords::words_to_bytes(words, decoded, language));
  EXPECT_EQ(decoded, spend);
  EXPECT_EQ(language, "English");

  // A passphrase offsets the key by its slow hash; the words differ and
  // take it back.
  quex::wipeable_string protected_words;
  ASSERT_TRUE(w->get_seed(protected_words, "correct horse"));
  EXPECT_NE(protected_words, words);
  ASSERT_TRUE(crypto::ElectrumWords::words_to_bytes(protected_words, decoded, language));
  EXPECT_EQ(quillstone::decrypt_key(decoded, "correct horse"), spend);

  // Setting an unknown language raises no error here; the failure shows only when words are asked
  // for.
  w->set_seed_language("Klingon");
  EXPECT_EQ(stdout_of([&] { EXPECT_FALSE(w->get_seed(words)); }),
            "Failed to create seed from key for language: Klingon\n");

  // Two random keys: no seed.
  auto two_random = account_test::wallet(false);
  // The view key is drawn independently here instead of being derived from the spend key, so words
  // for the spend key alone could not restore the wallet. The language is set next so that a
  // missing one cannot be the cause of the refusal.
  peek::identity(*two_random).m_account.generate(crypto::secret_key(), false, true);
  two_random->set_seed_language("English");
  EXPECT_FALSE(two_random->is_deterministic());
  EXPECT_EQ(stdout_of([&] { EXPECT_FALSE(two_random->get_seed(words)); }), "This is not a deterministic wallet\n");
}

TEST(wallet2_seed, a_signer_holds_binomial_total_minus_one_threshold_minus_one_keys)
{
  struct row
  {
    std::uint64_t threshold, total, keys;
  };
  // The count is C(total - 1, threshold - 1): 2-of-3 gives C(2, 1) = 2, 8-of-16 gives C(15, 7) =
  // 6435, and N-of-N always gives 1. The 16-of-40 result does not fit in 32 bits, so the
  // arithmetic has to be 64-bit.
  for (const row& r : std::vector<row>{{2, 2, 1}, {2, 3, 2}, {1, 5, 1}, {5, 5, 1}, {4, 5, 4}, {15, 16, 15},
                                       {8, 16, 6435}, {16, 16, 1}, {1, 1, 1}, {16, 40, 25140840660}})
    EXPECT_EQ(peek::num_priv_multisig_keys_post_setup(r.threshold, r.total), r.keys)
      << r.threshold << "-of-" << r.total;
  // A total only a malformed seed holds: the count is never one a blob can
  // match.
  EXPECT_EQ(peek::num_priv_multisig_keys_post_setup(16, 0xffffffff), UINT64_MAX);

  // A zero threshold, one above 16, and one above the total. 16-of-40 passes above, so 17-of-20 is
  // refused for its threshold, not for its total.
  for (const auto& bad : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {17, 20}, {3, 2}})
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
                [&] { peek::num_priv_multisig_keys_post_setup(bad.first, bad.second); }),
              "Invalid arguments to num_priv_multisig_keys_post_setup")
      << bad.first << "-of-" << bad.second;
}

TEST(wallet2_seed, a_finished_two_of_three_signer_has_a_multisig_seed_in_the_documented_layout)
{
  const account_test::multisig_group group(2, 3);
  auto w = account_test::wallet(false);
  group.install(*w, 0);
  const multisig::multisig_account& signer = group.accounts[0];

  // The starting values differ from the expected ones, so the checks below prove that all three
  // outputs were written.
  bool ready = false;
  std::uint32_t threshold = 0, total = 0;
  ASSERT_TRUE(w->multisig(&ready, &threshold, &total));
  EXPECT_TRUE(ready);
  EXPECT_EQ(threshold, 2u);
  EXPECT_EQ(total, 3u);

  quex::wipeable_string seed;
  ASSERT_TRUE(w->get_multisig_seed(seed));
  // 8 bytes of counts, four 32-byte keys, two multisig private keys and three signers: 8 + 9 * 32
  // = 296 bytes, doubled by hex to 592.
  ASSERT_EQ(seed.size(), 592u);
  const std::string blob = bytes_of(seed);
  ASSERT_EQ(blob.size(), 296u);
  // Threshold and total are 4-byte little-endian integers. The explicit length 8 is needed because
  // the literal holds zero bytes, at which a plain conversion would stop.
  EXPECT_EQ(blob.substr(0, 8), std::string("\x02\0\0\0\x03\0\0\0", 8));
  crypto::public_key view_public;
  ASSERT_TRUE(crypto::secret_key_to_public_key(signer.get_common_privkey(), view_public));
  // Order matters: spend secret, spend public, view secret, view public, then the multisig private
  // keys and the signers, each list in the account's own order.
  std::string expected_keys = raw(signer.get_base_privkey()) + raw(signer.get_multisig_pubkey()) +
                              raw(signer.get_common_privkey()) + raw(view_public);
  ASSERT_EQ(signer.get_multisig_privkeys().size(), 2u);
  for (const crypto::secret_key& k : signer.get_multisig_privkeys())
    expected_keys += raw(k);
  for (const crypto::public_key& k : signer.get_signers())
    expected_keys += raw(k);
  EXPECT_TRUE(blob.substr(8) == expected_keys);

  // Sealed under the passphrase's slow hash: IV, ChaCha20 (libsodium's
  // original 8-byte-nonce form), a signature over IV and ciphertext.
  quex::wipeable_string sealed_seed;
  ASSERT_TRUE(w->get_multisig_seed(sealed_seed, "pass"));
  // 8 bytes of IV, 296 of ciphertext and a 64-byte signature make 368 bytes, or 736 hex
  // characters.
  ASSERT_EQ(sealed_seed.size(), 736u);
  const std::string sealed = bytes_of(sealed_seed);
  crypto::secret_key pass_key;
  qs_slow_hash("pass", 4, reinterpret_cast<char*>(&pass_key), 0, 0, 0);
  // Reduction modulo the group order makes the hash a valid secret key, which the public key
  // derivation below requires. It must precede the cipher key, which is derived from the reduced
  // bytes.
  sc_reduce32(reinterpret_cast<unsigned char*>(&pass_key));
  crypto::chacha_key cipher_key;
  crypto::generate_chacha_key(&pass_key, sizeof(pass_key), cipher_key, 1);
  // `sodium_init` returns 1 when the library is already initialised, so only a negative result is
  // a failure.
  ASSERT_EQ(sodium_init() < 0, false);
  std::string opened(296, '\0');
  crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(&opened[0]),
                             reinterpret_cast<const unsigned char*>(sealed.data()) + 8, 296,
                             reinterpret_cast<const unsigned char*>(sealed.data()),
                             reinterpret_cast<const unsigned char*>(&cipher_key));
  EXPECT_TRUE(opened == blob);
  crypto::public_key pass_public;
  ASSERT_TRUE(crypto::secret_key_to_public_key(pass_key, pass_public));
  crypto::signature signature;
  // The signature starts after IV and ciphertext, at 8 + 296 = 304; the hash checked next covers
  // exactly those first 304 bytes.
  std::memcpy(&signature, sealed.data() + 304, sizeof(signature));
  EXPECT_TRUE(crypto::check_signature(crypto::qs_fast_hash(sealed.data(), 304), pass_public, signature));

  // A key set of the wrong size is refused, the seed left as it was.
  peek::identity(*w).m_account.make_multisig(signer.get_common_privkey(), signer.get_base_privkey(),
                                             signer.get_multisig_pubkey(), {signer.get_multisig_privkeys()[0]});
  // `install` left the 2-of-3 threshold and signers in place, so two keys are still expected while
  // the account now holds one.
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->get_multisig_seed(seed); }),
            "Unexpected number of private multisig keys");
  EXPECT_EQ(seed.size(), 592u);
}

TEST(wallet2_seed, multisig_status_before_and_during_the_key_exchange)
{
  auto w = account_test::keyed_wallet(false);
  // Values a multisig wallet would have to overwrite; on an ordinary wallet the call returns false
  // and leaves them.
  bool ready = true;
  std::uint32_t threshold = 9, total = 9;
  EXPECT_FALSE(w->multisig(&ready, &threshold, &total));
  EXPECT_TRUE(ready);
  EXPECT_EQ(threshold, 9u);
  quex::wipeable_string seed;
  EXPECT_EQ(stdout_of([&] { EXPECT_FALSE(w->get_multisig_seed(seed)); }), "This is not a multisig wallet\n");

  // Mid-exchange the spend public key is the identity.
  const account_test::multisig_group group(2, 3);
  group.install(*w, 1);
  auto& keys = peek::identity(*w);
  // A first byte of 1 followed by zeros encodes the identity point.
  keys.m_account.make_multisig(group.accounts[1].get_common_privkey(), group.accounts[1].get_base_privkey(),
                               crypto::public_key{{1}}, {});
  // The return value says whether the wallet is multisig, `ready` whether the exchange is
  // finished; mid-exchange they differ. The threshold and total pointers may be omitted.
  EXPECT_TRUE(w->multisig(&ready));
  EXPECT_FALSE(ready);
  EXPECT_EQ(stdout_of([&] { EXPECT_FALSE(w->get_multisig_seed(seed)); }),
            "This multisig wallet is not yet finalized\n");

  // A round count short of the end, or counts that make no group (a keys
  // file can hold anything), are not ready either and never throw.
  group.install(*w, 1);
  // The fresh install restored the real spend key, so the round count alone makes this wallet
  // unready.
  keys.m_multisig_rounds_passed -= 1;
  EXPECT_TRUE(w->multisig(&ready));
  EXPECT_FALSE(ready);
  // Threshold 7 with three signers: the key count function throws for a threshold above the total,
  // but a status query must simply report not ready.
  keys.m_multisig_threshold = 7;
  EXPECT_TRUE(w->multisig(&ready));
  EXPECT_FALSE(ready);
}
