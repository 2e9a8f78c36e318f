// Transaction secret keys: the keys a wallet keeps, those a cold-signing
// device rebuilds (through a software double of the cold-signing interface
// that reports kind 2), keys for other transactions checked against the
// chain, and the transaction public key through which an output came.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/device_default.h"
#include "loopback_daemon_answers.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"
#include "wallet/engine/wallet2_cold_device.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_build_test_support.h"
#include "wallet2_test_access.h"

using kavrel_test::build_chain;
using kavrel_test::build_fixture;
using kavrel_test::what_of;
using peek = tools::wallet2_test_access;

namespace
{
  // Key operations in software, reporting the cold-signing kind. The
  // recovery answers what the test set, after noting what it was asked.
  class cold_double : public hw::core::device_default, public hw::device_cold_signing
  {
  public:
    bool supported = true;
    std::string filled_prefix;  // the record's prefix hash as the device loads it
    // What a recovery hands back: the main transaction key first, then the additional ones.
    std::vector<crypto::secret_key> keys;
    // What the last recovery was given; both stay empty if the wallet never got that far.
    std::string seen_aux, seen_prefix;

    device_type get_type() const override { return device_type::cold_signing; }
    bool get_public_address_with_no_passphrase(quillstone::account_public_address&) override { return false; }
    void reset_session() override {}
    void set_use_empty_passphrase(bool) override {}
    bool is_tx_key_recovery_supported() override { return supported; }
    // Leaves the prefix hash empty unless the test filled it. An empty one sends the wallet to the
    // daemon for the transaction, which is what the fetch counts in the cases measure.
    void load_tx_key_record(tx_key_record& record, const std::string& aux_data) override
    {
      record.device_data[0] = aux_data;
      record.tx_prefix_hash = filled_prefix;
    }
    void recover_tx_keys(std::vector<crypto::secret_key>& tx_keys, const tx_key_record& record,
                         const crypto::secret_key&) override
    {
      // Noted before answering, so a test can tell that the wallet completed the record, with the
      // prefix hash from the chain if the device gave none.
      seen_aux = record.device_data[0];
      seen_prefix = record.tx_prefix_hash;
      tx_keys = keys;
    }
    void export_signed_key_images(const hw::cold_wallet_link&,
                                  const std::vector<tools::wallet2_records::transfer_details>&,
                                  std::vector<std::pair<crypto::key_image, crypto::signature>>&) override
    {
      // A call here would surface as an error text that no case expects.
      throw std::logic_error("not asked here");
    }
    void sign_transaction_set(const hw::cold_wallet_link&, const tools::wallet2_records::unsigned_tx_set&,
                              tools::wallet2_records::signed_tx_set&, hw::cold_sign_extras&) override
    {
      throw std::logic_error("not asked here");
    }
  };

  // The kind without the interface.
  class kind_2_only : public hw::core::device_default
  {
  public:
    // Claims the kind but does not derive from hw::device_cold_signing, so a wallet that trusts
    // the kind alone finds no interface to call.
    device_type get_type() const override { return device_type::cold_signing; }
  };

  // A valid secret key unrelated to the chain; the public half is dropped.
  crypto::secret_key random_key()
  {
    crypto::public_key pub;
    crypto::secret_key sec;
    crypto::generate_keys(pub, sec);
    return sec;
  }

  // The 32 bytes themselves, not hex: the form in which the record carries the prefix hash.
  std::string raw(const crypto::hash& h) { return std::string(h.data, sizeof(h.data)); }
}

