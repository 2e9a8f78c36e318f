// Payment URIs through the wallet: addresses are read for the wallet's own
// network, and its integrated addresses carry their payment id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone_basic/address_text.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

// One testnet wallet builds a URI and reads it back; the refusals around that round trip are told
// apart by their text in the shared `error`.
TEST(wallet2_account_uri, uris_use_the_wallets_network)
{
  tools::wallet2 w(quillstone::TESTNET);
  peek::identity(w).m_account.generate();
  const quillstone::account_keys& keys = peek::identity(w).m_account.get_keys();
  const std::string own = w.get_subaddress_as_str({0, 0});
  // The same keys written for the other network, so only the network can be the reason for the
  // refusal.
  const std::string mainnet =
    quillstone::get_account_address_as_str(quillstone::MAINNET, false, keys.m_account_address);

  std::string error;
  EXPECT_EQ(w.make_uri(mainnet, "", 1, "", "", error), "");
  EXPECT_EQ(error, "wrong address: " + mainnet);

  // Twelve decimals: 1000000000000 atomic units print as 1.000000000000. The "=" in the
  // description must be escaped as %3D, since a bare one separates names from values.
  const std::string uri = w.make_uri(own, "", 1000000000000, "for=you", "Shop", error);
  EXPECT_EQ(uri, "kavrel:" + own + "?tx_amount=1.000000000000&recipient_name=Shop&tx_description=for%3Dyou");
  std::string address, payment_id, description, name;
  std::uint64_t amount = 0;
  std::vector<std::string> unknown;
  ASSERT_TRUE(w.parse_uri(uri, address, payment_id, amount, description, name, unknown, error));
  EXPECT_EQ(address, own);
  EXPECT_EQ(amount, 1000000000000u);
  EXPECT_EQ(description, "for=you");
  EXPECT_EQ(name, "Shop");

  crypto::hash8 short_id{};
  short_id.data[0] = 1;
  const std::string integrated = w.get_integrated_address_as_str(short_id);
  // Refused even though the separate id equals the embedded one, whose bytes are 01 and seven
  // zeros.
  EXPECT_EQ(w.make_uri(integrated, "0100000000000000", 0, "", "", error), "");
  EXPECT_EQ(error, "A single payment id is allowed");
  EXPECT_FALSE(w.parse_uri("kavrel:" + integrated + "?tx_payment_id=" + std::string(64, '0'), address, payment_id,
                           amount, description, name, unknown, error));
  EXPECT_EQ(error, "Separate payment id given with an integrated address");

  // Sixteen hex digits, an 8-byte id, are accepted into the 32-byte hash, first byte first.
  crypto::hash id;
  EXPECT_TRUE(peek::parse_payment_id("0100000000000000", id));
  EXPECT_EQ(id.data[0], 1);
}
