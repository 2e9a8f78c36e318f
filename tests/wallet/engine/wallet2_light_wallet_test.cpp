// Light-wallet mode against a light-wallet server on loopback (the loopback
// daemon's HTTP server answering the light-wallet endpoints from fixtures
// built on its chain): login, history into payments and balances, unspent
// outputs checked against the wallet's keys, decoys, the same server behind
// nginx over TLS with a test certificate; and the view key kept from a
// server that is neither on loopback nor behind verified TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "background_process.h"
#include "crypto/crypto_ops.h"
#include "device/device.h"
#include "hex.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_proof_test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;
using kavrel_test::shared_proof_chain;
using kavrel_test::what_of;
using internal_error = tools::error::wallet_internal_error;

namespace
{
  // Fixtures are filled in as the wallet's own response structs and serialized here, so the field
  // names in the JSON come from the same definitions the struct declares. A field renamed in the
  // struct needs no change in these tests.
  template <class t_record>
  std::string json_of(const t_record& record)
  {
    std::string json;
    quex::serialization::store_t_to_json(record, json);
    return json;
  }

  // A light-wallet endpoint answered with a fixed body while the object lives.
  kavrel_test::scoped_handler serve(const std::string& path, const std::string& body)
  {
    // The body is captured by value, because the callers pass a temporary from json_of that is
    // gone before the first request arrives. The returned handler has to be kept in a named
    // variable for as long as the endpoint should answer.
    return kavrel_test::scoped_handler(*shared_proof_chain().daemon, path,
                                       [body](const std::string&, const std::function<std::string()>&) { return body; });
  }

  // The owner in light-wallet mode, against the loopback server.
  std::unique_ptr<tools::wallet2> light_wallet()
  {
    // The wallet is built and connected as an ordinary one, and the mode flag is set afterwards.
    // The tests then call the light-wallet methods directly through peek.
    auto w = kavrel_test::proof_owner_wallet();
    peek::light(*w).m_light_wallet = true;
    return w;
  }

  // The transaction key through which a chain output was received.
  crypto::public_key receiving_key(const kavrel_test::chain_output& out)
  {
    // The owner's view key and main spend key decide the answer, whoever the output belongs to. If
    // the one-time key derived from the transaction key equals the output's key, the transaction
    // key was the one used.
    const quillstone::account_keys& keys = shared_proof_chain().owner.keys.get_keys();
    crypto::key_derivation derivation;
    crypto::public_key derived;
    if (crypto::generate_key_derivation(out.tx_pub_key, keys.m_view_secret_key, derivation) &&
        crypto::derive_public_key(derivation, out.index_in_tx, keys.m_account_address.m_spend_public_key, derived) &&
        derived == out.key)
      return out.tx_pub_key;
    // Reached when the derivation does not match, as for an output to a subaddress or to another
    // account. Additional keys are stored one per output, so index_in_tx picks the right one, and
    // at() throws if the list is too short. Without additional keys the transaction key is the
    // remaining candidate.
    return out.additional_tx_keys.empty() ? out.tx_pub_key : out.additional_tx_keys.at(out.index_in_tx);
  }

  // Recomputes the image from the account's secret keys, as the wallet itself must do to recognise
  // a spend. The helper also yields the one-time key pair, which is not needed here. A failure is
  // reported through EXPECT_TRUE and does not stop the test, so the result is meaningful only if
  // that check passed.
  crypto::key_image key_image_of(const kavrel_test::test_account& account, const kavrel_test::chain_output& out)
  {
    quillstone::keypair ephemeral;
    crypto::key_image ki;
    EXPECT_TRUE(quillstone::generate_key_image_helper(account.keys.get_keys(), account.subaddresses, out.key,
                                                      out.tx_pub_key, out.additional_tx_keys, out.index_in_tx,
                                                      ephemeral, ki, hw::get_device("default")));
    return ki;
  }

