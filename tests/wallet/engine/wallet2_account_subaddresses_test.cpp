// Accounts and subaddresses: the table of spend keys and its lookahead
// window, labels and their bounds, the lookahead setting, account tags,
// address texts; the keys checked against libsodium's ed25519 arithmetic
// (through PyNaCl) and pycryptodome's Keccak.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/device_default.h"
#include "log_capture.h"
#include "quillstone_basic/address_text.h"
#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using index_t = quillstone::subaddress_index;

namespace
{
  // A wallet with fresh keys and no account yet.
  std::unique_ptr<tools::wallet2> keyed_wallet()
  {
    auto w = std::make_unique<tools::wallet2>();
    peek::identity(*w).m_account.generate();
    return w;
  }

  // A new wallet: keys and its primary account, under a lookahead of
  // `major` accounts and `minor` subaddresses (the default 50 and 200 make
  // 10,000 keys, which the tests about other things need not wait for).
  std::unique_ptr<tools::wallet2> new_wallet(std::uint64_t major = 50, std::uint64_t minor = 200)
  {
    auto w = keyed_wallet();
    peek::settings(*w).m_subaddress_lookahead_major = major;
    peek::settings(*w).m_subaddress_lookahead_minor = minor;
    w->add_subaddress_account("Primary account");
    return w;
  }

  std::size_t keys_of(tools::wallet2& w) { return peek::cache(w).m_subaddresses.size(); }

  // Whether the table holds exactly the minors [0, end) of each major listed.
  void expect_window(tools::wallet2& w, const std::vector<std::uint32_t>& minor_ends)
  {
    std::size_t total = 0;
    for (std::uint32_t major = 0; major < minor_ends.size(); ++major)
    {
      total += minor_ends[major];
      for (std::uint32_t minor : {0u, minor_ends[major] - 1})
      {
        const auto found = w.get_subaddress_index(peek::get_subaddress_spend_public_key(w, {major, minor}));
        ASSERT_TRUE(found) << major << "/" << minor;
        EXPECT_EQ(found->major, major);
        EXPECT_EQ(found->minor, minor);
      }
      EXPECT_FALSE(w.get_subaddress_index(peek::get_subaddress_spend_public_key(w, {major, minor_ends[major]})));
    }
    EXPECT_EQ(keys_of(w), total);
  }
}

TEST(wallet2_subaddresses, a_new_wallet_holds_its_lookahead_window_and_one_label)
{
  auto w = new_wallet();
  EXPECT_EQ(keys_of(*w), 10000u);
  expect_window(*w, std::vector<std::uint32_t>(50, 200));
  EXPECT_EQ(w->get_num_subaddress_accounts(), 1u);
  EXPECT_EQ(w->get_num_subaddresses(0), 1u);
  EXPECT_EQ(w->get_num_subaddresses(7), 0u);
  EXPECT_EQ(w->get_subaddress_label({0, 0}), "Primary account");
  EXPECT_EQ(peek::cache(*w).m_account_tags.second.size(), 1u);

  // A subaddress moves its account's window end to 201.
  w->add_subaddress(0, "x");
  EXPECT_EQ(w->get_subaddress_label({0, 1}), "x");
  std::vector<std::uint32_t> ends(50, 200);
  ends[0] = 201;
  expect_window(*w, ends);

  // An account adds one more major to the window.
  w->add_subaddress_account("second");
  EXPECT_EQ(w->get_subaddress_label({1, 0}), "second");
  ends.push_back(200);
  expect_window(*w, ends);
}

TEST(wallet2_subaddresses, an_output_found_ahead_grows_the_tables_to_it)
{
  auto w = new_wallet();
  ASSERT_TRUE(peek::within_subaddress_lookahead(*w, {3, 7}));
  peek::expand_subaddresses(*w, {3, 7});
  ASSERT_EQ(w->get_num_subaddress_accounts(), 4u);
  for (std::uint32_t major = 1; major <= 3; ++major)
    EXPECT_EQ(w->get_subaddress_label({major, 0}), "Untitled account");
  EXPECT_EQ(w->get_num_subaddresses(3), 8u);
  EXPECT_EQ(w->get_subaddress_label({3, 7}), "");
  EXPECT_EQ(peek::cache(*w).m_account_tags.second.size(), 4u);
  std::vector<std::uint32_t> ends(53, 200);
  ends[3] = 207;
  expect_window(*w, ends);
}

