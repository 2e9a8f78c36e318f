// The wallet's small user data over HTTP (address book, transaction notes,
// attributes, kept across a store and reopen) and the offline exchange
// between a view-only server and a full one that never saw the chain:
// outputs one way, signed key images back, the spent statuses then taken
// from the loopback daemon of the proof tests (its chain made once for the
// program).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <variant>

#include "hex.h"
#include "quillstone_basic/address_text.h"
#include "rpc_json_text.h"
#include "rpc_server_fixture.h"
#include "wallet2_proof_test_support.h"

using namespace rpc_server_test;
using kavrel_test::shared_proof_chain;

namespace
{
  // Makes a random account and keeps just its address; the keys are dropped, since an address book
  // entry needs none.
  quillstone::account_public_address new_address()
  {
    quillstone::account_base account;
    account.generate();
    return account.get_keys().m_account_address;
  }

  // Eight bytes counting up from `first`: payment_id(1) holds 1 to 8 and payment_id(9) holds 9 to
  // 16, so the two ids used below share no byte.
  crypto::hash8 payment_id(std::uint8_t first)
  {
    crypto::hash8 id;
    for (std::size_t i = 0; i < sizeof(id.data); ++i)
      id.data[i] = static_cast<char>(first + i);
    return id;
  }

  // The rows are compared as text, so the fields must stand in the order in which the server
  // writes them. Values go in unescaped and must hold no quote or backslash.
  std::string entry(int index, const std::string& address, const std::string& description)
  {
    return R"({"address":")" + address + R"(","description":")" + description + R"(","index":)" +
           std::to_string(index) + "}";
  }

  // Keeps the given order, which the test relies on when it asks for rows out of order or twice.
  // It does not serve for an empty book, which the server answers with "{}" and not with an empty
  // list.
  std::string entries(const std::vector<std::string>& rows)
  {
    std::string out;
    for (const std::string& r : rows)
      out += (out.empty() ? "" : ",") + r;
    return R"({"entries":[)" + out + "]}";
  }

  std::string add(const std::string& address, const std::string& description)
  {
    return call("add_address_book", R"({"address":")" + address + R"(","description":")" + description + "\"}");
  }

  // The comma is left out when there are no further fields, so that an edit with just an index is
  // still valid JSON.
  std::string edit(std::uint64_t index, const std::string& fields)
  {
    return call("edit_address_book", R"({"index":)" + std::to_string(index) + (fields.empty() ? "" : ",") + fields +
                                        "}");
  }

  // The alias look-up answering every name with `address`, unvalidated,
  // while it lives.
  struct unvalidated_alias
  {
    // The look-up is set for the whole program, not for one wallet. Its lambda copies the address,
    // because the constructor's parameter is a reference that may be gone by the time a name is
    // looked up.
    explicit unvalidated_alias(const std::string& address)
    {
      quillstone::set_alias_lookup(
        [address](const std::string& name, bool& dnssec_valid, const quillstone::alias_confirm_fn& confirm) {
          // Reports the answer as unvalidated in both places, through the out parameter and in the
          // call to `confirm`, and leaves the decision to `confirm`, whose result is handed back.
          dnssec_valid = false;
          return confirm(name, {address}, false);
        });
    }
    // Puts an empty look-up in place, so that later tests do not get this address for their names.
    ~unvalidated_alias() { quillstone::set_alias_lookup({}); }
  };
}

