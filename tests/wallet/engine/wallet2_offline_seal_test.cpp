// The seal of the blobs the wallet hands out: layout, the cipher against
// libsodium, every tampered byte and every short length refused with its
// text, and the armour of a blob file read back by openssl.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "wallet/errors/wallet_errors.h"
#include "wallet2_offline_fixtures.h"

using namespace offline_test;
using kavrel_test::what_of;

namespace
{
  // The reference points into the wallet's own account, so the wallet must outlive each use of it.
  const crypto::secret_key& view_key(tools::wallet2& w) { return peek::identity(w).m_account.get_keys().m_view_secret_key; }

  // Opens under the wallet's own view key, so a blob sealed by another account fails here. The
  // flag must match how the blob was sealed, because it decides whether the last 64 bytes count as
  // signature or as ciphertext.
  std::string open_with(tools::wallet2& w, const std::string& blob, bool authenticated = true)
  {
    return tools::wallet2_test_access::decrypt<std::string>(w, blob, view_key(w), authenticated);
  }
}

TEST(wallet2_offline_seal, layout_and_cipher_match_libsodium)
{
  auto w = full_wallet();
  // 82 bytes: one full 64-byte ChaCha20 block and 18 bytes of the next, so the block counter has
  // to advance.
  const std::string plain = "a plaintext of some length, not a multiple of 64 bytes, to cross a block edge ....";
  const std::string sealed = tools::wallet2_test_access::encrypt(*w, plain.data(), plain.size(), view_key(*w), true);
  // 8 bytes of IV, 82 of ciphertext and 64 of signature make 154. This stops the test on a
  // mismatch, since the offsets below read straight into the blob.
  ASSERT_EQ(sealed.size(), 8 + plain.size() + 64);

  // The key the seal derives, used by an independent ChaCha20 (64-bit nonce).
  crypto::chacha_key key;
  // The last argument is the round count of the derivation. It must equal the wallet's, as another
  // count yields another key.
  crypto::generate_chacha_key(&view_key(*w), sizeof(crypto::secret_key), key, 1);
  std::string deciphered(plain.size(), '\0');
  // XOR with the keystream both enciphers and deciphers, so this one call undoes the seal. The
  // nonce is the blob's first 8 bytes.
  crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(&deciphered[0]),
                             reinterpret_cast<const unsigned char*>(sealed.data() + 8), plain.size(),
                             reinterpret_cast<const unsigned char*>(sealed.data()),
                             reinterpret_cast<const unsigned char*>(&key));
  EXPECT_EQ(deciphered, plain);

  // The signature is over the fast hash of IV and ciphertext, by the key.
  crypto::public_key pub;
  ASSERT_TRUE(crypto::secret_key_to_public_key(view_key(*w), pub));
  crypto::signature sig;
  std::memcpy(&sig, sealed.data() + 8 + plain.size(), sizeof(sig));
  EXPECT_TRUE(crypto::check_signature(crypto::qs_fast_hash(sealed.data(), 8 + plain.size()), pub, sig));

  EXPECT_EQ(open_with(*w, sealed), plain);
  EXPECT_EQ(std::string(tools::wallet2_test_access::decrypt<quex::wipeable_string>(*w, sealed, view_key(*w)).data(),
                        plain.size()),
            plain);
  EXPECT_EQ(tools::wallet2_test_access::unseal_with_view_key(*w, sealed), plain);

  // A fresh IV each time; both open.
  const std::string again = tools::wallet2_test_access::encrypt(*w, plain.data(), plain.size(), view_key(*w), true);
  // Two blobs under one key and one IV would share a keystream, and XORing them would give the XOR
  // of their plaintexts.
  EXPECT_NE(again.substr(0, 8), sealed.substr(0, 8));
  EXPECT_EQ(open_with(*w, again), plain);

  // Unauthenticated: no signature; opened as authenticated data the
  // signature comes out as 64 more bytes of noise.
  const std::string bare = tools::wallet2_test_access::encrypt(*w, plain.data(), plain.size(), view_key(*w), false);
  EXPECT_EQ(bare.size(), 8 + plain.size());
  EXPECT_EQ(open_with(*w, bare, false), plain);
  // The cipher works position by position, so the first 82 bytes still come out right when the
  // signature is deciphered along with them.
  EXPECT_EQ(open_with(*w, sealed, false).substr(0, plain.size()), plain);
  EXPECT_EQ(open_with(*w, sealed, false).size(), plain.size() + 64);
}

