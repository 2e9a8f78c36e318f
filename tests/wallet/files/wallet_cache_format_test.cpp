#include "wallet/files/wallet_cache_format.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "file_fixtures.h"
#include "wallet/files/file_digest.h"
#include "wallet/files/wallet_cache_members.h"

using namespace file_fixtures;
using namespace tools::wallet2_records;
using kavrel_test::to_hex;

namespace
{
  const std::string magic_hex = to_hex(std::string("kavrel wallet cache"));

  // The 27 members of a new wallet, in file order.
  std::vector<std::string> empty_members()
  {
    return {
      "00" "00" + hex_rep(32, 0) + "00",  // hash chain: version, offset, genesis, no ids
      "00",                               // transfers
      hex_rep(64, 0),                     // account address
      "00", "00", "00", "00", "00", "00", "00", "00", "00",  // key images .. address book
      "00", "00",                         // scanned pool transactions
      "00", "00", "00", "00",             // subaddresses, labels, additional keys, attributes
      "02" "00" "00",                     // account tags
      "00", hex_rep(8, 0), "00", hex_rep(8, 0), "00", hex_rep(32, 0),
      "00",                                                         // refreshed from a node
      "00" "00" + hex_rep(8, 0) + "00" + hex_rep(8, 0) + "00" "00" "00",  // background sync
    };
  }

  std::string body(const std::string& version_hex, const std::vector<std::string>& members, std::size_t count)
  {
    std::string hex = magic_hex + version_hex;
    for (std::size_t i = 0; i < count; ++i)
      hex += members[i];
    return unhex(hex);
  }

  wallet_cache_state marked_state()
  {
    wallet_cache_state s;
    s.m_blockchain.m_offset = 5;
    s.m_last_block_reward = 77;
    s.m_has_ever_refreshed_from_node = true;
    s.m_background_sync_data.first_refresh_done = true;
    s.m_background_sync_data.txs[H(1)];
    return s;
  }

  template <class Map, class Write>
  void expect_same_map(const Map& a, const Map& b, Write write, const char* what)
  {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto& entry : a)
    {
      const auto range = b.equal_range(entry.first);
      ASSERT_NE(range.first, range.second) << what;
      bool found = false;
      const std::string want = written([&](binary_archive<true>& ar) { return write(ar, entry.second); });
      for (auto it = range.first; it != range.second; ++it)
        found |= written([&](binary_archive<true>& ar) { return write(ar, it->second); }) == want;
      EXPECT_TRUE(found) << what;
    }
  }

  // Every member set, every record kind present; the transfer indices of
  // the maps name real transfers.
  wallet_cache_state populated_state(std::size_t address_rows)
  {
    wallet_cache_state s;
    s.m_blockchain.push_back(H(0x01));
    s.m_blockchain.push_back(H(0x02));
    s.m_transfers.resize(2);
    s.m_transfers[1].m_amount = 9;
    s.m_transfers[1].m_tx = v2_tx();
    s.m_account_public_address = {P(0x03), P(0x04)};
    s.m_key_images = {{KI(0x05), 0}, {KI(0x06), 1}};
    s.m_unconfirmed_txs[H(0x07)].m_amount_in = 70;
    s.m_payments.emplace(H(0x08), payment_details{});
    payment_details paid;
    paid.m_tx_hash = H(0x09);
    paid.m_amount = 5;
    s.m_payments.emplace(H(0x08), paid);
    s.m_tx_keys[H(0x0a)] = S(0x0b);
    s.m_confirmed_txs[H(0x0c)].m_tx = miner_tx();
    s.m_tx_notes[H(0x0d)] = "rent";
    s.m_unconfirmed_payments.emplace(H(0x0e), pool_payment_details{});
    s.m_pub_keys[P(0x0f)] = 1;
    s.m_address_book.resize(address_rows);
    s.m_address_book.front().m_description = "friend";
    s.m_address_book.back().m_description = "last";
    s.m_scanned_pool_txs[0] = {H(0x10)};
    s.m_scanned_pool_txs[1] = {H(0x11), H(0x12)};
    s.m_subaddresses[P(0x13)] = {1, 2};
    s.m_subaddress_labels = {{"Primary account", ""}, {"savings"}};
    s.m_additional_tx_keys[H(0x14)] = {S(0x15), S(0x16)};
    s.m_attributes["wallet2.description"] = "test";
    s.m_account_tags = {{{"tag", "a tag"}}, {"tag", ""}};
    s.m_ring_history_saved = true;
    s.m_last_block_reward = 600000000000;
    s.m_tx_device[H(0x17)] = std::string("\x00\x01", 2);
    s.m_device_last_key_image_sync = 1234;
    s.m_cold_key_images[P(0x18)] = KI(0x19);
    s.m_rpc_client_secret_key = S(0x1a);
    s.m_has_ever_refreshed_from_node = true;
    s.m_background_sync_data.start_height = 99;
    s.m_background_sync_data.txs[H(0x1b)].tx = v1_tx();
    s.m_background_sync_data.txs[H(0x1c)].tx = v2_tx();
    s.m_transfers[0].m_multisig_k = {K(0x1d)};
    s.m_transfers[0].m_multisig_info.resize(1);
    s.m_transfers[0].m_multisig_info[0].m_LR.resize(1);
    s.m_transfers[0].m_uses = {{7, H(0x1e)}};
    s.m_unconfirmed_txs[H(0x07)].m_rings = {{KI(0x1f), {1, 2}}};
    s.m_unconfirmed_txs[H(0x07)].m_subaddr_indices = {0, 3};
    s.m_unconfirmed_txs[H(0x07)].m_dests.resize(1);
    return s;
  }

  bool write_index(binary_archive<true>& ar, const std::uint64_t& v) { return ar.varint(v); }
  bool write_text(binary_archive<true>& ar, const std::string& v) { return ar.raw(v.data(), v.size()); }
  bool write_secret(binary_archive<true>& ar, const crypto::secret_key& k) { return ar.raw(k.data, 32); }
  template <class T>
  bool write_plain(binary_archive<true>& ar, const T& v)
  {
    return ar.blob(v);
  }
}