  // The server's form of an output: its commitment and its mask encrypted
  // for the receiver's view key (mask + Hs(Hs(derivation, index))).
  tools::COMMAND_RPC_GET_UNSPENT_OUTS::unspent_output server_output(const kavrel_test::test_account& receiver,
                                                                    const kavrel_test::chain_output& out)
  {
    // Value-initialised, so fields not set below keep empty or zero values. In particular
    // spend_key_images stays empty, which describes an output with no reported spend.
    tools::COMMAND_RPC_GET_UNSPENT_OUTS::unspent_output o{};
    o.amount = out.amount;
    o.public_key = quex::hex_of(out.key);
    o.index = out.index_in_tx;
    o.global_index = out.global_index;
    o.tx_hash = quex::hex_of(out.txid);
    o.tx_pub_key = quex::hex_of(receiving_key(out));
    o.height = out.height;
    // The receiver's view secret key and the transaction public key give the same shared secret
    // the sender had, so the wallet can rebuild the pad from its own keys.
    crypto::key_derivation derivation;
    EXPECT_TRUE(crypto::generate_key_derivation(receiving_key(out), receiver.keys.get_keys().m_view_secret_key,
                                                derivation));
    crypto::ec_scalar scalar;
    crypto::derivation_to_scalar(derivation, out.index_in_tx, scalar);
    // The derivation scalar is hashed a second time to make the pad. The wallet has to subtract
    // exactly this value to get the mask back, so hashing once or using another output index would
    // leave it with a wrong mask.
    const rct::key pad = rct::hash_to_scalar(quillstone::to_rct(scalar));
    rct::key encrypted;
    // The addition is modulo the group order, so the sum is again a reduced 32-byte scalar.
    sc_add(encrypted.bytes, out.mask.bytes, pad.bytes);
    // The commitment comes first and the encrypted mask second, 64 hex digits each and 128 in all.
    // The parsing test below relies on the same layout.
    o.rct = quex::hex_of(out.commitment) + quex::hex_of(encrypted);
    return o;
  }

  // Outputs paid to subaddresses are left out. The order of the chain's list is kept, so outs[0]
  // and outs[1] name the same outputs in each test that calls this.
  std::vector<kavrel_test::chain_output> main_address_outputs()
  {
    std::vector<kavrel_test::chain_output> outs;
    for (const auto& out : shared_proof_chain().owned)
      if (out.subaddress.is_zero())
        outs.push_back(out);
    return outs;
  }

  // Amounts are the totals the server claims for the transaction, not values checked against the
  // chain. A pool entry has height 0 because it is in no block yet; a confirmed one gets the fixed
  // height 5.
  tools::COMMAND_RPC_GET_ADDRESS_TXS::transaction_entry history_entry(const crypto::hash& txid, std::uint64_t received,
                                                                       std::uint64_t sent, bool mempool)
  {
    tools::COMMAND_RPC_GET_ADDRESS_TXS::transaction_entry t{};
    t.hash = quex::hex_of(txid);
    t.payment_id = std::string(64, '0');
    t.total_received = received;
    t.total_sent = sent;
    t.height = mempool ? 0 : 5;
    t.timestamp = 1600000000;
    t.mempool = mempool;
    return t;
  }

  // Different letters give different hashes, so a test can name a made-up transaction by one
  // character. The hex form is also used where a key image is expected, since both are 32 bytes
  // long.
  crypto::hash some_hash(char c)
  {
    crypto::hash h;
    std::fill(std::begin(h.data), std::end(h.data), c);
    return h;
  }
}

TEST(wallet2_light_wallet, login_connects_on_a_success_status_only)
{
  auto& chain = shared_proof_chain();
  auto w = light_wallet();
  const struct
  {
    const char* status;
    bool new_address, connected;
  } rows[] = {{"success", true, true}, {"", false, true}, {"error", true, false}};
  // The response and its handler are made anew in each pass, so a row is answered by its own body.
  // The last row shows that new_address is taken from the response even when the login counts as
  // failed.
  for (const auto& r : rows)
  {
    tools::COMMAND_RPC_LOGIN::response res{};
    res.status = r.status;
    res.new_address = r.new_address;
    auto server = serve("/login", json_of(res));
    // Starts as the opposite of the expected value, so a login that left the flag untouched would
    // fail the check.
    bool new_address = !r.new_address;
    EXPECT_EQ(peek::light_wallet_login(*w, new_address), r.connected) << r.status;
    EXPECT_EQ(new_address, r.new_address) << r.status;
  }
  // The view key and address went out as the server needs them.
  const std::string request = chain.daemon->last_request("/login");
  // The key is sought as hex text in the request body the daemon recorded, which stays readable
  // after the handlers above have gone.
  EXPECT_NE(request.find(kavrel_test::to_hex(chain.owner.keys.get_keys().m_view_secret_key.data, 32)), std::string::npos);

  // Counted before going offline. An unchanged count afterwards shows that no request left the
  // wallet, which the false return alone would not prove.
  const std::size_t calls = chain.daemon->calls("/login");
  peek::set_offline(*w, true);
  // Set to true so that the offline login has to clear it.
  bool new_address = true;
  EXPECT_FALSE(peek::light_wallet_login(*w, new_address));
  EXPECT_FALSE(new_address);
  EXPECT_EQ(chain.daemon->calls("/login"), calls);
  tools::COMMAND_RPC_IMPORT_WALLET_REQUEST::response import{};
  // The import request reports being offline by throwing, whereas login above returns false.
  EXPECT_THROW(peek::light_wallet_import_wallet_request(*w, import), tools::error::no_connection_to_daemon);
}

