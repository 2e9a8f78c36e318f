/*
 * Builds transactions through the wallet entry, the entry with a given transaction key and the
 * short form, then checks the result or the reason for a refusal. A `world` pays outputs to the
 * sender, hides them in rings on its own chain and verifies the result against that chain, so
 * sources, build and verification have to share one `world`. The builder may reorder sources and
 * destinations, so expected values are looked up by key or compared as sorted lists. Further tests
 * swap in a device with switchable faults to see that its answers are checked, its session closed
 * and its keys wiped.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "device/device_default.h"
#include "log_capture.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_core/tx_construction.h"
#include "quillstone_core/tx_sanity_check.h"
#include "tx_fixtures.h"

// Transactions built from sources and destinations are checked the way the
// rest of the world sees them: a node parses the blob and verifies every
// ring signature and proof against the rings named by the offsets, and each
// recipient finds its outputs with its view key and opens their amounts.
// Transaction and additional public keys are checked against libsodium's
// point arithmetic.

using namespace tx_test;
using kavrel_test::log_capture;
using quillstone::subaddress_index;

namespace
{
  // In the tables below the first setting yields `rct_type_bulletproof_plus` and the second
  // `rct_type_clsag`. The third yields `rct_type_full` for one input and `rct_type_simple` for
  // two, so its type depends on the number of rings.
  const rct::RCTConfig bp_plus{3, 4};
  const rct::RCTConfig bp{3, 3};
  const rct::RCTConfig borromean{0, 0};

  // The constructor of the constant at the end runs during static initialisation, before a test
  // can call the point arithmetic. `sodium_init` returns 1 when the library was already
  // initialised, so just a negative value counts as failure.
  struct sodium_ready
  {
    sodium_ready()
    {
      if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to start");
    }
  } const sodium_once;

  // s * P with libsodium (s reduced, P in the prime-order subgroup).
  crypto::public_key sodium_mul(const crypto::secret_key& s, const crypto::public_key& P)
  {
    // The noclamp variant is needed because clamping would change bits of `s` and give the
    // multiple of another scalar. The call returns non-zero for a point outside the prime-order
    // subgroup, which fails the test here.
    crypto::public_key out;
    EXPECT_EQ(0, crypto_scalarmult_ed25519_noclamp(reinterpret_cast<unsigned char*>(out.data),
                                                   reinterpret_cast<const unsigned char*>(s.data),
                                                   reinterpret_cast<const unsigned char*>(P.data)));
    return out;
  }

  crypto::public_key sodium_base(const crypto::secret_key& s)
  {
    crypto::public_key out;
    EXPECT_EQ(0, crypto_scalarmult_ed25519_base_noclamp(reinterpret_cast<unsigned char*>(out.data),
                                                        reinterpret_cast<const unsigned char*>(s.data)));
    return out;
  }

  // Who is paid in a case: wallet 0 is the sender (its main address takes
  // the change), 1 and 2 are two other wallets.
  struct payment
  {
    int wallet;
    subaddress_index index;
    std::uint64_t amount;
  };

  struct spend
  {
    subaddress_index index;  // the sender's address the output paid
    std::uint64_t amount;
    bool rct;
  };

  // The three wallets and the chain one case works with. `owned` and `owned_index` are parallel
  // lists filled together by `sources`: entry i of one belongs to entry i of the other. Tests make
  // a fresh one per case, so output indices and rings do not carry over.
  struct world
  {
    wallet sender, alice, bob;
    chain c;
    std::vector<owned_output> owned;
    std::vector<subaddress_index> owned_index;

    const wallet& w(int i) const { return i == 0 ? sender : i == 1 ? alice : bob; }

    // `ring_size` must not be zero, since the real position is taken modulo it. Calling this again
    // on the same `world` adds further outputs to the chain and to `owned`, as the case with
    // overflowing inputs does.
    std::vector<quillstone::tx_source_entry> sources(const std::vector<spend>& spends, std::size_t ring_size)
    {
      std::vector<quillstone::tx_source_entry> out;
      for (std::size_t i = 0; i < spends.size(); ++i)
      {
        // Alternate the ways an output reaches its owner: by the main
        // transaction key or by an additional key, at varying positions.
        const owned_output o = pay_to(sender, spends[i].index, spends[i].amount, spends[i].rct, i % 3, i % 2 == 1);
        owned.push_back(o);
        owned_index.push_back(spends[i].index);
        // Spreads the real outputs over the rings: for rings of 16 the first three inputs get
        // positions 1, 4 and 7, for rings of 5 they get 1, 4 and 2. For rings of 3 the position is
        // 1 whatever i is, which later tests rely on when they name a ring member.
        out.push_back(c.source(o, ring_size, (i * 3 + 1) % ring_size));
      }
      return out;
    }

    std::vector<quillstone::tx_destination_entry> destinations(const std::vector<payment>& payments) const
    {
      std::vector<quillstone::tx_destination_entry> out;
      for (const payment& p : payments)
        out.push_back(w(p.wallet).destination(p.amount, p.index));
      return out;
    }

    // Looks an output up by its one-time key because the builder reorders the sources, so their
    // position no longer leads back to `owned`. `index` receives the address that was paid. The
    // returned reference points into a vector and becomes invalid if a later `sources` call makes
    // it grow.
    const owned_output& owned_by_key(const rct::key& out_key, subaddress_index& index) const
    {
      for (std::size_t i = 0; i < owned.size(); ++i)
        if (to_rct(owned[i].out_key) == out_key)
        {
          index = owned_index[i];
          return owned[i];
        }
      throw std::runtime_error("not an owned output");
    }
  };

  // Builds through the wallet's entry and fails the test on false.
  quillstone::transaction build(world& wd, std::vector<quillstone::tx_source_entry>& sources,
                                std::vector<quillstone::tx_destination_entry>& dsts, bool rct,
                                const rct::RCTConfig& config, bool view_tags, crypto::secret_key& tx_key,
                                std::vector<crypto::secret_key>& additional,
                                const std::vector<std::uint8_t>& extra = {})
  {
    quillstone::transaction tx;
    // A false result is recorded as a failure but does not stop the caller, which goes on with
    // `tx` as it is. The sender's main address is passed as the change address, so payments to it
    // are not counted as a recipient.
    EXPECT_TRUE(quillstone::construct_tx_and_get_tx_key(wd.sender.keys(), wd.sender.subaddresses, sources, dsts,
                                                        wd.sender.address(), extra, tx, tx_key, additional, rct,
                                                        config, view_tags));
    return tx;
  }

  // Sorted, because the order of outputs says nothing about the order of payments. Equal and zero
  // amounts stay in the list, so a zero payment must be found as an output of 0, and a wallet that
  // is paid nothing gets an empty list.
  std::vector<std::uint64_t> expected_amounts(const std::vector<payment>& payments, int wallet)
  {
    std::vector<std::uint64_t> amounts;
    for (const payment& p : payments)
      if (p.wallet == wallet)
        amounts.push_back(p.amount);
    std::sort(amounts.begin(), amounts.end());
    return amounts;
  }

  rct::key not_a_point()
  {
    rct::key k{};
    for (k.bytes[0] = 2;; ++k.bytes[0])
      if (!crypto::check_key(to_public_key(k)))
        return k;
  }

  std::vector<std::uint8_t> extra_with_nonce(const std::string& nonce)
  {
    std::vector<std::uint8_t> extra;
    EXPECT_TRUE(quillstone::add_extra_nonce_to_tx_extra(extra, nonce));
    return extra;
  }

  // Gives false and leaves `nonce` unchanged when the extra holds no nonce field, which is how a
  // test recognises that no payment id was added. A parse error is recorded as a failure of its
  // own.
  bool extra_nonce_of(const quillstone::transaction& tx, std::string& nonce)
  {
    std::vector<quillstone::tx_extra_field> fields;
    EXPECT_TRUE(quillstone::parse_tx_extra(tx.extra, fields));
    quillstone::tx_extra_nonce n;
    if (!quillstone::find_tx_extra_field_by_type(fields, n))
      return false;
    nonce = n.nonce;
    return true;
  }
}

TEST(tx_construction, a_transfer_is_read_back_found_by_its_recipients_and_verified)
{
  // Two RingCT inputs (one owned through the transaction key, one through
  // an additional key of a subaddress) in rings of 16; three outputs, each
  // destination taken from its address text as a wallet does: Alice's main
  // address, Alice's integrated address (its short payment id goes into the
  // extra field) and the sender's own subaddress, which takes the change.
  // An encrypted payment id needs a single paying address, so Alice is the
  // one recipient and the change shares the transaction.
  world wd;
  // The inputs bring 12000000000 and the three destinations below take 11900000000, which leaves
  // the fee of 100000000 expected further down. The second input reaches the sender through an
  // additional key, so both ways of deriving a one-time secret are used.
  std::vector<quillstone::tx_source_entry> sources =
    wd.sources({{{0, 0}, 7000000000ull, true}, {{0, 2}, 5000000000ull, true}}, 16);

  const quillstone::network_type net = quillstone::MAINNET;
  crypto::hash8 payment_id;
  // Gives eight distinct non-zero bytes: 0x31, 0x62, 0x93 and so on, with the cast cutting 0x126
  // to 0x26 at the sixth. An id that was lost or left zero would not compare equal.
  for (int i = 0; i < 8; ++i)
    payment_id.data[i] = static_cast<char>(0x31 * (i + 1));
  // The same address is used for the third text and as the change argument of the build. If they
  // differed, the builder would see a second paying address and refuse the short payment id.
  const quillstone::account_public_address change_addr = wd.sender.address({1, 0});
  const std::vector<std::pair<std::string, std::uint64_t>> texts = {
    {quillstone::get_account_address_as_str(net, false, wd.alice.address()), 4000000000ull},
    {quillstone::get_account_integrated_address_as_str(net, wd.alice.address(), payment_id), 3000000000ull},
    {quillstone::get_account_address_as_str(net, true, change_addr), 4900000000ull},
  };
  std::vector<quillstone::tx_destination_entry> dsts;
  std::vector<std::uint8_t> extra;
  for (const auto& text : texts)
  {
    quillstone::address_parse_info info{};
    ASSERT_TRUE(quillstone::get_account_address_from_str(info, net, text.first));
    dsts.emplace_back(text.first, text.second, info.address, info.is_subaddress);
    dsts.back().is_integrated = info.has_payment_id;
    // The id goes into the extra field in the clear here; the builder encrypts it for the
    // recipient, as the decryption further down shows. The two plain addresses add no nonce, so
    // the extra ends up with a single one.
    if (info.has_payment_id)
    {
      quillstone::blobdata nonce;
      quillstone::set_encrypted_payment_id_to_tx_extra_nonce(nonce, info.payment_id);
      ASSERT_TRUE(quillstone::add_extra_nonce_to_tx_extra(extra, nonce));
    }
  }

  quillstone::transaction tx;
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional;
  ASSERT_TRUE(quillstone::construct_tx_and_get_tx_key(wd.sender.keys(), wd.sender.subaddresses, sources, dsts,
                                                      change_addr, extra, tx, tx_key, additional, true, bp_plus,
                                                      true));

  // Written and read back byte for byte, with the same id.
  const quillstone::blobdata blob = quillstone::tx_to_blob(tx);
  quillstone::transaction parsed;
  ASSERT_TRUE(quillstone::parse_and_validate_tx_from_blob(blob, parsed));
  EXPECT_EQ(kavrel_test::to_hex(blob), kavrel_test::to_hex(quillstone::tx_to_blob(parsed)));
  EXPECT_EQ(hex_of(quillstone::get_transaction_hash(tx)), hex_of(quillstone::get_transaction_hash(parsed)));

  // Its shape: CLSAG and Bulletproof+ (one proof for the three outputs),
  // tagged outputs, no clear amounts, the fee in the signature, and one
  // transaction key r*G since only standard addresses are paid.
  EXPECT_EQ(2u, parsed.version);
  EXPECT_EQ(rct::rct_type_bulletproof_plus, parsed.rct_signatures.type);
  ASSERT_EQ(2u, parsed.vin.size());
  ASSERT_EQ(3u, parsed.vout.size());
  EXPECT_EQ(2u, parsed.rct_signatures.p.CLSAGs.size());
  EXPECT_EQ(1u, parsed.rct_signatures.p.bulletproofs_plus.size());
  EXPECT_EQ(100000000ull, parsed.rct_signatures.txnFee);
  for (const auto& out : parsed.vout)
    EXPECT_EQ(0u, out.amount);
  for (const auto& in : parsed.vin)
    EXPECT_EQ(0u, std::get<quillstone::txin_to_key>(in).amount);
  EXPECT_TRUE(additional.empty());
  EXPECT_TRUE(quillstone::get_additional_tx_pub_keys_from_extra(parsed).empty());
  const crypto::public_key R = quillstone::get_tx_pub_key_from_extra(parsed);
  EXPECT_EQ(hex_of(sodium_base(tx_key)), hex_of(R));

  // Each recipient's outputs carry the view tag of its derivation, and its
  // scan (which skips outputs by tag first) finds and opens exactly them.
  const auto tags_of = [&](const wallet& w) {
    // Derives the shared secret as a recipient does, from R and its view key, and collects the
    // positions whose carried tag equals the expected one. A tag is a single byte, so an output of
    // somebody else can match by chance; the callers therefore check that their own outputs are
    // among the matches and not that the lists are equal.
    crypto::key_derivation derivation;
    EXPECT_TRUE(crypto::generate_key_derivation(R, w.keys().m_view_secret_key, derivation));
    std::vector<std::size_t> matching;
    for (std::size_t i = 0; i < parsed.vout.size(); ++i)
    {
      crypto::view_tag tag;
      crypto::derive_view_tag(derivation, i, tag);
      const auto carried = quillstone::get_output_view_tag(parsed.vout[i]);
      EXPECT_TRUE(carried.has_value());
      if (carried && carried->data == tag.data)
        matching.push_back(i);
    }
    return matching;
  };
  const std::vector<received> to_alice = scan(wd.alice, parsed);
  ASSERT_EQ(2u, to_alice.size());
  EXPECT_EQ((std::vector<std::uint64_t>{3000000000ull, 4000000000ull}), sorted_amounts(to_alice));
  const std::vector<std::size_t> alice_tags = tags_of(wd.alice);
  for (const received& r : to_alice)
  {
    EXPECT_TRUE(r.index.is_zero());
    EXPECT_NE(alice_tags.end(), std::find(alice_tags.begin(), alice_tags.end(), r.output_index));
  }
  const std::vector<received> change = scan(wd.sender, parsed);
  ASSERT_EQ(1u, change.size());
  EXPECT_EQ(4900000000ull, change[0].amount);
  EXPECT_EQ(1u, change[0].index.major);
  EXPECT_EQ(0u, change[0].index.minor);
  const std::vector<std::size_t> sender_tags = tags_of(wd.sender);
  EXPECT_NE(sender_tags.end(), std::find(sender_tags.begin(), sender_tags.end(), change[0].output_index));
  EXPECT_TRUE(scan(wd.bob, parsed).empty());

  // Alice reads the payment id back with her view key.
  std::string nonce;
  ASSERT_TRUE(extra_nonce_of(parsed, nonce));
  crypto::hash8 received_id;
  ASSERT_TRUE(quillstone::get_encrypted_payment_id_from_tx_extra_nonce(nonce, received_id));
  // Encrypting is its own inverse, so the same call undoes it in place. The sender used r and
  // Alice's view public key, Alice uses R and her view secret key, and both reach the same shared
  // secret.
  ASSERT_TRUE(software_device().encrypt_payment_id(received_id, R, wd.alice.keys().m_view_secret_key));
  EXPECT_EQ(hex_of(payment_id), hex_of(received_id));

  // The change is the sender's to spend: its one-time key and key image
  // come out of the sender's keys.
  crypto::public_key change_key;
  ASSERT_TRUE(quillstone::get_output_public_key(parsed.vout[change[0].output_index], change_key));
  quillstone::keypair ephemeral;
  crypto::key_image change_image;
  // The list of additional keys is empty because this transaction has none. The output index has
  // to be the position inside the transaction, since it is hashed into the one-time key.
  ASSERT_TRUE(quillstone::generate_key_image_helper(wd.sender.keys(), wd.sender.subaddresses, change_key, R, {},
                                                    change[0].output_index, ephemeral, change_image,
                                                    software_device()));
  EXPECT_EQ(hex_of(change_key), hex_of(ephemeral.pub));

  // The whole signature verifies as a node checks it (semantics, then the
  // ring signatures over rings looked up by the offsets), and not once a
  // byte of a CLSAG is changed; the rings pass the sanity check.
  EXPECT_EQ("", wd.c.verify(parsed));
  quillstone::transaction forged = parsed;
  // Ring position 5 exists because the rings have 16 members. The change touches neither
  // commitments nor range proofs, so the semantic checks still pass and verification has to stop
  // at the ring signatures.
  forged.rct_signatures.p.CLSAGs[1].s[5].bytes[3] ^= 0x10;
  // The hash of `parsed` was already computed above, so the copy must drop what it may have kept
  // from it.
  forged.invalidate_hashes();
  EXPECT_EQ("RingCT ring signatures", wd.c.verify(forged));
  EXPECT_TRUE(quillstone::tx_sanity_check(blob, wd.c.next_index));
}

TEST(tx_construction, builds_transactions_that_verify_and_pay_their_recipients)
{
  // `type` is compared just for RingCT cases. `additional_keys` is the number expected in the
  // result: one per output when a subaddress is paid alongside another recipient, otherwise 0.
  struct build_case
  {
    const char* name;
    std::vector<spend> spends;
    std::size_t ring_size;
    std::vector<payment> payments;
    bool rct;
    rct::RCTConfig config;
    bool view_tags;
    std::uint8_t type;
    std::size_t additional_keys;
  };
  // Whatever the payments leave over is the fee: the first case spends 9000, pays 5000 and 3000,
  // and so leaves 1000. The case that spends outputs of both versions has 7000 + 3000 in and 9000
  // out, also leaving 1000.
  const std::vector<build_case> cases = {
    {"bulletproof+ one input, standard recipient and change", {{{0, 0}, 9000, true}}, 16,
     {{1, {0, 0}, 5000}, {0, {0, 0}, 3000}}, true, bp_plus, true, rct::rct_type_bulletproof_plus, 0},
    {"bulletproof+ inputs from subaddresses, standard and subaddress recipients",
     {{{0, 1}, 4000, true}, {{1, 2}, 7000, true}},
     5, {{1, {0, 0}, 2000}, {2, {1, 1}, 6000}, {0, {0, 0}, 2500}}, true, bp_plus, true,
     rct::rct_type_bulletproof_plus, 3},
    {"two subaddresses of one wallet", {{{0, 0}, 10000, true}, {{0, 2}, 10000, true}, {{1, 0}, 10000, true}}, 4,
     {{1, {0, 1}, 1000}, {1, {0, 2}, 2000}}, true, bp_plus, false, rct::rct_type_bulletproof_plus, 2},
    {"bulletproof with clsag", {{{0, 0}, 5000, true}, {{0, 0}, 6000, true}}, 4, {{2, {0, 0}, 10000}}, true, bp, false,
     rct::rct_type_clsag, 0},
    {"full form for one ring with borromean proofs", {{{0, 0}, 8000, true}}, 4,
     {{1, {0, 0}, 5000}, {0, {0, 0}, 1000}}, true, borromean, false, rct::rct_type_full, 0},
    {"simple mlsag form for two rings with borromean proofs", {{{0, 0}, 8000, true}, {{0, 1}, 1000, true}}, 3,
     {{1, {0, 0}, 5000}}, true, borromean, false, rct::rct_type_simple, 0},
    {"spending outputs of the first version in ringct", {{{0, 0}, 7000, false}, {{0, 0}, 3000, true}}, 4,
     {{1, {0, 0}, 9000}}, true, bp_plus, true, rct::rct_type_bulletproof_plus, 0},
    {"version 1", {{{0, 0}, 7000, false}, {{0, 1}, 3000, false}, {{1, 0}, 500, false}}, 5,
     {{1, {0, 0}, 9000}, {2, {0, 1}, 300}, {0, {0, 0}, 100}}, false, borromean, false, rct::rct_type_null, 3},
  };

  for (const build_case& bc : cases)
  {
    SCOPED_TRACE(bc.name);
    world wd;
    std::vector<quillstone::tx_source_entry> sources = wd.sources(bc.spends, bc.ring_size);
    std::vector<quillstone::tx_destination_entry> dsts = wd.destinations(bc.payments);
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional;
    const quillstone::transaction tx = build(wd, sources, dsts, bc.rct, bc.config, bc.view_tags, tx_key, additional);

    EXPECT_EQ("", wd.c.verify(tx));
    {
      // The node-side check is worth something only if it catches a change.
      quillstone::transaction tampered = tx;
      // In RingCT the fee is part of the balance of commitments, so one unit more breaks the sum.
      // Version 1 has no signature over commitments, so a bit of the first ring signature is
      // flipped instead.
      if (bc.rct)
        tampered.rct_signatures.txnFee += 1;
      else
        tampered.signatures[0][0].c.data[0] ^= 1;
      tampered.invalidate_hashes();
      EXPECT_NE("", wd.c.verify(tampered));
    }
    EXPECT_EQ(bc.rct ? 2u : 1u, tx.version);
    EXPECT_EQ(0u, tx.unlock_time);
    for (int w = 0; w < 3; ++w)
      EXPECT_EQ(expected_amounts(bc.payments, w), sorted_amounts(scan(wd.w(w), tx))) << "wallet " << w;

    EXPECT_EQ(bc.additional_keys, additional.size());
    EXPECT_EQ(bc.additional_keys, quillstone::get_additional_tx_pub_keys_from_extra(tx).size());
    for (const auto& out : tx.vout)
      EXPECT_EQ(bc.view_tags, quillstone::get_output_view_tag(out).has_value());

    std::uint64_t in_total = 0, out_total = 0;
    for (const spend& s : bc.spends)
      in_total += s.amount;
    for (const payment& p : bc.payments)
      out_total += p.amount;
    if (bc.rct)
    {
      EXPECT_EQ(bc.type, tx.rct_signatures.type);
      EXPECT_EQ(in_total - out_total, tx.rct_signatures.txnFee);
      for (const auto& out : tx.vout)
        EXPECT_EQ(0u, out.amount);
    }

    // Inputs: the key image of the real output, clear amounts only for
    // outputs of the first version, descending key images, and `sources`
    // reordered alike.
    ASSERT_EQ(sources.size(), tx.vin.size());
    for (std::size_t i = 0; i < tx.vin.size(); ++i)
    {
      const auto& in = std::get<quillstone::txin_to_key>(tx.vin[i]);
      subaddress_index index{};
      // `sources` was reordered together with the inputs, so the real ring member of source i
      // names the output that input i spends. The key image is then computed apart from the
      // builder, from the output's one-time secret.
      const owned_output& o = wd.owned_by_key(sources[i].outputs[sources[i].real_output].second.dest, index);
      crypto::key_image expected;
      crypto::generate_key_image(o.out_key, one_time_secret(wd.sender, o, index), expected);
      EXPECT_EQ(hex_of(expected), hex_of(in.k_image)) << "input " << i;
      // Zero needs both a RingCT transaction and a RingCT output. In the mixed case the input of
      // 7000 keeps its amount in the clear and the one of 3000 shows 0.
      EXPECT_EQ(bc.rct && o.rct ? 0 : o.amount, in.amount);
      if (i > 0)
      {
        const auto& before = std::get<quillstone::txin_to_key>(tx.vin[i - 1]).k_image;
        EXPECT_GT(std::memcmp(before.data, in.k_image.data, 32), 0) << "input " << i;
      }
    }
  }
}

TEST(tx_construction, transaction_key_follows_the_recipients)
{
  // Version 1 keeps these cases quick; the keys do not depend on it.
  struct key_case
  {
    const char* name;
    std::vector<payment> payments;
    bool single_subaddress;  // R = r*D of that subaddress
    bool additional;
  };
  // Change to the sender's main address does not count as a recipient, and a subaddress paid twice
  // counts once. A lone subaddress lets R be built on its spend key; as soon as a subaddress
  // shares the transaction with another recipient, one R cannot serve both and additional keys are
  // made.
  const std::vector<key_case> cases = {
    {"one standard recipient and change", {{1, {0, 0}, 500}, {0, {0, 0}, 100}}, false, false},
    {"one subaddress recipient and change", {{1, {0, 2}, 500}, {0, {0, 0}, 100}}, true, false},
    {"one subaddress paid twice", {{1, {1, 1}, 200}, {1, {1, 1}, 300}}, true, false},
    {"standard and subaddress recipients", {{2, {0, 0}, 200}, {1, {0, 1}, 300}, {0, {0, 0}, 50}}, false, true},
    {"two subaddresses", {{1, {0, 1}, 200}, {2, {1, 0}, 300}}, false, true},
    {"change to a subaddress of the sender counts as a recipient", {{0, {0, 1}, 200}, {1, {0, 0}, 300}}, false, true},
  };

  for (const key_case& kc : cases)
  {
    SCOPED_TRACE(kc.name);
    world wd;
    std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, false}}, 3);
    std::vector<quillstone::tx_destination_entry> dsts = wd.destinations(kc.payments);
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional;
    const quillstone::transaction tx = build(wd, sources, dsts, false, borromean, false, tx_key, additional);

    const crypto::public_key R = quillstone::get_tx_pub_key_from_extra(tx);
    // The table's own `payments` is used here because `dsts` may have been shuffled. A subaddress
    // has the view key a * D, so its owner can form the shared secret from R = r * D with the view
    // secret a alone; with r * G it would not match.
    if (kc.single_subaddress)
      EXPECT_EQ(hex_of(sodium_mul(tx_key, kc.payments[0].wallet == 1 ? wd.alice.spend_key(kc.payments[0].index)
                                                                         : wd.bob.spend_key(kc.payments[0].index))),
                hex_of(R));
    else
      EXPECT_EQ(hex_of(sodium_base(tx_key)), hex_of(R));

    const std::vector<crypto::public_key> additional_pubs = quillstone::get_additional_tx_pub_keys_from_extra(tx);
    // Additional keys come one per output, the change included: three destinations give three keys
    // even if just one subaddress is among them.
    ASSERT_EQ(kc.additional ? dsts.size() : 0u, additional.size());
    ASSERT_EQ(additional.size(), additional_pubs.size());
    // Key i serves the output at position i of the (shuffled) destinations.
    for (std::size_t i = 0; i < additional.size(); ++i)
    {
      const crypto::public_key expected =
        dsts[i].is_subaddress ? sodium_mul(additional[i], dsts[i].addr.m_spend_public_key) : sodium_base(additional[i]);
      EXPECT_EQ(hex_of(expected), hex_of(additional_pubs[i])) << "output " << i;
    }
    for (int w = 0; w < 3; ++w)
      EXPECT_EQ(expected_amounts(kc.payments, w), sorted_amounts(scan(wd.w(w), tx))) << "wallet " << w;
  }
}

TEST(tx_construction, payment_ids_are_encrypted_kept_or_padded_with_a_dummy)
{
  crypto::hash long_id;
  crypto::hash8 short_id;
  // The ids hold non-zero bytes, 1 to 32 and 0xa0 to 0xa7, so neither can be mistaken for the
  // zeros of a dummy.
  for (int i = 0; i < 32; ++i)
    long_id.data[i] = static_cast<char>(i + 1);
  for (int i = 0; i < 8; ++i)
    short_id.data[i] = static_cast<char>(0xa0 + i);
  quillstone::blobdata long_nonce, short_nonce;
  quillstone::set_payment_id_to_tx_extra_nonce(long_nonce, long_id);
  quillstone::set_encrypted_payment_id_to_tx_extra_nonce(short_nonce, short_id);

  enum class expect
  {
    long_id,
    short_id_for_recipient,  // recipient (wallet 1) decrypts it back
    dummy_for_recipient,     // decrypts to eight zero bytes
    nothing,
    refused
  };
  struct pid_case
  {
    const char* name;
    std::vector<std::uint8_t> extra;
    std::vector<payment> payments;
    bool rct;
    expect outcome;
    const char* log;
  };
  // A paying address is one with a non-zero amount that is not the change. One such address gives
  // a key to encrypt with, so a short id or a dummy is possible; with two, a short id is refused
  // while a missing id is just left out. The dummy is also left out at three destinations.
  const std::vector<pid_case> cases = {
    {"long id kept without dummy", extra_with_nonce(long_nonce), {{1, {0, 0}, 500}, {0, {0, 0}, 100}}, false,
     expect::long_id, nullptr},
    {"integrated address: short id encrypted for the recipient", extra_with_nonce(short_nonce),
     {{1, {0, 0}, 500}, {0, {0, 0}, 100}}, false, expect::short_id_for_recipient, "Encrypted payment ID: "},
    {"short id to a subaddress", extra_with_nonce(short_nonce), {{1, {1, 2}, 500}}, false,
     expect::short_id_for_recipient, nullptr},
    {"zero-amount destinations are not paying addresses", extra_with_nonce(short_nonce),
     {{1, {0, 0}, 500}, {2, {0, 0}, 0}}, true, expect::short_id_for_recipient, nullptr},
    {"short id with two paying addresses", extra_with_nonce(short_nonce), {{1, {0, 0}, 500}, {2, {0, 0}, 100}}, false,
     expect::refused, "Destinations have to have exactly one output to support encrypted payment ids"},
    {"no id, two destinations: dummy", {}, {{1, {0, 0}, 500}, {0, {0, 0}, 100}}, false, expect::dummy_for_recipient,
     nullptr},
    {"no id, one destination: dummy", {}, {{1, {0, 0}, 500}}, false, expect::dummy_for_recipient, nullptr},
    {"no id, three destinations: none", {}, {{1, {0, 0}, 500}, {2, {0, 0}, 100}, {0, {0, 0}, 100}}, false,
     expect::nothing, nullptr},
    {"no id, two paying addresses: no key for a dummy", {}, {{1, {0, 0}, 500}, {2, {0, 0}, 100}}, false,
     expect::nothing, "Failed to get key to encrypt dummy payment id with"},
    {"unknown nonce content gets a dummy besides", extra_with_nonce("hello"), {{1, {0, 0}, 500}}, false,
     expect::dummy_for_recipient, nullptr},
  };

  for (const pid_case& pc : cases)
  {
    SCOPED_TRACE(pc.name);
    world wd;
    std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, pc.rct}}, 3);
    std::vector<quillstone::tx_destination_entry> dsts = wd.destinations(pc.payments);
    // Started after the sources are made, so the counts cover the build alone. The level is low
    // enough to catch messages below a warning.
    log_capture logs("serialization:DEBUG");
    quillstone::transaction tx;
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional;
    const bool built = quillstone::construct_tx_and_get_tx_key(wd.sender.keys(), wd.sender.subaddresses, sources,
                                                               dsts, wd.sender.address(), pc.extra, tx, tx_key,
                                                               additional, pc.rct, bp_plus, pc.rct);
    if (pc.log)
    {
      EXPECT_EQ(1u, logs.count(pc.log)) << logs.all_text();
    }
    if (pc.outcome == expect::refused)
    {
      EXPECT_FALSE(built);
      continue;
    }
    ASSERT_TRUE(built) << logs.all_text();
    EXPECT_EQ("", wd.c.verify(tx));

    std::vector<quillstone::tx_extra_field> fields;
    ASSERT_TRUE(quillstone::parse_tx_extra(tx.extra, fields));
    std::size_t nonces = 0;
    for (const auto& f : fields)
      nonces += std::holds_alternative<quillstone::tx_extra_nonce>(f) ? 1 : 0;
    std::string nonce;
    const bool has_nonce = extra_nonce_of(tx, nonce);

    switch (pc.outcome)
    {
    case expect::long_id:
      ASSERT_TRUE(has_nonce);
      EXPECT_EQ(long_nonce, nonce);
      EXPECT_EQ(1u, nonces);
      break;
    case expect::nothing:
      EXPECT_EQ(pc.extra.empty() ? 0u : 1u, nonces);
      break;
    case expect::short_id_for_recipient:
    case expect::dummy_for_recipient:
    {
      // The recipient undoes the encryption with its view key and the
      // transaction key (the additional key for a subaddress paid alone is
      // not used: its R already is r*D).
      quillstone::tx_extra_nonce last;
      // A dummy is added behind a nonce the caller supplied, so the last one is read: with "hello"
      // there are two nonces and index 1 is the dummy. Without a nonce the subtraction wraps to a
      // huge index, which is not found, and the assertion stops the test.
      ASSERT_TRUE(quillstone::find_tx_extra_field_by_type(fields, last, nonces - 1));
      crypto::hash8 id;
      ASSERT_TRUE(quillstone::get_encrypted_payment_id_from_tx_extra_nonce(last.nonce, id));
      ASSERT_TRUE(software_device().encrypt_payment_id(id, quillstone::get_tx_pub_key_from_extra(tx),
                                                       wd.alice.keys().m_view_secret_key));
      // A dummy is eight zero bytes encrypted like a real id, so outsiders cannot tell them apart
      // while the recipient gets zeros back.
      const crypto::hash8 expected = pc.outcome == expect::dummy_for_recipient ? crypto::hash8{} : short_id;
      EXPECT_EQ(hex_of(expected), hex_of(id));
      EXPECT_EQ(pc.outcome == expect::short_id_for_recipient ? 1u : (pc.extra.empty() ? 1u : 2u), nonces);
      break;
    }
    case expect::refused:
      break;
    }
  }
}

TEST(tx_construction, refuses_bad_input_with_its_reason)
{
  struct bad_case
  {
    const char* name;
    // Spoils a valid set of arguments.
    void (*spoil)(world&, std::vector<quillstone::tx_source_entry>&, std::vector<quillstone::tx_destination_entry>&,
                  std::vector<std::uint8_t>&, std::vector<crypto::secret_key>&, bool& rct);
    const char* log;
  };
  // The unspoilt arguments spend 1000 and pay 900 and 100, so the numbers in the messages follow
  // from the one change made: an amount of 2000 gives 2000 + 100 = 2100, and UINT64_MAX - 50 plus
  // 100 runs past 64 bits. The position 3 is one past the last of three ring members.
  const std::vector<bad_case> cases = {
    {"real position outside the ring",
     [](world&, auto& s, auto&, auto&, auto&, bool&) { s[0].real_output = s[0].outputs.size(); },
     "real_output index (3)bigger than output_keys.size()=3"},
    {"real output that is not the sender's",
     [](world&, auto& s, auto&, auto&, auto&, bool&) { s[0].outputs[s[0].real_output].second.dest = random_point(); },
     "Key image generation failed!"},
    {"ring members out of order",
     [](world&, auto& s, auto&, auto&, auto&, bool&) { std::swap(s[0].outputs[0].first, s[0].outputs[2].first); },
     "Ring members of input 0 are not in ascending order of global index"},
    {"wrong number of additional keys",
     [](world& wd, auto&, auto& d, auto&, auto& keys, bool&) {
       d.push_back(wd.bob.destination(10, {0, 1}));
       keys.assign(d.size() - 1, crypto::secret_key{});
     },
     "Wrong amount of additional tx keys"},
    {"additional keys where none are needed",
     [](world&, auto&, auto&, auto&, auto& keys, bool&) { keys.assign(2, crypto::secret_key{}); },
     "Internal error creating additional public keys"},
    {"zero amount in version 1", [](world&, auto&, auto& d, auto&, auto&, bool&) { d[0].amount = 0; },
     "Destination with wrong amount: 0"},
    {"outputs exceed inputs", [](world&, auto&, auto& d, auto&, auto&, bool&) { d[0].amount = 2000; },
     "Transaction inputs money (1000) less than outputs money (2100)"},
    {"outputs that overflow 64 bits",
     [](world&, auto&, auto& d, auto&, auto&, bool&) { d[0].amount = UINT64_MAX - 50; },
     "Transaction outputs money overflows at output"},
    {"inputs that overflow 64 bits",
     [](world& wd, auto& s, auto&, auto&, auto&, bool&) {
       // The first source already brings 1000, so the largest 64-bit amount as input 1 overflows
       // the sum. The entry must come from the same `world`, whose sender owns its output.
       auto more = wd.sources({{{0, 0}, UINT64_MAX, false}}, 3);
       s.push_back(more[0]);
     },
     "Transaction inputs money overflows at input 1"},
    {"extra one byte too long",
     [](world&, auto&, auto&, auto& e, auto&, bool&) {
       // 33 (public key) + 35 (long id) + 1 + 2 + 990 = 1061
       quillstone::blobdata id_nonce;
       // The 35 bytes are a tag, a length byte and a nonce of 33 bytes: one marker and the 32
       // bytes of the id.
       quillstone::set_payment_id_to_tx_extra_nonce(id_nonce, crypto::hash{});
       e = extra_with_nonce(id_nonce);
       e.push_back(quillstone::tx_extra_tag_mysterious_minergate);
       // The length is a varint with the low seven bits first: 990 = 7 * 128 + 94, so the bytes
       // are 0xde (94 with the continuation bit) and 7.
       e.push_back(0x80 | (990 & 0x7f));
       e.push_back(990 >> 7);
       e.insert(e.end(), 990, 0x55);
     },
     "TX extra size (1061) is greater than max allowed (1060)"},
    {"extra that does not parse", [](world&, auto&, auto&, auto& e, auto&, bool&) { e = {0x01, 0x02, 0x03}; },
     "Failed to parse tx extra"},
    {"two payment ids",
     [](world&, auto&, auto&, auto& e, auto&, bool&) {
       quillstone::blobdata long_nonce, short_nonce;
       quillstone::set_payment_id_to_tx_extra_nonce(long_nonce, crypto::hash{});
       quillstone::set_encrypted_payment_id_to_tx_extra_nonce(short_nonce, crypto::hash8{});
       e = extra_with_nonce(long_nonce);
       const std::vector<std::uint8_t> second = extra_with_nonce(short_nonce);
       e.insert(e.end(), second.begin(), second.end());
     },
     "Only one payment id is allowed in tx extra, found 2"},
    {"payment id behind another nonce",
     [](world&, auto&, auto&, auto& e, auto&, bool&) {
       quillstone::blobdata short_nonce;
       quillstone::set_encrypted_payment_id_to_tx_extra_nonce(short_nonce, crypto::hash8{});
       e = extra_with_nonce("pool data");
       const std::vector<std::uint8_t> second = extra_with_nonce(short_nonce);
       e.insert(e.end(), second.begin(), second.end());
     },
     "Payment id in tx extra is not in its first nonce"},
    {"version 1 ring member that is no point",
     [](world&, auto& s, auto&, auto&, auto&, bool&) {
       // Member 0 is a decoy, since the real output of a first source in a ring of 3 sits at
       // position 1. The sender's key image can therefore still be made, and the failure appears
       // at the signing step.
       s[0].outputs[0].second.dest = not_a_point();
     },
     "Failed to generate ring signature for input 0"},
  };

  for (const bad_case& bc : cases)
  {
    SCOPED_TRACE(bc.name);
    world wd;
    std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, false}}, 3);
    std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 900}, {0, {0, 0}, 100}});
    std::vector<std::uint8_t> extra;
    std::vector<crypto::secret_key> additional;
    bool rct = false;
    bc.spoil(wd, sources, dsts, extra, additional, rct);
    crypto::secret_key tx_key;
    crypto::public_key unused;
    // This entry takes the transaction key from the caller instead of making one, so a valid
    // secret is needed; its public half is not used.
    crypto::generate_keys(unused, tx_key);
    log_capture logs("serialization:WARNING");
    quillstone::transaction tx;
    EXPECT_FALSE(quillstone::construct_tx_with_tx_key(wd.sender.keys(), wd.sender.subaddresses, sources, dsts,
                                                      wd.sender.address(), extra, tx, tx_key, additional, rct,
                                                      borromean, false, false));
    EXPECT_EQ(1u, logs.count("serialization", bc.log)) << logs.all_text();
  }
}

TEST(tx_construction, extra_of_exactly_the_limit_passes)
{
  world wd;
  std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, false}}, 3);
  std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 900}, {0, {0, 0}, 100}});
  // The payment id is there for a reason besides its size: with two destinations and no id the
  // builder would add a dummy nonce, and the extra would exceed the limit.
  quillstone::blobdata id_nonce;
  quillstone::set_payment_id_to_tx_extra_nonce(id_nonce, crypto::hash{});
  std::vector<std::uint8_t> extra = extra_with_nonce(id_nonce);
  extra.push_back(quillstone::tx_extra_tag_mysterious_minergate);
  // 989 = 7 * 128 + 93, written as 0xdd and 7. With the builder's public key the sizes are 33 + 35
  // + 1 + 2 + 989 = 1060.
  extra.push_back(0x80 | (989 & 0x7f));
  extra.push_back(989 >> 7);
  extra.insert(extra.end(), 989, 0x55);
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional;
  const quillstone::transaction tx = build(wd, sources, dsts, false, borromean, false, tx_key, additional, extra);
  EXPECT_EQ(quillstone::max_tx_extra_size, tx.extra.size());
  EXPECT_EQ("", wd.c.verify(tx));
}

TEST(tx_construction, empty_sources_leave_the_transaction_untouched)
{
  world wd;
  std::vector<quillstone::tx_source_entry> sources;
  std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 900}});
  quillstone::transaction tx;
  // An unlock time of 77 and these three bytes of extra would not survive a reset, so clearing the
  // transaction before the refusal would show.
  tx.version = 2;
  tx.unlock_time = 77;
  tx.extra = {1, 2, 3};
  log_capture logs("serialization:ERROR");
  crypto::secret_key tx_key;
  EXPECT_FALSE(quillstone::construct_tx_with_tx_key(wd.sender.keys(), wd.sender.subaddresses, sources, dsts,
                                                    std::nullopt, {}, tx, tx_key, {}, true, bp_plus, false, true));
  EXPECT_TRUE(logs.has("Empty sources"));
  EXPECT_EQ(2u, tx.version);
  EXPECT_EQ(77u, tx.unlock_time);
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), tx.extra);
}

TEST(tx_construction, balance_check_and_zero_amounts_by_version)
{
  struct balance_case
  {
    const char* name;
    std::vector<payment> payments;
    bool rct;
    bool built;
  };
  // RingCT hides amounts, so an output of 0 is allowed there; in version 1 the amount is public
  // and 0 is refused. The outputs equal the input of 1000 in these cases, so the fee is 0.
  const std::vector<balance_case> cases = {
    {"inputs equal to outputs, version 1", {{1, {0, 0}, 600}, {0, {0, 0}, 400}}, false, true},
    {"inputs equal to outputs, version 2", {{1, {0, 0}, 600}, {0, {0, 0}, 400}}, true, true},
    {"zero amount accepted in version 2", {{1, {0, 0}, 1000}, {2, {0, 0}, 0}}, true, true},
    {"zero amount refused in version 1", {{1, {0, 0}, 1000}, {2, {0, 0}, 0}}, false, false},
  };
  for (const balance_case& bc : cases)
  {
    SCOPED_TRACE(bc.name);
    world wd;
    std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, bc.rct}}, 3);
    std::vector<quillstone::tx_destination_entry> dsts = wd.destinations(bc.payments);
    quillstone::transaction tx;
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional;
    ASSERT_EQ(bc.built, quillstone::construct_tx_and_get_tx_key(wd.sender.keys(), wd.sender.subaddresses, sources,
                                                                 dsts, wd.sender.address(), {}, tx, tx_key, additional,
                                                                 bc.rct, bp_plus, false));
    if (!bc.built)
      continue;
    EXPECT_EQ("", wd.c.verify(tx));
    if (bc.rct)
    {
      EXPECT_EQ(0u, tx.rct_signatures.txnFee);
    }
    for (int w = 0; w < 3; ++w)
      EXPECT_EQ(expected_amounts(bc.payments, w), sorted_amounts(scan(wd.w(w), tx))) << "wallet " << w;
  }
}

TEST(tx_construction, view_only_account_builds_version_1_without_signatures)
{
  world wd;
  std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, false}, {{0, 1}, 500, false}}, 4);
  std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 1400}});

  quillstone::account_base view_only;
  // Takes the address and view key from the sender, so the account recognises the same outputs but
  // lacks the spend secret.
  view_only.create_from_viewkey(wd.sender.keys().m_account_address, wd.sender.keys().m_view_secret_key);
  log_capture logs("serialization:DEBUG");
  quillstone::transaction tx;
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional;
  ASSERT_TRUE(quillstone::construct_tx_and_get_tx_key(view_only.get_keys(), wd.sender.subaddresses, sources, dsts,
                                                      std::nullopt, {}, tx, tx_key, additional, false, borromean,
                                                      false));
  EXPECT_TRUE(logs.has("Null secret key, skipping signatures"));
  ASSERT_EQ(2u, tx.signatures.size());
  for (std::size_t i = 0; i < 2; ++i)
  {
    // The signatures keep their full shape, one per ring member for both inputs, so the
    // transaction has the size of a signed one. The 128 hex digits stand for the 64 bytes of a
    // signature.
    ASSERT_EQ(4u, tx.signatures[i].size());
    for (const crypto::signature& sig : tx.signatures[i])
      EXPECT_EQ(std::string(128, '0'), hex_of(sig));
  }
  // The key images are there all the same: the view key and the output's
  // own key are enough for the public side, the spend key for the rest.
  EXPECT_EQ(std::string("ring signature of input 0"), wd.c.verify(tx));
}

TEST(tx_construction, version_1_log_names_rings_and_never_a_secret)
{
  world wd;
  std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, false}}, 3);
  std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 1000}});
  log_capture logs("construct_tx:INFO");
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional;
  const quillstone::transaction tx = build(wd, sources, dsts, false, borromean, false, tx_key, additional);
  // Asserted before the text is searched: without this message the checks for absent secrets would
  // pass on an empty log.
  ASSERT_EQ(1u, logs.count("construct_tx", "transaction_created: <" + hex_of(quillstone::get_transaction_hash(tx))));
  const std::string text = logs.all_text();
  EXPECT_NE(std::string::npos, text.find("pub_keys:\n<" + hex(sources[0].outputs[0].second.dest.bytes) + ">"));
  EXPECT_NE(std::string::npos, text.find("real_output: " + std::to_string(sources[0].real_output)));
  EXPECT_EQ(std::string::npos, text.find(hex_of(tx_key)));
  EXPECT_EQ(std::string::npos, text.find(hex_of(wd.sender.keys().m_spend_secret_key)));
  EXPECT_EQ(std::string::npos, text.find(hex_of(wd.sender.keys().m_view_secret_key)));
}

namespace
{
  // The software device with a fixed transaction key, counting how often a
  // device transaction is opened and closed, and able to fail mid-way.
  class counting_device : public hw::core::device_default
  {
  public:
    // Random per object unless a test replaces it; `open_tx` hands it out, so a test can compare
    // it with the key the builder returns.
    crypto::secret_key fixed_key;
    int opened = 0;
    int closed = 0;
    // The flags start as false, which leaves the signing and output work to the software device. A
    // test sets one before the build to bend a single answer, while `open_tx` and `close_tx` go on
    // counting.
    bool throw_on_outputs = false;
    bool lie_about_output_key = false;
    bool refuse_open = false;
    bool open_with_zero_key = false;
    bool refuse_payment_id = false;
    bool refuse_base_multiplication = false;
    bool wrong_prefix_hash = false;
    bool wrong_clsag = false;

    counting_device()
    {
      crypto::public_key unused;
      crypto::generate_keys(unused, fixed_key);
    }

    bool encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                            const crypto::secret_key& secret_key) override
    {
      return !refuse_payment_id && device_default::encrypt_payment_id(payment_id, public_key, secret_key);
    }
    bool scalarmultBase(rct::key& aG, const rct::key& a) override
    {
      return !refuse_base_multiplication && device_default::scalarmultBase(aG, a);
    }
    void get_transaction_prefix_hash(const quillstone::transaction_prefix& tx, crypto::hash& h) override
    {
      device_default::get_transaction_prefix_hash(tx, h);
      if (wrong_prefix_hash)
        h.data[0] ^= 1;
    }
    bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z, const rct::key& mu_P,
                    const rct::key& mu_C, rct::key& s) override
    {
      // Reports success although the scalar is changed afterwards, so the error can be found just
      // by verifying the finished signature.
      const bool done = device_default::clsag_sign(c, a, p, z, mu_P, mu_C, s);
      if (wrong_clsag)
        s.bytes[0] ^= 2;
      return done;
    }

    bool compute_key_image(const quillstone::account_keys&, const crypto::public_key&, const crypto::key_derivation&,
                           std::size_t, const quillstone::subaddress_index&, quillstone::keypair& in_ephemeral,
                           crypto::key_image& ki) override
    {
      // A false return leaves the derivation to the caller, which then computes the key image in
      // software. With the flag set, success is claimed for a random key that does not belong to
      // the ring.
      if (!lie_about_output_key)
        return false;
      in_ephemeral.pub = to_public_key(random_point());
      ki = crypto::key_image{};
      return true;
    }

    bool open_tx(crypto::secret_key& tx_key) override
    {
      ++opened;
      // The key is written even when the call then reports failure, so the test can see that the
      // caller wipes it.
      tx_key = open_with_zero_key ? crypto::secret_key{} : fixed_key;
      return !refuse_open;
    }
    bool close_tx() override
    {
      ++closed;
      return true;
    }
    bool generate_output_ephemeral_keys(const std::size_t tx_version, const quillstone::account_keys& keys,
                                        const crypto::public_key& txkey_pub, const crypto::secret_key& tx_key,
                                        const quillstone::tx_destination_entry& dst,
                                        const std::optional<quillstone::account_public_address>& change,
                                        const std::size_t index, const bool& need_additional,
                                        const std::vector<crypto::secret_key>& additional_keys,
                                        std::vector<crypto::public_key>& additional_pubs,
                                        std::vector<rct::key>& amount_keys, crypto::public_key& out_key,
                                        const bool view_tags, crypto::view_tag& tag) override
    {
      // Thrown while outputs are made, when the device transaction is already open, so closing it
      // must not depend on a normal return.
      if (throw_on_outputs)
        throw std::runtime_error("device unplugged");
      return device_default::generate_output_ephemeral_keys(tx_version, keys, txkey_pub, tx_key, dst, change, index,
                                                            need_additional, additional_keys, additional_pubs,
                                                            amount_keys, out_key, view_tags, tag);
    }
  };
}

TEST(tx_construction, device_transaction_brackets_the_build_also_when_it_throws)
{
  for (const bool fail : {false, true})
  {
    SCOPED_TRACE(fail ? "device throws" : "device works");
    world wd;
    counting_device dev;
    crypto::public_key fixed_pub;
    crypto::generate_keys(fixed_pub, dev.fixed_key);
    dev.throw_on_outputs = fail;
    // A copy, so the counting device is attached to these keys alone and the wallet in `wd` goes
    // on with its own device when it creates the sources.
    quillstone::account_keys keys = wd.sender.keys();
    keys.set_device(dev);

    std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, false}}, 3);
    std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 1000}});
    quillstone::transaction tx;
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional;
    // One call for both branches: the exception has to pass through the builder to the test and
    // still leave the key zeroed and the device closed.
    const auto call = [&] {
      return quillstone::construct_tx_and_get_tx_key(keys, wd.sender.subaddresses, sources, dsts, std::nullopt, {},
                                                     tx, tx_key, additional, false, borromean, false);
    };
    if (fail)
    {
      EXPECT_THROW(call(), std::runtime_error);
      EXPECT_EQ(std::string(64, '0'), hex_of(tx_key));
    }
    else
    {
      ASSERT_TRUE(call());
      EXPECT_TRUE(tx_key == dev.fixed_key);
      EXPECT_EQ(hex_of(fixed_pub), hex_of(quillstone::get_tx_pub_key_from_extra(tx)));
    }
    EXPECT_EQ(1, dev.opened);
    EXPECT_EQ(1, dev.closed);
  }
}

TEST(tx_construction, device_answers_are_checked_and_keys_wiped_on_failure)
{
  crypto::hash8 short_id{};
  short_id.data[0] = 9;
  quillstone::blobdata short_nonce;
  quillstone::set_encrypted_payment_id_to_tx_extra_nonce(short_nonce, short_id);

  // `one_recipient` also decides what there is to wipe: two recipients with a subaddress among
  // them make the builder create additional keys, while the payment id cases need a single paying
  // address.
  struct device_case
  {
    const char* name;
    void (*spoil)(counting_device&);
    bool with_payment_id;
    bool one_recipient;  // else a standard address and a subaddress: additional keys are made
    const char* log;
    bool built;
  };
  // The dummy case is the one that still succeeds: a missing dummy costs no payment data, while a
  // real id that cannot be encrypted must not be sent in the clear.
  const std::vector<device_case> cases = {
    {"device refuses to open a transaction", [](counting_device& d) { d.refuse_open = true; }, false,
     false, "Failed to open a transaction on the device", false},
    {"device hands out a zero transaction key", [](counting_device& d) { d.open_with_zero_key = true; }, false,
     false, "Device returned an invalid transaction secret key", false},
    {"device cannot encrypt the payment id", [](counting_device& d) { d.refuse_payment_id = true; }, true,
     true, "Failed to encrypt payment id", false},
    {"device cannot encrypt the dummy: no id at all", [](counting_device& d) { d.refuse_payment_id = true; }, false,
     true, "Failed to encrypt dummy payment id, none added", true},
    {"device cannot make the transaction public key",
     [](counting_device& d) { d.refuse_base_multiplication = true; }, false,
     false, "Device failed to make the transaction public key", false},
    {"device hashes another prefix", [](counting_device& d) { d.wrong_prefix_hash = true; }, false,
     false, "Device returned a wrong transaction prefix hash", false},
    {"device signs wrongly: the built transaction does not verify",
     [](counting_device& d) { d.wrong_clsag = true; }, false, false, "Built transaction fails verification", false},
  };
  for (const device_case& dc : cases)
  {
    SCOPED_TRACE(dc.name);
    world wd;
    counting_device dev;
    dc.spoil(dev);
    quillstone::account_keys keys = wd.sender.keys();
    keys.set_device(dev);
    std::vector<quillstone::tx_source_entry> sources =
      wd.sources({{{0, 0}, 1000, true}, {{0, 1}, 1000, true}}, 3);
    // The sources bring 2000 and both lists pay 1900, so the fee is 100 and the money check passes
    // in either form.
    std::vector<quillstone::tx_destination_entry> dsts =
      dc.one_recipient ? wd.destinations({{1, {0, 0}, 1500}, {0, {0, 0}, 400}})
                         : wd.destinations({{1, {0, 0}, 1000}, {2, {0, 1}, 500}, {0, {0, 0}, 400}});
    const std::vector<std::uint8_t> extra = dc.with_payment_id ? extra_with_nonce(short_nonce) : std::vector<std::uint8_t>{};
    quillstone::transaction tx;
    crypto::secret_key tx_key;
    // Keys the caller handed in stay the caller's: a failure wipes only the
    // keys the call made itself.
    crypto::secret_key callers_key;
    crypto::public_key unused;
    crypto::generate_keys(unused, callers_key);
    // One key of the caller's stands in the list for the failing cases, to be told apart from keys
    // the builder makes. The succeeding case starts empty because its one standard recipient needs
    // no additional keys.
    std::vector<crypto::secret_key> additional(dc.built ? 0 : 1, callers_key);
    log_capture logs("serialization:WARNING");
    EXPECT_EQ(dc.built, quillstone::construct_tx_and_get_tx_key(keys, wd.sender.subaddresses, sources, dsts,
                                                                wd.sender.address(), extra, tx, tx_key, additional,
                                                                true, bp_plus, true));
    EXPECT_EQ(1u, logs.count("serialization", dc.log)) << logs.all_text();
    // Opened and closed once even if the device refused to open, since the closing does not depend
    // on the result.
    EXPECT_EQ(1, dev.opened);
    EXPECT_EQ(1, dev.closed);
    if (dc.built)
    {
      // No payment id at all rather than a clear zero one.
      std::string nonce;
      EXPECT_FALSE(extra_nonce_of(tx, nonce));
      EXPECT_EQ("", wd.c.verify(tx));
      continue;
    }
    EXPECT_EQ(std::string(64, '0'), hex_of(tx_key));
    std::vector<std::string> left;
    for (const crypto::secret_key& key : additional)
      left.push_back(hex_of(key));
    // The whole list is compared, so keys left behind by the builder would fail as well as a wiped
    // key of the caller's.
    EXPECT_EQ(std::vector<std::string>{hex_of(callers_key)}, left);
    if (dev.wrong_clsag)
      EXPECT_TRUE(tx.vin.empty() && tx.vout.empty()) << "a transaction that fails its checks is not handed on";
  }
}

TEST(tx_construction, rings_the_sanity_rules_refuse_still_build_and_verify)
{
  // Whether a ring is plausible depends on how many outputs the chain
  // holds, which only the wallet knows: it applies the rules to the rings
  // it picks. The builder signs any ring it is given, a reused one or one
  // picked by another wallet; against a chain of 20001 outputs the rules
  // refuse the odd ones here.
  struct ring_case
  {
    const char* name;
    std::vector<std::uint64_t> indices;
    const char* sanity_log;
  };
  // The sixteen members 100 to 114 and 20000 have 107 and 108 in the middle; their mean in whole
  // numbers is the 107 in the message. The repeated ring is index 20000 sixteen times.
  std::vector<std::uint64_t> old_ring, repeated(16, 20000), recent;
  for (std::uint64_t i = 0; i < 15; ++i)
    old_ring.push_back(100 + i);
  old_ring.push_back(20000);
  // Runs from 19955 to 20000 in steps of 3, sixteen distinct indices at the end of the chain.
  for (std::uint64_t i = 0; i < 16; ++i)
    recent.push_back(20000 - 3 * 15 + 3 * i);
  const std::vector<ring_case> cases = {
    {"recent members", recent, nullptr},
    {"old members on the whole", old_ring, "median offset index is too low (median is 107 out of total 20001"},
    {"one member sixteen times", repeated,
     "amount of unique indices is too low (amount of rct indices is 1, out of total 16indices."},
  };
  for (const ring_case& rc : cases)
  {
    SCOPED_TRACE(rc.name);
    world wd;
    std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, true}}, 16);
    auto& ring = sources[0].outputs;
    const bool one_member = std::count(rc.indices.begin(), rc.indices.end(), rc.indices[0]) > 1;
    for (std::size_t n = 0; n < ring.size(); ++n)
    {
      // A member named twice is the same output: the real one here.
      if (one_member)
        ring[n].second = ring[sources[0].real_output].second;
      ring[n].first = rc.indices[n];
      // The chain must give the same keys for these indices, because verification looks the rings
      // up by offset. Ring entry and chain entry are therefore written together.
      wd.c.outputs[rc.indices[n]] = ring[n].second;
    }
    std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 900}});
    quillstone::transaction tx;
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional;
    ASSERT_TRUE(quillstone::construct_tx_and_get_tx_key(wd.sender.keys(), wd.sender.subaddresses, sources, dsts,
                                                        wd.sender.address(), {}, tx, tx_key, additional, true,
                                                        bp_plus, false));
    EXPECT_EQ("", wd.c.verify(tx));
    EXPECT_EQ((std::vector<std::uint64_t>{900}), sorted_amounts(scan(wd.alice, tx)));

    log_capture logs("verify:ERROR");
    // The highest index used is 20000, so a chain of 20001 outputs is the smallest that contains
    // the rings.
    EXPECT_EQ(rc.sanity_log == nullptr, quillstone::tx_sanity_check(quillstone::tx_to_blob(tx), 20001));
    if (rc.sanity_log)
    {
      EXPECT_EQ(1u, logs.count("verify", rc.sanity_log)) << logs.all_text();
    }
  }
}

TEST(tx_construction, a_transaction_sized_with_dummy_proofs_is_not_verified)
{
  world wd;
  counting_device dev;
  // In this mode the builder still returns true although the result does not verify, unlike the
  // case of a wrong CLSAG, which is refused. The mode thus switches off the builder's final check.
  dev.set_mode(hw::device::create_dummy);
  quillstone::account_keys keys = wd.sender.keys();
  keys.set_device(dev);
  std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, true}}, 3);
  std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 900}});
  quillstone::transaction tx;
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional;
  ASSERT_TRUE(quillstone::construct_tx_and_get_tx_key(keys, wd.sender.subaddresses, sources, dsts,
                                                      wd.sender.address(), {}, tx, tx_key, additional, true, bp_plus,
                                                      true));
  EXPECT_EQ(1u, tx.vout.size());
  EXPECT_NE("", wd.c.verify(tx));
}

TEST(tx_construction, a_device_deriving_another_key_than_the_ring_member_is_caught)
{
  world wd;
  counting_device dev;
  // The device claims to have computed the key image and returns a random public key. The builder
  // has to compare that key with the real ring member before it signs with it.
  dev.lie_about_output_key = true;
  quillstone::account_keys keys = wd.sender.keys();
  keys.set_device(dev);
  std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, false}}, 3);
  std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 1000}});
  log_capture logs("serialization:ERROR");
  quillstone::transaction tx;
  crypto::secret_key tx_key;
  EXPECT_FALSE(quillstone::construct_tx_with_tx_key(keys, wd.sender.subaddresses, sources, dsts, std::nullopt, {}, tx,
                                                    tx_key, {}, false, borromean, false, false));
  const std::vector<std::string> messages = logs.messages();
  // The order matters: mismatch first, then amount, then the transaction key. The exact count also
  // shows that no further error was logged after the mismatch.
  ASSERT_EQ(3u, messages.size()) << logs.all_text();
  const std::string real_key = hex(sources[0].outputs[1].second.dest.bytes);
  // `rfind` with position 0 looks at the start alone, so 0 means that the message begins with this
  // text.
  EXPECT_EQ(0u, messages[0].rfind(
                  "derived public key mismatch with output public key at index 0, real out 1! \nderived_key:", 0));
  EXPECT_NE(std::string::npos, messages[0].find("\nreal output_public_key:" + real_key));
  EXPECT_EQ("amount 1000, rct 0", messages[1]);
  EXPECT_EQ("tx pubkey <" + hex_of(sources[0].real_out_tx_key) + ">, real_output_in_tx_index 0", messages[2]);
}

TEST(tx_construction, short_form_builds_version_1_from_the_primary_address)
{
  world wd;
  // The inputs sum to 1200 and so do the payments, which leaves no fee. Both outputs belong to the
  // main address because this form takes no table of subaddresses.
  std::vector<quillstone::tx_source_entry> sources = wd.sources({{{0, 0}, 1000, false}, {{0, 0}, 200, false}}, 3);
  const std::vector<quillstone::tx_destination_entry> dsts = wd.destinations({{1, {0, 0}, 700}, {2, {0, 1}, 500}});
  quillstone::transaction tx;
  ASSERT_TRUE(quillstone::construct_tx(wd.sender.keys(), sources, dsts, std::nullopt, {}, tx));
  EXPECT_EQ(1u, tx.version);
  EXPECT_EQ("", wd.c.verify(tx));
  EXPECT_EQ((std::vector<std::uint64_t>{700}), sorted_amounts(scan(wd.alice, tx)));
  EXPECT_EQ((std::vector<std::uint64_t>{500}), sorted_amounts(scan(wd.bob, tx)));

  // A source owned through a subaddress is not found from the primary
  // address alone.
  std::vector<quillstone::tx_source_entry> from_subaddress = wd.sources({{{0, 2}, 1000, false}}, 3);
  log_capture logs("serialization:ERROR");
  EXPECT_FALSE(quillstone::construct_tx(wd.sender.keys(), from_subaddress, dsts, std::nullopt, {}, tx));
}