TEST(wallet_cache_format, new_wallet_writes_the_magic_the_version_and_empty_members)
{
  const wallet_cache_state state;
  std::string bytes;
  ASSERT_TRUE(dump_cache_to_str(state, bytes));
  EXPECT_EQ(to_hex(bytes), to_hex(body("02", empty_members(), 27)));

  wallet_cache_state back = marked_state();
  ASSERT_TRUE(load_cache_from_str(quex::strspan(bytes), back));
  EXPECT_EQ(back.m_blockchain.m_offset, 0u);
  EXPECT_EQ(back.m_last_block_reward, 0u);
  EXPECT_FALSE(back.m_has_ever_refreshed_from_node);
  EXPECT_TRUE(back.m_background_sync_data.txs.empty());
}

TEST(wallet_cache_format, every_member_reads_back)
{
  // Enough rows to make the writer's buffer grow a few times.
  const wallet_cache_state s = populated_state(300);
  std::string bytes;
  ASSERT_TRUE(dump_cache_to_str(s, bytes));
  wallet_cache_state b;
  ASSERT_TRUE(load_cache_from_str(quex::strspan(bytes), b));

  EXPECT_EQ(b.m_blockchain.size(), 2u);
  EXPECT_EQ(b.m_blockchain.m_genesis, H(0x01));
  ASSERT_EQ(b.m_transfers.size(), 2u);
  EXPECT_EQ(b.m_transfers[1].m_amount, 9u);
  EXPECT_EQ(b.m_transfers[1].m_tx->vout.size(), 2u);
  EXPECT_EQ(b.m_account_public_address, s.m_account_public_address);
  expect_same_map(s.m_key_images, b.m_key_images, write_index, "key images");
  expect_same_map(s.m_unconfirmed_txs, b.m_unconfirmed_txs, serialize_unconfirmed_transfer_details, "unconfirmed");
  expect_same_map(s.m_payments, b.m_payments, serialize_payment_details, "payments");
  expect_same_map(s.m_tx_keys, b.m_tx_keys, write_secret, "tx keys");
  expect_same_map(s.m_confirmed_txs, b.m_confirmed_txs, serialize_confirmed_transfer_details, "confirmed");
  expect_same_map(s.m_tx_notes, b.m_tx_notes, write_text, "notes");
  expect_same_map(s.m_unconfirmed_payments, b.m_unconfirmed_payments, serialize_pool_payment_details, "pool payments");
  expect_same_map(s.m_pub_keys, b.m_pub_keys, write_index, "output keys");
  ASSERT_EQ(b.m_address_book.size(), 300u);
  EXPECT_EQ(b.m_address_book[0].m_description, "friend");
  EXPECT_EQ(b.m_address_book[299].m_description, "last");
  EXPECT_EQ(b.m_transfers[0].m_uses, s.m_transfers[0].m_uses);
  EXPECT_GT(bytes.size(), 4u * 4096);
  EXPECT_EQ(b.m_scanned_pool_txs, s.m_scanned_pool_txs);
  expect_same_map(s.m_subaddresses, b.m_subaddresses, write_plain<quillstone::subaddress_index>, "subaddresses");
  EXPECT_EQ(b.m_subaddress_labels, s.m_subaddress_labels);
  ASSERT_EQ(b.m_additional_tx_keys.at(H(0x14)).size(), 2u);
  EXPECT_EQ(b.m_additional_tx_keys.at(H(0x14))[1], S(0x16));
  EXPECT_EQ(b.m_attributes, s.m_attributes);
  EXPECT_EQ(b.m_account_tags, s.m_account_tags);
  EXPECT_TRUE(b.m_ring_history_saved);
  EXPECT_EQ(b.m_last_block_reward, s.m_last_block_reward);
  EXPECT_EQ(b.m_tx_device, s.m_tx_device);
  EXPECT_EQ(b.m_device_last_key_image_sync, 1234u);
  expect_same_map(s.m_cold_key_images, b.m_cold_key_images, write_plain<crypto::key_image>, "cold key images");
  EXPECT_EQ(b.m_rpc_client_secret_key, S(0x1a));
  EXPECT_TRUE(b.m_has_ever_refreshed_from_node);
  EXPECT_EQ(b.m_background_sync_data.start_height, 99u);
  EXPECT_TRUE(b.m_background_sync_data.txs.at(H(0x1b)).tx.pruned);
}

