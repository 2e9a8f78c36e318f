// The history answers as the dispatcher writes them, straight from their
// records: byte for byte what the record stored into a document and dumped
// gives, for histories of every shape, and a large one read back by
// Python's json module.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "rpc_server_fixture.h"
#include "storages/portable_storage.h"
#include "utf8_text.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace rpc_server_test;

namespace
{
  // Builds a hash whose bytes are zero except the first and the last. With a last byte of 0 it can
  // serve as an 8-byte payment id: id_of(0xab, 0) is shown as ab00000000000000. A non-zero last
  // byte makes an id that needs its full 32 bytes.
  crypto::hash id_of(std::uint8_t first, std::uint8_t last)
  {
    crypto::hash h{};
    h.data[0] = static_cast<char>(first);
    h.data[31] = static_cast<char>(last);
    return h;
  }

  // A note with every kind of character the JSON text escapes or passes.
  const std::string awkward_note = "rent \"May\" C:\\dir a/b\ttab\nline\r\x01\x1f\x7f na\xc3\xafve \xe2\x98\x83 \xf0\x9f\x9a\x80";

  // The record's values derive from the two numbers, so an expected answer can be worked out by
  // hand. For tx 7 at height 3 the amount is 1000000000007, the fee 7 % 3 = 1, the unlock height
  // 13 and the timestamp 1700000003.
  tools::wallet2::payment_details payment(std::uint8_t tx, std::uint64_t height, quillstone::subaddress_index index)
  {
    tools::wallet2::payment_details pd;
    pd.m_tx_hash = id_of(tx, 0x5a);
    pd.m_amount = 1000000000000ull + tx;
    // The two parts add up to m_amount. Callers that want another split must replace the list
    // themselves.
    pd.m_amounts = {pd.m_amount - 5, 5};
    pd.m_fee = tx % 3;
    pd.m_block_height = height;
    pd.m_unlock_time = height + 10;
    pd.m_timestamp = 1700000000 + height;
    pd.m_subaddr_index = index;
    return pd;
  }

  // The history shapes, each added to a fresh wallet.
  struct history_shape
  {
    const char* what;
    std::function<void(tools::wallet2&)> add;
  };

  // The records differ in payment id form, coinbase flag, lock and amounts, so each way an
  // incoming entry is written appears at least once. The heights used, 3 to 9, lie below the 12
  // blocks wallet_of gives the chain.
  void add_incoming(tools::wallet2& w)
  {
    auto& cache = peek::cache(w);
    tools::wallet2::payment_details mined = payment(1, 3, {0, 0});
    mined.m_coinbase = true;
    mined.m_amounts = {mined.m_amount};
    cache.m_payments.insert({crypto::hash{}, mined});
    cache.m_payments.insert({id_of(0xab, 0), payment(2, 4, {0, 2})});     // an 8-byte payment id
    cache.m_payments.insert({id_of(0x33, 0x01), payment(3, 4, {1, 1})});  // a 32-byte one
    // Locked by a time far ahead, with nothing received in the record.
    tools::wallet2::payment_details timed = payment(4, 9, {0, 1});
    timed.m_unlock_time = 4000000000ull;
    timed.m_amounts.clear();
    timed.m_amount = 0;
    cache.m_payments.insert({crypto::hash{}, timed});
    w.set_tx_note(mined.m_tx_hash, awkward_note);
    // The hash is that of payment(2, ...). These bytes are not valid UTF-8, so the answer matches
    // only if both ways of writing it replace them alike.
    w.set_tx_note(id_of(2, 0x5a), "\xff\xfe raw bytes");
  }