TEST(wallet2_subaddresses, the_window_test_has_inclusive_limits)
{
  auto w = new_wallet();
  const struct
  {
    index_t index;
    bool within;
  } cases[] = {
    {{50, 0}, true},  // one beyond the keys the expansion derived
    {{51, 0}, false},
    {{0, 200}, true},
    {{0, 201}, false},
    {{10, 0xfffffffe}, true},  // an account without labels has no minor limit
    {{0xffffffff, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(peek::within_subaddress_lookahead(*w, c.index), c.within) << c.index.major << "/" << c.index.minor;

  tools::wallet2 empty;
  EXPECT_TRUE(peek::within_subaddress_lookahead(empty, {0xffffffff, 0xffffffff}));
  // The top index cannot be held by the label table and is refused whole.
  EXPECT_THROW(peek::expand_subaddresses(*w, {0, 0xffffffff}), tools::error::wallet_internal_error);
  EXPECT_EQ(w->get_num_subaddresses(0), 1u);
}

TEST(wallet2_subaddresses, the_lookahead_setting_is_checked_and_only_widens_the_table)
{
  auto w = new_wallet();
  const struct
  {
    std::uint64_t major, minor;
    const char* error;
  } refused[] = {
    {0, 1, "Subaddress major lookahead may not be zero"},
    {0x100000000ull, 1, "Subaddress major lookahead is too large"},
    {1, 0, "Subaddress minor lookahead may not be zero"},
    {1, 0x100000000ull, "Subaddress minor lookahead is too large"},
  };
  for (const auto& r : refused)
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
                [&] { w->set_subaddress_lookahead(r.major, r.minor); }),
              r.error);
  EXPECT_EQ(peek::settings(*w).m_subaddress_lookahead_major, 50u);

  w->set_subaddress_lookahead(50, 200);
  EXPECT_EQ(keys_of(*w), 10000u);
  w->set_subaddress_lookahead(10, 10);
  EXPECT_EQ(peek::settings(*w).m_subaddress_lookahead_major, 10u);
  EXPECT_EQ(peek::settings(*w).m_subaddress_lookahead_minor, 10u);
  EXPECT_EQ(keys_of(*w), 10000u);  // narrowing removes nothing
  w->set_subaddress_lookahead(52, 10);
  EXPECT_EQ(keys_of(*w), 10000u + 2 * 10);  // majors 50 and 51, minors below 10
}

TEST(wallet2_subaddresses, labels_outside_the_table_are_refused_or_read_as_empty)
{
  auto w = new_wallet(3, 5);
  w->add_subaddress_account("one");
  for (int i = 0; i < 4; ++i)
    w->add_subaddress(0, "");
  ASSERT_EQ(w->get_num_subaddresses(0), 5u);

  {
    log_capture logs("wallet.wallet2:ERROR");
    EXPECT_EQ(w->get_subaddress_label({0, 5}), "");
    EXPECT_TRUE(logs.has("Subaddress label doesn't exist"));
  }
  {
    log_capture logs("wallet.wallet2:ERROR");
    EXPECT_THROW(w->set_subaddress_label({0, 5}, "x"), tools::error::address_index_outofbound);
    EXPECT_THROW(w->set_subaddress_label({9, 0}, "x"), tools::error::account_index_outofbound);
    EXPECT_THROW(w->add_subaddress(9, "x"), tools::error::account_index_outofbound);
    EXPECT_EQ(logs.count("index.minor >= m_subaddress_labels[index.major].size(). THROW EXCEPTION: "
                         "error::address_index_outofbound"),
              1u)
      << logs.all_text();
    EXPECT_EQ(logs.count("index.major >= m_subaddress_labels.size(). THROW EXCEPTION: error::account_index_outofbound"),
              1u);
    EXPECT_EQ(logs.count("index_major >= m_subaddress_labels.size(). THROW EXCEPTION: error::account_index_outofbound"),
              1u);
  }
  EXPECT_EQ(w->get_num_subaddress_accounts(), 2u);
  w->set_subaddress_label({1, 0}, "renamed");
  EXPECT_EQ(w->get_subaddress_label({1, 0}), "renamed");
}

TEST(wallet2_subaddresses, account_tags_are_normalised_to_the_accounts)
{
  auto w = new_wallet(3, 5);
  w->add_subaddress_account("b");
  w->add_subaddress_account("c");
  auto& tags = peek::cache(*w).m_account_tags;
  tags.second = {"savings", ""};  // one entry short of the three accounts
  tags.first = {{"savings", "kept"}, {"orphan", "no account carries it"}};

  const auto& normalised = w->get_account_tags();
  ASSERT_EQ(normalised.second.size(), 3u);
  EXPECT_EQ(normalised.second[2], "");
  EXPECT_EQ(normalised.first.size(), 1u);
  EXPECT_EQ(normalised.first.at("savings"), "kept");

  tags.second[2] = "new";
  EXPECT_EQ(w->get_account_tags().first.at("new"), "");
}

TEST(wallet2_subaddresses, address_texts_of_subaddresses_and_integrated_addresses)
{
  auto w = new_wallet(3, 5);
  const quillstone::account_keys& keys = peek::identity(*w).m_account.get_keys();
  EXPECT_EQ(w->get_subaddress_as_str({0, 0}),
            quillstone::get_account_address_as_str(quillstone::MAINNET, false, keys.m_account_address));
  for (const index_t index : {index_t{0, 1}, index_t{1, 0}})
  {
    quillstone::address_parse_info info;
    ASSERT_TRUE(quillstone::get_account_address_from_str(info, quillstone::MAINNET, w->get_subaddress_as_str(index)));
    EXPECT_TRUE(info.is_subaddress);
    EXPECT_EQ(info.address.m_spend_public_key, peek::get_subaddress_spend_public_key(*w, index));
  }

  crypto::hash8 payment_id;
  for (unsigned i = 0; i < sizeof(payment_id.data); ++i)
    payment_id.data[i] = static_cast<char>(i + 1);
  quillstone::address_parse_info info;
  ASSERT_TRUE(quillstone::get_account_address_from_str(info, quillstone::MAINNET,
                                                       w->get_integrated_address_as_str(payment_id)));
  EXPECT_TRUE(info.has_payment_id);
  EXPECT_EQ(info.payment_id, payment_id);
  EXPECT_EQ(info.address.m_spend_public_key, keys.m_account_address.m_spend_public_key);
  EXPECT_EQ(info.address.m_view_public_key, keys.m_account_address.m_view_public_key);

  // add_subaddress_key enters a key without a label.
  peek::add_subaddress_key(*w, {200, 3});
  EXPECT_TRUE(w->get_subaddress_index(peek::get_subaddress_spend_public_key(*w, {200, 3})));
  EXPECT_EQ(w->get_num_subaddress_accounts(), 1u);
}

TEST(wallet2_subaddresses, keys_agree_with_libsodium)
{
  auto w = new_wallet(3, 5);
  const quillstone::account_keys& keys = peek::identity(*w).m_account.get_keys();
  const std::vector<index_t> indices = {{0, 1}, {0, 4}, {1, 0}, {2, 4}, {2, 5}, {7, 3}, {0xfffffffe, 0xfffffffe}};
  std::ostringstream input;
  input << kavrel_test::hex_of(keys.m_view_secret_key) << "\n"
        << kavrel_test::hex_of(keys.m_account_address.m_spend_public_key) << "\n";
  for (const index_t& i : indices)
    input << i.major << " " << i.minor << "\n";

  // D = B + Hs("SubAddr" 0 || a || major || minor) G, C = a D
  const kavrel_test::command_result r = kavrel_test::run_python(R"(
import sys
import nacl.bindings as b
from Cryptodome.Hash import keccak
lines = sys.stdin.read().split("\n")
a, B = bytes.fromhex(lines[0]), bytes.fromhex(lines[1])
for line in lines[2:]:
    if not line:
        continue
    major, minor = (int(x) for x in line.split())
    h = keccak.new(digest_bits=256)
    h.update(b"SubAddr\0" + a + major.to_bytes(4, "little") + minor.to_bytes(4, "little"))
    m = b.crypto_core_ed25519_scalar_reduce(h.digest() + bytes(32))
    D = b.crypto_core_ed25519_add(B, b.crypto_scalarmult_ed25519_base_noclamp(m))
    C = b.crypto_scalarmult_ed25519_noclamp(a, D)
    print(D.hex(), C.hex())
)",
                                                                input.str());
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream out(r.out);
  for (const index_t& i : indices)
  {
    std::string spend, view;
    out >> spend >> view;
    const quillstone::account_public_address address = peek::get_subaddress(*w, i);
    EXPECT_EQ(kavrel_test::hex_of(address.m_spend_public_key), spend) << i.major << "/" << i.minor;
    EXPECT_EQ(kavrel_test::hex_of(address.m_view_public_key), view) << i.major << "/" << i.minor;
    EXPECT_EQ(kavrel_test::hex_of(peek::get_subaddress_spend_public_key(*w, i)), spend);
    const auto found = w->get_subaddress_index(address.m_spend_public_key);
    if (i.major < 3 && i.minor < 5)  // the window
    {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->major, i.major);
      EXPECT_EQ(found->minor, i.minor);
    }
    else
      EXPECT_FALSE(found);
  }
}