TEST(wallet_cache_format, older_and_newer_versions_and_damaged_bodies)
{
  const auto members = empty_members();
  struct body_case
  {
    const char* what;
    std::string bytes;
    bool parsed;   // the reader's result
    bool loaded;   // the caller's acceptance
  };
  std::string short_magic = body("02", members, 27);
  short_magic[18] = 'X';
  std::string extra = body("02", members, 27) + '\0';
  std::vector<std::string> big_count = members;
  big_count[1] = "ffffffffffffffff3f";  // transfers: a count near 2^62
  std::vector<std::string> bad_tags = members;
  bad_tags[18] = "03" "00" "00";
  const std::vector<body_case> cases = {
    {"ends after the version", body("02", members, 0), false, false},
    {"ends after the magic", body("", members, 0), false, false},
    {"last magic byte differs", short_magic, false, false},
    {"version 0 ends after member 25", body("00", members, 25), true, true},
    {"version 1 ends after member 26", body("01", members, 26), true, true},
    {"version 1 with a background record left over", body("01", members, 27), true, false},
    {"version 7 reads as 2", body("07", members, 27), true, true},
    {"a trailing byte", extra, true, false},
    {"a count larger than the bytes left", body("02", big_count, 27), false, false},
    {"account tags with a marker of 3", body("02", bad_tags, 27), false, false},
    {"a version wider than 32 bits", body("8080808010", members, 27), false, false},
  };
  for (const auto& c : cases)
  {
    wallet_cache_state state = marked_state();
    EXPECT_EQ(read_some(c.bytes, [&](binary_archive<false>& ar) { return parse_cache(ar, state); }), c.parsed) << c.what;
    wallet_cache_state fresh = marked_state();
    EXPECT_EQ(load_cache_from_str(span_of(c.bytes), fresh), c.loaded) << c.what;
  }

  // A refused magic or version changes nothing.
  wallet_cache_state untouched = marked_state();
  EXPECT_FALSE(read_some(short_magic, [&](binary_archive<false>& ar) { return parse_cache(ar, untouched); }));
  EXPECT_EQ(untouched.m_blockchain.m_offset, 5u);
  EXPECT_EQ(untouched.m_last_block_reward, 77u);

  wallet_cache_state v0 = marked_state();
  ASSERT_TRUE(load_cache_from_str(span_of(body("00", members, 25)), v0));
  EXPECT_FALSE(v0.m_has_ever_refreshed_from_node);
  EXPECT_TRUE(v0.m_background_sync_data.first_refresh_done);  // version 0 leaves it

  wallet_cache_state v1 = marked_state();
  ASSERT_TRUE(load_cache_from_str(span_of(body("01", members, 26)), v1));
  EXPECT_FALSE(v1.m_background_sync_data.first_refresh_done);
  EXPECT_TRUE(v1.m_background_sync_data.txs.empty());
}

TEST(wallet_cache_format, repeated_keys_keep_the_first_entry)
{
  auto members = empty_members();
  members[3] = "02" "02" + hex_rep(32, 0x41) + "05" "02" + hex_rep(32, 0x41) + "07";
  members[5] = "02" "02" + hex_rep(32, 0x42) + "00" + hex_rep(32, 0x43) + "01" + hex_rep(14, 0) + "02" + hex_rep(32, 0x42) +
               "00" + hex_rep(32, 0x44) + "01" + hex_rep(14, 0);
  // The reader alone: indices 5 and 7 name no transfer of this body.
  wallet_cache_state state;
  ASSERT_TRUE(read_some(body("02", members, 27), [&](binary_archive<false>& ar) { return parse_cache(ar, state); }));
  ASSERT_EQ(state.m_key_images.size(), 1u);
  EXPECT_EQ(state.m_key_images.at(KI(0x41)), 5u);
  // The payments multimap keeps both.
  EXPECT_EQ(state.m_payments.count(H(0x42)), 2u);
}

