// Addresses, subaddresses, accounts, labels, tags, integrated addresses,
// address checks and payment URIs over HTTP on a wallet whose keys the test
// made; and the background guard.
#include <gtest/gtest.h>

#include <regex>

#include "quillstone_basic/address_text.h"
#include "rpc_server_fixture.h"

using namespace rpc_server_test;

namespace
{
  // A text field of a compact JSON result.
  std::string field(const std::string& json, const std::string& name)
  {
    // The first string value under that name anywhere in the text wins, however deep it is nested.
    // The pattern allows no space after the colon, and the value ends at the next quote, so an
    // escaped quote would cut it short. The name goes into the pattern as it stands, so a regex
    // character in it would act as one. From {"a":"x","b":"y"}, asking for b gives y.
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\"")))
      return m[1];
    // A missing field and one that is not a string, such as a number, both come back empty, so a
    // caller that compares with a real value fails instead of reading garbage.
    return {};
  }
}

TEST(wallet_rpc_on_address, accounts_subaddresses_and_labels)
{
  // The expected addresses are derived here, before the wallet is moved into the server. Indices
  // {0, 1} and {1, 0} need not exist yet: their text follows from the keys alone, and the calls
  // below must arrive at the same strings.
  auto wallet = test_wallet();
  const std::string primary = wallet->get_subaddress_as_str({0, 0});
  const std::string sub_0_1 = wallet->get_subaddress_as_str({0, 1});
  const std::string account_1 = wallet->get_subaddress_as_str({1, 0});
  running_server s({}, std::move(wallet));

  // The rows build on one another, so their order matters. The first adds indices 1 and 2 under
  // one label, the refused ones must add nothing, and the new account then gets index 1. The
  // lookups and relabelling after that work on what these calls made. Most expected texts are
  // fragments of the answer, not the whole of it.
  expect_answers(s, {
    {call("create_address", R"({"account_index":0,"count":2,"label":"shop"})"), "ok",
     R"("address":")" + sub_0_1 + R"(","address_index":1,"address_indices":[1,2],"addresses":[")" + sub_0_1 + "\","},
    {call("create_address", R"({"count":0})"), "-1", "Count must be between 1 and 65536."},
    {call("create_address", R"({"count":65537})"), "-1", "Count must be between 1 and 65536."},
    {call("create_address", R"({"account_index":7,"count":1})"), "-14", "account index is out of bound"},
    {call("create_account", R"({"label":"Savings"})"), "ok", R"({"account_index":1,"address":")" + account_1 + "\"}"},
    {call("get_address_index", R"({"address":")" + account_1 + "\"}"), "ok", R"({"index":{"major":1,"minor":0}})"},
    {call("get_address_index", R"({"address":")" + sub_0_1 + "\"}"), "ok", R"({"index":{"major":0,"minor":1}})"},
    {call("get_address_index", R"({"address":")" + primary + "\"}"), "ok", R"({"index":{"major":0,"minor":0}})"},
    {call("get_address_index", R"({"address":"kavrel"})"), "-2", "Invalid address"},
    {call("label_address", R"({"index":{"major":0,"minor":1},"label":"till"})"), "ok", "{}"},
    {call("label_address", R"({"index":{"major":0,"minor":99},"label":"x"})"), "-15",
     "address index is out of bound"},
    {call("label_address", R"({"index":{"major":5,"minor":0},"label":"x"})"), "-14",
     "account index is out of bound"},
    {call("label_account", R"({"account_index":1,"label":"Rainy day"})"), "ok", "{}"},
    {call("label_account", R"({"account_index":9,"label":"x"})"), "-14", "account index is out of bound"},
    {call("get_languages"), "ok", R"({"languages":["German","English",)"},
  });
  // The labels are read from the wallet inside the server, since the local pointer gave it up when
  // the server was built.
  auto* w = server_peek::wallet(*s.server);
  // Index 1 was created as shop and renamed to till. Index 2 came from the same call and must keep
  // shop, which shows that relabelling touches one address.
  EXPECT_EQ(w->get_subaddress_label({0, 1}), "till");
  EXPECT_EQ(w->get_subaddress_label({0, 2}), "shop");
  // Created as Savings, then renamed through label_account, which acts on the account's address at
  // minor index 0.
  EXPECT_EQ(w->get_subaddress_label({1, 0}), "Rainy day");
}