namespace
{
  using key_table = std::unordered_map<crypto::public_key, index_t>;

  // Counts the keys the wallet derives in batches (its table fills); single
  // keys, as the tests derive them for reference, are not counted.
  class counting_device : public hw::core::device_default
  {
  public:
    std::size_t derived = 0;

    std::vector<crypto::public_key> get_subaddress_spend_public_keys(const quillstone::account_keys& keys,
                                                                     uint32_t account, uint32_t begin,
                                                                     uint32_t end) override
    {
      derived += end - begin;
      return device_default::get_subaddress_spend_public_keys(keys, account, begin, end);
    }
  };

  // The table a wallet must hold: minors [0, ends[major]) of each major and
  // the single indices listed, every key derived alone.
  key_table expected_table(tools::wallet2& w, const std::vector<std::uint32_t>& ends,
                           const std::vector<index_t>& extra = {})
  {
    key_table table;
    for (std::uint32_t major = 0; major < ends.size(); ++major)
      for (std::uint32_t minor = 0; minor < ends[major]; ++minor)
        table[peek::get_subaddress_spend_public_key(w, {major, minor})] = {major, minor};
    for (const index_t& i : extra)
      table[peek::get_subaddress_spend_public_key(w, i)] = i;
    return table;
  }

  // Empty when equal, else the first few differences.
  std::string table_difference(const key_table& actual, const key_table& expected)
  {
    std::ostringstream out;
    int shown = 0;
    for (const auto& e : expected)
    {
      const auto found = actual.find(e.first);
      if (found == actual.end() || !(found->second == e.second))
        if (shown++ < 5)
          out << " missing " << e.second.major << "/" << e.second.minor;
    }
    for (const auto& a : actual)
      if (!expected.count(a.first) && shown++ < 5)
        out << " unexpected " << a.second.major << "/" << a.second.minor;
    if (actual.size() != expected.size())
      out << " size " << actual.size() << " instead of " << expected.size();
    return out.str();
  }

