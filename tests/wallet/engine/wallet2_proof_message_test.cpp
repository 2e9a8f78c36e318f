// Message signatures: signed by the spend or view key of the main address
// and of a subaddress, verified against the right address only; the hash
// and the signature equation checked by pycryptodome's Keccak and PyNaCl's
// point arithmetic; the older "SigV1" read; malformed texts refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/base58.h"
#include "device/device.h"
#include "log_capture.h"
#include "test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

namespace
{
  // Reads lines "spend_pub view_pub mode data_hex signature_text signer_pub"
  // and prints, per line, the version-2 hash and whether the signature
  // verifies: c == Hs(hash || P || c*P + r*G).
  const char* const python_checker = R"PY(
import sys
from Cryptodome.Hash import keccak
from nacl.bindings import (crypto_scalarmult_ed25519_noclamp, crypto_scalarmult_ed25519_base_noclamp,
                           crypto_core_ed25519_add)
A = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
SIZES = [0, 2, 3, 5, 6, 7, 9, 10, 11]
L = 2**252 + 27742317777372353535851937790883648493
def b58(s):
    out = b''
    for i in range(0, len(s), 11):
        blk = s[i:i+11]
        v = 0
        for ch in blk:
            v = v * 58 + A.index(ch)
        out += v.to_bytes(SIZES.index(len(blk)), 'big')
    return out
def k256(b):
    return keccak.new(digest_bits=256, data=b).digest()
def varint(n):
    out = b''
    while n >= 0x80:
        out += bytes([(n & 0x7f) | 0x80]); n >>= 7
    return out + bytes([n])
for line in sys.stdin.read().splitlines():
    spend, view, mode, data, sig, signer = line.split()
    data = b'' if data == '-' else bytes.fromhex(data)
    h = k256(b'KavrelMessageSignature\x00' + bytes.fromhex(spend) + bytes.fromhex(view) + bytes([int(mode)])
             + varint(len(data)) + data)
    raw = b58(sig[5:])
    c, r, P = raw[:32], raw[32:], bytes.fromhex(signer)
    comm = crypto_core_ed25519_add(crypto_scalarmult_ed25519_noclamp(c, P), crypto_scalarmult_ed25519_base_noclamp(r))
    ok = int.from_bytes(k256(h + P + comm), 'little') % L == int.from_bytes(c, 'little')
    print(h.hex(), 'ok' if ok else 'bad')
)PY";

  // Writes a generated account straight into the wallet's identity state, without going through
  // the wallet's own creation calls. The tests read the keys back from there, so what they expect
  // is worked out at run time and not fixed.
  std::unique_ptr<tools::wallet2> keyed_wallet()
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET);
    peek::identity(*w).m_account.generate();
    return w;
  }

  // Builds the older text by hand. Its hash covers the bare data only, with no domain text,
  // address or mode, and `pub` must belong to `sec` for the signature to verify.
  std::string sig_v1(const std::string& data, const crypto::public_key& pub, const crypto::secret_key& sec)
  {
    crypto::hash h;
    crypto::qs_fast_hash(data.data(), data.size(), h);
    crypto::signature s;
    crypto::generate_signature(h, pub, sec, s);
    return "SigV1" + tools::base58::encode(std::string(reinterpret_cast<const char*>(&s), sizeof(s)));
  }
}

