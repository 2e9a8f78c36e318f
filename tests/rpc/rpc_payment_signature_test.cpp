/*
 * Exercises the text that proves a client's key to a paid RPC server: 64 hex digits of public key,
 * 16 of microsecond time stamp and 128 of signature, 208 in all. make_rpc_payment_signature builds
 * it from a secret key, and verify_rpc_payment_signature hands back the key and the stamp. Nearly
 * all checks pass an explicit clock to both, so the results do not depend on when they run. One
 * test recomputes the signature equation in Python and needs the Cryptodome and nacl modules
 * there.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cctype>
#include <cstring>
#include <string>

#include "crypto/crypto.h"
#include "log_capture.h"
#include "rpc/rpc_payment_signature.h"
#include "test_support.h"

namespace
{
  // 2023-01-01 00:00:00 UTC
  constexpr std::uint64_t new_year_us = 1672531200ull * 1000000ull;
  // Stamps and clocks here count microseconds.
  constexpr std::uint64_t second = 1000000;

  crypto::secret_key random_key()
  {
    crypto::public_key pub;
    crypto::secret_key sec;
    crypto::generate_keys(pub, sec);
    return sec;
  }

  // Returns "accepted", or the one message logged on refusal. With no record, or more than one, it
  // returns a text starting with "records: ", so comparing with an exact message also proves that
  // the refusal was logged once.
  std::string verify_failure(const std::string& text, std::uint64_t now_us)
  {
    // Warnings from everywhere are caught, but the payment category is opened down to Debug so
    // that its quieter refusals are seen as well.
    kavrel_test::log_capture logs("*:WARNING,daemon.rpc.payment:DEBUG");
    crypto::public_key client;
    std::uint64_t ts = 0;
    if (quillstone::verify_rpc_payment_signature(text, client, ts, now_us))
      return "accepted";
    const auto messages = logs.messages();
    return messages.size() == 1 ? messages[0] : "records: " + logs.all_text();
  }
}

TEST(rpc_payment_signature, text_holds_key_stamp_and_signature_in_lower_case_hex)
{
  const crypto::secret_key sec = random_key();
  crypto::public_key pub;
  ASSERT_TRUE(crypto::secret_key_to_public_key(sec, pub));

  const std::string text = quillstone::make_rpc_payment_signature(sec, new_year_us);
  ASSERT_EQ(text.size(), 208u);
  for (char c : text)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << text;
  EXPECT_EQ(text.substr(0, 64), kavrel_test::hex_of(pub));
  // The stamp is written with its most significant digit first and padded with zeros to 16 digits.
  EXPECT_EQ(text.substr(64, 16), "0005f128840d4000");

  crypto::public_key client;
  std::uint64_t ts = 0;
  ASSERT_TRUE(quillstone::verify_rpc_payment_signature(text, client, ts, new_year_us));
  EXPECT_EQ(std::memcmp(&client, &pub, 32), 0);
  EXPECT_EQ(ts, new_year_us);

  // Against the real clock too, and every text is new.
  const std::string now = quillstone::make_rpc_payment_signature(sec);
  EXPECT_TRUE(quillstone::verify_rpc_payment_signature(now, client, ts));
  EXPECT_NE(now, quillstone::make_rpc_payment_signature(sec));
}

// The public key is s*G by libsodium, and the signature checks with Keccak
// from pycryptodome and the group law from PyNaCl: c = Hs(keccak(stamp) ||
// P || r*G + c*P).
TEST(rpc_payment_signature, key_and_signature_check_against_libsodium_and_pycryptodome)
{
  // sodium_init returns 1 when the library is already initialised, so any result but a negative
  // one will do.
  ASSERT_GE(sodium_init(), 0);
  std::string input;
  for (int i = 0; i < 4; ++i)
  {
    const crypto::secret_key sec = random_key();
    unsigned char expected_pub[32];
    // The variant without clamping multiplies by the scalar as it stands; clamping would change
    // some of its bits and give another public key.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expected_pub, reinterpret_cast<const unsigned char*>(&sec)), 0);
    const std::string text = quillstone::make_rpc_payment_signature(sec, new_year_us + i * 12345);
    ASSERT_EQ(text.size(), 208u);
    EXPECT_EQ(text.substr(0, 64), kavrel_test::to_hex(expected_pub, 32));
    input += text + "\n";
  }
  // Each line is cut at 64, 80 and 144 into P, stamp, c and r. R = r*G + c*P is rebuilt, and c
  // must equal the Keccak hash of keccak(stamp), P and R, read as a little-endian number modulo
  // the group order L. The stamp is hashed as its 16 text characters, not as a decoded integer.
  const std::string script =
    "import sys\n"
    "from Cryptodome.Hash import keccak\n"
    "from nacl.bindings import crypto_scalarmult_ed25519_base_noclamp as base_mult\n"
    "from nacl.bindings import crypto_scalarmult_ed25519_noclamp as mult, crypto_core_ed25519_add as add\n"
    "L = 2**252 + 27742317777372353535851937790883648493\n"
    "def k(b): return keccak.new(digest_bits=256, data=b).digest()\n"
    "for line in sys.stdin.read().split():\n"
    "    P, stamp, c, r = bytes.fromhex(line[:64]), line[64:80].encode(), bytes.fromhex(line[80:144]), bytes.fromhex(line[144:])\n"
    "    R = add(base_mult(r), mult(c, P))\n"
    "    c2 = int.from_bytes(k(k(stamp) + P + R), 'little') % L\n"
    "    print('ok' if c2 == int.from_bytes(c, 'little') else 'bad')\n";
  const auto ref = kavrel_test::run_python(script, input);
  ASSERT_EQ(ref.exit_code, 0);
  // One line for each of the four inputs, so a skipped input fails as surely as a bad one.
  EXPECT_EQ(ref.out, "ok\nok\nok\nok\n");
}

TEST(rpc_payment_signature, stamp_is_accepted_sixty_seconds_either_way)
{
  const std::string text = quillstone::make_rpc_payment_signature(random_key(), new_year_us);
  // Both ends of the window are inclusive: exactly 60 seconds passes and one microsecond more is
  // refused. The negative rows cast second to a signed type first, since -60 times an unsigned
  // value would wrap to a huge number.
  const struct
  {
    std::int64_t verifier_offset_us;
    const char* outcome;
  } cases[] = {
    {0, "accepted"},
    {60 * second, "accepted"},
    {-60 * static_cast<std::int64_t>(second), "accepted"},
    {60 * second + 1, "Timestamp is too old"},
    {61 * second, "Timestamp is too old"},
    {-60 * static_cast<std::int64_t>(second) - 1, "Timestamp is in the future"},
    {-61 * static_cast<std::int64_t>(second), "Timestamp is in the future"},
  };
  // Adding a negative offset to the unsigned clock works modulo 2^64, which gives the intended
  // earlier time.
  for (const auto& c : cases)
    EXPECT_EQ(verify_failure(text, new_year_us + c.verifier_offset_us), c.outcome) << c.verifier_offset_us;

  // A verifier clock near either end of its range does not wrap the window.
  EXPECT_EQ(verify_failure(quillstone::make_rpc_payment_signature(random_key(), 5), 10), "accepted");
  EXPECT_EQ(verify_failure(quillstone::make_rpc_payment_signature(random_key(), ~0ull - 5), ~0ull - 10),
            "accepted");
}

TEST(rpc_payment_signature, malformed_texts_are_refused_with_their_reason)
{
  const std::string good = quillstone::make_rpc_payment_signature(random_key(), new_year_us);
  std::string upper = good;
  // The key and the signature in upper case; the stamp is signed as text.
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (i < 64 || i >= 80)
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  std::string bad_key = good;
  // Index 10 lies in the key part, and 150 below lies in the signature part, so each bad digit
  // should be reported for its own field.
  bad_key[10] = 'g';
  std::string bad_sig = good;
  bad_sig[150] = 'x';
  std::string other_stamp = good;
  // The last digit of the stamp moves by a microsecond or a few and stays valid hex, so the text
  // passes the format and time checks and fails on the signature alone.
  other_stamp[79] = other_stamp[79] == '0' ? '1' : '0';
  std::string other_sig = good;
  other_sig[100] = other_sig[100] == '0' ? '1' : '0';

  // The bad lengths miss 208 by one on either side, with empty text as the extreme. The upper-case
  // row is accepted because key and signature are compared as decoded bytes.
  const struct
  {
    const char* what;
    std::string text;
    std::string outcome;
  } cases[] = {
    {"short", good.substr(0, 207), "Bad message size: 207"},
    {"long", good + "0", "Bad message size: 209"},
    {"empty", "", "Bad message size: 0"},
    {"upper case", upper, "accepted"},
    {"bad key digit", bad_key, "Bad client id"},
    {"bad signature digit", bad_sig, "Bad signature"},
    {"changed stamp", other_stamp, "signature does not verify"},
    {"changed signature", other_sig, "signature does not verify"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verify_failure(c.text, new_year_us), c.outcome) << c.what;
}

TEST(rpc_payment_signature, key_that_is_not_reduced_signs_nothing)
{
  crypto::secret_key unreduced;
  // All bits set is far above the group order, so the bytes are no reduced scalar. The maker
  // reports this by an empty string and an Error record, and a caller has to test for the empty
  // result.
  std::memset(static_cast<void*>(&unreduced), 0xff, sizeof(unreduced));
  kavrel_test::log_capture logs("*:TRACE");
  EXPECT_EQ(quillstone::make_rpc_payment_signature(unreduced, new_year_us), "");
  EXPECT_EQ(logs.count("daemon.rpc.payment", "Invalid client secret key"), 1u) << logs.all_text();
  EXPECT_EQ(logs.records().at(0).level, el::Level::Error);
}

TEST(rpc_payment_signature, zero_key_signs_with_the_identity)
{
  crypto::secret_key zero;
  std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
  const std::string text = quillstone::make_rpc_payment_signature(zero, new_year_us);
  ASSERT_EQ(text.size(), 208u);
  // Zero times the base point is the identity, whose y coordinate is 1; in little-endian order
  // that is the byte 01 followed by 31 zero bytes.
  EXPECT_EQ(text.substr(0, 64), "01" + std::string(62, '0'));
  EXPECT_EQ(verify_failure(text, new_year_us), "accepted");
}