  // Two confirmed transfers: one with three destinations and known change, one with no
  // destinations and unknown change. They belong to accounts 0 and 1, so the requests that pick an
  // account or subaddress indices select differently.
  void add_outgoing(tools::wallet2& w)
  {
    auto& cache = peek::cache(w);
    tools::wallet2::confirmed_transfer_details out;
    out.m_amount_in = 50;
    out.m_amount_out = 45;
    out.m_change = 4;
    out.m_block_height = 6;
    out.m_unlock_time = 0;
    out.m_timestamp = 1700000100;
    out.m_subaddr_account = 0;
    out.m_subaddr_indices = {0, 2};
    quillstone::tx_destination_entry typed("an address as the sender typed it \"quoted\"", 30, {}, false);
    quillstone::tx_destination_entry plain(11, peek::identity(w).m_account.get_keys().m_account_address, false);
    // The copy differs in the flag alone. An integrated destination is written as an address
    // joined with the transfer's 8-byte payment id, which is why m_payment_id below has a zero
    // last byte.
    quillstone::tx_destination_entry integrated = plain;
    integrated.is_integrated = true;
    out.m_dests = {typed, plain, integrated};
    out.m_payment_id = id_of(0x77, 0);
    cache.m_confirmed_txs.insert({id_of(0x40, 1), out});
    // Change not known: all of what went out counts as sent.
    out.m_change = std::numeric_limits<std::uint64_t>::max();
    // The record is reused, so what is not set again, such as the amounts 50 and 45 and the
    // timestamp, carries over into the second transfer.
    out.m_dests.clear();
    out.m_subaddr_account = 1;
    out.m_subaddr_indices = {0};
    out.m_block_height = 8;
    cache.m_confirmed_txs.insert({id_of(0x41, 1), out});
    w.set_tx_note(id_of(0x40, 1), awkward_note);
  }

  // Transfers not yet in a block: one left in the record's default state, one failed, and two pool
  // payments that differ in their hash and double-spend flag.
  void add_unmined(tools::wallet2& w)
  {
    auto& cache = peek::cache(w);
    tools::wallet2::unconfirmed_transfer_details utd;
    utd.m_amount_in = 70;
    utd.m_amount_out = 66;
    // Of the 66 that went out, 6 come back as change, which leaves the 60 named in the
    // destination. The fee is 70 - 66 = 4.
    utd.m_change = 6;
    utd.m_sent_time = 300;
    utd.m_timestamp = 1700000200;
    utd.m_subaddr_indices = {1};
    utd.m_dests = {quillstone::tx_destination_entry("typed", 60, {}, true)};
    utd.m_tx.unlock_time = 12;
    cache.m_unconfirmed_txs.insert({id_of(0x50, 2), utd});
    // The map already holds its own copy of the first record, so changing utd here affects the
    // second entry alone.
    utd.m_state = tools::wallet2::unconfirmed_transfer_details::failed;
    utd.m_sent_time = 100;
    cache.m_unconfirmed_txs.insert({id_of(0x51, 2), utd});
    for (const bool seen : {false, true})
    {
      tools::wallet2::pool_payment_details ppd;
      // Height 0 stands for a payment not mined yet. Through payment() it also gives an unlock
      // time of 10 and a timestamp of 1700000000.
      ppd.m_pd = payment(seen ? 0x61 : 0x60, 0, {0, 3});
      ppd.m_double_spend_seen = seen;
      cache.m_unconfirmed_payments.insert({ppd.m_pd.m_tx_hash, ppd});
    }
    w.set_tx_note(id_of(0x60, 0x5a), awkward_note);
  }

  // Creates the subaddresses the records refer to before the shape adds them: three more in
  // account 0, then a second account with one more. Indices such as {0, 3} and {1, 1} therefore
  // exist when an entry's address is looked up.
  std::unique_ptr<tools::wallet2> wallet_of(const history_shape& shape)
  {
    auto w = test_wallet();
    w->add_subaddress(0, "");
    w->add_subaddress(0, "");
    w->add_subaddress(0, "");
    w->add_subaddress_account("second");
    w->add_subaddress(1, "");
    // The number of block hashes is the chain height that confirmations are counted from, so a
    // payment at height 9 has 3.
    for (int i = 0; i < 12; ++i)
      peek::cache(*w).m_blockchain.push_back(crypto::hash{});
    shape.add(*w);
    return w;
  }

  // The answer as the dispatcher wrote it before answers went straight
  // into the body: the handler's record in its envelope, stored into a
  // document and dumped with indent 0 and line breaks; then made UTF-8, as
  // every answer is (a note of raw bytes kept from before).
  template <class t_command>
  std::string through_document(tools::wallet_rpc_server& server, const std::string& body,
                               bool (tools::wallet_rpc_server::*handler)(const typename t_command::request&,
                                                                         typename t_command::response&,
                                                                         quex::json_rpc::error&,
                                                                         const tools::wallet_rpc_server::connection_context*))
  {
    // The command type can't be deduced from the handler's nested request and response types, so
    // callers name it explicitly. The call text is parsed as a document too, so that the handler
    // gets the same parameters as on the direct way.
    quex::serialization::portable_storage call_doc;
    EXPECT_TRUE(call_doc.load_from_json(body));
    quex::json_rpc::request<typename t_command::request> request;
    EXPECT_TRUE(tools::wallet_rpc::load_call(call_doc, request));
    quex::json_rpc::response<typename t_command::response> answer;
    answer.jsonrpc = "2.0";
    // The id is carried over as it was sent, be it a number or a text, since it is part of the
    // bytes compared.
    answer.id = request.id;
    quex::json_rpc::error er{};
    EXPECT_TRUE((server.*handler)(request.params, answer.result, er, nullptr)) << er.message;
    quex::serialization::portable_storage doc;
    answer.store(doc);
    std::string text;
    EXPECT_TRUE(doc.dump_as_json(text, 0, true));
    // Replacement runs over the finished text, so a raw byte in a note is treated wherever it
    // stands in the answer.
    return quex::utf8::replaced(text);
  }
}