TEST(wallet2_light_wallet, the_history_becomes_payments_outgoing_records_and_balances)
{
  auto& chain = shared_proof_chain();
  auto w = light_wallet();
  const auto outs = main_address_outputs();
  ASSERT_FALSE(outs.empty());

  tools::COMMAND_RPC_GET_ADDRESS_TXS::response res{};
  // The total equals the three receipts listed below: 18 + 3 + 4 = 25.
  res.total_received = 25;
  res.transactions.push_back(history_entry(outs[0].txid, 18, 0, false));
  // Spends 10 of its own output; the server also lists a spend of 2 that
  // is not the wallet's.
  auto out_tx = history_entry(some_hash('o'), 3, 12, false);
  // The entry carries the real key image together with the transaction key and output index it
  // belongs to, so the wallet can recompute the image and find that this spend of 10 is its own.
  out_tx.spent_outputs.push_back({10, quex::hex_of(key_image_of(chain.owner, outs[0])),
                                  quex::hex_of(receiving_key(outs[0])), outs[0].index_in_tx, 0});
  // The image is made up and cannot match what the wallet computes, so these 2 have to be taken
  // off the 12 the server reports as sent, leaving 10.
  out_tx.spent_outputs.push_back({2, quex::hex_of(some_hash('f')), quex::hex_of(receiving_key(outs[0])),
                                  outs[0].index_in_tx + 1, 0});
  res.transactions.push_back(out_tx);
  res.transactions.push_back(history_entry(some_hash('p'), 4, 0, true));
  {
    // The handler lives only inside these braces, so the later responses on the same path do not
    // meet this one.
    auto server = serve("/get_address_txs", json_of(res));
    peek::light_wallet_get_address_txs(*w);
  }
  auto& cache = peek::cache(*w);
  auto& light = peek::light(*w);
  ASSERT_EQ(cache.m_payments.count(outs[0].txid), 1u);
  EXPECT_EQ(cache.m_payments.find(outs[0].txid)->second.m_amount, 18u);
  ASSERT_EQ(cache.m_confirmed_txs.count(some_hash('o')), 1u);
  // The net amount that left the wallet: 12 reported, less the foreign 2, less the 3 received back
  // in the same transaction, gives 7.
  EXPECT_EQ(cache.m_confirmed_txs.at(some_hash('o')).m_amount_in, 7u);
  // An outgoing record built from the server's history is tied to no ordinary account index; the
  // field holds the largest 32-bit value.
  EXPECT_EQ(cache.m_confirmed_txs.at(some_hash('o')).m_subaddr_account, 0xffffffffu);
  ASSERT_EQ(cache.m_unconfirmed_payments.size(), 1u);
  EXPECT_EQ(cache.m_unconfirmed_payments.begin()->second.m_pd.m_tx_hash, some_hash('p'));
  EXPECT_EQ(light.m_light_wallet_address_txs.size(), 3u);
  EXPECT_TRUE(light.m_light_wallet_address_txs.at(some_hash('p')).m_mempool);
  // 25 received in all less the 10 the wallet really sent. The foreign spend of 2 does not lower
  // the balance.
  EXPECT_EQ(light.m_light_wallet_balance, 15u);
  EXPECT_EQ(light.m_light_wallet_unlocked_balance, 15u);

  // The pool payment is dropped once the server no longer lists it.
  res.transactions.pop_back();
  {
    auto server = serve("/get_address_txs", json_of(res));
    peek::light_wallet_get_address_txs(*w);
  }
  EXPECT_TRUE(cache.m_unconfirmed_payments.empty());
  // The listed receipts now add up to 21, but total_received in the response is still 25. The
  // unchanged 15 shows that the balance follows the reported total and not the sum of the entries.
  EXPECT_EQ(light.m_light_wallet_balance, 15u);

  // Figures that would make a balance wrap are refused, and the balances
  // stay as they were.
  const struct
  {
    const char* what;
    // foreign is the amount of a listed spend that is not the wallet's; 0 means that no spend is
    // listed at all.
    std::uint64_t total_received, received, sent, foreign;
  } wrapping[] = {
    {"more sent than received in all", 5, 0, 10, 0},
    {"a foreign spend beyond what was sent", 50, 0, 1, 2},
  };
  // With unsigned arithmetic the first row would compute 5 - 10 and the second 1 - 2, both of
  // which wrap to huge values. The second has ample receipts, 50, so only the foreign spend can
  // cause its refusal.
  for (const auto& r : wrapping)
  {
    tools::COMMAND_RPC_GET_ADDRESS_TXS::response bad{};
    bad.total_received = r.total_received;
    auto t = history_entry(some_hash('w'), r.received, r.sent, false);
    if (r.foreign)
      t.spent_outputs.push_back({r.foreign, quex::hex_of(some_hash('g')), quex::hex_of(receiving_key(outs[0])), 99, 0});
    bad.transactions.push_back(t);
    auto server = serve("/get_address_txs", json_of(bad));
    EXPECT_EQ(what_of<internal_error>([&] { peek::light_wallet_get_address_txs(*w); }),
              "Lightwallet: total sent is negative!")
      << r.what;
    // The value from the earlier good response must survive, so the check has to come before the
    // new balance is stored.
    EXPECT_EQ(light.m_light_wallet_balance, 15u) << r.what;
  }
}

