// Transaction proofs and key checks over the transfers of the shared chain:
// out proofs by the sender and in proofs by the recipient, to main addresses
// and subaddresses, checked by a third wallet with the amount received;
// version 1 proofs; tampered and malformed proofs; the signed hash redone
// with pycryptodome and PyNaCl; amounts that do not open their commitments;
// the daemon answers the fetch accepts; confirmations.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/base58.h"
#include "loopback_daemon_answers.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_build_test_support.h"
#include "wallet2_test_access.h"

using kavrel_test::build_chain;
using kavrel_test::build_fixture;
using kavrel_test::what_of;
using peek = tools::wallet2_test_access;

namespace
{
  // Base58 here works in blocks of 8 bytes to 11 characters: a 32-byte key takes 4 blocks or 44
  // characters, a 64-byte signature 8 blocks or 88. An entry is therefore 132 characters.
  constexpr std::size_t entry_len = 44 + 88;

  // One entry of a proof: the shared secret for one transaction public key and the signature over
  // it.
  struct proof_entry
  {
    crypto::public_key D;
    crypto::signature sig;
  };

  // Cuts the text after the header into entries of fixed length. It expects a proof the wallet or
  // out_proof_v1 made, with whole entries and no remainder.
  std::vector<proof_entry> entries_of(const std::string& proof, std::size_t header_len)
  {
    std::vector<proof_entry> entries;
    for (std::size_t offset = header_len; offset < proof.size(); offset += entry_len)
    {
      std::string d, s;
      // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
      // function that returns one.
      EXPECT_TRUE(tools::base58::decode(proof.substr(offset, 44), d));
      EXPECT_TRUE(tools::base58::decode(proof.substr(offset + 44, 88), s));
      entries.emplace_back();
      std::memcpy(&entries.back().D, d.data(), 32);
      std::memcpy(&entries.back().sig, s.data(), 64);
    }
    return entries;
  }

  // Main key first, then the additional ones. A proof has one entry per key in this same order, so
  // index i means the same in both lists.
  std::vector<crypto::public_key> tx_pub_keys(const quillstone::transaction& tx)
  {
    std::vector<crypto::public_key> keys{quillstone::get_tx_pub_key_from_extra(tx)};
    for (const crypto::public_key& k : quillstone::get_additional_tx_pub_keys_from_extra(tx))
      keys.push_back(k);
    return keys;
  }

  // A version-1 out proof, as older wallets made them.
  std::string out_proof_v1(const quillstone::transaction& tx, const crypto::secret_key& r,
                           const quillstone::account_public_address& to, bool is_subaddress, const std::string& message)
  {
    // The signed prefix is the hash of the 32 raw id bytes followed by the message, so a proof is
    // bound to both.
    const crypto::hash txid = quillstone::get_transaction_hash(tx);
    std::string data(reinterpret_cast<const char*>(txid.data), 32);
    data += message;
    const crypto::hash prefix = crypto::qs_fast_hash(data.data(), data.size());
    // The shared secret r·A, with A the recipient's view public key.
    const crypto::public_key D =
      quillstone::to_public_key(rct::scalarmultKey(quillstone::to_rct(to.m_view_public_key), quillstone::to_rct(r)));
    crypto::public_key R;
    // Has to equal the public key in the transaction: r·B for a lone subaddress, r·G for a main
    // address. With one R there is one entry, so this serves transactions without additional keys.
    if (is_subaddress)
      R = quillstone::to_public_key(rct::scalarmultKey(quillstone::to_rct(to.m_spend_public_key), quillstone::to_rct(r)));
    else
      EXPECT_TRUE(crypto::secret_key_to_public_key(r, R));
    crypto::signature sig;
    crypto::generate_tx_proof_v1(prefix, R, to.m_view_public_key,
                                 is_subaddress ? std::optional<crypto::public_key>(to.m_spend_public_key) : std::nullopt,
                                 D, r, sig);
    // 10 + 44 + 88 = 142 characters, the same length as a version 2 out proof with one entry.
    return "OutProofV1" + tools::base58::encode(std::string(reinterpret_cast<const char*>(&D), 32)) +
           tools::base58::encode(std::string(reinterpret_cast<const char*>(&sig), 64));
  }