// Sends each request to each history twice, once through the dispatcher and once through the
// document, and wants equal bytes. Any difference in key order, escaping, spacing or left-out
// empty lists fails it.
TEST(wallet_rpc_on_history, history_answers_are_the_text_the_document_wrote)
{
  const history_shape shapes[] = {
    {"no history", [](tools::wallet2&) {}},
    {"incoming, mined and locked by a time", add_incoming},
    {"outgoing with destinations", add_outgoing},
    {"pending, failed and in the pool", add_unmined},
    {"every kind", [](tools::wallet2& w) {
       add_incoming(w);
       add_outgoing(w);
       add_unmined(w);
     }},
  };
  // The object is left open on purpose: each request below adds its own fields and the closing
  // brace.
  const std::string every = R"({"in":true,"out":true,"pending":true,"failed":true,"pool":true)";
  const std::vector<std::string> transfer_requests = {
    call("get_transfers", every + "}"),
    call("get_transfers", every + R"(,"all_accounts":true})", "\"text id\""),
    call("get_transfers", every + R"(,"account_index":1})"),
    call("get_transfers", every + R"(,"subaddr_indices":[2,3]})"),
    call("get_transfers", every + R"(,"filter_by_height":true,"min_height":3,"max_height":6})"),
  };
  // One transaction of each sort: mined, outgoing, failed, and a pool payment seen spent twice. In
  // most shapes some of them are absent, which the error check in the loop allows for.
  const std::vector<crypto::hash> txids = {id_of(1, 0x5a), id_of(0x40, 1), id_of(0x51, 2), id_of(0x61, 0x5a)};
  for (const history_shape& shape : shapes)
  {
    // Each shape gets a server of its own, so no history leaks into the next. Port 0 lets the
    // system choose a free port.
    auto vm = options({"--rpc-bind-port=0", "--testnet"});
    tools::wallet_rpc_server server(test_services());
    server.attach_wallet(wallet_of(shape));
    ASSERT_TRUE(server.init(&vm, digest_binding()));
    for (const std::string& body : transfer_requests)
    {
      const std::string expected =
        through_document<tools::wallet_rpc::COMMAND_RPC_GET_TRANSFERS>(server, body, &tools::wallet_rpc_server::on_get_transfers);
      EXPECT_EQ(direct_call(server, body).m_body, expected) << shape.what << ": " << body;
    }
    for (const crypto::hash& txid : txids)
    {
      const std::string body = call("get_transfer_by_txid", "{\"txid\":\"" + kavrel_test::hex_of(txid) + "\"}");
      const auto answer = direct_call(server, body);
      if (answer.m_body.find("\"error\"") != std::string::npos)
        continue;  // not in this shape's history
      EXPECT_EQ(answer.m_body, through_document<tools::wallet_rpc::COMMAND_RPC_GET_TRANSFER_BY_TXID>(
                                 server, body, &tools::wallet_rpc_server::on_get_transfer_by_txid))
        << shape.what << ": " << body;
    }
  }
}