// Each case sets up a wallet with some mix of stored keys, device and aux data, then checks the
// result, the error text and how many times the daemon was asked. The fetch count shows how far
// the wallet went before it gave up.
TEST(wallet2_tx_keys, get_tx_key_takes_stored_keys_or_asks_a_cold_signing_device)
{
  build_chain& chain = build_fixture();
  const tools::wallet2::pending_tx& ptx = chain.mined;
  const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
  // Main key first, then the additional keys: get_tx_key has to split the device's list in this
  // order for the comparisons below to hold.
  std::vector<crypto::secret_key> device_keys{ptx.tx_key};
  device_keys.insert(device_keys.end(), ptx.additional_tx_keys.begin(), ptx.additional_tx_keys.end());
  const std::string prefix_hash = raw(quillstone::get_transaction_prefix_hash(ptx.tx));
  using kavrel_test::tx_answer_shape;

  struct case_t
  {
    const char* name;
    // No value means no entry at all, which differs from an entry holding the zero key.
    std::optional<crypto::secret_key> stored;
    int device;  // 0 software, 1 the cold double, 2 kind 2 without the interface
    std::optional<std::string> aux;
    // Adjusts the double after it received the right keys and before a wallet sees it.
    std::function<void(cold_double&)> set_up;
    std::optional<tx_answer_shape> answer;  // the daemon's, when not its own
    bool found;
    // Calls of /gettransactions made by get_tx_key itself.
    std::size_t fetches;
    std::string what;  // of a std::runtime_error or a wallet error
  };
  const std::function<void(cold_double&)> as_is = [](cold_double&) {};
  // Refusals that need no chain data (no aux data, recovery not supported, no interface) cost 0
  // fetches. An empty or zero key from the device is noticed after the fetch for the prefix hash,
  // so those cases cost 1, and a device that supplies the prefix hash brings a successful recovery
  // back to 0.
  const case_t cases[] = {
    {"stored keys", ptx.tx_key, 0, std::nullopt, as_is, std::nullopt, true, 0, ""},
    {"a stored zero key counts as none", crypto::null_skey, 0, std::nullopt, as_is, std::nullopt, false, 0, ""},
    {"nothing stored, software device", std::nullopt, 0, std::string("aux"), as_is, std::nullopt, false, 0, ""},
    {"rebuilt by the device, prefix hash from the chain", std::nullopt, 1, std::string("aux"), as_is,
     std::nullopt, true, 1, ""},
    {"rebuilt by the device, the answer carrying both lists", crypto::null_skey, 1, std::string("aux"), as_is,
     tx_answer_shape::both, true, 1, ""},
    {"prefix hash given by the device", std::nullopt, 1, std::string("aux"),
     [&](cold_double& d) { d.filled_prefix = prefix_hash; }, std::nullopt, true, 0, ""},
    {"no aux data", std::nullopt, 1, std::nullopt, as_is, std::nullopt, false, 0, ""},
    {"recovery not supported", std::nullopt, 1, std::string("aux"), [](cold_double& d) { d.supported = false; },
     std::nullopt, false, 0, ""},
    {"no keys back", std::nullopt, 1, std::string("aux"), [](cold_double& d) { d.keys.clear(); }, std::nullopt,
     false, 1, ""},
    {"a zero key back", std::nullopt, 1, std::string("aux"), [](cold_double& d) { d.keys[0] = crypto::null_skey; },
     std::nullopt, false, 1, ""},
    {"the daemon without the transaction", std::nullopt, 1, std::string("aux"), as_is, tx_answer_shape::none,
     false, 1, "Failed to get transaction from daemon"},
    {"kind 2 without the interface", std::nullopt, 2, std::string("aux"), as_is, std::nullopt, false, 0,
     "Device does not implement cold signing interface"},
  };
  for (const case_t& c : cases)
  {
    // The doubles and the handler live outside the inner block, so the wallet is destroyed before
    // the device it was handed.
    cold_double cold;
    cold.keys = device_keys;
    c.set_up(cold);
    kind_2_only bare;
    std::optional<kavrel_test::scoped_handler> answer;
    if (c.answer)
      answer.emplace(*chain.daemon, "/gettransactions", kavrel_test::gettransactions_shape(*c.answer));
    {
      auto w = kavrel_test::owner_wallet_of(chain);
      if (c.device == 1)
        peek::identity(*w).m_account.set_device(cold);
      if (c.device == 2)
        peek::identity(*w).m_account.set_device(bare);
      if (c.stored)
      {
        // The additional keys are stored beside a zero main key too; that case then shows that
        // they do not count on their own.
        peek::cache(*w).m_tx_keys[txid] = *c.stored;
        peek::cache(*w).m_additional_tx_keys[txid] = ptx.additional_tx_keys;
      }
      if (c.aux)
        peek::cache(*w).m_tx_device[txid] = *c.aux;

      // The fixture's daemon is shared and its counter runs on, so the difference is what counts.
      const std::size_t calls = chain.daemon->calls("/gettransactions");
      crypto::secret_key tx_key;
      // Starts with an unrelated key, so a call that appends to the list or leaves it alone is
      // noticed.
      std::vector<crypto::secret_key> additional{random_key()};
      bool found = false;
      EXPECT_EQ(c.what, what_of([&] { found = w->get_tx_key(txid, tx_key, additional); })) << c.name;
      EXPECT_EQ(c.found, found) << c.name;
      EXPECT_EQ(c.fetches, chain.daemon->calls("/gettransactions") - calls) << c.name;
      if (c.found)
      {
        EXPECT_TRUE(ptx.tx_key == tx_key) << c.name;
        EXPECT_TRUE(ptx.additional_tx_keys == additional) << c.name;
      }
      else if (c.what.empty() && c.device == 0)
      {
        // Not found without an error also means the list was emptied, even where additional keys
        // are stored beside a zero main key.
        EXPECT_TRUE(additional.empty()) << c.name;
      }
      if (c.device == 1 && c.found)
      {
        // Dereferencing aux is fine here: the device cases that succeed all carry it.
        EXPECT_EQ(*c.aux, cold.seen_aux) << c.name;
        // The same hash is expected whether the device supplied it or the wallet computed it from
        // the fetched transaction.
        EXPECT_EQ(prefix_hash, cold.seen_prefix) << c.name;
      }
      // The device's keys are handed out, not kept.
      if (c.device != 0 && !c.stored)
        EXPECT_EQ(0u, peek::cache(*w).m_tx_keys.count(txid)) << c.name;
    }
  }
}