  quillstone::transaction chain_tx(const kavrel_test::loopback_daemon& daemon, std::uint64_t height)
  {
    quillstone::transaction tx;
    // at(0) throws for a height whose list is empty, so a wrong height cannot pass as an empty
    // transaction.
    EXPECT_TRUE(quillstone::parse_and_validate_tx_from_blob(daemon.block_tx_blobs(height).at(0), tx));
    return tx;
  }
}

// Each case makes a proof with the wallet of one side, checks its header and length, and has the
// third wallet verify it with the right message and then with a wrong one.
TEST(wallet2_tx_proof, proofs_of_each_kind_hold_for_the_amount_the_address_received)
{
  build_chain& chain = build_fixture();
  auto owner = kavrel_test::owner_wallet_of(chain);
  auto payee = kavrel_test::payee_wallet_of(chain);
  // Holds neither side's keys: checking uses the transaction, the address and the proof.
  auto checker = kavrel_test::wallet_for(*chain.daemon);
  const quillstone::account_public_address& main = chain.payee.address();
  const quillstone::account_public_address& sub = chain.payee_subaddress;
  struct case_t
  {
    const char* name;
    const tools::wallet2::pending_tx& ptx;
    bool in;  // made by the recipient
    const quillstone::account_public_address& to;
    bool is_subaddress;
    std::uint64_t received;
  };
  const case_t cases[] = {
    {"out, main address, additional keys", chain.mined, false, main, false, build_chain::to_main},
    {"out, subaddress, additional keys", chain.mined, false, sub, true, build_chain::to_sub},
    {"in, main address, additional keys", chain.mined, true, main, false, build_chain::to_main},
    {"in, subaddress, additional keys", chain.mined, true, sub, true, build_chain::to_sub},
    {"out, single subaddress", chain.pooled, false, sub, true, build_chain::to_sub_alone},
    {"in, single subaddress", chain.pooled, true, sub, true, build_chain::to_sub_alone},
  };
  for (const case_t& c : cases)
  {
    // The sender proves with the transaction's secret keys, the recipient with its own view key.
    const tools::wallet2& prover = c.in ? *payee : *owner;
    const std::string proof =
      prover.get_tx_proof(c.ptx.tx, c.ptx.tx_key, c.ptx.additional_tx_keys, c.to, c.is_subaddress, "paid in full");
    const std::size_t header_len = c.in ? 9 : 10;
    EXPECT_EQ(c.in ? "InProofV2" : "OutProofV2", proof.substr(0, header_len)) << c.name;
    // One entry of 132 characters per transaction public key, including keys that belong to other
    // outputs.
    EXPECT_EQ(header_len + entry_len * tx_pub_keys(c.ptx.tx).size(), proof.size()) << c.name;
    std::uint64_t received = 0;
    EXPECT_TRUE(checker->check_tx_proof(c.ptx.tx, c.to, c.is_subaddress, "paid in full", proof, received)) << c.name;
    EXPECT_EQ(c.received, received) << c.name;
    // A value no case expects: a failed check must return false and leave the amount as it was.
    received = 7;
    EXPECT_FALSE(checker->check_tx_proof(c.ptx.tx, c.to, c.is_subaddress, "paid in part", proof, received)) << c.name;
    EXPECT_EQ(7u, received) << c.name;
  }
  // The recipient passes no transaction keys at all, and the proof is still complete: 9 + 132 =
  // 141 characters. The sender's header is one character longer, which gives 142.
  EXPECT_EQ(141u, payee->get_tx_proof(chain.pooled.tx, {}, {}, sub, true, "").size());
  EXPECT_EQ(142u, owner->get_tx_proof(chain.pooled.tx, chain.pooled.tx_key, {}, sub, true, "").size());

  // Version 1: the same layout, signatures over less of the data.
  const std::string v1 = out_proof_v1(chain.pooled.tx, chain.pooled.tx_key, sub, true, "older");
  std::uint64_t received = 0;
  EXPECT_TRUE(checker->check_tx_proof(chain.pooled.tx, sub, true, "older", v1, received));
  EXPECT_EQ(build_chain::to_sub_alone, received);
  // The same body under the version 2 header fails: the header decides how much data the signature
  // is checked against.
  EXPECT_FALSE(checker->check_tx_proof(chain.pooled.tx, sub, true, "older", "OutProofV2" + v1.substr(10), received));

  // Nothing is proven for an address the transaction does not pay.
  const kavrel_test::test_account stranger;
  EXPECT_EQ("No funds received in this tx.", what_of<tools::error::wallet_internal_error>([&] {
              owner->get_tx_proof(chain.pooled.tx, chain.pooled.tx_key, {}, stranger.address(), false, "");
            }));
}