TEST(wallet2_light_wallet, unspent_outputs_are_checked_against_the_wallets_keys)
{
  auto& chain = shared_proof_chain();
  auto w = light_wallet();
  // Until a server reports its fee, the light wallet's per-kilobyte fee.
  EXPECT_EQ(peek::light(*w).m_light_wallet_per_kb_fee, 2000000000u);
  const auto outs = main_address_outputs();
  ASSERT_GE(outs.size(), 2u);
  {
    tools::COMMAND_RPC_GET_ADDRESS_TXS::response history{};
    history.total_received = 18;
    // Only the transaction of outs[0] is listed, and the history is loaded first so that the
    // wallet has its record when the outputs arrive.
    history.transactions.push_back(history_entry(outs[0].txid, 18, 0, false));
    auto server = serve("/get_address_txs", json_of(history));
    peek::light_wallet_get_address_txs(*w);
  }

  tools::COMMAND_RPC_GET_UNSPENT_OUTS::response res{};
  res.per_kb_fee = 12345;
  res.outputs.push_back(server_output(chain.owner, outs[0]));
  // An entry in spend_key_images is a candidate spend, not proof of one. The wallet has to compare
  // the candidates with the image it computes, and go past the first one, before it marks this
  // output spent.
  auto spent = server_output(chain.owner, outs[1]);
  // The first candidate is another output's key image; the second is its own.
  spent.spend_key_images = {quex::hex_of(key_image_of(chain.owner, outs[0])),
                            quex::hex_of(key_image_of(chain.owner, outs[1]))};
  res.outputs.push_back(spent);
  // The cheat's output: the wallet's keys do not open it.
  kavrel_test::chain_output foreign = chain.inflated;
  // The commitment and mask are well formed for the cheat's view key, so the output is to be
  // dropped for its ownership and not for a parse error.
  res.outputs.push_back(server_output(chain.cheat, foreign));
  {
    auto server = serve("/get_unspent_outs", json_of(res));
    peek::light_wallet_get_unspent_outs(*w);
  }

  auto& cache = peek::cache(*w);
  const std::string request = chain.daemon->last_request("/get_unspent_outs");
  // The request is sent with the fee known at that moment, 2000000000, and the reply then replaces
  // it with 12345. The number is sought in quotes because the request carries it as a string.
  EXPECT_NE(request.find("\"dust_threshold\": \"2000000000\""), std::string::npos) << request;
  EXPECT_EQ(peek::light(*w).m_light_wallet_per_kb_fee, 12345u);
  // Three outputs were served and two are kept. An output of someone else is skipped without an
  // exception, so it does not cost the wallet the rest of the list.
  ASSERT_EQ(cache.m_transfers.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
  {
    const auto& td = cache.m_transfers[i];
    EXPECT_EQ(td.get_public_key(), outs[i].key);
    EXPECT_EQ(td.m_key_image, key_image_of(chain.owner, outs[i]));
    // Equality here shows that the pad was removed: the server sent mask plus pad, and the wallet
    // holds the plain mask.
    EXPECT_TRUE(rct::equalKeys(td.m_mask, outs[i].mask));
    EXPECT_TRUE(td.m_rct);
    // Only outs[1] was served with its own key image among the candidates.
    EXPECT_EQ(td.m_spent, i == 1);
  }
  // The indices name the rebuilt list only, each output by its own key image.
  EXPECT_EQ(cache.m_key_images.size(), 2u);
  EXPECT_EQ(cache.m_pub_keys.size(), 2u);
  for (const auto& e : cache.m_key_images)
    EXPECT_EQ(cache.m_transfers.at(e.second).m_key_image, e.first);
  for (const auto& e : cache.m_pub_keys)
    EXPECT_EQ(cache.m_transfers.at(e.second).get_public_key(), e.first);

  // An amount its commitment does not hold is refused.
  auto lying = server_output(chain.owner, outs[0]);
  // Changed after server_output has built the rct string, so the commitment and mask still belong
  // to the true amount. Recomputing the commitment with the claimed amount then gives a different
  // point.
  lying.amount += 1;
  tools::COMMAND_RPC_GET_UNSPENT_OUTS::response bad{};
  bad.outputs.push_back(lying);
  auto server = serve("/get_unspent_outs", json_of(bad));
  EXPECT_EQ(what_of<internal_error>([&] { peek::light_wallet_get_unspent_outs(*w); }),
            "Lightwallet: rct commit hash mismatch!");
}

TEST(wallet2_light_wallet, rct_strings_parse_or_are_refused)
{
  auto w = light_wallet();
  const crypto::public_key key = shared_proof_chain().owned[0].key;
  rct::key mask, commitment;
  EXPECT_FALSE(peek::light_wallet_parse_rct_str(*w, "", key, 0, mask, commitment, false));
  // 128 digits split into two halves of 64. The last argument is false, so the second half is read
  // as it stands and the repeated digits need not be a properly encrypted mask.
  EXPECT_TRUE(peek::light_wallet_parse_rct_str(*w, std::string(128, 'a'), key, 0, mask, commitment, false));
  EXPECT_EQ(quex::hex_of(commitment), std::string(64, 'a'));
  // The 64 digits are used up by the commitment, so the mask is what fails, and the message has
  // nothing after its colon.
  EXPECT_EQ(what_of<internal_error>(
              [&] { peek::light_wallet_parse_rct_str(*w, std::string(64, 'a'), key, 0, mask, commitment, false); }),
            "Invalid rct mask: ");
  // The length is right at 128, but x is not a hex digit. The error quotes just the commitment
  // half, x and 63 further characters.
  EXPECT_EQ(what_of<internal_error>(
              [&]
              { peek::light_wallet_parse_rct_str(*w, "x" + std::string(127, 'a'), key, 0, mask, commitment, false); }),
            "Invalid rct commit hash: x" + std::string(63, 'a'));
  // A string shorter than one half is taken whole as the commitment, so the commitment is blamed
  // before any mask is looked for.
  EXPECT_EQ(
    what_of<internal_error>([&] { peek::light_wallet_parse_rct_str(*w, "abc", key, 0, mask, commitment, false); }),
    "Invalid rct commit hash: abc");
}

TEST(wallet2_light_wallet, decoys_come_from_the_server_in_rings_sorted_by_index)
{
  auto& chain = shared_proof_chain();
  auto w = light_wallet();
  // The owner's wallet already holds transfers, and the calls below refer to them by index. The
  // reference lets the rings be compared with the real outputs.
  auto& transfers = peek::cache(*w).m_transfers;
  // Decoy candidates: the miner's outputs, without RingCT data.
  const auto mined = chain.daemon->find_outputs(chain.miner.keys.get_keys(), chain.miner.subaddresses);
  const struct
  {
    // The wallet asks for more than it needs, to have spares for unusable candidates. The expected
    // counts fit (decoys + 1) * 1.5 + 1 rounded down: 1 gives 4, 10 gives 17.5 and so 17, and 15
    // gives 25.
    std::size_t decoys, requested;
  } rows[] = {{1, 4}, {10, 17}, {15, 25}};
  for (const auto& r : rows)
  {
    tools::COMMAND_RPC_GET_RANDOM_OUTS::response res{};
    res.amount_outs.emplace_back();
    // A single list under amount 0 serves both transfers requested below, whatever their real
    // amounts are.
    res.amount_outs[0].amount = 0;
    // at() throws if the miner has fewer outputs than requested, so the shared chain must hold at
    // least 25 of them for the last row.
    for (std::size_t i = 0; i < r.requested; ++i)
      res.amount_outs[0].outputs.push_back({quex::hex_of(mined.at(i).key), mined.at(i).global_index, ""});
    auto server = serve("/get_random_outs", json_of(res));
    std::vector<std::vector<tools::wallet2::get_outs_entry>> outs;
    peek::light_wallet_get_outs(*w, outs, {0, 1}, r.decoys);
    EXPECT_NE(chain.daemon->last_request("/get_random_outs").find("\"count\": " + std::to_string(r.requested)),
              std::string::npos)
      << chain.daemon->last_request("/get_random_outs");
    ASSERT_EQ(outs.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t)
    {
      const auto& ring = outs[t];
      // The decoys plus the real output.
      ASSERT_EQ(ring.size(), r.decoys + 1);
      // Sorting by global index keeps the position in the ring from showing which member is real;
      // appending the real output last would give it away.
      EXPECT_TRUE(std::is_sorted(ring.begin(), ring.end(),
                                 [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); }));
      // Exactly one: the real output must be present, and must not be added again as a decoy.
      EXPECT_EQ(std::count_if(ring.begin(), ring.end(),
                              [&](const auto& e) { return std::get<1>(e) == transfers[t].get_public_key(); }),
                1);
      // A candidate without RingCT data stands with the commitment of the
      // real amount under mask 1.
      for (const auto& e : ring)
        if (std::get<1>(e) != transfers[t].get_public_key())
          EXPECT_TRUE(rct::equalKeys(std::get<2>(e), rct::zeroCommit(transfers[t].amount())));
    }

    // One fewer than requested, yet still enough for the ring: in the first row 3 candidates
    // remain for 1 decoy. The wallet refuses all the same, because it holds the server to the
    // requested count.
    res.amount_outs[0].outputs.pop_back();
    // The handler from the top of the loop is still alive on this path, so the check below depends
    // on the newer one answering.
    auto short_server = serve("/get_random_outs", json_of(res));
    outs.clear();
    EXPECT_EQ(what_of<internal_error>([&] { peek::light_wallet_get_outs(*w, outs, {0}, r.decoys); }),
              "Not enough outputs for amount: 0");
  }
}