TEST(wallet_rpc_on_data, address_book_rows_added_edited_listed_and_deleted)
{
  // The addresses are made for the testnet; the same account written for the mainnet is used below
  // as a well-formed address that must still be refused.
  const quillstone::network_type net = quillstone::TESTNET;
  const auto alice = new_address(), bob = new_address(), carol = new_address();
  const std::string a = quillstone::get_account_address_as_str(net, false, alice);
  const std::string b_integrated = quillstone::get_account_integrated_address_as_str(net, bob, payment_id(1));
  const std::string c = quillstone::get_account_address_as_str(net, false, carol);
  const std::string c_integrated = quillstone::get_account_integrated_address_as_str(net, carol, payment_id(9));
  const std::string sub = test_wallet()->get_subaddress_as_str({0, 1});
  const std::string mainnet_a = quillstone::get_account_address_as_str(quillstone::MAINNET, false, alice);
  // Makes sure that the second entry really starts out as an integrated address, since the later
  // rows are about what happens to its payment id.
  ASSERT_EQ(b_integrated.size(), 106u);

  running_server s({}, test_wallet());
  // The rows build on each other. Three additions take the indices 0, 1 and 2, and the two refused
  // ones take none. Deleting index 0 moves the others down, "bob 2" from 1 to 0 and the subaddress
  // from 2 to 1, so index 2 is out of range afterwards. The index 18446744073709551615 is the
  // largest 64-bit value: a bound check that added one to it would wrap to 0 and let it through.
  expect_answers(s, {
    {call("get_address_book"), "ok", "{}"},
    {add(a, "alice"), "ok", R"({"index":0})"},
    {add(b_integrated, "bob"), "ok", R"({"index":1})"},
    {add(sub, "sub"), "ok", R"({"index":2})"},
    {add("nonsense", "x"), "-2", "WALLET_RPC_ERROR_CODE_WRONG_ADDRESS: nonsense"},
    {add(mainnet_a, "x"), "-2", "WALLET_RPC_ERROR_CODE_WRONG_ADDRESS: " + mainnet_a},
    // Rows keep their kind: the integrated address and the subaddress come
    // back as they went in.
    {call("get_address_book", R"({"entries":[1,0,1]})"), "ok",
     entries({entry(1, b_integrated, "bob"), entry(0, a, "alice"), entry(1, b_integrated, "bob")})},
    {call("get_address_book", R"({"entries":[2]})"), "ok", entries({entry(2, sub, "sub")})},
    {call("get_address_book", R"({"entries":[0,3]})"), "-12", "Index out of range: 3"},
    // A new description keeps the address and its payment id.
    {edit(1, R"("set_description":true,"description":"bob 2")"), "ok", "{}"},
    {call("get_address_book", R"({"entries":[1]})"), "ok", entries({entry(1, b_integrated, "bob 2")})},
    // A new address brings its own payment id or none: the old row's id
    // does not follow a plain address.
    {edit(1, R"("set_address":true,"address":")" + c + "\""), "ok", "{}"},
    {call("get_address_book", R"({"entries":[1]})"), "ok", entries({entry(1, c, "bob 2")})},
    {edit(0, R"("set_address":true,"address":")" + c_integrated + R"(","set_description":true,"description":"c")"),
     "ok", "{}"},
    {call("get_address_book", R"({"entries":[0]})"), "ok", entries({entry(0, c_integrated, "c")})},
    // Refused edits change nothing.
    {edit(2, R"("set_address":true,"address":"nonsense","set_description":true,"description":"gone")"), "-2",
     "WALLET_RPC_ERROR_CODE_WRONG_ADDRESS: nonsense"},
    {edit(3, R"("set_description":true,"description":"x")"), "-12", "Index out of range: 3"},
    {edit(18446744073709551615u, ""), "-12", "Index out of range: 18446744073709551615"},
    {call("delete_address_book", R"({"index":0})"), "ok", "{}"},
    {call("get_address_book"), "ok", entries({entry(0, c, "bob 2"), entry(1, sub, "sub")})},
    {call("delete_address_book", R"({"index":2})"), "-12", "Index out of range: 2"},
  });

  // An alias is taken only from an answer that DNSSEC validated.
  unvalidated_alias alias(a);
  // The look-up returns an address that was accepted above when given directly, so the missing
  // validation is the one reason left for refusing. The last row shows that neither the addition
  // nor the edit left a trace.
  expect_answers(s, {
    {add("friend@example.org", "x"), "-2", "Invalid DNSSEC for friend@example.org"},
    {edit(0, R"("set_address":true,"address":"friend@example.org")"), "-2", "Invalid DNSSEC for friend@example.org"},
    {call("get_address_book"), "ok", entries({entry(0, c, "bob 2"), entry(1, sub, "sub")})},
  });
}

