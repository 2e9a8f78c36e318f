// The background-sync modes' text forms, the password rules in the order
// they are checked, the merge order of found transactions and the settings
// under which a background scan's result may be merged.
#include <gtest/gtest.h>

#include <stdexcept>

#include "log_capture.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/background_sync.h"

namespace
{
  namespace r = tools::rules;

  // Returns the text of a wallet_internal_error, or an empty string when f returns normally, so an
  // empty result means accepted. An exception of another type passes through and fails the test
  // that called it.
  std::string failure_of(const std::function<void()>& f)
  {
    try
    {
      f();
    }
    catch (const tools::error::wallet_internal_error& e)
    {
      return e.what();
    }
    return "";
  }
}

TEST(background_sync_rules, mode_texts_are_exact)
{
  EXPECT_EQ(r::background_sync_type_from_text("off"), 0);
  EXPECT_EQ(r::background_sync_type_from_text("reuse-wallet-password"), 1);
  EXPECT_EQ(r::background_sync_type_from_text("custom-background-password"), 2);
  // Matching is exact: no trimming, no case folding, no prefixes. The number "2" is refused too,
  // although 2 is the value that the custom password text maps to.
  for (const char* text : {"Off", "OFF", " off", "off ", "", "Reuse-wallet-password", "custom-background-password\n",
                           "custom", "2"})
  {
    try
    {
      r::background_sync_type_from_text(text);
      // Reached when the call did not throw. The failure is not fatal, so the remaining texts are
      // still tried.
      ADD_FAILURE() << "accepted \"" << text << "\"";
    }
    catch (const std::logic_error& e)
    {
      EXPECT_STREQ(e.what(), "Unknown background sync type");
    }
  }
}

TEST(background_sync_rules, password_rules_are_checked_in_order)
{
  using opt = boost::optional<quex::wipeable_string>;
  // An absent password and an empty one are different inputs. Mode 1 accepts none but refuses
  // empty as an unexpected password; mode 2 refuses none but accepts empty.
  const opt none;
  const opt empty = quex::wipeable_string("");
  const opt some = quex::wipeable_string("background");
  struct row
  {
    std::int32_t mode;
    opt password;
    bool multisig, watch_only, on_device;
    const char* message;  // empty: accepted
  };
  // Rows that break two rules at once fix the order: multisig with watch-only reports multisig,
  // and watch-only with a device reports view only. The mode and password are looked at after the
  // wallet kind, so mode 2 with a password is still refused on a device. Mode 0 is refused as not
  // enabled, while 3 and -1 are unknown, with or without a password.
  const row rows[] = {
    {1, none, true, true, false, "Background sync not implemented for multisig wallets"},
    {1, some, true, false, false, "Background sync not implemented for multisig wallets"},
    {2, some, false, true, true, "Background sync not implemented for view only wallets"},
    {2, some, false, false, true, "Background sync not implemented for HW wallets"},
    {0, none, false, false, false, "background sync is not enabled"},
    {1, some, false, false, false, "unexpected custom background cache password"},
    {1, empty, false, false, false, "unexpected custom background cache password"},
    {2, none, false, false, false, "expected custom background cache password"},
    {3, none, false, false, false, "unknown background sync type"},
    {-1, some, false, false, false, "unknown background sync type"},
    {1, none, false, false, false, ""},
    {2, some, false, false, false, ""},
    {2, empty, false, false, false, ""},
  };
  for (const row& t : rows)
  {
    const std::string what = failure_of([&] {
      tools::validate_background_cache_password_usage(t.mode, t.password, t.multisig, t.watch_only, t.on_device);
    });
    // The message is looked for inside the exception text, so anything around it does not matter;
    // an accepted row must give no text at all.
    if (*t.message)
      EXPECT_NE(what.find(t.message), std::string::npos) << t.mode << ": " << what;
    else
      EXPECT_EQ(what, "") << t.mode;
  }

  // The empty custom password passes, but not silently.
  kavrel_test::log_capture log("wallet.wallet2:WARNING");
  tools::validate_background_cache_password_usage(2, empty, false, false, false);
  EXPECT_EQ(log.count("background password is empty"), 1u) << log.all_text();
  // The capture is still the same one, so the count staying at 1 shows that a non-empty password
  // adds no warning.
  tools::validate_background_cache_password_usage(2, some, false, false, false);
  EXPECT_EQ(log.count("background password is empty"), 1u);
}

TEST(background_sync_rules, merge_order_follows_indexes_and_refuses_one_against_heights)
{
  EXPECT_TRUE(r::background_synced_tx_before(1, 90, 2, 100));
  EXPECT_FALSE(r::background_synced_tx_before(2, 100, 1, 90));
  // Equal heights: any index order.
  EXPECT_TRUE(r::background_synced_tx_before(1, 100, 2, 100));
  EXPECT_FALSE(r::background_synced_tx_before(2, 100, 1, 100));
  // An entry does not come before itself, which std::sort requires of a comparison.
  EXPECT_FALSE(r::background_synced_tx_before(3, 100, 3, 100));
  // The lower index has the greater height here, given once on either side, so the refusal does
  // not depend on which entry a sort passes first.
  for (const auto& [li, lh, ri, rh] : {std::tuple{1, 100, 2, 90}, std::tuple{2, 90, 1, 100}})
  {
    // The copies are named in the capture list because a C++17 lambda cannot capture structured
    // bindings directly.
    const std::string what = failure_of([&, li = li, lh = lh, ri = ri, rh = rh] {
      r::background_synced_tx_before(li, lh, ri, rh);
    });
    EXPECT_NE(what.find("Unexpected background sync data order"), std::string::npos) << what;
  }
}

TEST(background_sync_rules, a_scan_is_merged_only_when_it_looked_as_widely)
{
  // In order: start height, major and minor look-ahead, refresh type. Each refused row below
  // differs from these settings in one field by one step, so that each condition is tested alone.
  // Equal settings count as covering.
  const r::background_scan_settings wallet{100, 50, 200, 1};
  struct row
  {
    r::background_scan_settings scan;
    bool covers;
  };
  const row rows[] = {
    {{100, 50, 200, 1}, true},
    {{90, 60, 300, 0}, true},    // lower start, larger look-ahead, earlier refresh type
    {{101, 50, 200, 1}, false},  // started higher
    {{100, 49, 200, 1}, false},
    {{100, 50, 199, 1}, false},
    {{100, 50, 200, 2}, false},  // a later-starting refresh type
  };
  for (const row& t : rows)
    EXPECT_EQ(r::background_scan_covers(wallet, t.scan), t.covers)
      << t.scan.refresh_from_block_height << " " << t.scan.subaddress_lookahead_major << " "
      << t.scan.subaddress_lookahead_minor << " " << t.scan.refresh_type;
}
