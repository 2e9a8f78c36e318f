// Transaction keys, payment, spend and reserve proofs and message signatures
// over HTTP between two servers: the owner's wallet makes a proof on one,
// a wallet of someone else checks it on the other, both against the same
// loopback daemon (its small chain is made once for the program).
#include <gtest/gtest.h>

#include "hex.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/address_text.h"
#include "rpc_json_text.h"
#include "rpc_server_fixture.h"
#include "wallet2_proof_test_support.h"

using namespace rpc_server_test;
using kavrel_test::shared_proof_chain;

namespace
{
  // The flag changes only how the text is written, not the keys in it. The reserve proof case uses
  // that to write the owner's main address as a subaddress and see it refused.
  std::string mainnet_text(const quillstone::account_public_address& address, bool subaddress = false)
  {
    return quillstone::get_account_address_as_str(quillstone::MAINNET, subaddress, address);
  }

  // The owner's wallet, with the two accounts its outputs are paid to.
  std::unique_ptr<tools::wallet2> owner_wallet()
  {
    auto w = kavrel_test::proof_owner_wallet();
    // Tops the wallet up to two accounts and adds none if it has them already. The reserve proof
    // case relies on this count when it asks for account 2 as the first index out of bounds.
    while (w->get_num_subaddress_accounts() < 2)
      w->add_subaddress_account("");
    return w;
  }

  // The owner's wallet on one server, a stranger's on the other.
  struct two_servers
  {
    // Each server takes over its wallet, so the two share no wallet state: what the checker knows
    // of a proof is the text sent to it and what the daemon answers.
    running_server owner{{}, owner_wallet()};
    running_server checker{{}, kavrel_test::wallet_for(*shared_proof_chain().daemon)};
  };
}

TEST(wallet_rpc_on_proof, payment_proof_made_on_one_server_holds_on_the_other)
{
  auto& chain = shared_proof_chain();
  two_servers s;
  const std::string txid = quex::hex_of(quillstone::get_transaction_hash(chain.fund_tx));
  const std::string address = mainnet_text(chain.owner.address());
  const auto made = python_call(s.owner, call("get_tx_proof", R"({"txid":")" + txid + R"(","address":")" + address +
                                                                 R"(","message":"invoice 7"})"));
  ASSERT_EQ(made.code, "ok") << made.text;
  const std::string signature = result_field(made.text, "signature");
  // rfind with position 0 can match only at the very start, so this is a prefix test. The rest of
  // the signature is left open.
  EXPECT_EQ(signature.rfind("InProofV2", 0), 0u) << signature;

  // Only the message varies between calls. The same signature is checked under "invoice 7" and
  // "invoice 8", so a change in the verdict comes from the message alone.
  const auto check = [&](const std::string& message) {
    return call("check_tx_proof", R"({"txid":")" + txid + R"(","address":")" + address + R"(","message":")" +
                                    message + R"(","signature":")" + signature + "\"}");
  };
  // A proof that reads but does not hold is an "ok" answer with good false; one that cannot be
  // read is an error. The closing brace after 18 pins the whole number, as a longer one such as
  // 180 would not fit.
  expect_answers(s.checker, {
    {check("invoice 7"), "ok", R"("good":true,"in_pool":false,"received":18})"},
    {check("invoice 8"), "ok", R"("good":false)"},
    {call("check_tx_proof", R"({"txid":")" + txid + R"(","address":")" + address +
                              R"(","signature":"InProofV2garbage"})"),
     "-1", "Wrong signature size"},
  });
}

TEST(wallet_rpc_on_proof, spend_proof_made_on_one_server_holds_on_the_other)
{
  auto& chain = shared_proof_chain();
  // Declared before the servers, so it is destroyed after them and stays in place for each call
  // they make.
  kavrel_test::spend_in_pool pool;
  two_servers s;
  const std::string txid = quex::hex_of(chain.spend_txid());
  const auto made = python_call(s.owner, call("get_spend_proof", R"({"txid":")" + txid + R"(","message":"paid"})"));
  ASSERT_EQ(made.code, "ok") << made.text;
  const std::string signature = result_field(made.text, "signature");
  // No address goes into this request, unlike the payment proof's, and the answer is a bare
  // verdict with no amounts.
  const auto check = [&](const std::string& message) {
    return call("check_spend_proof",
                R"({"txid":")" + txid + R"(","message":")" + message + R"(","signature":")" + signature + "\"}");
  };
  expect_answers(s.checker, {
    {check("paid"), "ok", R"({"good":true})"},
    {check("not paid"), "ok", R"({"good":false})"},
  });
  // The stranger made no such transaction: the engine's refusal, as -1.
  const auto foreign = python_call(s.checker, call("get_spend_proof", R"({"txid":")" + txid + "\"}"));
  EXPECT_EQ(foreign.code, "-1");
}