TEST(wallet2_light_wallet, the_view_key_goes_to_no_server_off_loopback_without_verified_tls)
{
  // A fresh random account is enough, as no chain data is needed. The shared owner wallet would
  // not do, because it is set up against the loopback server.
  auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
  peek::identity(*w).m_account.generate();
  // A documentation address: nothing answers there, and nothing may be sent.
  peek::init(*w, "http://192.0.2.1:18081", boost::none, "", 0, true,
             quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled});
  peek::light(*w).m_light_wallet = true;
  bool new_address = false;
  // A failed TLS connection makes login return false, as the next test shows. The exception
  // therefore marks a refusal by the wallet itself and not a server that could not be reached.
  EXPECT_THROW(peek::light_wallet_login(*w, new_address), internal_error);
  EXPECT_THROW(peek::light_wallet_get_address_txs(*w), internal_error);
  EXPECT_THROW(peek::light_wallet_get_unspent_outs(*w), internal_error);
  tools::COMMAND_RPC_GET_ADDRESS_INFO::response info{};
  EXPECT_THROW(peek::light_wallet_get_address_info(*w, info), internal_error);
  // Covers the four calls together: each must have thrown before writing a byte, and so before the
  // view key could leave the wallet.
  EXPECT_EQ(peek::get_bytes_sent(*w), 0u);
}