// Two outcomes are kept apart. A well-formed proof that does not hold makes the check return
// false; text that cannot be read as a proof for this transaction makes it throw.
TEST(wallet2_tx_proof, tampered_proofs_fail_and_malformed_ones_are_refused)
{
  build_chain& chain = build_fixture();
  auto owner = kavrel_test::owner_wallet_of(chain);
  auto checker = kavrel_test::wallet_for(*chain.daemon);
  const quillstone::account_public_address& sub = chain.payee_subaddress;
  const quillstone::transaction& tx = chain.pooled.tx;
  const std::string proof = owner->get_tx_proof(tx, chain.pooled.tx_key, {}, sub, true, "m");
  // Well formed, but with an entry for each of the mined transaction's several public keys, where
  // the pooled one has a single key.
  const std::string mined_proof =
    owner->get_tx_proof(chain.mined.tx, chain.mined.tx_key, chain.mined.additional_tx_keys, sub, true, "m");
  // One signature character lowered to the smallest digit: still base58.
  std::string one_char = proof;
  // 10 + 44 + 5 = 59 is the sixth character of the signature. Characters that are already '1' are
  // skipped, since writing '1' over them would change nothing. Lowering a digit cannot push its
  // block past 8 bytes, so the text still decodes and the signature itself is what fails.
  std::size_t at = 10 + 44 + 5;
  while (one_char[at] == '1')
    ++at;
  one_char[at] = '1';
  // Another transaction from the chain. It needs as many public keys as the proof has entries, or
  // the check would throw on the size and not return false.
  const quillstone::transaction other_tx = chain_tx(*chain.daemon, chain.owned_outputs[0].height);

  struct false_case
  {
    const char* name;
    const quillstone::transaction& tx;
    quillstone::account_public_address to;
    bool is_subaddress;
    std::string message;
    std::string proof;
  };
  // Each row changes one thing against the valid call. Dropping the subaddress flag makes the
  // check use G in place of the subaddress's spend key, so the signature no longer fits although
  // the address is right.
  const false_case falses[] = {
    {"another message", tx, sub, true, "n", proof},
    {"another address", tx, chain.payee.address(), false, "m", proof},
    {"the subaddress flag dropped", tx, sub, false, "m", proof},
    {"one signature character", tx, sub, true, "m", one_char},
    {"another transaction", other_tx, sub, true, "m", proof},
  };
  for (const false_case& c : falses)
  {
    std::uint64_t received = 0;
    EXPECT_FALSE(checker->check_tx_proof(c.tx, c.to, c.is_subaddress, c.message, c.proof, received)) << c.name;
  }

  struct refusal
  {
    std::string proof;
    const char* what;
  };
  // The stages in order: header, length, decoding, number of entries. One character more or less
  // breaks the multiple of 132. Position 20 lies in the key and position 60 in the signature, and
  // neither '0' nor 'l' is a base58 digit, so both decodings are covered. A bare header has a
  // length of 0, a valid multiple, and is refused later because 0 entries do not match 1 key.
  const refusal refusals[] = {
    {"OutProofV3" + proof.substr(10), "Signature header check error"},
    {"OutProefV2" + proof.substr(10), "Signature header check error"},
    {"InProofX2" + proof.substr(10), "Signature header check error"},
    {"OutProo", "Signature header check error"},
    {proof + "1", "Wrong signature size"},
    {proof.substr(0, proof.size() - 1), "Wrong signature size"},
    {proof.substr(0, 20) + "0" + proof.substr(21), "Signature decoding error"},
    {proof.substr(0, 60) + "l" + proof.substr(61), "Signature decoding error"},
    {"OutProofV2", "Signature size mismatch with additional tx pubkeys"},
    {mined_proof, "Signature size mismatch with additional tx pubkeys"},
  };
  for (const refusal& c : refusals)
  {
    std::uint64_t received = 0;
    EXPECT_EQ(c.what, what_of<tools::error::wallet_internal_error>([&] {
                checker->check_tx_proof(tx, sub, true, "m", c.proof, received);
              })) << c.proof;
  }
}