TEST(wallet_rpc_on_proof, reserve_proof_made_on_one_server_holds_on_the_other)
{
  auto& chain = shared_proof_chain();
  two_servers s;
  const auto made = python_call(s.owner, call("get_reserve_proof", R"({"all":true,"message":"audit"})"));
  ASSERT_EQ(made.code, "ok") << made.text;
  const std::string signature = result_field(made.text, "signature");
  const std::string address = mainnet_text(chain.owner.address());
  // With "all" set the proof covers both accounts, so the expected total is 26 plus the two large
  // outputs.
  const std::uint64_t total = 10 + 8 + 5 + 3 + 2 * kavrel_test::proof_chain::large;
  // The address is a parameter here because two of the cases below are refused for it, while the
  // signature stays the same.
  const auto check = [&](const std::string& addr, const std::string& message) {
    return call("check_reserve_proof", R"({"address":")" + addr + R"(","message":")" + message +
                                         R"(","signature":")" + signature + "\"}");
  };
  // The subaddress case holds the owner's own keys and the right message, so it is refused for the
  // kind of address alone (-1). Text that is no address at all gets a different code (-2).
  expect_answers(s.checker, {
    {check(address, "audit"), "ok", R"({"good":true,"spent":0,"total":)" + std::to_string(total) + "}"},
    {check(address, "other"), "ok", R"("good":false)"},
    {check(mainnet_text(chain.owner.address(), true), "audit"), "-1", "Address must not be a subaddress"},
    {check("nonsense", "audit"), "-2", "Invalid address"},
  });
  const std::string accounts = "2";  // the owner holds accounts 0 and 1
  // Index 2 is refused on its own but accepted beside "all":true, which shows that "all" makes the
  // account index irrelevant. A request with neither an amount nor "all" is refused as a proof of
  // nothing.
  expect_answers(s.owner, {
    {call("get_reserve_proof", R"({"account_index":)" + accounts + "}"), "-1", "Account index is out of bound"},
    {call("get_reserve_proof", R"({"all":true,"account_index":)" + accounts + "}"), "ok", R"("signature":"Reserve)"},
    {call("get_reserve_proof"), "-1", "Proved amount must be greater than 0"},
    {call("get_reserve_proof", R"({"account_index":0,"amount":1000000})"), "-1",
     "Not enough balance in this account for the requested minimum reserve amount"},
  });
}

TEST(wallet_rpc_on_proof, message_signed_on_one_server_verifies_on_the_other)
{
  auto& chain = shared_proof_chain();
  two_servers s;
  const std::string address = mainnet_text(chain.owner.address());
  // No signature_type is given here; the checker later reports this signature as "spend", so that
  // is the default.
  const auto spend = python_call(s.owner, call("sign", R"({"data":"hello"})"));
  const auto view = python_call(s.owner, call("sign", R"({"data":"hello","signature_type":"view"})"));
  ASSERT_EQ(spend.code, "ok");
  ASSERT_EQ(view.code, "ok");
  const auto verify = [&](const std::string& data, const std::string& signature) {
    return call("verify", R"({"data":")" + data + R"(","address":")" + address + R"(","signature":")" + signature +
                            "\"}");
  };
  // The verifier is not told the type but reports it. When the check fails it still answers
  // "spend", with version 0, so type and version mean something only when good is true. "hellO"
  // differs from the signed text in the case of one letter.
  expect_answers(s.checker, {
    {verify("hello", result_field(spend.text, "signature")), "ok",
     R"({"good":true,"old":false,"signature_type":"spend","version":2})"},
    {verify("hello", result_field(view.text, "signature")), "ok",
     R"({"good":true,"old":false,"signature_type":"view","version":2})"},
    {verify("hellO", result_field(spend.text, "signature")), "ok",
     R"({"good":false,"old":false,"signature_type":"spend","version":0})"},
    {call("verify", R"({"data":"hello","address":"nobody","signature":"SigV2"})"), "-2", ""},
  });
  // The type name is matched with its case: "View" is refused although "view" was accepted above.
  expect_answers(s.owner, {
    {call("sign", R"({"data":"x","signature_type":"View"})"), "-47", "Invalid signature type requested"},
    {call("sign", R"({"data":"x","signature_type":"spend"})"), "ok", R"("signature":"SigV2)"},
  });
}

