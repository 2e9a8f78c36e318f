/*
 * Checks how a list of destinations is reduced to the facts a transaction build needs: how many
 * distinct standard addresses and subaddresses it has, and which single view key, if there is one,
 * stands for the recipient. Both functions take the change address as an optional and set it apart
 * from the recipients when it is given. They differ on zero amounts, which classify_addresses
 * counts and get_destination_view_key_pub passes over.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "quillstone_core/destination_classification.h"
#include "tx_fixtures.h"

using quillstone::account_public_address;
using quillstone::tx_destination_entry;
using tx_test::hex_of;

namespace
{
  account_public_address random_address()
  {
    return {tx_test::to_public_key(tx_test::random_point()), tx_test::to_public_key(tx_test::random_point())};
  }

  // Addresses A to D, and C as the change address.
  struct book
  {
    // Members are initialised in declaration order, and A_other_view reads A and D, so it has to
    // stay below them.
    account_public_address A = random_address(), B = random_address(), C = random_address(), D = random_address();
    // An address that shares A's spend key: a different address.
    account_public_address A_other_view{A.m_spend_public_key, D.m_view_public_key};
  };
}

TEST(destination_classification, counts_distinct_addresses_without_the_change)
{
  const book b;
  struct classify_case
  {
    const char* name;
    std::vector<tx_destination_entry> dsts;
    bool with_change;
    std::size_t standard, sub;
    const account_public_address* single;  // null: left as it was
  };
  // The single address is the subaddress that was new last: in A, B, A the second A is already
  // known and does not replace B. Standard addresses leave it as it was.
  const std::vector<classify_case> cases = {
    {"nothing", {}, true, 0, 0, nullptr},
    {"same standard address twice counts once", {{1, b.A, false}, {2, b.A, false}}, false, 1, 0, nullptr},
    {"flags do not tell addresses apart", {{1, b.A, false}, {2, b.A, true}}, false, 1, 0, nullptr},
    {"subaddresses A, B, A leave B", {{1, b.A, true}, {2, b.B, true}, {3, b.A, true}}, false, 0, 2, &b.B},
    {"change never counts, however often", {{1, b.C, false}, {1, b.C, true}, {2, b.B, true}, {1, b.C, false}}, true, 0,
     1, &b.B},
    {"without a change address the change is a recipient", {{1, b.C, false}, {2, b.B, true}}, false, 1, 1, &b.B},
    {"one key in common is not the same address", {{1, b.A, false}, {1, b.A_other_view, false}}, false, 2, 0, nullptr},
    {"zero amounts count", {{0, b.A, true}}, false, 0, 1, &b.A},
  };
  for (const classify_case& cc : cases)
  {
    SCOPED_TRACE(cc.name);
    // A random start value reveals whether the call wrote to single at all.
    const account_public_address before = random_address();
    account_public_address single = before;
    // No case expects 99, so both counts must be written even when they are zero.
    std::size_t standard = 99, sub = 99;
    kavrel_test::log_capture logs("serialization:DEBUG");
    quillstone::classify_addresses(cc.dsts, cc.with_change ? std::optional(b.C) : std::nullopt, standard, sub, single);
    EXPECT_EQ(cc.standard, standard);
    EXPECT_EQ(cc.sub, sub);
    EXPECT_TRUE(single == (cc.single ? *cc.single : before));
    EXPECT_TRUE(logs.has("destinations include " + std::to_string(cc.standard) + " standard addresses and " +
                         std::to_string(cc.sub) + " subaddresses"));
  }
}

// A null key means that no single recipient could be named, either because two different addresses
// are paid or because nothing is paid and no change address is given. With a change address and no
// other paying destination the answer is the change's view key, even when the list holds no change
// entry.
TEST(destination_classification, finds_the_view_key_of_the_single_paying_address)
{
  const book b;
  const crypto::public_key null = crypto::null_pkey;
  struct view_case
  {
    const char* name;
    std::vector<tx_destination_entry> dsts;
    bool with_change;
    crypto::public_key expected;
  };
  const std::vector<view_case> cases = {
    {"one address", {{5, b.A, false}}, false, b.A.m_view_public_key},
    {"one address paid twice, and change", {{5, b.A, false}, {1, b.C, false}, {7, b.A, true}}, true,
     b.A.m_view_public_key},
    {"two different paying addresses", {{5, b.A, false}, {6, b.B, false}}, true, null},
    {"zero amounts are not paying", {{0, b.B, false}, {5, b.A, false}, {0, b.D, true}}, false, b.A.m_view_public_key},
    {"only zero amounts and change: the change's key", {{0, b.A, false}, {0, b.B, false}}, true, b.C.m_view_public_key},
    {"only change: the change's key", {{3, b.C, false}, {4, b.C, false}}, true, b.C.m_view_public_key},
    {"nothing paid, no change", {{0, b.A, false}}, false, null},
    {"change paid but no change address: a second address", {{3, b.C, false}, {4, b.A, false}}, false, null},
    {"same spend key, other view key: two addresses", {{3, b.A, false}, {4, b.A_other_view, false}}, false, null},
  };
  for (const view_case& vc : cases)
  {
    SCOPED_TRACE(vc.name);
    EXPECT_EQ(hex_of(vc.expected),
              hex_of(quillstone::get_destination_view_key_pub(vc.dsts, vc.with_change ? std::optional(b.C)
                                                                                        : std::nullopt)));
  }
}