// Each case offers keys to a fresh wallet, then looks them up: they must be there exactly when no
// error was expected, so a refused key leaves nothing behind.
TEST(wallet2_tx_keys, set_tx_key_stores_only_keys_that_agree_with_the_chain)
{
  build_chain& chain = build_fixture();
  const crypto::hash mined = quillstone::get_transaction_hash(chain.mined.tx);
  const crypto::hash pooled = quillstone::get_transaction_hash(chain.pooled.tx);
  const crypto::secret_key& r_mined = chain.mined.tx_key;
  const crypto::secret_key& r_pooled = chain.pooled.tx_key;
  const std::vector<crypto::secret_key>& additional = chain.mined.additional_tx_keys;
  // Three, to match the number of additional keys in the mined transaction. Being random, they
  // agree with none of its public keys, yet the case using them expects success, since only their
  // number is compared.
  const std::vector<crypto::secret_key> other_additional{random_key(), random_key(), random_key()};
  // A well-formed answer for the pooled transaction. Served when the mined one is asked for, it
  // gets past parsing and fails on the id.
  const std::string pooled_entry = R"({"status": "OK", "txs": [{"tx_hash": ")" + kavrel_test::hex_of(pooled) +
                                   R"(", "as_hex": ")" + kavrel_test::to_hex(quillstone::tx_to_blob(chain.pooled.tx)) +
                                   R"(", "in_pool": true}]})";
  // The pooled transaction pays one subaddress, so its public key is r times that subaddress's
  // spend key and not r·G. The wallet cannot tell this from the key itself and has to be given the
  // destination.
  const std::optional<quillstone::account_public_address> single = chain.payee_subaddress;
  const std::string disagree = "Given tx secret key doesn't agree with the tx public key in the blockchain";
  const std::string count = "The number of additional tx secret keys doesn't agree with the number of additional tx "
                            "public keys in the blockchain";

  struct case_t
  {
    const char* name;
    crypto::hash txid;
    crypto::secret_key key;
    std::vector<crypto::secret_key> additional;
    // When set, the key is checked as r·D against this address's spend key; otherwise as r·G.
    std::optional<quillstone::account_public_address> single_destination;
    std::string what;  // "" when stored
    // Replaces the daemon's answer; left empty, the daemon answers for itself.
    std::function<std::string(const std::string&, const std::function<std::string()>&)> answer;
    // Last and with a default, so the one row that needs it passes an empty handler before it.
    bool fault = false;
  };
  // The rows with a count error use the right main key, so the number of additional keys is their
  // one flaw: none for a transaction that has three, or one for a transaction that has none.
  const case_t cases[] = {
    {"the key of a transaction with additional keys", mined, r_mined, additional, std::nullopt, ""},
    {"additional keys are counted, not checked", mined, r_mined, other_additional, std::nullopt, ""},
    {"too few additional keys", mined, r_mined, {}, std::nullopt, count},
    {"another key", mined, random_key(), additional, std::nullopt, disagree},
    {"r·D of the single subaddress paid", pooled, r_pooled, {}, single, ""},
    {"r·G where the transaction has r·D", pooled, r_pooled, {}, std::nullopt, disagree},
    {"another key for the single subaddress", pooled, random_key(), {}, single, disagree},
    {"additional keys for a transaction without them", pooled, r_pooled, {r_pooled}, single, count},
    {"a transaction the daemon does not have", kavrel_test::filled<crypto::hash>(7), r_mined, {}, std::nullopt,
     "daemon returned wrong response for gettransactions, wrong txs count = 0, expected 1"},
    {"the daemon answers with another transaction", mined, r_mined, additional, std::nullopt, "txid mismatch",
     [&](const std::string&, const std::function<std::string()>&) { return pooled_entry; }},
    {"the daemon fails", mined, r_mined, additional, std::nullopt, "error in /gettransactions RPC: Failed", {},
     true},
  };
  for (const case_t& c : cases)
  {
    std::optional<kavrel_test::scoped_handler> answer;
    if (c.answer)
      answer.emplace(*chain.daemon, "/gettransactions", c.answer);
    if (c.fault)
      chain.daemon->fail("/gettransactions", kavrel_test::daemon_fault::rpc_error);
    // A new wallet for each row: keys stored by an earlier row would make the lookup below succeed
    // wrongly.
    auto w = kavrel_test::wallet_for(*chain.daemon);
    EXPECT_EQ(c.what, what_of([&] { peek::set_tx_key(*w, c.txid, c.key, c.additional, c.single_destination); }))
      << c.name;
    // The scoped handler ends with the iteration, but a fault stays on the shared daemon until it
    // is cleared.
    chain.daemon->clear_faults();
    crypto::secret_key stored;
    std::vector<crypto::secret_key> stored_additional;
    EXPECT_EQ(c.what.empty(), peek::lookup_stored_tx_keys(*w, c.txid, stored, stored_additional)) << c.name;
    if (c.what.empty())
    {
      EXPECT_TRUE(c.key == stored) << c.name;
      EXPECT_TRUE(c.additional == stored_additional) << c.name;
    }
  }

  // A second call replaces both entries.
  auto w = kavrel_test::wallet_for(*chain.daemon);
  // Both calls pass the chain's checks and differ in the additional keys alone, so finding the
  // second list shows that it took the place of the first.
  peek::set_tx_key(*w, mined, r_mined, other_additional);
  peek::set_tx_key(*w, mined, r_mined, additional);
  crypto::secret_key stored;
  std::vector<crypto::secret_key> stored_additional;
  ASSERT_TRUE(peek::lookup_stored_tx_keys(*w, mined, stored, stored_additional));
  EXPECT_TRUE(additional == stored_additional);
}