// Pins the layout to literal text, so a change that altered both ways of writing alike would still
// be noticed. It fixes the sorted keys, the \r\n breaks, the two-space steps and the escapes.
TEST(wallet_rpc_on_history, an_entry_is_laid_out_as_clients_read_it)
{
  auto w = test_wallet();
  tools::wallet2::payment_details pd = payment(7, 3, {0, 0});
  pd.m_amounts = {pd.m_amount};
  peek::cache(*w).m_payments.insert({id_of(0xab, 0), pd});
  // Five blocks with the payment at height 3 give 2 confirmations. The unlock height 13 is 8
  // blocks past the chain height, hence locked and a suggested threshold of 8.
  for (int i = 0; i < 5; ++i)
    peek::cache(*w).m_blockchain.push_back(crypto::hash{});
  w->set_tx_note(pd.m_tx_hash, "a \"b\"/\\\x01\xc3\xaf");
  // Taken now because the wallet is moved into the server below.
  const std::string address = w->get_subaddress_as_str({0, 0});
  auto vm = options({"--rpc-bind-port=0", "--testnet"});
  tools::wallet_rpc_server server(test_services());
  server.attach_wallet(std::move(w));
  ASSERT_TRUE(server.init(&vm, digest_binding()));

  const std::string entry = "{\r\n"
                            "      \"address\": \"" + address + "\",\r\n"
                            "      \"amount\": 1000000000007,\r\n"
                            "      \"amounts\": [1000000000007],\r\n"
                            "      \"confirmations\": 2,\r\n"
                            "      \"double_spend_seen\": false,\r\n"
                            "      \"fee\": 1,\r\n"
                            "      \"height\": 3,\r\n"
                            "      \"locked\": true,\r\n"
                            "      \"note\": \"a \\\"b\\\"\\/\\\\\\u0001\xc3\xaf\",\r\n"
                            "      \"payment_id\": \"ab00000000000000\",\r\n"
                            "      \"subaddr_index\": {\r\n"
                            "        \"major\": 0,\r\n"
                            "        \"minor\": 0\r\n"
                            "      },\r\n"
                            "      \"subaddr_indices\": [{\r\n"
                            "        \"major\": 0,\r\n"
                            "        \"minor\": 0\r\n"
                            "      }],\r\n"
                            "      \"suggested_confirmations_threshold\": 8,\r\n"
                            "      \"timestamp\": 1700000003,\r\n"
                            "      \"txid\": \"" + kavrel_test::hex_of(pd.m_tx_hash) + "\",\r\n"
                            "      \"type\": \"in\",\r\n"
                            "      \"unlock_time\": 13\r\n"
                            "    }";
  // The result holds the "in" list alone, because the request asks for no other kind.
  EXPECT_EQ(direct_call(server, call("get_transfers", R"({"in":true})", "7")).m_body,
            "{\r\n  \"id\": 7,\r\n  \"jsonrpc\": \"2.0\",\r\n  \"result\": {\r\n    \"in\": [" + entry +
              "]\r\n  }\r\n}");
}

TEST(wallet_rpc_on_history, a_large_history_answer_is_json_that_python_reads)
{
  constexpr std::size_t count = 20000;  // the most one answer may list
  auto w = test_wallet();
  auto& cache = peek::cache(*w);
  const std::string note = "\"quoted\" \\ / \t\n \x01 na\xc3\xafve \xe2\x98\x83 \xf0\x9f\x9a\x80";
  for (std::size_t i = 0; i < count; ++i)
  {
    tools::wallet2::payment_details pd = payment(0, i + 1, {0, 0});
    // Writes the counter into the bytes after the first, which gives every record its own
    // transaction hash. The Python script counts the distinct ids to confirm that no entry was
    // lost or repeated.
    std::memcpy(pd.m_tx_hash.data + 1, &i, sizeof(i));
    cache.m_payments.insert({crypto::hash{}, pd});
    // Every hundredth payment gets the note: 20000 / 100 = 200, the second number the script
    // prints.
    if (i % 100 == 0)
      w->set_tx_note(pd.m_tx_hash, note);
  }
  auto vm = options({"--rpc-bind-port=0", "--testnet"});
  tools::wallet_rpc_server server(test_services());
  server.attach_wallet(std::move(w));
  ASSERT_TRUE(server.init(&vm, digest_binding()));
  const auto answer = direct_call(server, call("get_transfers", R"({"in":true})"));
  // More than 10 MiB, or over 524 bytes an entry, so the body is known to be large before Python
  // reads it.
  ASSERT_GT(answer.m_body.size(), std::size_t(10) << 20);

  const auto read = kavrel_test::run_python(R"PY(
import json, sys
answer = json.loads(sys.stdin.buffer.read())
entries = answer["result"]["in"]
notes = [e["note"] for e in entries if e["note"]]
print(len(entries), len(notes), len(set(e["txid"] for e in entries)), all(n == notes[0] for n in notes))
print(json.dumps(notes[0]))
)PY",
                                            answer.m_body);
  ASSERT_EQ(read.exit_code, 0) << read.out;
  EXPECT_EQ(read.out, "20000 200 20000 True\n" + std::string(R"("\"quoted\" \\ / \t\n \u0001 na\u00efve \u2603 \ud83d\ude80")") + "\n");
}
