// Finding a transaction's outputs: view tags, output keys and the enciphered
// payment id against PyNaCl's ed25519 arithmetic and pycryptodome's Keccak;
// hidden amounts of both RingCT forms and what will not open; the ownership
// test's own cases; which outputs a coinbase has tested under each refresh
// type; the payment id by form, block version and pool; the password a
// wallet with enciphered keys asks for before its first key image.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>

#include "log_capture.h"
#include "rct_fixtures.h"
#include "rct_sigs/rct_build.h"
#include "wallet/errors/wallet_errors.h"
#include "net/net_ssl.h"
#include "wallet2_file_fixtures.h"
#include "wallet2_scan_crafted.h"
#include "wallet2_scan_fixtures.h"

using namespace scan_test;
using kavrel_test::log_capture;
using kavrel_test::what_of;

namespace
{
  // Turns hex text into a plain value of the same byte size. A length mismatch is recorded as a
  // failure but does not stop the test, so the copy is bounded by the smaller of the two sizes,
  // and bytes not filled keep the zero that `T v{}` gave them. "0123456789abcdef", for instance,
  // fills the eight bytes of a crypto::hash8 exactly. T has to be a type that may be filled with
  // memcpy.
  template <class T>
  T from_hex_text(const std::string& text)
  {
    const std::vector<unsigned char> bytes = kavrel_test::from_hex(text);
    T v{};
    EXPECT_EQ(bytes.size(), sizeof(v));
    std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof(v)));
    return v;
  }
}

TEST(wallet2_scan_outputs, view_tags_output_keys_and_payment_id_agree_with_libsodium_and_keccak)
{
  // The wallet plays the receiver and the Python script the sender: the script computes keys, tags
  // and the masked id from the wallet's address, and the wallet must then recognise them from its
  // own secret keys.
  const auto w = watching_wallet();
  const quillstone::account_public_address to = main_address(*w);
  // r is random on each run, so the script gets it on stdin and no expected value can be
  // hard-coded. The public half is dropped because the script derives R from r itself.
  crypto::secret_key r;
  crypto::public_key unused;
  crypto::generate_keys(unused, r);

  // D = 8 r A; output i: P = Hs(D || varint i) G + B, tag Keccak("view_tag"
  // || D || varint i)[0]; payment-id mask Keccak(D || 0x8d)[0..8].
  std::ostringstream input;
  // The script splits its input on whitespace and unpacks it as r, A, B, so these three values
  // must stay in this order.
  input << kavrel_test::hex_of(r) << "\n"
        << kavrel_test::hex_of(to.m_view_public_key) << "\n"
        << kavrel_test::hex_of(to.m_spend_public_key) << "\n";
  // The output is R, then one line of key and tag for each output, then the enciphered payment id;
  // the reads below follow the same order. `bytes([i])` equals the varint of i just below 128,
  // which holds for indices 0 to 2. The scalar reduction takes 64 bytes, hence the 32 zero bytes
  // appended to the 32-byte hash.
  const kavrel_test::command_result py = kavrel_test::run_python(R"(
import sys
import nacl.bindings as b
from Cryptodome.Hash import keccak
def k(data):
    h = keccak.new(digest_bits=256)
    h.update(data)
    return h.digest()
r, A, B = (bytes.fromhex(x) for x in sys.stdin.read().split())
R = b.crypto_scalarmult_ed25519_base_noclamp(r)
D = b.crypto_scalarmult_ed25519_noclamp((8).to_bytes(32, "little"), b.crypto_scalarmult_ed25519_noclamp(r, A))
print(R.hex())
for i in range(3):
    s = b.crypto_core_ed25519_scalar_reduce(k(D + bytes([i])) + bytes(32))
    P = b.crypto_core_ed25519_add(b.crypto_scalarmult_ed25519_base_noclamp(s), B)
    print(P.hex(), k(b"view_tag" + D + bytes([i]))[:1].hex())
pid = bytes.fromhex("0123456789abcdef")
print(bytes(x ^ y for x, y in zip(pid, k(D + b"\x8d")[:8])).hex())
)",
                                                                 input.str());
  ASSERT_EQ(py.exit_code, 0);
  std::istringstream out(py.out);
  std::string R_hex, encrypted_pid;
  out >> R_hex;
  std::vector<quillstone::tx_out> outputs;
  for (std::uint64_t i = 0; i < 3; ++i)
  {
    std::string P_hex, tag_hex;
    out >> P_hex >> tag_hex;
    quillstone::tx_out o;
    // The amounts are 100, 200 and 300, so a total tells which outputs were credited: 400 can only
    // be the first and the third.
    o.amount = 100 * (i + 1);
    // Flipping one bit makes the tag differ for certain while the output key stays right. A scan
    // that ignored tags would therefore find three outputs and a payment of 600, which the checks
    // on size and amount below would catch.
    crypto::view_tag tag = from_hex_text<crypto::view_tag>(tag_hex);
    if (i == 1)
      tag.data ^= 1;  // the wallet's output, but a tag that says otherwise
    o.target = quillstone::txout_to_tagged_key{from_hex_text<crypto::public_key>(P_hex), tag};
    outputs.push_back(o);
  }
  out >> encrypted_pid;

  tx_key key;
  key.R = from_hex_text<crypto::public_key>(R_hex);
  crafted t(key, outputs);
  // The nonce is the byte 0x01 followed by the eight enciphered bytes, nine in all. The length 8
  // is given explicitly because an enciphered byte may be zero, which would end a C string early.
  t.add_nonce(std::string(1, '\x01') + std::string(from_hex_text<crypto::hash8>(encrypted_pid).data, 8));
  process(*w, t);

  const auto& cache = peek::cache(*w);
  ASSERT_EQ(cache.m_transfers.size(), 2u);
  EXPECT_EQ(cache.m_transfers[0].m_internal_output_index, 0u);
  EXPECT_EQ(cache.m_transfers[1].m_internal_output_index, 2u);
  EXPECT_EQ(cache.m_transfers[1].m_amount, 300u);
  EXPECT_FALSE(cache.m_transfers[1].m_rct);  // a clear amount outside a coinbase
  ASSERT_EQ(cache.m_payments.size(), 1u);
  // Payments are keyed by a 32-byte hash, so the deciphered eight-byte id is expected in front
  // with the other 24 bytes zero.
  crypto::hash pid{};
  std::memcpy(pid.data, from_hex_text<crypto::hash8>("0123456789abcdef").data, 8);
  EXPECT_EQ(cache.m_payments.begin()->first, pid);
  EXPECT_EQ(cache.m_payments.begin()->second.m_amount, 400u);
}