// Rewrites the extra field of a received output's transaction with different public keys and
// checks which one the wallet says the output came through.
TEST(wallet2_tx_keys, the_received_through_key_is_the_one_that_derives_an_output_of_the_wallet)
{
  build_chain& chain = build_fixture();
  auto payee = kavrel_test::payee_wallet_of(chain);
  const crypto::hash mined = quillstone::get_transaction_hash(chain.mined.tx);
  const tools::wallet2::transfer_details* received = nullptr;
  // Takes an output of the mined transaction with minor index 0; the pointer stays valid because
  // the test does not change m_transfers.
  for (const auto& td : peek::cache(*payee).m_transfers)
    if (td.m_txid == mined && td.m_subaddr_index.minor == 0)
      received = &td;
  ASSERT_NE(nullptr, received);
  const crypto::public_key T = quillstone::get_tx_pub_key_from_extra(chain.mined.tx);
  // Random public keys, so neither derives an output of the payee's wallet.
  crypto::public_key X, Y;
  crypto::secret_key unused;
  crypto::generate_keys(X, unused);
  crypto::generate_keys(Y, unused);
  const std::vector<crypto::public_key> additional = quillstone::get_additional_tx_pub_keys_from_extra(chain.mined.tx);

  struct case_t
  {
    const char* name;
    std::vector<crypto::public_key> keys;
    crypto::public_key expected;
  };
  // A lone key is returned without proof that it fits, which is why {X} gives X. With {X, T} the
  // first fails and the second matches. With {X, Y} none matches and the first is the fallback, so
  // an answer from this method does not by itself show that the key derives an output.
  const case_t cases[] = {
    {"one key, whatever it derives", {X}, X},
    {"the second key derives an output", {X, T}, T},
    {"neither derives one: the first", {X, Y}, X},
  };
  for (const case_t& c : cases)
  {
    // Edits a copy, so each case starts from the transfer as it was received.
    tools::wallet2::transfer_details td = *received;
    td.m_tx.edit().extra.clear();
    // The order in which the keys are added is the order in which the wallet tries them, and it
    // decides which one is the fallback.
    for (const crypto::public_key& k : c.keys)
      quillstone::add_tx_pub_key_to_extra(td.m_tx.edit().extra, k);
    // The additional keys stay in place in each case, so the answer depends on the main keys
    // alone.
    quillstone::add_additional_tx_pub_keys_to_extra(td.m_tx.edit().extra, additional);
    EXPECT_EQ(c.expected, peek::get_tx_pub_key_from_received_outs(*payee, td)) << c.name;
  }
  tools::wallet2::transfer_details td = *received;
  td.m_tx.edit().extra.clear();
  // With additional keys but no main key the wallet throws: the additional ones do not stand in
  // for it.
  quillstone::add_additional_tx_pub_keys_to_extra(td.m_tx.edit().extra, additional);
  EXPECT_EQ("Public key wasn't found in the transaction extra",
            what_of<tools::error::wallet_internal_error>([&] { peek::get_tx_pub_key_from_received_outs(*payee, td); }));
}