TEST(wallet2_light_wallet, requests_go_over_tls_only_to_a_server_whose_certificate_verifies)
{
  // nginx on loopback holds a certificate for 127.0.0.1 and passes the
  // light-wallet requests on to the loopback server.
  auto& chain = shared_proof_chain();
  // Declared before nginx, so it is destroyed after it; the process has its configuration, keys
  // and logs for as long as it runs.
  kavrel_test::temp_dir dir;
  // Both certificates are self-signed and name the same loopback address. The host check would
  // pass for either one, so the only difference left is which certificate the wallet trusts.
  for (const std::string name : {"server", "other"})
    ASSERT_EQ(kavrel_test::run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                        "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                        dir.file(name + ".key"), "-out", dir.file(name + ".crt")})
                .exit_code,
              0);
  const std::uint16_t port = kavrel_test::free_loopback_port();
  {
    // The inner block closes the stream, which flushes the file before nginx is started and reads
    // it.
    std::ofstream conf(dir.file("nginx.conf"));
    // Without a daemon or a master process nginx stays the one foreground process that was
    // started, so ending that process ends the server. The pid file and the body and proxy
    // directories are placed in the temporary directory, so no access to system paths is needed
    // for them.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir.file("nginx.pid")
         << ";\nevents { worker_connections 16; }\nhttp {\n  access_log off;\n  client_body_temp_path "
         << dir.file("body") << ";\n  proxy_temp_path " << dir.file("proxy") << ";\n  server {\n    listen 127.0.0.1:"
         << port << " ssl;\n    ssl_certificate " << dir.file("server.crt") << ";\n    ssl_certificate_key "
         << dir.file("server.key") << ";\n    location / { proxy_pass " << chain.daemon->url() << "; }\n  }\n}\n";
  }
  kavrel_test::background_process nginx({"nginx", "-c", dir.file("nginx.conf"), "-e", dir.file("error.log"), "-p",
                                          dir.path()},
                                         dir.file("nginx.out"), port);

  tools::COMMAND_RPC_LOGIN::response res{};
  res.status = "success";
  // One handler serves both passes. TLS ends at nginx, so the daemon sees the forwarded request
  // and can count it.
  auto server = serve("/login", json_of(res));
  // Names the certificate the wallet is told to trust; nginx presents the one called server in
  // both passes.
  for (const std::string trusted : {"server", "other"})
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    peek::identity(*w).m_account.generate();
    peek::init(*w, "https://127.0.0.1:" + std::to_string(port), boost::none, "", 0, true,
               quex::net_utils::ssl_options_t({}, dir.file(trusted + ".crt")));
    peek::light(*w).m_light_wallet = true;
    // Read in each pass, since the count keeps growing across passes and across tests.
    const std::size_t calls = chain.daemon->calls("/login");
    bool new_address = false;
    const bool connected = trusted == "server";
    EXPECT_EQ(peek::light_wallet_login(*w, new_address), connected) << trusted;
    // With the other certificate the count must not move: the connection has to fail during
    // verification, before the request with the view key is sent. Checking the return value alone
    // would miss a request that was sent and then judged failed.
    EXPECT_EQ(chain.daemon->calls("/login"), calls + (connected ? 1 : 0)) << trusted;
  }
}

TEST(wallet2_light_wallet, the_genesis_block_is_the_first_block_of_the_networks_chain)
{
  auto w = kavrel_test::proof_owner_wallet();
  quillstone::block genesis;
  ASSERT_TRUE(peek::make_genesis_block(*w, genesis));
  // The wallet builds its block locally and the daemon reports the one its chain starts with. The
  // block hash covers the header and the transactions, so one comparison catches a difference in
  // either.
  EXPECT_EQ(quillstone::get_block_hash(genesis), shared_proof_chain().daemon->block_id(0));
  EXPECT_TRUE(genesis.prev_id == crypto::hash{});
}