TEST(wallet2_scan_outputs, hidden_amounts_open_only_with_their_decoder_and_key)
{
  hw::device& dev = hw::get_device("default");
  // A random point stands in for the derivation sender and receiver share; no transaction key or
  // address is needed, since amounts depend on the derivation and the output's index alone.
  crypto::key_derivation derivation;
  std::memcpy(derivation.data, rct_test::random_point().bytes, 32);
  // Gives the amount key of output i as the sender would use it: the scalar hashed from the
  // derivation and the index, copied bytewise into the 32-byte rct::key. The derivation is
  // captured by reference, so it must be filled before the first call.
  const auto amount_key = [&](std::size_t i) {
    crypto::ec_scalar s;
    crypto::derivation_to_scalar(derivation, i, s);
    rct::key k;
    std::memcpy(k.bytes, s.data, 32);
    return k;
  };
  // One input of 1000 covers outputs of 600 and 390 and a fee of 10. The full form takes the fee
  // as the last entry of the amounts, one more than there are destinations, while the simple form
  // takes the input amounts, the output amounts and the fee separately.
  const rct_test::owned_output in = rct_test::make_output(1000);
  const rct::keyV dests = {rct_test::random_point(), rct_test::random_point()};
  const rct::keyV keys = {amount_key(0), amount_key(1)};
  const rct::rctSig full = rct::genRct(rct_test::random_message(), {in.sk}, {in.pk}, dests, {600, 390, 10}, keys, 1,
                                       {0, 0}, dev);
  const rct::rctSig simple = rct::genRctSimple(rct_test::random_message(), {in.sk}, {in.pk}, dests, {1000},
                                               {600, 390}, keys, 10, 1, {3, 4}, dev);
  ASSERT_EQ(full.type, rct::rct_type_full);
  ASSERT_EQ(simple.type, rct::rct_type_bulletproof_plus);

  // Takes the signature by value, so the original stays as it is and just the type of the copy
  // changes. The data then no longer fits the label, which is what the mismatched cases below
  // need.
  const auto with_type = [](rct::rctSig rv, std::uint8_t type) {
    rv.type = type;
    return rv;
  };
  crypto::key_derivation other;
  std::memcpy(other.data, rct_test::random_point().bytes, 32);
  // A failed decode returns 0, which by itself looks like an output of amount 0, so each failing
  // case also names the line it must log; a null `logged` demands silence. Type 7 is in the table
  // because a std::uint8_t streamed as it is would come out as a control character instead of a
  // digit.
  struct
  {
    const char* name;
    rct::rctSig rv;
    // A reference into the test's locals: `derivation` and `other` must outlive the table and must
    // not change while it is used.
    const crypto::key_derivation& derivation;
    std::uint64_t amount;
    const char* logged;
  } cases[] = {
    {"full", full, derivation, 390, nullptr},
    {"Bulletproof+", simple, derivation, 390, nullptr},
    {"full data read as simple", with_type(full, rct::rct_type_clsag), derivation, 0, "Failed to decode input 1"},
    {"simple data read as full", with_type(simple, rct::rct_type_full), derivation, 0, "Failed to decode input 1"},
    {"another derivation", simple, other, 0, "Failed to decode input 1"},
    {"no RingCT", with_type(simple, rct::rct_type_null), derivation, 0, "Unsupported rct type: 0"},
    {"an unknown type, logged as a number", with_type(simple, 7), derivation, 0, "Unsupported rct type: 7"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so that a line logged by an earlier one can neither satisfy nor
    // spoil this check.
    log_capture logs("wallet.wallet2:ERROR");
    rct::key mask{};
    // Index 1 is asked for throughout, so a correct decode gives 390; 600 would mean the index had
    // been ignored.
    EXPECT_EQ(tools::decodeRct(c.rv, c.derivation, 1, mask, dev), c.amount);
    if (c.logged)
      EXPECT_TRUE(logs.has(c.logged)) << logs.all_text();
    else
      EXPECT_TRUE(logs.empty()) << logs.all_text();
  }
}

TEST(wallet2_scan_outputs, the_ownership_test_takes_results_prepared_ahead_and_reports_keyless_outputs)
{
  const auto w = watching_wallet();
  tx_key key;
  const quillstone::tx_out mine = paying(key, main_address(*w), 0, 5);
  crypto::key_derivation derivation;
  // The receiver's side of the derivation, from the transaction's public key and the wallet's view
  // secret key. It equals the one the sender gets from the transaction's secret key and the
  // address, which is why the output made by paying() is recognised.
  crypto::generate_key_derivation(key.R, peek::identity(*w).m_account.get_keys().m_view_secret_key, derivation);

  tools::wallet2::tx_scan_info_t info;
  tools::wallet2_test_access::check_acc_out_precomp(*w, mine, derivation, {}, 0, info);
  ASSERT_TRUE(info.received);
  EXPECT_EQ(info.money_transfered, 5u);

  // A result prepared ahead wins over the keys; a record without a slot
  // for the output does not.
  tools::wallet2_test_access::is_out_data prepared;
  // One slot, for output 0, holding an empty result that says "not owned". The keys do match, so a
  // call reporting nothing received shows that the slot was used and the keys were not tried.
  prepared.received.resize(1);
  tools::wallet2_test_access::check_acc_out_precomp(*w, mine, derivation, {}, 0, &prepared, info);
  EXPECT_FALSE(info.received);
  EXPECT_EQ(info.money_transfered, 0u);
  // With the slot gone, index 0 lies past the end of the record and the test falls back to the
  // keys, finding the output again.
  prepared.received.clear();
  tools::wallet2_test_access::check_acc_out_precomp(*w, mine, derivation, {}, 0, &prepared, info);
  EXPECT_TRUE(info.received);

  // Already found under an earlier key: not tested again.
  bool seen = true;
  // 77 is a marker no output here carries: still finding it afterwards shows that the call left
  // the amount alone, while `received` was cleared.
  info.money_transfered = 77;
  tools::wallet2_test_access::check_acc_out_precomp_if_unseen(*w, mine, derivation, {}, 0, nullptr, info, seen);
  EXPECT_FALSE(info.received);
  EXPECT_EQ(info.money_transfered, 77u);
  // Now the keys are tested, and a match sets `seen`, which is what makes calls for later
  // transaction keys pass over the output.
  seen = false;
  tools::wallet2_test_access::check_acc_out_precomp_if_unseen(*w, mine, derivation, {}, 0, nullptr, info, seen);
  EXPECT_TRUE(seen);

  // Fewer additional derivations than the output's index: not owned.
  log_capture logs("qs:ERROR,wallet.wallet2:ERROR");
  // Index 3 would need a fourth additional derivation, and the list holds one. The output is
  // foreign, so the main derivation cannot match first and hide the shortage.
  tools::wallet2_test_access::check_acc_out_precomp(*w, foreign(1), derivation, {derivation}, 3, info);
  EXPECT_FALSE(info.received);
  EXPECT_TRUE(logs.has("wrong number of additional derivations")) << logs.all_text();

  // An output without a one-time key is an error, nothing more.
  quillstone::tx_out script;
  script.target = quillstone::txout_to_scripthash{};
  // Start from a fresh record, so that the error flag checked below can come from this call alone.
  info = tools::wallet2::tx_scan_info_t{};
  tools::wallet2_test_access::check_acc_out_precomp(*w, script, derivation, {}, 0, info);
  EXPECT_TRUE(info.error);
  EXPECT_TRUE(logs.has("wrong type id in transaction out")) << logs.all_text();
}

TEST(wallet2_scan_outputs, a_coinbase_is_tested_as_the_refresh_type_says)
{
  // Output 0 pays someone else and output 1 the wallet; or output 0 pays
  // the wallet.
  struct
  {
    const char* name;
    tools::wallet2_test_access::RefreshType type;
    std::uint64_t version;
    bool first_is_mine;
    // How many outputs process() must record, which can be more than were tested first: under the
    // optimised type an old coinbase whose first output is the wallet's yields both outputs, and
    // one whose first output is foreign yields none, although its second output pays the wallet.
    std::size_t found;
  } cases[] = {
    {"full scan", tools::wallet2_test_access::RefreshType::RefreshFull, 1, false, 1},
    {"old coinbase, its first output someone else's", tools::wallet2_test_access::RefreshType::RefreshOptimizeCoinbase, 1, false, 0},
    {"old coinbase, its first output the wallet's", tools::wallet2_test_access::RefreshType::RefreshOptimizeCoinbase, 1, true, 2},
    {"version 2 coinbase, scanned whole", tools::wallet2_test_access::RefreshType::RefreshOptimizeCoinbase, 2, false, 1},
    {"no coinbase", tools::wallet2_test_access::RefreshType::RefreshNoCoinbase, 1, true, 0},
    {"no coinbase, version 2", tools::wallet2_test_access::RefreshType::RefreshNoCoinbase, 2, true, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto w = watching_wallet();
    peek::settings(*w).m_refresh_type = c.type;
    tx_key key;
    crafted t(key, {c.first_is_mine ? paying(key, main_address(*w), 0, 7) : foreign(7),
                    paying(key, main_address(*w), 1, 9)},
              true);
    // The version is changed on a transaction already built, so refresh() has to follow before
    // t.id is used, as after the other direct edits of `tx` in these tests.
    t.tx.version = c.version;
    t.refresh();
    tools::wallet2_test_access::tx_cache_data prepared;
    tools::wallet2_test_access::cache_tx_data(*w, t.tx, t.id, prepared);
    // Expected slots in the prepared record: 0 when coinbases are left out, 1 when just the first
    // output of an old coinbase is tested ahead, otherwise 2. This checks cache_tx_data on its
    // own, as the process() call below is not handed `prepared`.
    const std::size_t slots = c.type == tools::wallet2_test_access::RefreshType::RefreshNoCoinbase ? 0 : c.version == 1 && c.type == 1 ? 1 : 2;
    EXPECT_EQ(prepared.primary.empty() ? 0 : prepared.primary[0].received.size(), slots);

    process(*w, t, 10, 16, true);
    const auto& transfers = peek::cache(*w).m_transfers;
    ASSERT_EQ(transfers.size(), c.found);
    // A version 2 coinbase is kept as a RingCT output although its amounts are written in clear; a
    // version 1 coinbase is not. Where nothing is found the loop has nothing to check.
    for (const auto& td : transfers)
      EXPECT_EQ(td.m_rct, c.version == 2);
    if (c.found)
    {
      EXPECT_TRUE(peek::cache(*w).m_payments.begin()->second.m_coinbase);
      EXPECT_EQ(peek::cache(*w).m_payments.begin()->second.m_fee, 0u);
    }
  }
}

TEST(wallet2_scan_outputs, the_payment_id_depends_on_its_form_the_block_version_and_the_pool)
{
  // The plain form is a zero byte followed by the 32-byte id, 33 bytes in all. The
  // count-and-character constructor is needed because a literal "\0" would convert to an empty
  // string.
  const std::string plain = std::string(1, '\0') + std::string(32, '\x42');
  const crypto::hash plain_id = kavrel_test::filled<crypto::hash>(0x42);
  struct
  {
    const char* name;
    std::string nonce;
    // Used just for mined cases; the pool case passes no block version on, so its 0 has no effect.
    std::uint8_t block_version;
    bool pool;
    crypto::hash expected;
  } cases[] = {
    {"plain, before version 12", plain, 11, false, plain_id},
    {"plain, from version 12", plain, 12, false, crypto::hash{}},
    {"plain, in the pool", plain, 0, true, plain_id},
    {"none", "", 16, false, crypto::hash{}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto w = watching_wallet();
    tx_key key;
    crafted t(key, {paying(key, main_address(*w), 0, 7)});
    if (!c.nonce.empty())
      t.add_nonce(c.nonce);
    if (c.pool)
      process_in_pool(*w, t);
    else
      process(*w, t, 10, c.block_version);
    const auto& cache = peek::cache(*w);
    ASSERT_EQ((c.pool ? cache.m_unconfirmed_payments.size() : cache.m_payments.size()), 1u);
    // The entry is read from the container the transaction went to, pool payments or mined ones,
    // whose size was asserted above so that begin() is valid.
    EXPECT_EQ(c.pool ? cache.m_unconfirmed_payments.begin()->first : cache.m_payments.begin()->first, c.expected);
  }
}

TEST(wallet2_scan_outputs, a_key_without_a_derivation_finds_nothing_and_prepared_data_must_match)
{
  const auto w = watching_wallet();
  tx_key key;
  crafted t(key, {paying(key, main_address(*w), 0, 5)});

  // A transaction key that is not a point: the scan goes on with the
  // identity in its place, and finds nothing.
  crafted broken = t;
  // The good key has to go, or the output would still be found through it; the bad key is then the
  // one key in the extra, which is why exactly one warning is expected.
  broken.tx.extra.clear();
  crypto::public_key not_a_point;
  std::memset(not_a_point.data, 0xff, sizeof(not_a_point.data));
  quillstone::add_tx_pub_key_to_extra(broken.tx.extra, not_a_point);
  broken.refresh();
  {
    log_capture logs("wallet.wallet2:WARNING");
    process(*w, broken);
    EXPECT_TRUE(peek::cache(*w).m_transfers.empty());
    EXPECT_EQ(logs.count("Failed to generate key derivation from tx pubkey in "), 1u) << logs.all_text();
  }

  // Scan data prepared for another key, or for fewer keys than the extra
  // holds, is refused before anything is recorded.
  tools::wallet2_test_access::tx_cache_data prepared;
  // Prepared data that fits `t`, with one entry for its single key. Both bad sets are made by a
  // small change: the first swaps the key for an unrelated one, the second is built for two keys
  // and loses its last entry.
  tools::wallet2_test_access::cache_tx_data(*w, t.tx, t.id, prepared);
  ASSERT_EQ(prepared.primary.size(), 1u);
  tools::wallet2_test_access::tx_cache_data other_key = prepared;
  other_key.primary[0].pkey = tx_key().R;
  crafted two_keys = t;
  quillstone::add_tx_pub_key_to_extra(two_keys.tx.extra, tx_key().R);
  two_keys.refresh();
  tools::wallet2_test_access::tx_cache_data one_short;
  tools::wallet2_test_access::cache_tx_data(*w, two_keys.tx, two_keys.id, one_short);
  ASSERT_EQ(one_short.primary.size(), 2u);
  one_short.primary.pop_back();
  const std::pair<const crafted*, const tools::wallet2_test_access::tx_cache_data*> cases[] = {{&t, &other_key},
                                                                                    {&two_keys, &one_short}};
  for (const auto& c : cases)
  {
    const crafted& tx = *c.first;
    const tools::wallet2_test_access::tx_cache_data& data = *c.second;
    // process_new_transaction is called directly so that the altered data reaches it. Both cases
    // share the wallet, so a transfer left behind by either refusal would show in the check that
    // follows.
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] {
                tools::wallet2_test_access::process_new_transaction(*w, tx.id, tx.tx, tx.o_indices, 10, 16, 0, false, false, false, data);
              }),
              "tx_cache_data is out of sync");
    EXPECT_TRUE(peek::cache(*w).m_transfers.empty());
  }
}