TEST(wallet_rpc_on_proof, transaction_keys_out_in_and_refused)
{
  auto& chain = shared_proof_chain();
  const crypto::hash fund = quillstone::get_transaction_hash(chain.fund_tx);
  const std::string txid = quex::hex_of(fund);
  auto wallet = kavrel_test::proof_owner_wallet();
  // Keys the wallet keeps for a transaction of its own with two
  // additional keys (no daemon check: only their text is under test).
  crypto::secret_key keys[3];
  for (crypto::secret_key& k : keys)
  {
    crypto::public_key unused;
    crypto::generate_keys(unused, k);
  }
  // The keys are planted straight into the wallet's cache, which has to happen before the wallet
  // is moved into the server below.
  peek::cache(*wallet).m_tx_keys[fund] = keys[0];
  peek::cache(*wallet).m_additional_tx_keys[fund] = {keys[1], keys[2]};
  running_server s({}, std::move(wallet));

  // A txid in capital digits must find the same transaction, since the lookup goes by the parsed
  // hash and not by its text.
  std::string upper = txid;
  // The cast to unsigned char matters: toupper has undefined behaviour for a negative char.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto key_hex = [](const crypto::secret_key& k) { return quex::to_hex::string(quex::as_byte_span(k)); };
  // The answer is one text with no separators, the transaction key first and then the additional
  // keys in stored order: 3 * 64 = 192 digits.
  const std::string all_keys = key_hex(keys[0]) + key_hex(keys[1]) + key_hex(keys[2]);
  const std::string address = mainnet_text(chain.miner.address());
  const std::string key64 = key_hex(keys[0]);
  const std::string cheat_txid = quex::hex_of(chain.inflated.txid);
  const auto check = [&](const std::string& id, const std::string& key, const std::string& addr) {
    return call("check_tx_key", R"({"txid":")" + id + R"(","tx_key":")" + key + R"(","address":")" + addr + "\"}");
  };
  // The malformed ids have 63 digits, 65 digits, and 64 characters with a "g" among them; 64 ones
  // read well but name no stored key, hence -24. Key text must be one or more whole groups of 64
  // hex digits: 100 digits, none, or a bad second group give -25. Two good groups pass that check
  // and fail later on the number of derivations (-1). With both id and address bad, the id is
  // reported.
  expect_answers(s, {
    {call("get_tx_key", R"({"txid":")" + upper + "\"}"), "ok", R"({"tx_key":")" + all_keys + "\"}"},
    {call("get_tx_key", R"({"txid":")" + txid.substr(1) + "\"}"), "-8", "TX ID has invalid format"},
    {call("get_tx_key", R"({"txid":")" + txid + "0\"}"), "-8", "TX ID has invalid format"},
    {call("get_tx_key", R"({"txid":"g)" + txid.substr(1) + "\"}"), "-8", "TX ID has invalid format"},
    {call("get_tx_key", R"({"txid":")" + std::string(64, '1') + "\"}"), "-24",
     "No tx secret key is stored for this tx"},
    // A key that is not the transaction's finds nothing paid; an additional
    // key is passed on (that transaction has no additional public keys).
    {check(cheat_txid, key64, address), "ok", R"({"confirmations":)"},
    {check(cheat_txid, key64, address), "ok", R"("in_pool":false,"received":0)"},
    {check(cheat_txid, key64 + key64, address), "-1", "The size of additional derivations is wrong"},
    {check(txid, std::string(100, 'a'), address), "-25", "Tx key has invalid format"},
    {check(txid, "", address), "-25", "Tx key has invalid format"},
    {check(txid, key64 + std::string(64, 'x'), address), "-25", "Tx key has invalid format"},
    {check(txid, key64, "nobody"), "-2", "Invalid address"},
    {check("nothex", key64, "nobody"), "-8", "TX ID has invalid format"},
    {call("get_tx_proof", R"({"txid":")" + txid + R"(","address":"nobody"})"), "-2", "Invalid address"},
    {call("check_spend_proof", R"({"txid":"00"})"), "-8", "TX ID has invalid format"},
  });
}

