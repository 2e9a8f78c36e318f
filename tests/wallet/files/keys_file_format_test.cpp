/*
 * Checks the byte layout and the loading rules of three parts of a wallet keys file: the outer
 * envelope, the account record, and a blob of public keys. The tests store known values, compare
 * the bytes or the fields read back, then damage the input and expect a refusal or a partial load.
 * A sample record is the common starting point for the account tests, and one helper reopens its
 * stored form to change single entries. Allocation and log probes cover effects that a return
 * value can't show. The tests share no state, so they can run in any order.
 */
#include "wallet/files/keys_file_format.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "byte_slice.h"
#include "file_fixtures.h"
#include "log_capture.h"
#include "memwipe.h"
#include "storages/portable_storage.h"

using namespace file_fixtures;
using namespace tools::wallet2_records;
using kavrel_test::to_hex;
namespace kv = quex::serialization;

namespace
{
  account_key_record sample_record(bool multisig)
  {
    // The key fields are built from different numbers, 0x01 to 0x06, so a field read into the
    // wrong place fails its comparison. The multisig keys stay empty unless asked for.
    account_key_record r;
    r.m_keys.m_account_address = {P(0x01), P(0x02)};
    r.m_keys.m_spend_secret_key = S(0x03);
    r.m_keys.m_view_secret_key = S(0x04);
    if (multisig)
      r.m_keys.m_multisig_keys = {S(0x05), S(0x06)};
    for (std::uint8_t i = 0; i < 8; ++i)
      r.m_keys.m_encryption_iv.data[i] = 0x70 + i;
    r.m_creation_timestamp = 1500000000;
    return r;
  }