TEST(wallet2_message_sign, signatures_verify_against_their_own_address_and_key_only)
{
  auto w = keyed_wallet();
  const quillstone::account_keys& keys = peek::identity(*w).m_account.get_keys();
  const quillstone::account_public_address main = keys.m_account_address;
  const quillstone::account_public_address sub = hw::get_device("default").get_subaddress(keys, {0, 1});

  struct row
  {
    quillstone::subaddress_index index;
    tools::wallet2::message_signature_type_t type;
    std::string data;
  };
  // The lengths stand on both sides of the length varint's step: 127 fits in one byte, 128 needs
  // two, and 300 is written ac 02. The empty text and the 128 zero bytes also show that the length
  // comes from the string's size, not from a terminator.
  const std::vector<row> rows = {
    {{0, 0}, tools::wallet2::spend, ""},
    {{0, 0}, tools::wallet2::view, std::string(127, 'a')},
    {{0, 1}, tools::wallet2::spend, std::string(128, '\0')},
    {{0, 1}, tools::wallet2::view, std::string(300, 'z')},
  };
  // Collects one line per row so that a single Python run checks them all. The loop that reads the
  // answers must walk `rows` in the same order.
  std::string python_input;
  for (const row& r : rows)
  {
    SCOPED_TRACE(r.index.minor * 2 + r.type);
    const quillstone::account_public_address& own = r.index.is_zero() ? main : sub;
    const quillstone::account_public_address& other = r.index.is_zero() ? sub : main;
    const std::string sig = w->sign(r.data, r.type, r.index);
    // Five characters of header and 88 of base58: the 64 signature bytes make eight blocks of 8
    // bytes, each written as 11 characters.
    ASSERT_EQ(sig.size(), 93u);
    EXPECT_EQ(sig.substr(0, 5), "SigV2");

    const auto good = w->verify(r.data, own, sig);
    EXPECT_TRUE(good.good);
    EXPECT_EQ(good.version, 2u);
    EXPECT_FALSE(good.old);
    EXPECT_EQ(good.signature_type, r.type);
    // The hash covers both public keys of the address, so the same text and signature must fail
    // for the other address of the same wallet.
    EXPECT_FALSE(w->verify(r.data, other, sig).good);
    EXPECT_FALSE(w->verify(r.data + "x", own, sig).good);

    // The checker's equation uses the base point G, so the secret that signed must be the one
    // behind exactly this key, for the subaddress rows too.
    const crypto::public_key& signer = r.type == tools::wallet2::spend ? own.m_spend_public_key : own.m_view_public_key;
    // The script splits each line on spaces into six fields. An empty text would leave only five
    // and break the unpacking, so it is sent as "-"; hex keeps zero bytes intact.
    python_input += kavrel_test::hex_of(own.m_spend_public_key) + " " + kavrel_test::hex_of(own.m_view_public_key) +
                    " " + std::to_string(r.type) + " " +
                    (r.data.empty() ? std::string("-") : kavrel_test::to_hex(r.data)) + " " + sig + " " +
                    kavrel_test::hex_of(signer) + "\n";
  }

  const auto res = kavrel_test::run_python(python_checker, python_input);
  ASSERT_EQ(res.exit_code, 0);
  std::istringstream lines(res.out);
  for (const row& r : rows)
  {
    const quillstone::account_public_address& own = r.index.is_zero() ? main : sub;
    std::string hash_hex, verdict;
    ASSERT_TRUE(lines >> hash_hex >> verdict);
    EXPECT_EQ(verdict, "ok");
    // The script's verdict rests on its own hash. Comparing that with the wallet's ties the two
    // together, so a difference in layout shows here directly.
    EXPECT_EQ(hash_hex, kavrel_test::hex_of(tools::get_message_hash(r.data, own.m_spend_public_key,
                                                                     own.m_view_public_key, r.type)));
  }
}

TEST(wallet2_message_sign, the_message_hash_matches_keccak_of_the_known_layout)
{
  // The domain text with its zero byte (23 bytes), the keys, the mode and
  // the length varints 00, 7f, 80 01 and ac 02 for 0, 127, 128 and 300.
  const char* const script = R"PY(
import sys
from Cryptodome.Hash import keccak
spend, view = bytes(range(32)), bytes(range(32, 64))
for n, v in ((0, b'\x00'), (127, b'\x7f'), (128, b'\x80\x01'), (300, b'\xac\x02')):
    for mode in (0, 1):
        d = b'q' * n
        print(keccak.new(digest_bits=256, data=b'KavrelMessageSignature\x00' + spend + view + bytes([mode]) + v + d).hexdigest())
)PY";
  const auto res = kavrel_test::run_python(script);
  ASSERT_EQ(res.exit_code, 0);
  crypto::public_key spend, view;
  // The keys are plain byte patterns, 0 to 31 and 32 to 63, the same as the script's two ranges.
  // They are only hashed here, so they need not be points on the curve.
  for (int i = 0; i < 32; ++i)
  {
    spend.data[i] = static_cast<char>(i);
    view.data[i] = static_cast<char>(32 + i);
  }
  std::istringstream lines(res.out);
  // The nesting must follow the script's, length outside and mode inside, because the eight
  // printed hashes carry no labels.
  for (std::size_t n : {0, 127, 128, 300})
    for (std::uint8_t mode : {0, 1})
    {
      std::string expected;
      ASSERT_TRUE(lines >> expected);
      EXPECT_EQ(kavrel_test::hex_of(tools::get_message_hash(std::string(n, 'q'), spend, view, mode)), expected)
        << n << " bytes, mode " << int(mode);
    }
}