TEST(wallet_rpc_on_proof, a_daemon_failure_is_the_engine_message_under_minus_one)
{
  auto wallet = kavrel_test::proof_owner_wallet();
  tools::wallet2_test_access::set_offline(*wallet);
  running_server s({}, std::move(wallet));
  // Id and key are each 64 valid hex digits and the address is real, so no format check stops the
  // call before it needs the daemon.
  const auto answer = python_call(
    s, call("check_tx_key", R"({"txid":")" + std::string(64, '1') + R"(","tx_key":")" + std::string(64, '1') +
                              R"(","address":")" + mainnet_text(shared_proof_chain().miner.address()) + "\"}"));
  EXPECT_EQ(answer.code, "-1");
  // Only the start of the message is fixed; what follows the colon is left open.
  EXPECT_EQ(answer.text.rfind("Failed to connect to daemon: ", 0), 0u) << answer.text;
}

TEST(wallet_rpc_on_proof, restricted_mode_serves_checks_but_not_signing)
{
  running_server s({"--restricted-rpc"}, kavrel_test::proof_owner_wallet());
  const std::string id = std::string(64, '1');
  // The checks get a malformed id on purpose: -8 shows that the call got past the restricted mode
  // gate, which would have answered -7. verify is behind that gate as well as sign, though it
  // makes no signature.
  expect_answers(s, {
    {call("sign", R"({"data":"x"})"), "-7", "Command unavailable in restricted mode."},
    {call("verify", R"({"data":"x"})"), "-7", "Command unavailable in restricted mode."},
    {call("check_spend_proof", R"({"txid":"1"})"), "-8", "TX ID has invalid format"},
    {call("check_tx_key", R"({"txid":"1"})"), "-8", "TX ID has invalid format"},
  });
}

TEST(wallet_rpc_on_proof, background_wallets_make_no_proof_but_check_them)
{
  const std::string background = "This command is disabled for background wallets.";
  const std::string syncing =
    "This command is disabled while background syncing. Stop background syncing to use this command.";
  // Each round sets exactly one of the two flags, so each refusal and its code is seen apart from
  // the other. The server takes the wallet over, so each round needs a new one.
  for (const bool is_background_wallet : {true, false})
  {
    auto wallet = kavrel_test::proof_owner_wallet();
    peek::background(*wallet).m_is_background_wallet = is_background_wallet;
    peek::background(*wallet).m_background_syncing = !is_background_wallet;
    running_server s({}, std::move(wallet));
    const std::string refusal = is_background_wallet ? background : syncing;
    const std::string code = is_background_wallet ? "-51" : "-52";
    // The id "1" is malformed throughout, so the code tells which test came first. get_tx_key and
    // get_tx_proof refuse the wallet's state before they read the id; the check commands answer
    // -8, past any such refusal. get_spend_proof also reads its id first, so a malformed one gets
    // -8 here and not the background refusal.
    expect_answers(s, {
      {call("sign", R"({"data":"x"})"), code, refusal},
      {call("get_tx_key", R"({"txid":"1"})"), code, refusal},
      {call("get_tx_proof", R"({"txid":"1"})"), code, refusal},
      {call("get_reserve_proof", R"({"all":true})"), code, refusal},
      {call("check_tx_key", R"({"txid":"1"})"), "-8", "TX ID has invalid format"},
      {call("check_tx_proof", R"({"txid":"1"})"), "-8", "TX ID has invalid format"},
      {call("get_spend_proof", R"({"txid":"1"})"), "-8", "TX ID has invalid format"},
    });
  }
}