TEST(wallet_cache_format, file_envelope_is_iv_then_ciphertext)
{
  cache_file_data data;
  for (std::uint8_t i = 0; i < 8; ++i)
    data.iv.data[i] = i + 1;
  data.cache_data = "cipher";
  std::string bytes;
  ASSERT_TRUE(dump_cache_file_data_to_str(data, bytes));
  EXPECT_EQ(to_hex(bytes), "0102030405060708" "06" + to_hex(std::string("cipher")));

  cache_file_data back;
  ASSERT_TRUE(parse_cache_file_data(span_of(bytes), back));
  EXPECT_EQ(back.cache_data, "cipher");
  EXPECT_FALSE(parse_cache_file_data(span_of(bytes + "x"), back));
  EXPECT_FALSE(parse_cache_file_data(span_of(bytes.substr(0, bytes.size() - 1)), back));
  EXPECT_FALSE(parse_cache_file_data(span_of(bytes.substr(0, 5)), back));
}

TEST(wallet_cache_format, a_cache_whose_index_maps_point_outside_its_transfers_is_refused)
{
  // populated_state holds two transfers.
  struct index_case
  {
    const char* what;
    std::uint64_t key_image_index, output_key_index;
    bool loaded;
  };
  const std::vector<index_case> cases = {
    {"both maps name the last transfer", 1, 1, true},
    {"a key image names one past the last", 2, 0, false},
    {"an output key names one past the last", 0, 2, false},
    {"an index near 2^64", 0, ~std::uint64_t(0), false},
  };
  for (const auto& c : cases)
  {
    wallet_cache_state s = populated_state(1);
    s.m_key_images[KI(0x05)] = c.key_image_index;
    s.m_pub_keys[P(0x0f)] = c.output_key_index;
    std::string bytes;
    ASSERT_TRUE(dump_cache_to_str(s, bytes)) << c.what;
    wallet_cache_state back;
    EXPECT_EQ(load_cache_from_str(span_of(bytes), back), c.loaded) << c.what;
    EXPECT_EQ(transfer_indices_hold(s), c.loaded) << c.what;
  }

  // With no transfers at all, any index is refused.
  auto members = empty_members();
  members[10] = "01" "02" + hex_rep(32, 0x41) + "00";
  wallet_cache_state state;
  EXPECT_FALSE(load_cache_from_str(span_of(body("02", members, 27)), state));
}

TEST(wallet_cache_format, a_cache_cut_at_any_length_is_refused)
{
  std::string bytes;
  ASSERT_TRUE(dump_cache_to_str(populated_state(2), bytes));
  expect_only_whole_accepted(
    bytes,
    [](quex::span<const std::uint8_t> cut) {
      wallet_cache_state state;
      return load_cache_from_str(cut, state);
    },
    "cache body");

  cache_file_data envelope;
  envelope.cache_data = bytes;
  std::string file;
  ASSERT_TRUE(dump_cache_file_data_to_str(envelope, file));
  expect_only_whole_accepted(
    file,
    [](quex::span<const std::uint8_t> cut) {
      cache_file_data data;
      return parse_cache_file_data(cut, data);
    },
    "cache file");
}

TEST(wallet_cache_format, the_member_list_holds_every_member_of_the_state_in_declaration_order)
{
  const wallet_cache_state state;
  const char* const start = reinterpret_cast<const char*>(&state);
  std::size_t end_of_last = 0;
  std::size_t visited = 0;
  cache_members::for_each_member(state, [&](const auto& member, auto, std::uint32_t) {
    // The padding before a member is shorter than the member's alignment:
    // a longer gap holds a member the list leaves out.
    const std::size_t offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&member) - start);
    EXPECT_GE(offset, end_of_last) << "member " << visited + 1;
    EXPECT_LT(offset - end_of_last, alignof(decltype(member))) << "member " << visited + 1;
    end_of_last = offset + sizeof(member);
    ++visited;
    return true;
  });
  EXPECT_EQ(visited, 27u);
  EXPECT_LT(sizeof(state) - end_of_last, alignof(wallet_cache_state));
}