TEST(wallet2_message_sign, older_sig_v1_texts_verify_as_old)
{
  auto w = keyed_wallet();
  const quillstone::account_keys& keys = peek::identity(*w).m_account.get_keys();
  const std::string data = "an older signature";
  // The key members are references into the wallet's account, so `w` has to outlive the rows.
  const struct
  {
    const crypto::public_key& pub;
    const crypto::secret_key& sec;
    tools::wallet2::message_signature_type_t type;
  } rows[] = {{keys.m_account_address.m_spend_public_key, keys.m_spend_secret_key, tools::wallet2::spend},
              {keys.m_account_address.m_view_public_key, keys.m_view_secret_key, tools::wallet2::view}};
  for (const auto& r : rows)
  {
    const auto result = w->verify(data, keys.m_account_address, sig_v1(data, r.pub, r.sec));
    EXPECT_TRUE(result.good);
    EXPECT_EQ(result.version, 1u);
    EXPECT_TRUE(result.old);
    // The older text does not say which key signed it, so the reported type has to come from the
    // key that the signature fits.
    EXPECT_EQ(result.signature_type, r.type);
  }
}

TEST(wallet2_message_sign, malformed_texts_and_types_are_refused)
{
  auto w = keyed_wallet();
  const quillstone::account_public_address& address = peek::identity(*w).m_account.get_keys().m_account_address;
  const std::string sig = w->sign("data", tools::wallet2::spend);
  // Cutting the last character leaves 87 of payload, whose final block of 10 is a valid size but
  // stands for 7 bytes, giving 63 and not 64. Adding one leaves a final block of a single
  // character, a size base58 does not have. "Sig" and the empty text are shorter than the header
  // itself.
  const struct
  {
    std::string text;
    const char* warning;
  } rows[] = {
    {"SigV2", "Signature decoding error"},
    {sig.substr(0, 92), "Signature decoding error"},
    {sig + "1", "Signature decoding error"},
    {"sigV2" + sig.substr(5), "Signature header check error"},
    {"Sig", "Signature header check error"},
    {"", "Signature header check error"},
  };
  for (const auto& r : rows)
  {
    // Made anew for each row, so that a warning from an earlier row is not taken for this one's.
    kavrel_test::log_capture log;
    const auto result = w->verify("data", address, r.text);
    EXPECT_FALSE(result.good) << r.text;
    EXPECT_EQ(result.version, 0u);
    EXPECT_TRUE(log.has(r.warning)) << r.text;
  }
  // The main address and a subaddress are both tried, since an unknown type must be refused for
  // either.
  for (quillstone::subaddress_index index : {quillstone::subaddress_index{0, 0}, quillstone::subaddress_index{0, 3}})
    EXPECT_THROW(
      {
        try
        {
          w->sign("data", static_cast<tools::wallet2::message_signature_type_t>(2), index);
        }
        catch (const std::runtime_error& e)
        {
          EXPECT_STREQ(e.what(), "Invalid signature type requested");
          // Thrown again so that the enclosing EXPECT_THROW still sees it; the inner catch is
          // there only to compare the message.
          throw;
        }
      },
      std::runtime_error);
}

TEST(wallet2_message_sign, multisig_participant_signatures_check_against_the_signer_key)
{
  auto w = keyed_wallet();
  EXPECT_THROW(peek::sign_multisig_participant(*w, "data"), std::runtime_error);
  // Setting the flag is enough for this signing call to go through; the account's keys stay the
  // same.
  peek::identity(*w).m_multisig = true;
  const std::string sig = peek::sign_multisig_participant(*w, "data");
  // The header "SigMultisigPkV1" has 15 characters, and the 64 signature bytes add 88.
  ASSERT_EQ(sig.size(), 103u);
  crypto::public_key signer;
  crypto::secret_key_to_public_key(peek::identity(*w).m_account.get_keys().m_spend_secret_key, signer);
  EXPECT_TRUE(w->verify_with_public_key("data", signer, sig));
  EXPECT_FALSE(w->verify_with_public_key("other", signer, sig));
  EXPECT_FALSE(w->verify_with_public_key("data", signer, "SigMultisigPk"));
  // The payload has the right length, but '0' is not in the base58 alphabet, so it is the decoding
  // that fails. Like the header without a version, it yields false and not an exception.
  EXPECT_FALSE(w->verify_with_public_key("data", signer, "SigMultisigPkV1" + std::string(88, '0')));
}