TEST(wallet_rpc_on_data, notes_and_attributes_survive_store_and_reopen)
{
  // A wallet of the empty password in the wallet directory, under a small
  // subaddress window that its files keep, so that opening it is cheap.
  kavrel_test::temp_dir dir;
  auto wallet = std::make_unique<tools::wallet2>(quillstone::TESTNET, 1, true);
  // The account is generated directly inside the wallet, so the steps that normally go with it,
  // the address in the cache, the keys' setup and the first account, are done by hand below.
  peek::identity(*wallet).m_account.generate();
  peek::settings(*wallet).m_subaddress_lookahead_major = 2;
  peek::settings(*wallet).m_subaddress_lookahead_minor = 3;
  // The cache holds a copy of the address beside the one in the account; it has to be set so that
  // the two agree.
  peek::cache(*wallet).m_account_public_address = peek::identity(*wallet).m_account.get_keys().m_account_address;
  tools::wallet2_test_access::setup_keys(*wallet, quex::wipeable_string());
  wallet->add_subaddress_account("Primary account");
  // Stored under the same empty password with which the keys were set up, which is what allows
  // open_wallet below to give no password.
  tools::wallet2_test_access::store_to(*wallet, dir.file("w"), quex::wipeable_string());
  // The server's wallet directory is the one just written to, so the file can be opened by its
  // bare name "w". The directory was declared earlier and so outlives the server.
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, std::move(wallet));
  const std::string id1(64, 'a'), id2 = std::string(63, '0') + "1", unseen(64, 'c');
  std::string upper1 = id1;
  // The notes are written under the lower-case id and read back under this one, so an id has to be
  // matched by its value and not by its spelling.
  std::transform(upper1.begin(), upper1.end(), upper1.begin(), ::toupper);
  const auto set_notes = [](const std::vector<std::string>& ids, const std::vector<std::string>& notes) {
    return call("set_tx_notes", R"({"txids":)" + json_list(ids) + R"(,"notes":)" + json_list(notes) + "}");
  };
  const auto get_notes = [](const std::vector<std::string>& ids) {
    return call("get_tx_notes", R"({"txids":)" + json_list(ids) + "}");
  };
  // The first half writes and reads in memory; after store, close_wallet and open_wallet the same
  // questions are answered from the files. The bad ids fail in different ways: 62 digits, a "g" in
  // a text of the right length, and 66 digits, which are not cut down to 64. An unknown
  // transaction has an empty note and no error, whereas an unknown attribute is error -45, so an
  // attribute stored as empty can be told from one never set.
  expect_answers(s, {
    {set_notes({id1, id2}, {"first", "second"}), "ok", "{}"},
    {set_notes({id1, id2, unseen}, {"x", "y"}), "-1", "Different amount of txids and notes"},
    // A bad id anywhere writes no note, not even those before it.
    {set_notes({id1, id2.substr(2)}, {"lost", "lost"}), "-8", "TX ID has invalid format"},
    {set_notes({id1, "g" + id2.substr(1)}, {"lost", "lost"}), "-8", "TX ID has invalid format"},
    {set_notes({id2, id2}, {"replaced", "later wins"}), "ok", "{}"},
    {get_notes({upper1, unseen, id2}), "ok", R"({"notes":["first","","later wins"]})"},
    {get_notes({id1 + "00"}), "-8", "TX ID has invalid format"},
    {call("set_attribute", R"({"key":"colour","value":"green"})"), "ok", "{}"},
    {call("set_attribute", R"({"key":"empty","value":""})"), "ok", "{}"},
    {call("get_attribute", R"({"key":"colour"})"), "ok", R"({"value":"green"})"},
    {call("get_attribute", R"({"key":"never"})"), "-45", "Attribute not found."},
    {call("store"), "ok", "{}"},
    {call("close_wallet"), "ok", "{}"},
    {get_notes({id1}), "-13", "No wallet file"},
    {call("open_wallet", R"({"filename":"w"})"), "ok", "{}"},
    {get_notes({id1, id2, unseen}), "ok", R"({"notes":["first","later wins",""]})"},
    {call("get_attribute", R"({"key":"colour"})"), "ok", R"({"value":"green"})"},
    {call("get_attribute", R"({"key":"empty"})"), "ok", R"({"value":""})"},
  });
}

