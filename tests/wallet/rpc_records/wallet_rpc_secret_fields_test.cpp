// Passwords, seeds and secret keys in RPC records are zeroed when the record
// dies, the bytes past the text's length included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "allocation_probe.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;

namespace
{
  // Short enough to sit inside the string object itself, so its bytes stay
  // readable in the record's storage after the record is destroyed.
  const std::string marker = "m4rk3r-Xq";

  template <class t_record>
  bool marker_survives(const std::function<void(t_record&)>& fill)
  {
    alignas(t_record) unsigned char storage[sizeof(t_record)];
    t_record* record = new (storage) t_record();
    fill(*record);
    const bool present_before = std::search(storage, storage + sizeof(storage), marker.begin(), marker.end()) !=
                                storage + sizeof(storage);
    record->~t_record();
    EXPECT_TRUE(present_before) << "the marker should sit in the record itself";
    return std::search(storage, storage + sizeof(storage), marker.begin(), marker.end()) != storage + sizeof(storage);
  }

  struct secret_case
  {
    const char* what;
    std::function<bool()> survives;
  };

#define KAVREL_SECRET_CASE(record, member) \
  {#record "." #member, [] { return marker_survives<record>([](record& r) { r.member = marker; }); }}
}

TEST(wallet_rpc_secret_fields, secret_texts_are_wiped_with_their_record)
{
  const secret_case cases[] = {
    KAVREL_SECRET_CASE(COMMAND_RPC_SET_SUBADDR_LOOKAHEAD::request, password),
    KAVREL_SECRET_CASE(COMMAND_RPC_CREATE_WALLET::request, password),
    KAVREL_SECRET_CASE(COMMAND_RPC_OPEN_WALLET::request, password),
    KAVREL_SECRET_CASE(COMMAND_RPC_CHANGE_WALLET_PASSWORD::request, old_password),
    KAVREL_SECRET_CASE(COMMAND_RPC_CHANGE_WALLET_PASSWORD::request, new_password),
    KAVREL_SECRET_CASE(COMMAND_RPC_GENERATE_FROM_KEYS::request, spendkey),
    KAVREL_SECRET_CASE(COMMAND_RPC_GENERATE_FROM_KEYS::request, viewkey),
    KAVREL_SECRET_CASE(COMMAND_RPC_GENERATE_FROM_KEYS::request, password),
    KAVREL_SECRET_CASE(COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::request, seed),
    KAVREL_SECRET_CASE(COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::request, seed_offset),
    KAVREL_SECRET_CASE(COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::request, password),
    KAVREL_SECRET_CASE(COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::response, seed),
    KAVREL_SECRET_CASE(COMMAND_RPC_QUERY_KEY::response, key),
    KAVREL_SECRET_CASE(COMMAND_RPC_MAKE_MULTISIG::request, password),
    KAVREL_SECRET_CASE(COMMAND_RPC_EXCHANGE_MULTISIG_KEYS::request, password),
    KAVREL_SECRET_CASE(COMMAND_RPC_SET_DAEMON::request, password),
    KAVREL_SECRET_CASE(COMMAND_RPC_SETUP_BACKGROUND_SYNC::request, wallet_password),
    KAVREL_SECRET_CASE(COMMAND_RPC_SETUP_BACKGROUND_SYNC::request, background_cache_password),
    KAVREL_SECRET_CASE(COMMAND_RPC_STOP_BACKGROUND_SYNC::request, wallet_password),
    KAVREL_SECRET_CASE(COMMAND_RPC_STOP_BACKGROUND_SYNC::request, seed),
    KAVREL_SECRET_CASE(COMMAND_RPC_STOP_BACKGROUND_SYNC::request, seed_offset),
    KAVREL_SECRET_CASE(COMMAND_RPC_GET_TX_KEY::response, tx_key),
    KAVREL_SECRET_CASE(COMMAND_RPC_CHECK_TX_KEY::request, tx_key),
    KAVREL_SECRET_CASE(COMMAND_RPC_TRANSFER::response, tx_key),
    // A transaction's metadata carries its secret keys.
    KAVREL_SECRET_CASE(COMMAND_RPC_TRANSFER::response, tx_metadata),
    KAVREL_SECRET_CASE(COMMAND_RPC_RELAY_TX::request, hex),
  };
  for (const secret_case& c : cases)
    EXPECT_FALSE(c.survives()) << c.what;

  // A text that is not secret stays, which shows the check can see a survivor.
  EXPECT_TRUE(marker_survives<COMMAND_RPC_CREATE_WALLET::request>(
    [](COMMAND_RPC_CREATE_WALLET::request& r) { r.filename = marker; }));
}

TEST(wallet_rpc_secret_fields, wipe_clears_the_whole_buffer)
{
  std::string text(200, 'k');
  text = "short";  // the old bytes stay in the buffer past the new length
  const std::size_t capacity = text.capacity();
  ASSERT_GE(capacity, 200u);
  const char* buffer = text.data();
  wipe_secret_text(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer);  // wiped in place, not moved
  EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; }));

  std::vector<std::string> keys = {std::string(64, 'a'), std::string(128, 'b')};
  const char* first = keys[0].data();
  const char* second = keys[1].data();
  wipe_secret_text(keys);
  EXPECT_TRUE(std::all_of(first, first + 64, [](char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(second, second + 128, [](char c) { return c == 0; }));

  // The list holders wipe their lists.
  static_assert(!std::is_trivially_destructible<split_transfer_response>::value, "");
  static_assert(!std::is_trivially_destructible<COMMAND_RPC_SIGN_TRANSFER::response_t>::value, "");
}

// Texts in lists live on the heap: no block the record gives back may still
// hold one.
TEST(wallet_rpc_secret_fields, secret_lists_are_wiped_before_their_memory_is_freed)
{
  // Longer than a text that fits in the string object itself.
  const std::string secret = std::string(48, 's') + "-secret-text";
  struct list_case
  {
    const char* what;
    std::function<void()> fill_and_drop;
  };
  const list_case cases[] = {
    {"transfer_split tx_key_list",
     [&] { COMMAND_RPC_TRANSFER_SPLIT::response().tx_key_list.emplace_back(secret); }},
    {"transfer_split tx_metadata_list",
     [&] { COMMAND_RPC_TRANSFER_SPLIT::response().tx_metadata_list.emplace_back(secret); }},
    {"sweep_all tx_metadata_list", [&] { COMMAND_RPC_SWEEP_ALL::response().tx_metadata_list.emplace_back(secret); }},
    {"sign_transfer tx_key_list", [&] { COMMAND_RPC_SIGN_TRANSFER::response().tx_key_list.emplace_back(secret); }},
    {"relay_tx hex", [&] { COMMAND_RPC_RELAY_TX::request().hex = secret; }},
    {"transfer tx_metadata", [&] { COMMAND_RPC_TRANSFER::response().tx_metadata = secret; }},
  };
  for (const list_case& c : cases)
  {
    kavrel_test::allocation_probe probe;
    probe.watch_freed(secret);
    c.fill_and_drop();
    EXPECT_EQ(probe.freed_with_pattern(), 0u) << c.what;
  }

  // A list that is not secret gives its text back as it was.
  kavrel_test::allocation_probe probe;
  probe.watch_freed(secret);
  COMMAND_RPC_TRANSFER_SPLIT::response().tx_hash_list.emplace_back(secret);
  // Through clang's ThreadSanitizer hooks the block may be seen twice.
  if (kavrel_test::allocation_probe::can_refuse())
    EXPECT_EQ(probe.freed_with_pattern(), 1u);
  else
    EXPECT_GE(probe.freed_with_pattern(), 1u);
}