// Recomputes each signature's challenge outside the wallet's code, so a mistake shared by the
// proving and the checking side would still show.
TEST(wallet2_tx_proof, the_signatures_sign_the_keccak_hash_of_the_proof_data)
{
  // c = Keccak(Keccak(txid || message) || D || X || Y || Keccak("TXPROOF_V2")
  // || R || A || B or 32 zero bytes) mod l with X = r·(B or G) + c·R and
  // Y = r·A + c·D; version 1 hashes the first 128 bytes.
  build_chain& chain = build_fixture();
  auto owner = kavrel_test::owner_wallet_of(chain);
  auto payee = kavrel_test::payee_wallet_of(chain);
  const quillstone::account_public_address& sub = chain.payee_subaddress;
  const quillstone::account_public_address& main = chain.payee.address();
  const std::string message = "to whom it may concern";

  struct signed_proof
  {
    const quillstone::transaction& tx;
    std::string proof;
    bool out;
    const quillstone::account_public_address& to;
    bool is_subaddress;
  };
  // Between them the three cover both directions, a main address and a subaddress, and both
  // versions.
  const signed_proof proofs[] = {
    {chain.pooled.tx, owner->get_tx_proof(chain.pooled.tx, chain.pooled.tx_key, {}, sub, true, message), true, sub,
     true},
    {chain.mined.tx, payee->get_tx_proof(chain.mined.tx, {}, {}, main, false, message), false, main, false},
    {chain.pooled.tx, out_proof_v1(chain.pooled.tx, chain.pooled.tx_key, sub, true, message), true, sub, true},
  };
  std::ostringstream lines;
  std::size_t n_lines = 0;
  for (const signed_proof& p : proofs)
  {
    const std::size_t header_len = p.out ? 10 : 9;
    // The version is the last character of the header.
    const int version = p.proof[header_len - 1] == '1' ? 1 : 2;
    const std::vector<crypto::public_key> T = tx_pub_keys(p.tx);
    const std::vector<proof_entry> entries = entries_of(p.proof, header_len);
    // Stops here on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(T.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i, ++n_lines)
    {
      using kavrel_test::hex_of;
      // An in proof swaps two roles. Its secret is the recipient's view key, so the view public
      // key takes the place of R and the transaction key that of A; the script then needs one
      // formula for both directions. The message goes in hex, so its spaces cannot split the line,
      // and "-" marks a main address, for which the script uses G and 32 zero bytes.
      lines << version << ' ' << hex_of(quillstone::get_transaction_hash(p.tx)) << ' '
            << kavrel_test::to_hex(message) << ' ' << hex_of(p.out ? T[i] : p.to.m_view_public_key) << ' '
            << hex_of(p.out ? p.to.m_view_public_key : T[i]) << ' '
            << (p.is_subaddress ? hex_of(p.to.m_spend_public_key) : std::string("-")) << ' '
            << hex_of(entries[i].D) << ' ' << hex_of(entries[i].sig.c) << ' ' << hex_of(entries[i].sig.r) << '\n';
    }
  }

  // The multiplications are the unclamped ones, because clamping would alter the scalars c and r
  // and the points would not match. The 128 bytes kept for version 1 are the four 32-byte values
  // prefix, D, X and Y, so R, A and B are left out of its hash.
  const auto result = kavrel_test::run_python(R"(
import sys
import nacl.bindings as b
from Cryptodome.Hash import keccak
def k256(d):
    h = keccak.new(digest_bits=256); h.update(d); return h.digest()
L = 2**252 + 27742317777372353535851937790883648493
def mul(s, P):
    return b.crypto_scalarmult_ed25519_noclamp(s, P)
for line in sys.stdin.read().split("\n"):
    if not line:
        continue
    v, txid, msg, R, A, B, D, c, r = line.split(" ")
    R, A, D, c, r = (bytes.fromhex(x) for x in (R, A, D, c, r))
    B = None if B == "-" else bytes.fromhex(B)
    prefix = k256(bytes.fromhex(txid) + bytes.fromhex(msg))
    X = b.crypto_core_ed25519_add(mul(r, B) if B else b.crypto_scalarmult_ed25519_base_noclamp(r), mul(c, R))
    Y = b.crypto_core_ed25519_add(mul(r, A), mul(c, D))
    data = prefix + D + X + Y + k256(b"TXPROOF_V2") + R + A + (B if B else bytes(32))
    if v == "1":
        data = data[:128]
    print("ok" if int.from_bytes(k256(data), "little") % L == int.from_bytes(c, "little") else "bad")
)",
                                              lines.str());
  // A script that failed to run is reported as such and not as a difference in output.
  ASSERT_EQ(0, result.exit_code);
  std::string expected;
  // One "ok" per entry written, so a line the script skipped fails the comparison just as a "bad"
  // one does.
  for (std::size_t i = 0; i < n_lines; ++i)
    expected += "ok\n";
  EXPECT_EQ(expected, result.out);
}