  // The record's document after `edit`, in binary form.
  std::string edited_record(const std::function<void(kv::portable_storage&, kv::hsection keys)>& edit)
  {
    std::string blob;
    // EXPECT is used here because gtest's ASSERT macros need a function returning void, and this
    // one returns the blob. A failure is recorded and the code carries on.
    EXPECT_TRUE(store_account_record(sample_record(false), blob));
    kv::portable_storage stg;
    EXPECT_TRUE(stg.load_from_binary(span_of(blob)));
    // The edit gets the whole storage as well as the keys section, since some cases change or
    // erase entries at the root.
    edit(stg, stg.open_section("m_keys", nullptr, false));
    quex::byte_slice out;
    EXPECT_TRUE(stg.store_to_binary(out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  }
}

TEST(keys_file_format, envelope_is_iv_then_ciphertext_and_nothing_else)
{
  keys_file_data data;
  for (std::uint8_t i = 0; i < 8; ++i)
    data.iv.data[i] = 0xa0 + i;
  data.account_data = std::string(200, 'c');
  std::string bytes;
  ASSERT_TRUE(dump_keys_file_data_to_str(data, bytes));
  // The length after the 8 IV bytes is a varint, low seven bits first: 200 is 0x48 plus 1 * 128,
  // so the first byte is 0x48 | 0x80 = c8 and the second is 01.
  EXPECT_EQ(to_hex(bytes), "a0a1a2a3a4a5a6a7" "c801" + hex_rep(200, 'c'));

  keys_file_data back;
  ASSERT_TRUE(parse_keys_file_data(span_of(bytes), back));
  EXPECT_EQ(back.account_data, data.account_data);
  EXPECT_EQ(to_hex(&back.iv, 8), "a0a1a2a3a4a5a6a7");

  // One byte too many, one too few, an IV cut to 7 bytes, and no input at all.
  for (const std::string& bad : {bytes + "x", bytes.substr(0, bytes.size() - 1), bytes.substr(0, 7), std::string()})
    EXPECT_FALSE(parse_keys_file_data(span_of(bad), back)) << bad.size();
}

TEST(keys_file_format, account_record_reads_back_every_key)
{
  for (const bool multisig : {false, true})
  {
    const account_key_record record = sample_record(multisig);
    std::string blob;
    ASSERT_TRUE(store_account_record(record, blob));

    kv::portable_storage stg;
    ASSERT_TRUE(stg.load_from_binary(span_of(blob)));
    kv::hsection keys = stg.open_section("m_keys", nullptr, false);
    ASSERT_NE(keys, nullptr);
    // Address, spend key, view key and IV make four entries. The multisig entry is present only
    // when there are such keys, so an empty list leaves no entry behind.
    EXPECT_EQ(keys->m_entries.size(), multisig ? 5u : 4u);
    EXPECT_EQ(stg.root_section()->m_entries.size(), 2u);

    account_key_record back;
    ASSERT_TRUE(load_account_record(span_of(blob), back));
    EXPECT_EQ(back.m_keys.m_account_address, record.m_keys.m_account_address);
    EXPECT_EQ(back.m_keys.m_spend_secret_key, S(0x03));
    EXPECT_EQ(back.m_keys.m_view_secret_key, S(0x04));
    EXPECT_EQ(back.m_keys.m_multisig_keys.size(), multisig ? 2u : 0u);
    if (multisig)
    {
      EXPECT_EQ(back.m_keys.m_multisig_keys[1], S(0x06));
    }
    EXPECT_EQ(to_hex(&back.m_keys.m_encryption_iv, 8), "7071727374757677");
    EXPECT_EQ(back.m_creation_timestamp, 1500000000u);
  }

  // From an account object too.
  quillstone::account_base account;
  account.create_from_keys({P(0x11), P(0x12)}, S(0x13), S(0x14));
  std::string blob;
  ASSERT_TRUE(store_account_record(account, blob));
  account_key_record back;
  ASSERT_TRUE(load_account_record(span_of(blob), back));
  EXPECT_EQ(back.m_keys.m_spend_secret_key, S(0x13));
  EXPECT_EQ(back.m_creation_timestamp, account.get_createtime());
}

// Storing the record frees no block that still holds one of its secret
// keys, however many multisig keys make it long (around 4 KB is where a
// buffer reserved for the rest alone would have to grow).
TEST(keys_file_format, storing_the_record_leaves_no_copy_of_a_secret_key_behind)
{
  // The run from 100 to 135 keys of 32 bytes covers 3200 to 4320 bytes of multisig data in steps
  // of one key, so the total passes 4 KB somewhere inside it.
  std::vector<std::size_t> counts = {0, 1, 1000};
  for (std::size_t n = 100; n <= 135; ++n)
    counts.push_back(n);
  for (const std::size_t n : counts)
  {
    account_key_record record = sample_record(false);
    // All multisig keys are equal, so a single pattern finds a leftover of any of them.
    record.m_keys.m_multisig_keys.assign(n, S(0x5a));
    for (const crypto::secret_key& key : {S(0x03), S(0x04), S(0x5a)})
    {
      const std::string pattern(key.data, sizeof(key.data));
      // The pattern and the blob are declared outside the probe's block. Both hold key bytes on
      // purpose, and their own release at the end of the loop body must not be counted.
      std::string blob;
      {
        kavrel_test::allocation_probe probe;
        probe.watch_freed(pattern);
        ASSERT_TRUE(store_account_record(record, blob));
        EXPECT_EQ(probe.freed_with_pattern(), 0u) << n << " multisig keys, key " << to_hex(key.data, 1);
      }
      tools::wipe_contents(blob);
    }
  }
}

TEST(keys_file_format, account_record_loads_leniently)
{
  struct lenient_case
  {
    const char* what;
    std::function<void(kv::portable_storage&, kv::hsection)> edit;
    // The expected return value. A load can succeed although a field was skipped.
    bool loads;
    const char* logged;  // part of an error record, or empty
    // Runs after a failed load too, so a case that promises nothing about the record's contents
    // returns true.
    std::function<bool(const account_key_record&)> check;
  };
  // Damaged entries differ in effect: a 31-byte spend key leaves the old value while the view key
  // still loads, and 40 bytes of multisig data, one key and 8 bytes over, give an empty list. Only
  // a timestamp that can't become a number fails the whole load.
  const std::vector<lenient_case> cases = {
    {"short spend key is skipped",
     [](kv::portable_storage& s, kv::hsection k) { s.set_value("m_spend_secret_key", std::string(31, 'x'), k); }, true,
     "unserialize_t_val_as_blob: size of ",
     [](const account_key_record& r) { return r.m_keys.m_spend_secret_key == S(0xee) && r.m_keys.m_view_secret_key == S(0x04); }},
    {"multisig keys not a multiple of 32",
     [](kv::portable_storage& s, kv::hsection k) { s.set_value("m_multisig_keys", std::string(40, 'x'), k); }, true,
     "size in blob 40 not have not zero modulo for sizeof(value_type) = 32",
     [](const account_key_record& r) { return r.m_keys.m_multisig_keys.empty(); }},
    {"missing IV becomes zero", [](kv::portable_storage&, kv::hsection k) { k->m_entries.erase("m_encryption_iv"); }, true,
     "", [](const account_key_record& r) { return to_hex(&r.m_keys.m_encryption_iv, 8) == hex_rep(8, 0); }},
    {"missing keys section keeps the keys",
     [](kv::portable_storage& s, kv::hsection) { s.root_section()->m_entries.erase("m_keys"); }, true, "",
     [](const account_key_record& r) { return r.m_keys.m_spend_secret_key == S(0xee) && r.m_creation_timestamp == 1500000000; }},
    {"unconvertible timestamp fails",
     [](kv::portable_storage& s, kv::hsection) { s.set_value("m_creation_timestamp", std::string("soon"), nullptr); },
     false, "Exception on unserializing: ", [](const account_key_record&) { return true; }},
  };
  for (const auto& c : cases)
  {
    const std::string blob = edited_record(c.edit);
    // Starts after the blob is built, so that only records logged from here on are counted.
    kavrel_test::log_capture logs("*:TRACE");
    account_key_record record;
    // A marker that differs from the stored key, S(0x03), so a spend key left untouched can be
    // told from one that was loaded.
    record.m_keys.m_spend_secret_key = S(0xee);
    EXPECT_EQ(load_account_record(span_of(blob), record), c.loads) << c.what;
    EXPECT_TRUE(c.check(record)) << c.what;
    // An empty text skips the log check; it does not demand that nothing was logged.
    if (*c.logged)
    {
      EXPECT_EQ(logs.count("serialization", c.logged), 1u) << c.what << "\n" << logs.all_text();
    }
  }

  account_key_record record;
  EXPECT_FALSE(load_account_record(span_of(std::string("not a document")), record));
}

TEST(keys_file_format, key_vector_blob_is_count_then_keys)
{
  std::string blob;
  ASSERT_TRUE(dump_key_vector_to_str({}, blob));
  EXPECT_EQ(to_hex(blob), "00");
  // The blob still holds the 00 of the empty vector, so the exact match below also shows that
  // dumping replaces the old contents instead of appending.
  ASSERT_TRUE(dump_key_vector_to_str({P(0x01), P(0x02)}, blob));
  EXPECT_EQ(to_hex(blob), "02" + hex_rep(32, 0x01) + hex_rep(32, 0x02));
  std::vector<crypto::public_key> keys;
  ASSERT_TRUE(parse_key_vector(span_of(blob), keys));
  EXPECT_EQ(keys, (std::vector<crypto::public_key>{P(0x01), P(0x02)}));
  EXPECT_FALSE(parse_key_vector(span_of(blob + "x"), keys));
  // The count byte is swapped for 5 while 64 bytes of keys follow, where five keys would need 160.
  EXPECT_FALSE(parse_key_vector(span_of(unhex("05") + blob.substr(1)), keys));
}

TEST(keys_file_format, keys_file_parts_cut_at_any_length_are_refused)
{
  keys_file_data data;
  // 300 needs a two-byte length, ac 02, so a cut can also fall in the middle of the length.
  data.account_data = std::string(300, 'c');
  std::string envelope;
  ASSERT_TRUE(dump_keys_file_data_to_str(data, envelope));
  expect_only_whole_accepted(
    envelope,
    [](quex::span<const std::uint8_t> bytes) {
      keys_file_data back;
      return parse_keys_file_data(bytes, back);
    },
    "keys file envelope");

  std::string record;
  // The multisig form is used so that cuts reach the optional entry as well.
  ASSERT_TRUE(store_account_record(sample_record(true), record));
  kavrel_test::log_capture quiet("*:FATAL");
  expect_only_whole_accepted(
    record,
    [](quex::span<const std::uint8_t> bytes) {
      // A new target for each call, so no result depends on what an earlier cut left behind.
      account_key_record back;
      return load_account_record(bytes, back);
    },
    "account record");

  std::string keys;
  ASSERT_TRUE(dump_key_vector_to_str({P(1), P(2), P(3)}, keys));
  expect_only_whole_accepted(
    keys,
    [](quex::span<const std::uint8_t> bytes) {
      std::vector<crypto::public_key> back;
      return parse_key_vector(bytes, back);
    },
    "key vector");
}