TEST(wallet_rpc_on_address, an_address_of_another_wallet_or_network_is_not_ours)
{
  // A second wallet with keys of its own: its address is well formed and on the right network, so
  // the refusal below can come only from ownership.
  auto other = test_wallet();
  const std::string foreign = other->get_subaddress_as_str({0, 0});
  auto wallet = test_wallet();
  // The wallet's own keys written out as a mainnet address. Since nothing but the network differs
  // from the testnet text, the valid flag below turns on the network alone.
  const std::string mainnet_text = quillstone::get_account_address_as_str(
    quillstone::MAINNET, false, peek::identity(*wallet).m_account.get_keys().m_account_address);
  const std::string testnet_text = wallet->get_subaddress_as_str({0, 0});
  running_server s({}, std::move(wallet));
  // A wrong network is not an error to validate_address: it answers ok with valid set to false,
  // and a client has to read that field. With any_net_type the same mainnet text becomes valid and
  // its network is named.
  expect_answers(s, {
    {call("get_address_index", R"({"address":")" + foreign + "\"}"), "-2", "Address doesn't belong to the wallet"},
    {call("validate_address", R"({"address":")" + mainnet_text + "\"}"), "ok", R"("valid":false)"},
    {call("validate_address", R"({"address":")" + mainnet_text + R"(","any_net_type":true})"), "ok",
     R"("integrated":false,"nettype":"mainnet","openalias_address":"","subaddress":false,"valid":true)"},
    {call("validate_address", R"({"address":")" + testnet_text + "\"}"), "ok", R"("nettype":"testnet")"},
    {call("validate_address", R"({"address":"no address at all","any_net_type":true,"allow_openalias":true})"), "ok",
     R"("valid":false)"},
  });
}

TEST(wallet_rpc_on_address, validate_address_on_any_network_needs_no_wallet)
{
  // This wallet serves only to produce an address and stays with the test; the server is started
  // with none.
  auto wallet = test_wallet();
  const std::string testnet_text = wallet->get_subaddress_as_str({0, 1});
  running_server s({}, nullptr);
  // Both rows send the same address and differ only in any_net_type. With it the network and kind
  // are told from the text itself; without it the call needs an open wallet and ends in -13.
  expect_answers(s, {
    {call("validate_address", R"({"address":")" + testnet_text + R"(","any_net_type":true})"), "ok",
     R"("nettype":"testnet","openalias_address":"","subaddress":true,"valid":true)"},
    {call("validate_address", R"({"address":")" + testnet_text + "\"}"), "-13", "No wallet file"},
  });
}