// The amount found for an address counts when it reopens the output's commitment with the derived
// mask. The test shows this with true and with replaced commitments, then repeats the check by
// transaction id.
TEST(wallet2_tx_proof, only_amounts_that_open_their_commitments_count)
{
  build_chain& chain = build_fixture();
  auto checker = kavrel_test::wallet_for(*chain.daemon);
  const tools::wallet2::pending_tx& ptx = chain.mined;
  const quillstone::account_public_address& main = chain.payee.address();
  crypto::key_derivation derivation;
  // The sender's side of the shared secret, r·A. It equals what the recipient gets from its view
  // key and the transaction public key, so no secret of the recipient is needed.
  ASSERT_TRUE(crypto::generate_key_derivation(main.m_view_public_key, ptx.tx_key, derivation));
  std::vector<crypto::key_derivation> additional(ptx.additional_tx_keys.size());
  for (std::size_t i = 0; i < additional.size(); ++i)
    ASSERT_TRUE(crypto::generate_key_derivation(main.m_view_public_key, ptx.additional_tx_keys[i], additional[i]));

  std::uint64_t received = 0;
  peek::check_tx_key_helper(*checker, ptx.tx, derivation, additional, main, received);
  EXPECT_EQ(build_chain::to_main, received);

  // Each commitment replaced by one of another amount.
  quillstone::transaction forged = ptx.tx;
  // The encrypted amounts stay as they were, so they decode as before, but commitments to to_main
  // + 1 under another mask no longer open with them.
  for (rct::ctkey& out : forged.rct_signatures.outPk)
    out.mask = rct::commit(build_chain::to_main + 1, rct::identity);
  peek::check_tx_key_helper(*checker, forged, derivation, additional, main, received);
  // The variable still held to_main from the call before, so 0 shows that the total is started
  // afresh and that an unopened output adds nothing, without an error.
  EXPECT_EQ(0u, received);

  // Fewer additional derivations than outputs (a proof's count comes from
  // the transaction's extra field, which need not match its outputs).
  peek::check_tx_key_helper(*checker, ptx.tx, derivation, {additional[0]}, main, received);
  // An upper bound only: whether the output is found depends on its index being covered by the one
  // derivation left. What matters is that the short list is tolerated and nothing is counted
  // twice.
  EXPECT_LE(received, build_chain::to_main);

  // By id, from the daemon: mined, and in the pool.
  bool in_pool = true;
  std::uint64_t confirmations = 0;
  checker->check_tx_key(quillstone::get_transaction_hash(ptx.tx), ptx.tx_key, ptx.additional_tx_keys, main, received,
                        in_pool, confirmations);
  EXPECT_EQ(build_chain::to_main, received);
  EXPECT_FALSE(in_pool);
  // The height is a count of blocks, so a transaction in the top block, at height - 1, has 1
  // confirmation.
  EXPECT_EQ(chain.daemon->height() - chain.mined_height, confirmations);
  checker->check_tx_key(quillstone::get_transaction_hash(chain.pooled.tx), chain.pooled.tx_key, {},
                        chain.payee_subaddress, received, in_pool, confirmations);
  EXPECT_EQ(build_chain::to_sub_alone, received);
  EXPECT_TRUE(in_pool);
  // The count from the mined transaction is still in the variable; a pooled one has to set it back
  // to 0.
  EXPECT_EQ(0u, confirmations);
}