  // Keys for a password, the cache's address and a primary account, under
  // a lookahead of 3 accounts and 5 subaddresses: ready to be stored.
  std::unique_ptr<tools::wallet2> storable_wallet(const quex::wipeable_string& password)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    peek::identity(*w).m_account.generate();
    peek::settings(*w).m_subaddress_lookahead_major = 3;
    peek::settings(*w).m_subaddress_lookahead_minor = 5;
    peek::cache(*w).m_account_public_address = peek::identity(*w).m_account.get_keys().m_account_address;
    peek::setup_keys(*w, password);
    w->add_subaddress_account("Primary account");
    return w;
  }
}

// Every sequence starts from a primary account under a lookahead of 3 and
// 5 (majors 0 to 2, minors 0 to 4). The table must end exactly as listed,
// and only keys it lacked may have been derived: a call with nothing to
// add derives nothing.
TEST(wallet2_subaddresses, expansions_derive_only_missing_keys_and_leave_the_expected_table)
{
  using tools::wallet2;
  const struct
  {
    const char* name;
    std::function<void(wallet2&)> steps;
    std::vector<std::uint32_t> ends;
    std::vector<index_t> extra;
    std::size_t derived;
  } cases[] = {
    {"0/0 again and again",
     [](wallet2& w) {
       for (int i = 0; i < 3; ++i)
         peek::expand_subaddresses(w, {0, 0});
     },
     {5, 5, 5}, {}, 0},
    {"at the window's last minor, twice",
     [](wallet2& w) {
       peek::expand_subaddresses(w, {0, 4});  // window end 4 + 5
       peek::expand_subaddresses(w, {0, 8});
     },
     {13, 5, 5}, {}, 8},
    {"an account beyond the labels",
     [](wallet2& w) { peek::expand_subaddresses(w, {2, 1}); },  // 3 accounts: majors below 2 + 3
     {5, 5, 6, 5, 5}, {}, 1 + 5 + 5},
    {"keys entered out of order, then expansions over them",
     [](wallet2& w) {
       peek::add_subaddress_key(w, {0, 7});
       peek::add_subaddress_key(w, {1, 20});
       peek::expand_subaddresses(w, {0, 4});  // derives 5 to 8, 7 again
       peek::add_subaddress_key(w, {0, 10});
       peek::add_subaddress_key(w, {0, 9});   // 0 to 10 held now
       peek::expand_subaddresses(w, {0, 9});  // window end 14: derives 11 to 13
     },
     {14, 5, 5}, {{1, 20}}, 4 + 3},
    {"a key at an account the window reaches later",
     [](wallet2& w) {
       peek::add_subaddress_key(w, {4, 3});
       peek::expand_subaddresses(w, {2, 0});
     },
     {5, 5, 5, 5, 5}, {}, 5 + 5},
    {"lookahead widened, narrowed, widened",
     [](wallet2& w) {
       w.set_subaddress_lookahead(4, 7);  // majors 0 to 3, minors 0 to 6
       w.set_subaddress_lookahead(2, 2);
       peek::expand_subaddresses(w, {0, 5});  // window end 5 + 2: held already
       w.set_subaddress_lookahead(2, 9);
     },
     {14, 9, 7, 7}, {}, (3 * 2 + 7) + (7 + 2)},
    {"a key lost behind the engine's back",
     [](wallet2& w) {
       peek::expand_subaddresses(w, {0, 4});
       // A key of the window lost, as no operation loses one: the next
       // expansion finds the gap all the same.
       auto& table = peek::cache(w).m_subaddresses;
       table.erase(peek::get_subaddress_spend_public_key(w, {0, 2}));
       peek::expand_subaddresses(w, {0, 4});
     },
     {9, 5, 5}, {}, 4 + 7},
  };
  for (const auto& c : cases)
  {
    counting_device device;
    auto w = keyed_wallet();
    peek::identity(*w).m_account.set_device(device);
    peek::settings(*w).m_subaddress_lookahead_major = 3;
    peek::settings(*w).m_subaddress_lookahead_minor = 5;
    w->add_subaddress_account("Primary account");
    ASSERT_EQ(device.derived, 15u);
    device.derived = 0;

    c.steps(*w);
    EXPECT_EQ(table_difference(peek::cache(*w).m_subaddresses, expected_table(*w, c.ends, c.extra)), "") << c.name;
    EXPECT_EQ(device.derived, c.derived) << c.name;
    w.reset();  // before the device it uses
  }
}