TEST(wallet_rpc_on_address, integrated_addresses_are_made_and_split)
{
  auto wallet = test_wallet();
  const std::string primary = wallet->get_subaddress_as_str({0, 0});
  const std::string sub = wallet->get_subaddress_as_str({0, 1});
  running_server s({}, std::move(wallet));

  // One call with a chosen payment ID and two without, so that the IDs the server makes up can be
  // compared with each other.
  const auto made = python_calls(s, {call("make_integrated_address", R"({"payment_id":"0123456789abcdef"})"),
                                     call("make_integrated_address"), call("make_integrated_address")});
  // An assertion that stops the test, because the lines below index the three answers.
  ASSERT_EQ(made.size(), 3u);
  const std::string integrated = field(made[0].text, "integrated_address");
  EXPECT_EQ(integrated.size(), 106u) << made[0].text;
  EXPECT_EQ(field(made[0].text, "payment_id"), "0123456789abcdef");
  // The whole value must be 16 lowercase hex digits, so the empty string that a missing field
  // yields fails here too.
  EXPECT_TRUE(std::regex_match(field(made[1].text, "payment_id"), std::regex("[0-9a-f]{16}"))) << made[1].text;
  // A constant ID would pass the format check above; two calls giving different ones rules that
  // out.
  EXPECT_NE(field(made[1].text, "payment_id"), field(made[2].text, "payment_id"));

  // The round trip: splitting gives back the primary address and the ID, and joining those two
  // again gives the same text as the first call, which named no address. The default is therefore
  // the primary one. The refused ID has 15 digits, one short of 16.
  expect_answers(s, {
    {call("split_integrated_address", R"({"integrated_address":")" + integrated + "\"}"), "ok",
     R"({"is_subaddress":false,"payment_id":"0123456789abcdef","standard_address":")" + primary + "\"}"},
    {call("make_integrated_address", R"({"standard_address":")" + primary + R"(","payment_id":"0123456789abcdef"})"),
     "ok", R"("integrated_address":")" + integrated + "\""},
    {call("split_integrated_address", R"({"integrated_address":")" + primary + "\"}"), "-2",
     "Address is not an integrated address"},
    {call("make_integrated_address", R"({"payment_id":"0123456789abcde"})"), "-5", "Invalid payment ID"},
    {call("make_integrated_address", R"({"standard_address":")" + sub + "\"}"), "-2", "Subaddress shouldn't be used"},
    {call("make_integrated_address", R"({"standard_address":")" + integrated + "\"}"), "-2",
     "Already integrated address"},
    {call("make_integrated_address", R"({"standard_address":"nope"})"), "-2", "Invalid address"},
  });
}

TEST(wallet_rpc_on_address, payment_uris)
{
  auto wallet = test_wallet();
  const std::string primary = wallet->get_subaddress_as_str({0, 0});
  running_server s({}, std::move(wallet));
  // Amounts are whole atomic units in the RPC fields but decimal coins in the URI, twelve places
  // apart: 1 is written as 0.000000000001, and tx_amount=1 reads back as 1000000000000. An unknown
  // parameter is handed back to the caller, while a repeated known one refuses the URI. The same
  // URI is parsed twice because each row checks one fragment.
  expect_answers(s, {
    {call("make_uri", R"({"address":")" + primary + "\"}"), "ok", R"({"uri":"kavrel:)" + primary + "\"}"},
    {call("make_uri", R"({"address":")" + primary + R"(","amount":1})"), "ok",
     "kavrel:" + primary + "?tx_amount=0.000000000001\"}"},
    {call("make_uri", R"({"address":")" + primary + R"(","payment_id":"0123456789abcdef"})"), "-11",
     "Cannot make URI from supplied parameters: Standalone payment id deprecated, use integrated address instead"},
    {call("parse_uri", R"({"uri":"kavrel:)" + primary + R"(?tx_amount=1&foo=bar"})"), "ok",
     R"("amount":1000000000000,)"},
    {call("parse_uri", R"({"uri":"kavrel:)" + primary + R"(?tx_amount=1&foo=bar"})"), "ok",
     R"("unknown_parameters":["foo=bar"])"},
    {call("parse_uri", R"({"uri":"kavrel:)" + primary + R"(?tx_amount=1&tx_amount=2"})"), "-11",
     "Error parsing URI: URI has more than one instance of tx_amount"},
  });
  // A capital letter is enough to make the scheme wrong: the comparison is case-sensitive.
  const auto scheme = python_call(s, call("parse_uri", R"({"uri":"Kavrel:)" + primary + "\"}"));
  EXPECT_EQ(scheme.code, "-11");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows the colon in the message is left unchecked.
  EXPECT_EQ(scheme.text.rfind("Error parsing URI: URI has wrong scheme (expected \"kavrel:\"): ", 0), 0u)
    << scheme.text;
}

TEST(wallet_rpc_on_address, account_tags_are_listed_by_tag)
{
  auto wallet = test_wallet();
  wallet->add_subaddress_account("second");
  wallet->add_subaddress_account("third");
  // The vector holds one tag per account, by account index. Accounts 0 and 2 share vip and must
  // come out as one entry, while the untagged account 1 is left out. No description is set, hence
  // the empty label in the answer.
  peek::cache(*wallet).m_account_tags.second = {"vip", "", "vip"};
  running_server s({}, std::move(wallet));
  expect_answers(s, {
    {call("get_account_tags"), "ok", R"({"account_tags":[{"accounts":[0,2],"label":"","tag":"vip"}]})"},
  });
}