TEST(wallet2_tx_proof, a_fetched_transaction_must_be_the_one_entry_of_the_list_read)
{
  // Every operation that fetches a transaction by id, against each shape of
  // the daemon's answer. A daemon that ignores "prune" and sends the whole
  // blob as hex text alone is answered here by the test.
  build_chain& chain = build_fixture();
  const tools::wallet2::pending_tx& ptx = chain.mined;
  const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
  const quillstone::account_public_address& main = chain.payee.address();
  // The unpruned blob, from which the id can be computed without further data.
  const std::string whole_hex = kavrel_test::to_hex(quillstone::tx_to_blob(ptx.tx));
  using kavrel_test::tx_answer_shape;
  struct case_t
  {
    const char* name;
    kavrel_test::loopback_daemon::handler answer;
    std::string what;  // "" for accepted
  };
  // An empty list and a doubled one end in the same error: the wallet wants exactly one
  // transaction and does not pick the first of two. The pruned blob alone gets past that count and
  // fails when it is validated.
  const case_t cases[] = {
    {"one entry", kavrel_test::gettransactions_shape(tx_answer_shape::entries), ""},
    {"one entry and its hex", kavrel_test::gettransactions_shape(tx_answer_shape::both), ""},
    {"the whole blob as hex alone",
     [&](const std::string&, const std::function<std::string()>&) {
       return R"({"status": "OK", "txs_as_hex": [")" + whole_hex + R"("]})";
     },
     ""},
    {"the pruned blob as hex alone", kavrel_test::gettransactions_shape(tx_answer_shape::hex),
     "Failed to validate transaction from daemon"},
    {"none", kavrel_test::gettransactions_shape(tx_answer_shape::none), "Failed to get transaction from daemon"},
    {"two of each", kavrel_test::gettransactions_shape(tx_answer_shape::twice), "Failed to get transaction from daemon"},
  };
  for (const case_t& c : cases)
  {
    // Replaces the daemon's answer for this iteration and goes out of scope with it, so the next
    // shape starts from the daemon's own behaviour.
    kavrel_test::scoped_handler answer(*chain.daemon, "/gettransactions", c.answer);
    auto owner = kavrel_test::owner_wallet_of(chain);
    // Proving by id takes the secret keys from the wallet, so they are stored first; without them
    // the call could fail before the answer under test matters.
    peek::cache(*owner).m_tx_keys[txid] = ptx.tx_key;
    peek::cache(*owner).m_additional_tx_keys[txid] = ptx.additional_tx_keys;
    std::uint64_t received = 0, confirmations = 0;
    bool in_pool = false;
    std::string proof;
    EXPECT_EQ(c.what, what_of<tools::error::wallet_internal_error>([&] {
                proof = owner->get_tx_proof(txid, main, false, "m");
              })) << c.name;
    if (c.what.empty())
    {
      received = 0;
      EXPECT_TRUE(owner->check_tx_proof(txid, main, false, "m", proof, received, in_pool, confirmations)) << c.name;
      EXPECT_EQ(build_chain::to_main, received) << c.name;
    }
    else
    {
      // The attempt by id threw and left proof empty. This one is made from the transaction in
      // hand, which needs no fetch, so the check below meets the daemon's answer and not a bad
      // header.
      const std::string some_proof = owner->get_tx_proof(ptx.tx, ptx.tx_key, ptx.additional_tx_keys, main, false, "m");
      EXPECT_EQ(c.what, what_of<tools::error::wallet_internal_error>([&] {
                  owner->check_tx_proof(txid, main, false, "m", some_proof, received, in_pool, confirmations);
                })) << c.name;
    }
    // The third operation that fetches by id; it needs no proof, so one call serves accepted and
    // refused shapes alike.
    EXPECT_EQ(c.what, what_of<tools::error::wallet_internal_error>([&] {
                owner->check_tx_key(txid, ptx.tx_key, ptx.additional_tx_keys, main, received, in_pool, confirmations);
              })) << c.name;
  }
}