TEST(wallet_cache_format, a_body_from_an_earlier_writer_reads_back_and_writes_the_same_bytes)
{
  // Every member set, each hash container with one entry (so that writing
  // again keeps the order); the bytes are those of an earlier build.
  std::ifstream file(kavrel_test::source_dir() + "/fuzz/corpus/wallet_cache_body/every_member", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 2761u);

  wallet_cache_state state;
  ASSERT_TRUE(load_cache_from_str(span_of(bytes), state));
  const auto members = [](const wallet_cache_state& s) {
    std::vector<std::string> each;
    cache_members::for_each_member(s, [&](const auto& member, auto encoding, std::uint32_t) {
      each.push_back(written([&](binary_archive<true>& ar) { return encoding.write(ar, member); }));
      return true;
    });
    return each;
  };
  const std::vector<std::string> read = members(state), unset = members(wallet_cache_state{});
  ASSERT_EQ(read.size(), unset.size());
  for (std::size_t i = 0; i < read.size(); ++i)
    EXPECT_NE(read[i], unset[i]) << "member " << i + 1 << " is not set in the body";

  std::string again;
  ASSERT_TRUE(dump_cache_to_str(state, again));
  EXPECT_EQ(to_hex(again), to_hex(bytes));
}

namespace
{
  crypto::chacha_key digest_key_of(std::uint8_t fill)
  {
    crypto::chacha_key key;
    std::memset(key.data, fill, sizeof(key.data));
    return key;
  }
}

TEST(wallet_cache_format, a_file_body_carries_the_keyed_blake2b_digest_of_its_bytes)
{
  wallet_cache_state s = populated_state(3);
  s.m_attributes[cache_digest_attribute] = "a state's own entry is never written";
  const crypto::chacha_key key = digest_key_of(0x4d);
  std::string bytes;
  ASSERT_TRUE(dump_cache_file_body(s, key, bytes));
  // The magic, the sealed version as the two-byte varint of 130.
  EXPECT_EQ(to_hex(bytes.substr(0, 21)), magic_hex + "8201");

  // Python's BLAKE2b keyed with the key, over the body with the digits
  // read as zeros; the entry is the first of the attributes.
  const std::string name = cache_digest_attribute;
  const auto py = kavrel_test::run_python(R"(
import sys, hashlib
body = sys.stdin.buffer.read()
entry = b'\x02' + bytes([len(sys.argv[1])]) + sys.argv[1].encode() + b'\x40'
at = body.index(entry) + len(entry)
digits = body[at:at + 64]
zeroed = body[:at] + b'0' * 64 + body[at + 64:]
print(hashlib.blake2b(zeroed, digest_size=32, key=bytes([0x4d]) * 32).hexdigest() == digits.decode(), body.count(entry))
)", bytes, {name});
  ASSERT_EQ(py.exit_code, 0);
  EXPECT_EQ(py.out, "True 1\n");

  wallet_cache_state back;
  ASSERT_EQ(load_cache_file_body(span_of(bytes), key, back), cache_body_read::read);
  EXPECT_EQ(back.m_attributes.count(cache_digest_attribute), 0u) << "the entry is not handed on";
  EXPECT_EQ(back.m_attributes.at("wallet2.description"), "test");
  EXPECT_EQ(back.m_address_book.size(), 3u);
  EXPECT_EQ(load_cache_file_body(span_of(bytes), digest_key_of(0x4e), back), cache_body_read::damaged);
  // A reader of version 2 takes the sealed body as it is.
  wallet_cache_state plain_reader;
  EXPECT_TRUE(load_cache_from_str(span_of(bytes), plain_reader));
  EXPECT_EQ(plain_reader.m_address_book.size(), 3u);
}

TEST(wallet_cache_format, a_file_body_with_any_byte_changed_is_never_read)
{
  const crypto::chacha_key key = digest_key_of(0x4d);
  std::string bytes;
  ASSERT_TRUE(dump_cache_file_body(populated_state(1), key, bytes));
  // Every byte, changed in one of three ways in turn, and the version's
  // first byte in all three.
  std::size_t damaged = 0, changes = 0;
  const std::uint8_t masks[] = {0x01, 0x80, 0xff};
  for (std::size_t at = 0; at < bytes.size(); ++at)
    for (std::size_t m = 0; m < 3; ++m)
    {
      if (m != at % 3 && at != cache_magic_size)
        continue;
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ masks[m]);
      wallet_cache_state state;
      const cache_body_read read = load_cache_file_body(span_of(changed), key, state);
      EXPECT_NE(read, cache_body_read::read) << at << " ^ " << int(masks[m]);
      damaged += read == cache_body_read::damaged;
      ++changes;
    }
  // Only the version's first byte, cut to one byte, misreads as an older
  // form (which then reads nothing either): every other change is damage.
  EXPECT_GE(damaged, changes - 2);
}