TEST(wallet_rpc_on_address, background_wallets_and_syncing_refuse_changes)
{
  struct state_case
  {
    bool background_wallet;
    bool syncing;
    const char* code;
    const char* message;
  };
  // The first case sets both flags and expects -51, which fixes the order of the checks: being a
  // background wallet is reported ahead of syncing.
  const state_case cases[] = {
    {true, true, "-51", "This command is disabled for background wallets."},
    {false, true, "-52",
     "This command is disabled while background syncing. Stop background syncing to use this command."},
  };
  for (const state_case& c : cases)
  {
    auto wallet = test_wallet();
    // The flags are set while the test still holds the wallet; each case builds a new one because
    // the server takes it over.
    peek::background(*wallet).m_is_background_wallet = c.background_wallet;
    peek::background(*wallet).m_background_syncing = c.syncing;
    running_server s({}, std::move(wallet));
    // The guard also covers get_account_tags, though it only reads. The last row is the contrast:
    // get_address_index gets past the guard and fails on the address itself, with the same answer
    // in both states.
    expect_answers(s, {
      {call("create_address", R"({"count":1})"), c.code, c.message},
      {call("create_account"), c.code, c.message},
      {call("label_account", R"({"label":"x"})"), c.code, c.message},
      {call("get_account_tags"), c.code, c.message},
      {call("get_address_index", R"({"address":"x"})"), "-2", "Invalid address"},
    });
  }
}

TEST(wallet_rpc_on_address, a_lookahead_window_is_bounded_as_a_whole)
{
  auto vm = options({"--rpc-bind-port=0", "--testnet"});
  tools::wallet_rpc_server server(test_services());
  server.attach_wallet(test_wallet());
  ASSERT_TRUE(server.init(&vm, digest_binding()));
  struct window
  {
    std::uint32_t major, minor;
    std::int64_t code;
    const char* message;  // its start
  };
  // Past the bound, -1 before anything is touched; a wallet without files
  // takes a window within it without a password.
  const window windows[] = {
    {1u << 11, 1u << 10, -1, "Subaddress lookahead may hold at most"},
    // Within what a wallet file may hold, but more keys than one call
    // derives in a few seconds.
    {1, 200000, -1, "Subaddress lookahead may hold at most 131072 keys"},
    {512, 512, -1, "Subaddress lookahead may hold at most 131072 keys"},
    {0xffffffffu, 0xffffffffu, -1, "Subaddress lookahead may hold at most"},
    {0, 5, -1, "Subaddress major lookahead may not be zero"},
    {2, 0, -1, "Subaddress minor lookahead may not be zero"},
    {2, 4, 0, ""},
  };
  // The bound is on major times minor: 512 x 512 is 262144 and 1 x 200000 is 200000, both above
  // 131072, though neither number is large beside the field's range. The product has to be taken
  // in 64 bits, as 0xffffffff squared wraps to 1 in 32 bits and would pass. The accepted window, 2
  // x 4, comes last.
  for (const window& w : windows)
  {
    // New request, response and error objects for each window, so a code left by a refused one
    // cannot be taken for the next one's result.
    tools::wallet_rpc::COMMAND_RPC_SET_SUBADDR_LOOKAHEAD::request req{};
    req.major_idx = w.major;
    req.minor_idx = w.minor;
    tools::wallet_rpc::COMMAND_RPC_SET_SUBADDR_LOOKAHEAD::response res{};
    quex::json_rpc::error er{};
    // The handler is called directly, past the HTTP parsing, so that its own checks answer even
    // for values the record would refuse. It returns false on refusal and leaves the code at 0 on
    // success.
    EXPECT_EQ(server.on_set_subaddr_lookahead(req, res, er), w.code == 0) << w.major << "x" << w.minor;
    EXPECT_EQ(er.code, w.code);
    EXPECT_EQ(er.message.rfind(w.message, 0), 0u) << er.message;
  }
  // The minor value of the one accepted window, showing that it reached the wallet's settings.
  EXPECT_EQ(peek::settings(*server_peek::wallet(server)).m_subaddress_lookahead_minor, 4u);
  // Over HTTP the record's own bound answers first.
  const auto r = direct_call(server, call("set_subaddress_lookahead", R"({"major_idx":4096,"minor_idx":4096})"));
  // The code for invalid parameters in JSON-RPC, which tells this refusal from the handler's -1.
  // This body has a space after the colon, unlike the compact answers matched elsewhere.
  EXPECT_NE(r.m_body.find("\"code\": -32602"), std::string::npos) << r.m_body;
}