// Serves the wallet a chosen height and compares the confirmations it reports for a transaction
// whose block does not move.
TEST(wallet2_tx_proof, confirmations_are_never_more_than_the_chain_holds)
{
  // The node proxy's height may lag behind the block that holds the
  // transaction; the count is then 0, not a wrapped difference.
  build_chain& chain = build_fixture();
  const tools::wallet2::pending_tx& ptx = chain.mined;
  const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
  const quillstone::account_public_address& main = chain.payee.address();
  const std::uint64_t real_height = chain.daemon->height();
  // From the real height down: mined_height + 1 gives 1, mined_height gives 0, and mined_height -
  // 5 gives 0 as well, where an unsigned subtraction would give 2^64 - 5.
  for (const std::uint64_t proxy_height : {real_height, chain.mined_height + 1, chain.mined_height,
                                           chain.mined_height - 5})
  {
    kavrel_test::scoped_handler info(*chain.daemon, "json_rpc:get_info",
                                     [&](const std::string&, const std::function<std::string()>&) {
                                       return kavrel_test::info_answer(proxy_height);
                                     });
    // A new wallet for each height, so none learned in an earlier turn is carried over.
    auto owner = kavrel_test::owner_wallet_of(chain);
    const std::string proof = owner->get_tx_proof(ptx.tx, ptx.tx_key, ptx.additional_tx_keys, main, false, "m");
    // 99 and the true below are values the call has to overwrite; a count left alone would not
    // pass for 0.
    std::uint64_t received = 0, confirmations = 99;
    bool in_pool = true;
    ASSERT_TRUE(owner->check_tx_proof(txid, main, false, "m", proof, received, in_pool, confirmations));
    // A lagging height does not turn a mined transaction into a pooled one: the two answers are
    // independent, and 0 confirmations alone does not mean the pool.
    EXPECT_FALSE(in_pool);
    EXPECT_EQ(proxy_height > chain.mined_height ? proxy_height - chain.mined_height : 0, confirmations)
      << proxy_height;
  }
}