TEST(wallet_cache_format, the_whole_file_is_written_through_one_reused_buffer_as_the_body_alone_is)
{
  // The file a store writes: the IV, the body's length, the body under
  // ChaCha20 (libsodium's, whose 8-byte nonce and 64-bit counter are this
  // layout); the body the same bytes as the one-off writer gives, whatever
  // the buffer held before (larger, smaller, nothing), and from a size on
  // sealed on a second thread while it is enciphered and handed out.
  ASSERT_GE(sodium_init(), 0);
  const crypto::chacha_key digest_key = digest_key_of(0x4d);
  const crypto::chacha_key cipher_key = digest_key_of(0x3c);
  crypto::chacha_iv iv;
  for (std::size_t i = 0; i < sizeof(iv.data); ++i)
    iv.data[i] = static_cast<std::uint8_t>(0xa0 + i);
  std::string out;
  struct size_case
  {
    std::size_t rows;         // address-book rows
    std::size_t note_size;    // a note's length
    std::size_t transfers;    // owned outputs added
    std::size_t device_size;  // a signing device's data, after the digits
  };
  const std::size_t large = digest_on_a_second_thread_from + (3 << 20) + 100;
  const auto state_of = [](const size_case& c) {
    wallet_cache_state s = populated_state(c.rows);
    if (c.note_size)
      s.m_tx_notes[H(0x0d)] = std::string(c.note_size, 'r');
    for (std::size_t i = 0; i < c.transfers; ++i)
    {
      s.m_transfers.push_back(s.m_transfers[1]);
      s.m_transfers.back().m_global_output_index = i;
    }
    if (c.device_size)
      s.m_tx_device[H(0x17)] = std::string(c.device_size, 'd');
    return s;
  };
  // What was put while the file was made, laid out as a file takes it:
  // the range given back holds the buffer's bytes, and a large body has
  // most of itself there.
  const auto write_and_check = [&](const wallet_cache_state& s, std::size_t size_hint) {
    std::string body;
    ASSERT_TRUE(dump_cache_file_body(s, digest_key, body));
    std::string file;
    cache_file_range range{7, 7};
    ASSERT_TRUE(write_cache_file(
      s, cipher_key, digest_key, iv, out, size_hint,
      [&](std::uint64_t at, const char* bytes, std::size_t size) {
        if (file.size() < at + size)
          file.resize(at + size, '\0');
        std::memcpy(&file[at], bytes, size);
        return true;
      },
      &range));
    ASSERT_LE(range.from, range.to);
    ASSERT_LE(range.to, out.size());
    ASSERT_LE(range.to, file.size());
    EXPECT_TRUE(file.compare(range.from, range.to - range.from, out, range.from, range.to - range.from) == 0);
    if (body.size() >= digest_on_a_second_thread_from + (2 << 20))
      EXPECT_GE(range.to - range.from, std::size_t(1) << 20);
    cache_file_data envelope;
    ASSERT_TRUE(parse_cache_file_data(span_of(out), envelope));
    EXPECT_EQ(to_hex(envelope.iv.data, sizeof(envelope.iv.data)), "a0a1a2a3a4a5a6a7");
    ASSERT_EQ(envelope.cache_data.size(), body.size());
    std::string plain(body.size(), '\0');
    crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(&plain[0]),
                               reinterpret_cast<const unsigned char*>(envelope.cache_data.data()), body.size(), iv.data,
                               cipher_key.data);
    EXPECT_TRUE(plain == body);
  };
  // Many owned outputs make a large body whose writer reports as it goes;
  // a device's data puts megabytes after the digits.
  const std::size_t many = digest_on_a_second_thread_from / 150;
  for (const size_case c : std::vector<size_case>{{3, 0, 0, 0},
                                                  {2000, 0, 0, 0},
                                                  {1, 0, 0, 0},
                                                  {2, large, 0, 0},
                                                  {500, 0, 0, 0},
                                                  {1, large + 1, 0, 0},
                                                  {1, 0, many, 0},
                                                  {1, 0, many + 1, 3 << 20},
                                                  {1, 0, many, 5}})
  {
    SCOPED_TRACE(std::to_string(c.rows) + " " + std::to_string(c.transfers));
    write_and_check(state_of(c), 0);
  }
  // Into a fresh buffer, sized by the caller's hint alone: none, too small,
  // about right, far too large (the length then takes fewer bytes than the
  // room's, and the body moves down to meet it); small and large bodies.
  for (const size_case c : std::vector<size_case>{{500, 0, 0, 0}, {1, 0, many, 70}})
  {
    const wallet_cache_state s = state_of(c);
    std::string body;
    ASSERT_TRUE(dump_cache_file_body(s, digest_key, body));
    if (c.transfers)
      ASSERT_GE(body.size(), digest_on_a_second_thread_from);
    for (const std::size_t hint : {std::size_t(0), std::size_t(1), body.size() / 2, body.size(), body.size() + 11,
                                   3 * body.size() + (3 << 20)})
    {
      SCOPED_TRACE(std::to_string(body.size()) + " with a hint of " + std::to_string(hint));
      std::string().swap(out);
      write_and_check(s, hint);
    }
  }
  // A put that fails hears of nothing more, the range is then empty, and
  // the buffer is the file all the same: failing at the first call and at
  // the second. How the file is cut into puts follows the digest's pace (a
  // digest that ran ahead makes one put of all it did), so a second call
  // may not come: the one put then gave its part.
  const wallet_cache_state s = state_of({1, 0, many, 5});
  std::string unput;
  ASSERT_TRUE(write_cache_file(s, cipher_key, digest_key, iv, unput));
  for (const std::size_t failing_call : {std::size_t(1), std::size_t(2)})
  {
    SCOPED_TRACE("the put fails at call " + std::to_string(failing_call));
    std::string().swap(out);
    std::size_t calls = 0;
    cache_file_range range{7, 7};
    ASSERT_TRUE(write_cache_file(
      s, cipher_key, digest_key, iv, out, 0,
      [&](std::uint64_t, const char*, std::size_t) { return ++calls < failing_call; }, &range));
    EXPECT_GE(calls, 1u);
    EXPECT_LE(calls, failing_call);
    if (calls == failing_call)
      EXPECT_EQ(range.from, range.to);
    else
      EXPECT_LT(range.from, range.to);
    EXPECT_TRUE(out == unput);
  }
}