namespace
{
  // An owned output of `amount` received at `index`.
  tools::wallet2::transfer_details owned(std::uint64_t amount, quillstone::subaddress_index index, bool spent = false)
  {
    // Just the fields the balance and address answers are checked on are filled in; the rest keep
    // their defaults, so such an output stands for no real transaction.
    tools::wallet2::transfer_details td;
    td.m_amount = amount;
    td.m_subaddr_index = index;
    td.m_spent = spent;
    td.m_rct = true;
    return td;
  }
}

TEST(wallet_rpc_on_address, balances_and_addresses_follow_the_owned_outputs)
{
  auto wallet = test_wallet();
  // These calls make indices {0, 1} and {0, 2} and then account 1, in that order; the outputs and
  // expected answers below rely on those numbers.
  wallet->add_subaddress(0, "change");
  wallet->add_subaddress(0, "");
  wallet->add_subaddress_account("second");
  // Account 0 holds 5 + 7 = 12, as the spent 13 must not count, and account 1 holds 11, so the
  // total is 23. Index {0, 1} has two outputs but one unspent. Nothing is received at {0, 2},
  // which must show as unused.
  peek::cache(*wallet).m_transfers = {owned(5, {0, 0}), owned(7, {0, 1}), owned(13, {0, 1}, true),
                                      owned(11, {1, 0})};
  const std::string a00 = wallet->get_subaddress_as_str({0, 0});
  const std::string a01 = wallet->get_subaddress_as_str({0, 1});
  const std::string a02 = wallet->get_subaddress_as_str({0, 2});
  const std::string a10 = wallet->get_subaddress_as_str({1, 0});
  running_server s({}, std::move(wallet));

  // With all_accounts the account and index filters are ignored: index 2 does not exist in account
  // 1, yet the call succeeds. An account that does not exist has balance 0 if no indices are
  // named, but -15 if they are, whereas get_address refuses it with -14. An index asked for twice
  // is answered twice.
  expect_answers(s, {
    {call("get_balance"), "ok",
     R"({"balance":12,"blocks_to_unlock":)"},
    {call("get_balance"), "ok",
     R"("per_subaddress":[{"account_index":0,"address":")" + a00 +
       R"(","address_index":0,"balance":5,"blocks_to_unlock":)"},
    {call("get_balance"), "ok",
     R"({"account_index":0,"address":")" + a01 + R"(","address_index":1,"balance":7,)"},
    {call("get_balance"), "ok", R"("label":"change","num_unspent_outputs":1,)"},
    {call("get_balance", R"({"all_accounts":true})"), "ok", R"({"balance":23,)"},
    {call("get_balance", R"({"all_accounts":true,"account_index":1,"address_indices":[2]})"), "ok",
     R"({"account_index":1,"address":")" + a10 + R"(","address_index":0,"balance":11,)"},
    {call("get_balance", R"({"account_index":0,"address_indices":[2]})"), "ok",
     R"("per_subaddress":[{"account_index":0,"address":")" + a02 + R"(","address_index":2,"balance":0,)"},
    {call("get_balance", R"({"account_index":5})"), "ok", R"({"balance":0,)"},
    // Each index asked for is a key derivation: only the account's own are
    // answered for.
    {call("get_balance", R"({"account_index":5,"address_indices":[3]})"), "-15", "address index is out of bound"},
    {call("get_balance", R"({"account_index":0,"address_indices":[0,3]})"), "-15", "address index is out of bound"},
    {call("get_balance", R"({"account_index":0,"address_indices":[4294967295]})"), "-15",
     "address index is out of bound"},
    {call("get_address"), "ok",
     R"({"address":")" + a00 + R"(","addresses":[{"address":")" + a00 + R"(","address_index":0,"label":"Primary account","used":true},{"address":")" +
       a01 + R"(","address_index":1,"label":"change","used":true},{"address":")" + a02 +
       R"(","address_index":2,"label":"","used":false}]})"},
    {call("get_address", R"({"address_index":[2,2]})"), "ok",
     R"("addresses":[{"address":")" + a02 + R"(","address_index":2,"label":"","used":false},{"address":")" + a02},
    {call("get_address", R"({"account_index":2})"), "-14", "account index is out of bound"},
    {call("get_address", R"({"address_index":[0,99]})"), "-15", "address index is out of bound"},
    {call("get_accounts"), "ok",
     R"({"subaddress_accounts":[{"account_index":0,"balance":12,"base_address":")" + a00 +
       R"(","label":"Primary account","tag":"",)"},
    {call("get_accounts"), "ok", R"("total_balance":23,)"},
    {call("get_height"), "ok", R"({"height":0})"},
  });
}