TEST(wallet_rpc_on_data, guards_of_background_and_hardware_wallets)
{
  const std::string background = "This command is disabled for background wallets.";
  const std::string hardware = "command not supported by HW wallet";
  auto bg = test_wallet();
  // The flag is set directly in the wallet's state, without going through a background sync.
  peek::background(*bg).m_is_background_wallet = true;
  running_server b({}, std::move(bg));
  // Most of these calls carry no parameters and still get -51, so the guard comes before the
  // parameters are judged. Reading notes stays allowed while writing them is refused.
  expect_answers(b, {
    {call("set_tx_notes"), "-51", background},
    {call("get_tx_notes"), "ok", "{}"},
    {call("set_attribute"), "-51", background},
    {call("export_outputs"), "-51", background},
    {call("import_outputs", R"({"outputs_data_hex":"0"})"), "-51", background},
    {call("export_key_images"), "-51", background},
    // The trusted-daemon guard comes first.
    {call("import_key_images"), "-1", "This command requires a trusted daemon."},
    {call("get_address_book"), "-51", background},
    {call("add_address_book"), "-51", background},
    {call("edit_address_book"), "-51", background},
    {call("delete_address_book"), "-51", background},
  });

  auto on_device = test_wallet();
  // Just the type is changed and no device is attached, so the guard has to answer from the type
  // before an operation needs the device.
  peek::device(*on_device).m_key_device_type = hw::device::ledger;
  running_server h({}, std::move(on_device));
  expect_answers(h, {
    {call("export_outputs", R"({"all":true})"), "-1", hardware},
    {call("import_outputs", R"({"outputs_data_hex":"0"})"), "-1", hardware},
  });
}

namespace
{
  // Without the automatic refresh the offline wallet really stays without the chain, and the
  // view-only wallet changes through the calls of the test alone.
  tools::wallet_rpc_server_services no_refresh()
  {
    tools::wallet_rpc_server_services services = test_services();
    services.refresh = nullptr;
    return services;
  }

  // The loopback daemon is reached here over its own plain URL, without the TLS proxy of the
  // daemon tests, so TLS is switched off and not negotiated.
  quex::net_utils::ssl_options_t plain()
  {
    return quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled};
  }

  // The window is set before the account is added, so that the account is made under the small one
  // of 2 accounts by 3 addresses and not under a larger default.
  void small_window(tools::wallet2& w)
  {
    w.set_subaddress_lookahead(2, 3);
    w.add_subaddress_account("Primary account");
  }

  // The proof owner's watching wallet, refreshed from the loopback daemon,
  // which it trusts.
  std::unique_ptr<tools::wallet2> view_only_owner()
  {
    auto& chain = shared_proof_chain();
    const auto& keys = chain.owner.keys.get_keys();
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    // Made from the view key alone: this wallet can find the owner's outputs but cannot compute
    // their key images, which is what the exchange below supplies.
    peek::identity(*w).m_account.create_from_viewkey(keys.m_account_address, keys.m_view_secret_key);
    peek::identity(*w).m_watch_only = true;
    peek::cache(*w).m_account_public_address = keys.m_account_address;
    small_window(*w);
    // Starts the wallet's chain with the daemon's own block 0, so that the refresh has a block in
    // common with the daemon to go on from.
    peek::cache(*w).m_blockchain.push_back(chain.daemon->block_id(0));
    // Set before the daemon is, so that a version the wallet does not expect cannot stand in the
    // way of the connection or the refresh.
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    // EXPECT and not ASSERT, here and in cold_owner, because ASSERT needs a function returning
    // void and these return the wallet.
    EXPECT_TRUE(w->set_daemon(chain.daemon->url(), boost::none, true, plain()));
    w->refresh(true);
    return w;
  }

  // The owner's full wallet that never refreshed, set to the same daemon
  // without trusting it.
  std::unique_ptr<tools::wallet2> cold_owner()
  {
    auto& chain = shared_proof_chain();
    const auto& keys = chain.owner.keys.get_keys();
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    // The same owner as in the view-only wallet, this time with the spend key, so outputs found
    // there can be signed for here.
    peek::identity(*w).m_account.create_from_keys(keys.m_account_address, keys.m_spend_secret_key,
                                                  keys.m_view_secret_key);
    peek::cache(*w).m_account_public_address = keys.m_account_address;
    small_window(*w);
    // The trust flag is false, which the test uses later: import_key_images must be refused by
    // this wallet.
    EXPECT_TRUE(w->set_daemon(chain.daemon->url(), boost::none, false, plain()));
    return w;
  }

  // Checks both the length and the alphabet. An empty text passes when `digits` is 0.
  bool lower_hex(const std::string& text, std::size_t digits)
  {
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
}