TEST(wallet_cache_format, a_large_body_is_checked_beside_its_parse_as_a_small_one_is)
{
  // Megabytes before the digits (a long note) and after them (a signing
  // device's data), so that the digest is taken up from a state kept part
  // way and ends over a long tail.
  wallet_cache_state s = populated_state(2);
  std::string note(digest_on_a_second_thread_from + 3 * file_digest_ahead::step / 2, '\0');
  for (std::size_t i = 0; i < note.size(); ++i)
    note[i] = static_cast<char>(i * 131 + (i >> 11));
  s.m_tx_notes[H(0x0d)] = note;
  s.m_tx_device[H(0x17)] = std::string(2 * file_digest_ahead::step + 77, 'd');
  const crypto::chacha_key key = digest_key_of(0x4d);
  std::string bytes;
  ASSERT_TRUE(dump_cache_file_body(s, key, bytes));
  ASSERT_GT(bytes.size(), digest_on_a_second_thread_from);

  // The digest as Python's BLAKE2b has it.
  const auto py = kavrel_test::run_python(R"(
import sys, hashlib
body = sys.stdin.buffer.read()
entry = b'\x02' + bytes([len(sys.argv[1])]) + sys.argv[1].encode() + b'\x40'
at = body.index(entry) + len(entry)
zeroed = body[:at] + b'0' * 64 + body[at + 64:]
print(hashlib.blake2b(zeroed, digest_size=32, key=bytes([0x4d]) * 32).hexdigest() == body[at:at + 64].decode(), at)
)", bytes, {std::string(cache_digest_attribute)});
  ASSERT_EQ(py.exit_code, 0);
  ASSERT_EQ(py.out.substr(0, 5), "True ");
  const std::size_t digits_at = std::stoul(py.out.substr(5));
  ASSERT_GT(digits_at, digest_on_a_second_thread_from);

  wallet_cache_state back;
  ASSERT_EQ(load_cache_file_body(span_of(bytes), key, back), cache_body_read::read);
  EXPECT_TRUE(back.m_tx_notes.at(H(0x0d)) == note);
  EXPECT_EQ(back.m_tx_device.at(H(0x17)).size(), 2 * file_digest_ahead::step + 77);
  EXPECT_EQ(load_cache_file_body(span_of(bytes), digest_key_of(0x4e), back), cache_body_read::damaged);

  // A byte changed anywhere, about the kept states and the digits most of
  // all, is damage.
  const std::size_t step = file_digest_ahead::step;
  for (const std::size_t at : {std::size_t(100), step - 1, step, 3 * step + 5, digits_at - 1, digits_at,
                               digits_at + 63, digits_at + 64, bytes.size() - 1})
  {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    wallet_cache_state state;
    EXPECT_EQ(load_cache_file_body(span_of(changed), key, state), cache_body_read::damaged) << at;
  }
}