TEST(wallet2_scan_outputs, an_owned_output_is_credited_once_and_never_past_the_largest_amount)
{
  const auto w = watching_wallet();
  tx_key key;
  // Output 0 pays 5 and is the one credited below; output 1 pays 0 and serves the coinbase case.
  const crafted t(key, {paying(key, main_address(*w), 0, 5), paying(key, main_address(*w), 1, 0)});
  crypto::key_derivation derivation;
  crypto::generate_key_derivation(key.R, peek::identity(*w).m_account.get_keys().m_view_secret_key, derivation);
  const quillstone::subaddress_index main{0, 0};
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

  struct
  {
    const char* name;
    std::size_t index;
    bool coinbase;
    std::vector<std::size_t> credited;  // before the call
    // The limit itself is refused. With output 0 paying 5, a total of most - 6 grows to most - 1
    // and passes, most - 5 would reach `most` and throws, and most - 1 would wrap round to 3 and
    // throws too.
    std::uint64_t total_before;         // of the main address
    const char* error;                  // thrown, or nothing
    bool skipped;                       // marked as an error, nothing credited
  } cases[] = {
    {"credited", 0, false, {}, 0, nullptr, false},
    {"one below the largest total", 0, false, {}, most - 6, nullptr, false},
    {"a total reaching the largest amount", 0, false, {}, most - 5, "Overflow in received amounts", false},
    {"a total beyond it", 0, false, {}, most - 1, "Overflow in received amounts", false},
    {"the same output twice", 0, false, {0}, 0, "Same output cannot be added twice", false},
    {"an index past the outputs", 2, false, {}, 0, "Invalid vout index", false},
    {"a coinbase output of amount 0 is not decoded", 1, true, {}, 0, nullptr, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    tools::wallet2::tx_scan_info_t info;
    // An index past the outputs has no output to test, so ownership is filled in by hand;
    // scan_output then gets as far as its own check of the index.
    if (c.index < t.tx.vout.size())
      tools::wallet2_test_access::check_acc_out_precomp(*w, t.tx.vout[c.index], derivation, {}, c.index, info);
    else
      info.received = quillstone::subaddress_receive_info{main, derivation};
    ASSERT_TRUE(info.received);
    int received = 0;
    tools::wallet2_test_access::subaddress_amounts totals;
    // An entry is made just for a nonzero total, because the skipped case expects the map to be
    // still empty afterwards.
    if (c.total_before)
      totals[main] = c.total_before;
    // Copied because scan_output adds the credited index to the list and the table is const.
    std::vector<std::size_t> outs = c.credited;
    log_capture logs("wallet.wallet2:ERROR");
    const std::string what = what_of<tools::error::wallet_internal_error>(
      [&] { tools::wallet2_test_access::scan_output(*w, t.tx, c.coinbase, key.R, c.index, info, received, totals, outs, false); });
    if (c.error)
    {
      EXPECT_EQ(what, c.error);
      EXPECT_EQ(received, 0);
      // A throw must leave the totals as they were. The count comes first because at() itself
      // throws for an address that has no entry.
      EXPECT_EQ(totals.count(main) ? totals.at(main) : 0, c.total_before);
      continue;
    }
    EXPECT_EQ(what, "");
    if (c.skipped)
    {
      EXPECT_TRUE(info.error);
      EXPECT_TRUE(logs.has("Invalid output amount, skipping")) << logs.all_text();
      EXPECT_TRUE(outs.empty());
      EXPECT_TRUE(totals.empty());
      EXPECT_EQ(received, 0);
      continue;
    }
    EXPECT_FALSE(info.error);
    EXPECT_EQ(info.amount, 5u);
    EXPECT_EQ(outs, std::vector<std::size_t>{c.index});
    EXPECT_EQ(totals.at(main), c.total_before + 5);
    EXPECT_EQ(received, 1);
    // Its one-time keys are those of the output, and its key image the one
    // the account's spend key gives.
    crypto::public_key output_key;
    ASSERT_TRUE(quillstone::get_output_public_key(t.tx.vout[c.index], output_key));
    EXPECT_EQ(info.in_ephemeral.pub, output_key);
    crypto::key_image expected;
    crypto::generate_key_image(output_key, info.in_ephemeral.sec, expected);
    EXPECT_EQ(info.ki, expected);
  }

  // A multisig wallet holds no whole spend key: the output is credited
  // with no secret and an all-zero key image.
  peek::identity(*w).m_multisig = true;
  // The multisig flag stays set on the wallet, so this part has to come after the table, whose
  // cases need the secret key. The record, counters and lists are new, so nothing credited above
  // can trigger the check for duplicates.
  tools::wallet2::tx_scan_info_t info;
  tools::wallet2_test_access::check_acc_out_precomp(*w, t.tx.vout[0], derivation, {}, 0, info);
  int received = 0;
  tools::wallet2_test_access::subaddress_amounts totals;
  std::vector<std::size_t> outs;
  tools::wallet2_test_access::scan_output(*w, t.tx, false, key.R, 0, info, received, totals, outs, false);
  EXPECT_EQ(info.amount, 5u);
  EXPECT_EQ(info.in_ephemeral.sec, crypto::null_skey);
  EXPECT_EQ(info.ki, crypto::key_image{});
}

namespace
{
  // Answers every password request with `answer` (nothing: no password),
  // noting the reasons given.
  struct password_answers : tools::i_wallet2_callback
  {
    std::optional<quex::wipeable_string> answer;
    std::vector<std::string> reasons;
    // Returns a copy, so a repeated request would get the same answer again. Each call adds an
    // entry to `reasons`, which lets the tests count the requests as well as read them.
    std::optional<quex::wipeable_string> on_password_request(const char* reason) override
    {
      reasons.emplace_back(reason);
      return answer;
    }
  };

  // Compares the key held in memory with the chain account's plain one. The result means something
  // just for a wallet built from that account: any other key would also count as enciphered.
  bool spend_key_enciphered(tools::wallet2& w)
  {
    return peek::identity(w).m_account.get_keys().m_spend_secret_key !=
           chain().wallet_account.get_keys().m_spend_secret_key;
  }
}

TEST(wallet2_scan_outputs, enciphered_keys_are_unlocked_by_one_password_request_per_refresh)
{
  scan_chain& c = chain();
  auto reference = watching_wallet();
  // The first block's id is put in by hand, so that feeding goes on from height 1. The encrypted
  // wallets below get the same start.
  peek::cache(*reference).m_blockchain.push_back(c.blocks[0].id);
  feed_up_to(*reference, c.blocks.size());

  // The chain's keys, kept enciphered under file_test::password() by a
  // wallet somebody attends to.
  const auto encrypted_wallet = [&] {
    auto w = file_test::seeded_wallet(false);
    peek::cache(*w).m_blockchain.push_back(c.daemon.block_id(0));
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    EXPECT_TRUE(w->set_daemon(c.daemon.url(), boost::none, true,
                              quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
    // Checks the starting point: with plain keys no password would be needed and the cases below
    // would prove nothing. EXPECT is used because ASSERT returns without a value, which does not
    // compile in a lambda that returns the wallet.
    EXPECT_TRUE(spend_key_enciphered(*w));
    return w;
  };
  const auto refresh = [](tools::wallet2& w) {
    std::uint64_t fetched = 0;
    bool received = false;
    w.refresh(true, 0, fetched, received);
  };

  // Without a password the first owned output (height 1's coinbase) stops
  // the refresh: no block of it is taken, no retry asks again.
  const std::string needed = "Password is needed to compute key image for incoming kavrel";
  // The first two cases fail with the same message, so the recorded reasons tell them apart: none
  // without a callback, one when the callback gives no answer.
  const struct
  {
    const char* name;
    bool callback;
    std::optional<std::string> answer;
    std::string error;
  } refusals[] = {
    {"no callback", false, std::nullopt, needed},
    {"no answer", true, std::nullopt, needed},
    {"a wrong password", true, std::string("wrong horse"),
     "Invalid password: password is needed to compute key image for incoming kavrel"},
  };
  for (const auto& r : refusals)
  {
    SCOPED_TRACE(r.name);
    auto w = encrypted_wallet();
    password_answers answers;
    if (r.answer)
      answers.answer = quex::wipeable_string(*r.answer);
    if (r.callback)
      peek::set_callback(*w, &answers);
    EXPECT_EQ(what_of<tools::error::password_needed>([&] { refresh(*w); }), r.error);
    // Exactly one request, even after a wrong password: a retry inside refresh that asked again
    // would add a second entry.
    EXPECT_EQ(answers.reasons, r.callback ? std::vector<std::string>{"output received"} : std::vector<std::string>{});
    // The one entry is the id put in when the wallet was made, so the refused block was not added.
    EXPECT_EQ(peek::cache(*w).m_blockchain.size(), 1u);
    EXPECT_TRUE(peek::cache(*w).m_transfers.empty());
    EXPECT_TRUE(peek::cache(*w).m_payments.empty());
    EXPECT_FALSE(peek::sync(*w).m_refresh_keys_unlocker);
    EXPECT_TRUE(spend_key_enciphered(*w));
  }

  // The right password, asked once for the whole chain: the wallet ends as
  // one with plain keys, key images included, and its keys enciphered again.
  auto w = encrypted_wallet();
  password_answers answers;
  answers.answer = file_test::password();
  peek::set_callback(*w, &answers);
  refresh(*w);
  EXPECT_EQ(answers.reasons, std::vector<std::string>{"output received"});
  // The reference was fed the blocks directly with plain keys, while this wallet fetched them from
  // the daemon; equal bytes mean that neither the route nor the unlocking changed what was
  // recorded.
  EXPECT_EQ(transfers_bytes(*w), transfers_bytes(*reference));
  ASSERT_FALSE(peek::cache(*w).m_transfers.empty());
  for (const auto& td : peek::cache(*w).m_transfers)
  {
    EXPECT_TRUE(td.m_key_image_known);
    EXPECT_NE(td.m_key_image, crypto::key_image{});
  }
  EXPECT_FALSE(peek::sync(*w).m_refresh_keys_unlocker);
  EXPECT_TRUE(spend_key_enciphered(*w));

  // From the pool the request says so.
  auto pool = encrypted_wallet();
  password_answers pool_answers;
  pool_answers.answer = file_test::password();
  peek::set_callback(*pool, &pool_answers);
  feed_pool(*pool, c.d);
  EXPECT_EQ(pool_answers.reasons, std::vector<std::string>{"output found in pool"});
  // feed_pool runs outside refresh(), which in the case above had let go of the unlocker by the
  // time it returned. Here the unlocker is still held and the keys are plain, until the reset
  // below destroys it and they are enciphered again.
  EXPECT_TRUE(peek::sync(*pool).m_refresh_keys_unlocker);
  EXPECT_FALSE(spend_key_enciphered(*pool));
  peek::sync(*pool).m_refresh_keys_unlocker.reset();
  EXPECT_TRUE(spend_key_enciphered(*pool));
}