TEST(wallet_rpc_on_address, accounts_are_tagged_and_filtered)
{
  auto wallet = test_wallet();
  wallet->add_subaddress_account("b");
  wallet->add_subaddress_account("c");
  running_server s({}, std::move(wallet));
  // The rows share state. The first is refused for account 7, yet account 1, which precedes it in
  // the list, keeps the tag abc, and later rows count on that. The pattern a.c must match a whole
  // tag: abc is listed and abcd is not. Once account 2 is untagged, abcd has no accounts and drops
  // out of the list.
  expect_answers(s, {
    {call("tag_accounts", R"({"tag":"abc","accounts":[1,7]})"), "-1", "Account index out of bound"},
    {call("tag_accounts", R"({"tag":"abcd","accounts":[2]})"), "ok", "{}"},
    {call("get_account_tags"), "ok",
     R"({"account_tags":[{"accounts":[1],"label":"","tag":"abc"},{"accounts":[2],"label":"","tag":"abcd"}]})"},
    {call("get_accounts", R"({"tag":"foo"})"), "-1", "Tag foo is unregistered."},
    {call("get_accounts", R"({"tag":"foo","regexp":true})"), "-1", "No matches for regex filter foo ."},
    {call("get_accounts", R"({"tag":"a.c","regexp":true})"), "ok", R"("subaddress_accounts":[{"account_index":1,)"},
    {call("get_accounts", R"({"tag":"a.c","regexp":true})"), "ok", R"("tag":"abc","unlocked_balance":0}],)"},
    {call("get_accounts", R"({"tag":"","regexp":true})"), "ok", R"("account_index":2,)"},
    {call("get_accounts", R"({"tag":"abcd"})"), "ok", R"({"subaddress_accounts":[{"account_index":2,)"},
    {call("set_account_tag_description", R"({"tag":"nope","description":"x"})"), "-1", "Tag is unregistered"},
    {call("set_account_tag_description", R"({"tag":"","description":"x"})"), "-1", "Tag must not be empty"},
    {call("set_account_tag_description", R"({"tag":"abc","description":"rainy"})"), "ok", "{}"},
    {call("untag_accounts", R"({"accounts":[2]})"), "ok", "{}"},
    {call("get_account_tags"), "ok", R"({"account_tags":[{"accounts":[1],"label":"rainy","tag":"abc"}]})"},
  });
  // A pattern that does not compile is the client's error, with the
  // library's own words.
  const auto bad = python_call(s, call("get_accounts", R"({"tag":"(","regexp":true})"));
  EXPECT_EQ(bad.code, "-1");
  // The wording belongs to the regex library and may differ between builds, so the test asks only
  // that there is some.
  EXPECT_FALSE(bad.text.empty());
}