TEST(wallet_rpc_on_data, outputs_out_of_a_view_only_wallet_and_key_images_back)
{
  auto& chain = shared_proof_chain();
  const std::size_t owned = chain.owned.size();
  running_server view({}, view_only_owner(), no_refresh());
  running_server cold({}, cold_owner(), no_refresh());

  const auto exported = python_call(view, call("export_outputs", R"({"all":true})"));
  ASSERT_EQ(exported.code, "ok") << exported.text;
  const std::string outputs = result_field(exported.text, "outputs_data_hex");
  // The length passed is the text's own, so this part checks the alphabet alone. An empty export
  // would get through here but not past the magic below.
  EXPECT_TRUE(outputs.size() % 2 == 0 && lower_hex(outputs, outputs.size())) << outputs;
  // The sealed export starts with its magic, in the clear.
  const std::string magic = "Kavrel output export";
  // The magic has 20 characters and so takes the first 40 hex digits.
  EXPECT_EQ(outputs.substr(0, 2 * magic.size()), quex::to_hex::string(quex::strspan(magic)));

  std::string damaged = outputs;
  // Changes one digit near the end to a different one, 0 to 1 and anything else to 0. The text
  // stays valid hex of the same length, so it gets past the parser and has to be caught by the
  // authentication.
  damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == '0' ? '1' : '0';
  expect_answers(view, {
    {call("export_outputs", R"({"all":true,"count":0})"), "-1", "Nothing requested"},
  });
  // "abc" has an odd number of digits and "zz" is no hex at all. The damaged export comes before
  // the good one, whose count must then still be the full number of outputs.
  expect_answers(cold, {
    {call("import_outputs", R"({"outputs_data_hex":"abc"})"), "-26", "Failed to parse hex."},
    {call("import_outputs", R"({"outputs_data_hex":"zz"})"), "-26", "Failed to parse hex."},
    {call("import_outputs", R"({"outputs_data_hex":")" + damaged + "\"}"), "-1",
     "Failed to decrypt outputs: Failed to authenticate ciphertext"},
    {call("import_outputs", R"({"outputs_data_hex":")" + outputs + "\"}"), "ok",
     R"({"num_imported":)" + std::to_string(owned) + "}"},
    // Only a daemon the wallet trusts may say what is spent.
    {call("import_key_images"), "-1", "This command requires a trusted daemon."},
  });

  // This wallet has not seen the chain, so the outputs it signs for here can have come only from
  // the import above.
  const auto images = python_call(cold, call("export_key_images", R"({"all":true})"));
  ASSERT_EQ(images.code, "ok") << images.text;
  std::vector<std::string> key_images, signatures;
  // The raw string has the delimiter "re" because the pattern itself contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::regex pair_pattern(R"re(\{"key_image":"([^"]*)","signature":"([^"]*)"\})re");
  for (std::sregex_iterator it(images.text.begin(), images.text.end(), pair_pattern), end; it != end; ++it)
  {
    key_images.push_back((*it)[1]);
    signatures.push_back((*it)[2]);
    // A key image is 32 bytes and so 64 digits; its signature is 64 bytes and so 128.
    EXPECT_TRUE(lower_hex(key_images.back(), 64)) << key_images.back();
    EXPECT_TRUE(lower_hex(signatures.back(), 128)) << signatures.back();
  }
  // An ASSERT, because the code below indexes both lists up to `owned`.
  ASSERT_EQ(key_images.size(), owned) << images.text;
  // The export begins at the first output, so position i in the lists belongs to output i; the
  // import and the final loop rely on that.
  EXPECT_NE(images.text.find(R"("offset":0)"), std::string::npos) << images.text;

  // The key images the owner's spend in the pool uses, as its builder made them.
  kavrel_test::spend_in_pool pool;
  // Taken from the inputs of the spend itself, so the expected set of spent outputs does not
  // depend on either wallet.
  std::set<std::string> spent_images;
  for (const auto& in : chain.spend_tx().vin)
    spent_images.insert(quex::hex_of(std::get<quillstone::txin_to_key>(in).k_image));
  std::size_t found = 0;
  for (const std::string& ki : key_images)
    found += spent_images.count(ki);
  // Each of the spend's key images must be among the exported ones; otherwise the import below
  // could not mark its output.
  EXPECT_EQ(found, spent_images.size());

  std::string list;
  // Joins the pairs in the order in which they were exported. The import names the offset 0 and no
  // outputs, so a pair is matched to its output by position.
  for (std::size_t i = 0; i < owned; ++i)
    list += (i ? "," : "") + std::string(R"({"key_image":")") + key_images[i] + R"(","signature":")" + signatures[i] +
            "\"}";
  const auto import = [](const std::string& signed_list) {
    return call("import_key_images", R"({"offset":0,"signed_key_images":[)" + signed_list + "]}");
  };
  const std::string good = R"({"key_image":")" + key_images[0] + R"(","signature":")" + signatures[0] + "\"}";
  std::string forged_signature = signatures[0];
  // Still 128 hex digits, so the signature parses and fails only when it is checked against the
  // output's key.
  forged_signature[0] = forged_signature[0] == '0' ? '1' : '0';
  // The expected unspent sum covers the small outputs alone; the large ones are the ones spent in
  // the pool.
  std::uint64_t unspent_total = 0;
  for (std::uint64_t amount : kavrel_test::proof_chain::small_amounts)
    unspent_total += amount;
  // An empty list is accepted and counts nothing. In the next two rows a good pair comes first, so
  // the error has to come from the second one: a key image of 63 digits, then a signature of 126.
  // The former row also has an empty signature, yet the key image is named, as it is read first.
  // "0/1" in the failed check is the position in a list of one. The full list at the end reports
  // two large outputs as spent.
  expect_answers(view, {
    {import(""), "ok", R"({"height":0,"spent":0,"unspent":0})"},
    {import(good + R"(,{"key_image":")" + key_images[1].substr(1) + R"(","signature":""})"), "-10",
     "failed to parse key image"},
    {import(good + R"(,{"key_image":")" + key_images[1] + R"(","signature":")" + signatures[1].substr(2) + "\"}"),
     "-9", "failed to parse signature"},
    {import(R"({"key_image":")" + key_images[0] + R"(","signature":")" + forged_signature + "\"}"), "-9",
     "Signature check failed 0/1, key image " + key_images[0] + ", signature " + forged_signature + ", pubkey " +
       quex::hex_of(chain.owned[0].key)},
    {import(list), "ok",
     R"({"height":)" + std::to_string(chain.owned.back().height) + R"(,"spent":)" +
       std::to_string(2 * kavrel_test::proof_chain::large) + R"(,"unspent":)" + std::to_string(unspent_total) + "}"},
  });

  // The view-only wallet now holds the key images, and exactly the
  // outputs the daemon holds spent are marked so.
  view.stop();
  const auto& transfers = peek::cache(*server_peek::wallet(*view.server)).m_transfers;
  ASSERT_EQ(transfers.size(), owned);
  for (std::size_t t = 0; t < owned; ++t)
  {
    const std::string ki = quex::hex_of(transfers[t].m_key_image);
    EXPECT_EQ(ki, key_images[t]);
    // The spent mark is compared with two independent sources: the key images in the spend's
    // inputs and, on the next line, the amount, since exactly the large outputs were spent.
    // Comparing for equality also catches an unspent output marked as spent.
    EXPECT_EQ(transfers[t].m_spent, spent_images.count(ki) == 1) << t;
    EXPECT_EQ(transfers[t].m_spent, transfers[t].m_amount == kavrel_test::proof_chain::large) << t;
  }
}
