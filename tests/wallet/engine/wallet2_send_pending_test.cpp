// The payment id a pending transaction carries: none, a long one as it
// stands, a short one decrypted with the transaction key for the first
// destination (its mask checked against Keccak with pycryptodome).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "test_support.h"
#include "wallet2_send_test_support.h"

namespace
{
  // Writes the nonces in the order given, each added as an extra nonce of its own, so a case can
  // place two ids in one transaction and check which one is read.
  std::vector<std::uint8_t> extra_with(const std::vector<std::string>& nonces, bool trailing_garbage = false)
  {
    std::vector<std::uint8_t> extra;
    for (const std::string& n : nonces)
      EXPECT_TRUE(quillstone::add_extra_nonce_to_tx_extra(extra, n));
    // The two stray bytes go after the nonces, so a reader meets a whole nonce before it meets
    // anything it cannot parse.
    if (trailing_garbage)
      extra.insert(extra.end(), {0xde, 0xad});
    return extra;
  }
}

TEST(wallet2_pending, the_payment_id_is_read_from_the_first_nonce_and_a_short_one_decrypted)
{
  kavrel_test::loopback_daemon daemon;
  auto w = kavrel_test::wallet_for(daemon);
  const kavrel_test::test_account recipient;
  crypto::public_key tx_pub_key;
  crypto::secret_key tx_key;
  crypto::generate_keys(tx_pub_key, tx_key);
  crypto::key_derivation derivation;
  // The engine has to arrive at the same shared secret from ptx.tx_key and the view key of the
  // first destination, so both are taken from the pair and the recipient used here.
  ASSERT_TRUE(crypto::generate_key_derivation(recipient.address().m_view_public_key, tx_key, derivation));

  // The id as the sender's device encrypts it: the first 8 bytes of
  // Keccak(derivation || 0x8d) over it.
  const crypto::hash8 plain = kavrel_test::filled<crypto::hash8>(0x5a);
  const auto python = kavrel_test::run_python(R"(
import sys
from Cryptodome.Hash import keccak
d, p = (bytes.fromhex(x) for x in sys.argv[1:3])
h = keccak.new(digest_bits=256); h.update(d + b"\x8d")
print(bytes(a ^ b for a, b in zip(p, h.digest()[:8])).hex())
)",
                                              "", {kavrel_test::hex_of(derivation), kavrel_test::hex_of(plain)});
  ASSERT_EQ(0, python.exit_code);
  // Eight bytes print as 16 hex digits; substr leaves out the newline that print adds.
  const std::vector<unsigned char> encrypted_bytes = kavrel_test::from_hex(python.out.substr(0, 16));
  ASSERT_EQ(8u, encrypted_bytes.size());
  crypto::hash8 encrypted;
  std::memcpy(encrypted.data, encrypted_bytes.data(), 8);

  crypto::hash long_id = kavrel_test::filled<crypto::hash>(0x33);
  std::string long_nonce, short_nonce;
  quillstone::set_payment_id_to_tx_extra_nonce(long_nonce, long_id);
  quillstone::set_encrypted_payment_id_to_tx_extra_nonce(short_nonce, encrypted);
  // A short id is expected back widened to a full hash: eight bytes of 0x5a, then 24 zero bytes
  // from the value initialisation.
  crypto::hash decrypted{};
  std::memcpy(decrypted.data, plain.data, 8);

  struct case_t
  {
    const char* name;
    std::vector<std::uint8_t> extra;
    bool with_destination;
    crypto::hash expected;
    std::size_t warnings;
  };
  // The null hash stands for no id. The one row that expects a warning has a short id but no
  // destination, so there is no view key to derive the mask from; a nonce that holds no id gives
  // the null hash silently.
  const case_t cases[] = {
    {"no nonce", {}, true, crypto::hash{}, 0},
    {"a long id", extra_with({long_nonce}), true, long_id, 0},
    {"a short id", extra_with({short_nonce}), true, decrypted, 0},
    {"a short id without a destination", extra_with({short_nonce}), false, crypto::hash{}, 1},
    {"only the first nonce counts", extra_with({long_nonce, short_nonce}), true, long_id, 0},
    {"a nonce that is no id", extra_with({"hello"}), true, crypto::hash{}, 0},
    {"fields after a malformed one", extra_with({short_nonce}, true), true, decrypted, 0},
  };
  for (const case_t& c : cases)
  {
    tools::wallet2::pending_tx ptx;
    ptx.tx.extra = c.extra;
    ptx.tx_key = tx_key;
    if (c.with_destination)
      ptx.dests.emplace_back(1, recipient.address(), false);
    // Made anew for each case, so a warning from one row is not counted in the next.
    kavrel_test::log_capture logs("wallet.wallet2:WARNING");
    EXPECT_EQ(c.expected, tools::wallet2_test_access::get_payment_id(*w, ptx)) << c.name;
    EXPECT_EQ(c.warnings, logs.count("Encrypted payment id found, but no destinations public key, cannot decrypt"))
      << c.name;
  }
}