TEST(wallet2_offline_seal, empty_and_short_blobs)
{
  auto w = full_wallet();
  const std::string empty = tools::wallet2_test_access::encrypt(*w, "", 0, view_key(*w), true);
  // With no ciphertext only the IV and signature remain, 8 + 64, which is the smallest
  // authenticated blob.
  EXPECT_EQ(empty.size(), 72u);
  EXPECT_EQ(open_with(*w, empty), "");
  EXPECT_EQ(open_with(*w, std::string(8, 'x'), false), "");
  // The length is checked before the signature: up to 71 bytes the text is about size, not
  // authentication. Without a signature the minimum drops to the 8-byte IV, so only 0 to 7 are
  // refused there.
  for (std::size_t n = 0; n < 72; ++n)
  {
    const bool authenticated = true;
    EXPECT_EQ(what_of([&] { open_with(*w, empty.substr(0, n), authenticated); }), "Unexpected ciphertext size") << n;
    if (n < 8)
      EXPECT_EQ(what_of([&] { open_with(*w, empty.substr(0, n), false); }), "Unexpected ciphertext size") << n;
  }
}

TEST(wallet2_offline_seal, every_changed_or_cut_byte_is_refused)
{
  auto w = full_wallet();
  auto other = full_wallet(0x09);
  // 40 bytes of plaintext give a blob of 8 + 40 + 64 = 112 bytes, whose last index is 111.
  const std::string plain(40, 'p');
  const std::string sealed = tools::wallet2_test_access::encrypt(*w, plain.data(), plain.size(), view_key(*w), true);

  // The edges of each field: IV (0..7), ciphertext (8..47), signature c
  // (48..79) and r (80..111). Each opening costs a slow hash.
  for (std::size_t i : {0, 7, 8, 27, 47, 48, 79, 80, 111})
  {
    std::string bad = sealed;
    // A single flipped bit in a new copy, so no pass inherits the damage of the one before.
    bad[i] ^= 0x01;
    EXPECT_EQ(what_of([&] { open_with(*w, bad); }), "Failed to authenticate ciphertext") << "byte " << i;
  }
  // These lengths pass the size check. The blob stores no length, so the signature is found from
  // its end: a cut at 72 leaves no ciphertext, one at 111 leaves 39 bytes, and the hash no longer
  // matches.
  for (std::size_t n : {72, 100, 111})
    EXPECT_EQ(what_of([&] { open_with(*w, sealed.substr(0, n)); }), "Failed to authenticate ciphertext") << n;
  EXPECT_EQ(what_of([&] { open_with(*w, sealed + "x"); }), "Failed to authenticate ciphertext");
  EXPECT_EQ(what_of([&] { open_with(*other, sealed); }), "Failed to authenticate ciphertext");

  // Another round count: the signature still holds, the bytes differ.
  tools::wallet2 slower(quillstone::MAINNET, 2, true);
  // Same address and view key, but the wallet was built with 2 rounds. The signature depends on
  // the view key alone and passes, while the cipher key depends on the rounds and differs.
  peek::identity(slower).m_account.create_from_viewkey(peek::identity(*w).m_account.get_keys().m_account_address,
                                                        view_key(*w));
  const std::string opened = tools::wallet2_test_access::decrypt<std::string>(slower, sealed, view_key(*w), true);
  EXPECT_EQ(opened.size(), plain.size());
  EXPECT_NE(opened, plain);
}

TEST(wallet2_offline_seal, armoured_blob_file_reads_back_with_openssl)
{
  kavrel_test::temp_dir dir;
  auto w = full_wallet();
  const std::string blob = w->export_outputs_to_str(true, 0, 1);

  peek::settings(*w).m_export_format = tools::wallet2_test_access::ExportFormat::Ascii;
  ASSERT_TRUE(tools::wallet2_test_access::save_to_file(*w, dir.file("outputs"), blob));
  const std::string file = file_contents(dir.file("outputs"));
  const std::string begin = "-----BEGIN KavrelAsciiDataV1-----\n", end = "-----END KavrelAsciiDataV1-----\n";
  ASSERT_EQ(file.rfind(begin, 0), 0u);
  // The footer must be the last thing in the file, with nothing after its newline.
  ASSERT_EQ(file.size() - file.rfind(end), end.size());
  const std::string body = file.substr(begin.size(), file.size() - begin.size() - end.size());
  EXPECT_EQ(kavrel_test::run_command({"openssl", "base64", "-d"}, body).out, blob);

  std::string loaded;
  // The loader is given neither a wallet nor a format, so it has to tell armour from binary by the
  // file's contents.
  ASSERT_TRUE(tools::wallet2_test_access::load_from_file(dir.file("outputs"), loaded));
  EXPECT_EQ(loaded, blob);

  peek::settings(*w).m_export_format = tools::wallet2_test_access::ExportFormat::Binary;
  ASSERT_TRUE(tools::wallet2_test_access::save_to_file(*w, dir.file("binary"), blob));
  EXPECT_EQ(file_contents(dir.file("binary")), blob);
  ASSERT_TRUE(tools::wallet2_test_access::load_from_file(dir.file("binary"), loaded));
  EXPECT_EQ(loaded, blob);
}