// Whatever replaces the table (opening another wallet, opening the same
// wallet's files again), the next expansion starts from the table now held.
TEST(wallet2_subaddresses, expansions_follow_a_table_replaced_by_opening_files)
{
  kavrel_test::temp_dir dir;
  const quex::wipeable_string password("pw");
  const std::string a_path = dir.file("a"), b_path = dir.file("b");
  {
    auto a = storable_wallet(password);
    peek::store_to(*a, a_path, password);
  }
  std::unique_ptr<tools::wallet2> b = storable_wallet(password);
  peek::add_subaddress_key(*b, {0, 60});
  peek::add_subaddress_key(*b, {0, 61});
  peek::store_to(*b, b_path, password);

  // The same wallet in memory: its table now holds 0/5 where the file has
  // 0/61, and as many keys.
  peek::cache(*b).m_subaddresses.erase(peek::get_subaddress_spend_public_key(*b, {0, 61}));
  peek::add_subaddress_key(*b, {0, 5});
  peek::expand_subaddresses(*b, {0, 0});
  peek::load(*b, b_path, password);
  peek::expand_subaddresses(*b, {0, 4});
  EXPECT_EQ(table_difference(peek::cache(*b).m_subaddresses, expected_table(*b, {9, 5, 5}, {{0, 60}, {0, 61}})), "");

  // Another wallet opened in the same object.
  peek::load(*b, a_path, password);
  peek::expand_subaddresses(*b, {0, 2});
  EXPECT_EQ(table_difference(peek::cache(*b).m_subaddresses, expected_table(*b, {7, 5, 5})), "");
  b->store();
  peek::load(*b, a_path, password);
  EXPECT_EQ(table_difference(peek::cache(*b).m_subaddresses, expected_table(*b, {7, 5, 5})), "");
  peek::expand_subaddresses(*b, {0, 6});
  EXPECT_EQ(table_difference(peek::cache(*b).m_subaddresses, expected_table(*b, {11, 5, 5})), "");
}