namespace
{
  // A body landing piece by piece on a thread of its own, as an open's read
  // lands it: the bytes are copied into the view the reader gets before
  // they are counted as arrived (what has not arrived holds 0xee), and the
  // landing stops at `stop_at`.
  class landing_body final : public serialization::byte_arrival
  {
  public:
    landing_body(const std::string& body, std::size_t stop_at)
      : m_body(body), m_view(body.size(), '\xee'), m_stop_at(std::min(stop_at, body.size()))
    {
      m_thread = std::thread([this] {
        constexpr std::size_t piece = 256 << 10;
        for (std::size_t at = 0; at < m_stop_at;)
        {
          const std::size_t next = std::min(at + piece, m_stop_at);
          std::memcpy(&m_view[at], m_body.data() + at, next - at);
          std::lock_guard<std::mutex> hold(m_lock);
          m_arrived = at = next;
          m_moved.notify_all();
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_ended = true;
        m_moved.notify_all();
      });
    }
    ~landing_body() { m_thread.join(); }
    landing_body(const landing_body&) = delete;
    landing_body& operator=(const landing_body&) = delete;

    std::uint64_t wait_for(std::uint64_t wanted) const noexcept override
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_moved.wait(hold, [&] { return m_arrived >= wanted || m_ended; });
      return m_arrived;
    }
    quex::span<const std::uint8_t> view() const
    {
      return {reinterpret_cast<const std::uint8_t*>(m_view.data()), m_view.size()};
    }

  private:
    const std::string& m_body;
    std::string m_view;
    const std::size_t m_stop_at;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_moved;
    std::size_t m_arrived = 0;
    bool m_ended = false;
    std::thread m_thread;
  };
}

TEST(wallet_cache_format, a_body_parsed_and_checked_as_it_lands_reads_as_a_landed_one_and_a_cut_one_is_damaged)
{
  // Large enough for the digest's own thread, which follows the landing
  // as the parse does.
  wallet_cache_state s = populated_state(2);
  s.m_tx_notes[H(0x0d)] = std::string(digest_on_a_second_thread_from + file_digest_ahead::step / 3, 'n');
  const crypto::chacha_key key = digest_key_of(0x4d);
  std::string bytes;
  ASSERT_TRUE(dump_cache_file_body(s, key, bytes));

  wallet_cache_state whole;
  ASSERT_EQ(load_cache_file_body(span_of(bytes), key, whole), cache_body_read::read);
  std::string whole_again;
  ASSERT_TRUE(dump_cache_to_str(whole, whole_again));
  {
    landing_body landing(bytes, bytes.size());
    wallet_cache_state landed;
    EXPECT_EQ(load_cache_file_body(landing.view(), key, landed, &landing), cache_body_read::read);
    std::string landed_again;
    ASSERT_TRUE(dump_cache_to_str(landed, landed_again));
    EXPECT_TRUE(landed_again == whole_again);
  }
  {
    landing_body landing(bytes, bytes.size());
    wallet_cache_state landed;
    EXPECT_EQ(load_cache_file_body(landing.view(), digest_key_of(0x4e), landed, &landing), cache_body_read::damaged);
  }
  // Cut anywhere, within the magic too: damaged.
  for (const std::size_t stop : {std::size_t(0), std::size_t(10), std::size_t(4096), bytes.size() / 2,
                                 bytes.size() - 1})
  {
    landing_body landing(bytes, stop);
    wallet_cache_state landed;
    EXPECT_EQ(load_cache_file_body(landing.view(), key, landed, &landing), cache_body_read::damaged) << stop;
  }
}

TEST(wallet_cache_format, a_body_from_before_seals_reads_and_a_digest_written_back_by_one_is_dropped)
{
  const crypto::chacha_key key = digest_key_of(0x4d);
  wallet_cache_state s = populated_state(1);
  std::string bytes;
  ASSERT_TRUE(dump_cache_to_str(s, bytes));
  wallet_cache_state back;
  EXPECT_EQ(load_cache_file_body(span_of(bytes), key, back), cache_body_read::read);

  // A version-2 writer that read a sealed body keeps the entry among its
  // attributes and writes it back with a digest that no longer holds.
  s.m_attributes[cache_digest_attribute] = std::string(64, 'f');
  ASSERT_TRUE(dump_cache_to_str(s, bytes));
  EXPECT_EQ(load_cache_file_body(span_of(bytes), key, back), cache_body_read::read);
  EXPECT_EQ(back.m_attributes.count(cache_digest_attribute), 0u);
  EXPECT_TRUE(load_cache_from_str(span_of(bytes), back));
  EXPECT_EQ(back.m_attributes.count(cache_digest_attribute), 0u);

  // Another form altogether (or another key's noise) is not this format.
  EXPECT_EQ(load_cache_file_body(span_of(std::string(100, 'x')), key, back), cache_body_read::other_form);
  std::string truncated = bytes.substr(0, bytes.size() - 1);
  EXPECT_EQ(load_cache_file_body(span_of(truncated), key, back), cache_body_read::other_form)
    << "an unsealed body that does not read is left to the older forms";
}
