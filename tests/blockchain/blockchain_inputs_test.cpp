// A transaction's checks end to end on a 200-block chain in real LMDB: a
// transfer built by the project's construction code over the chain's own
// outputs passes the input check and the rules without inputs, and forged
// variants of it (made by the project's RingCT code with the sender's
// secrets, so that each breaks one rule only) are refused by the check that
// owns the rule, with its verdict flags and log line. The rings of the input
// check come from the database or from a prepared scan table, with the same
// members and the same verdict.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chain_fixtures.h"
#include "log_capture.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "rct_sigs/range_proof_wrappers.h"
#include "rct_sigs/rct_build.h"
#include "transfer_chain.h"
#include "blockchain/tx_verification_utils.h"

namespace blockchain_inputs_test
{
  using namespace quillstone;
  using access = quillstone::blockchain_test_access;
  using kavrel_test::built_transfer;
  using kavrel_test::log_capture;
  using kavrel_test::transfer_chain;
  using kavrel_test::transfer_secrets;

  hw::device& device() { return hw::get_device("default"); }

  std::string flags_of(const tx_verification_context& t)
  {
    std::string out;
    const struct
    {
      bool set;
      const char* name;
    } all[] = {{t.m_verification_failed, "failed"}, {t.m_low_mixin, "low_mixin"},   {t.m_double_spend, "double_spend"},
               {t.m_invalid_input, "invalid_input"}, {t.m_invalid_output, "invalid_output"}, {t.m_too_big, "too_big"},
               {t.m_overspend, "overspend"},         {t.m_too_few_outputs, "too_few_outputs"}};
    for (const auto& f : all)
      if (f.set)
        out += out.empty() ? f.name : std::string(" ") + f.name;
    return out;
  }

  // What one check answers: passes (no flags), or refuses with these flags
  // and this line, logged once in this category.
  struct verdict
  {
    bool judged = false;
    std::string flags;
    std::string category;
    std::string message;
  };
  verdict passes() { return {true, "", "", ""}; }
  verdict refuses(std::string flags, std::string category, std::string message)
  {
    return {true, std::move(flags), std::move(category), std::move(message)};
  }
  verdict not_judged() { return {}; }

  std::string hex(const void* p) { return kavrel_test::to_hex(p, 32); }

  // The transfer, the forged variants and where each is refused. The rules
  // without inputs run at fork version 16; the input check on the chain.
  TEST(chain_inputs, transfer_and_forged_variants_on_the_fixture_chain)
  {
    transfer_chain& fixture = transfer_chain::shared();
    Blockchain& chain = fixture.chain();
    const std::uint64_t h = fixture.height();
    ASSERT_EQ(h, 200u);
    ASSERT_EQ(chain.get_current_blockchain_height(), h);

    // The good transfer: a transfer output of block h - 10 and a coinbase
    // output, in rings of 16.
    const auto& young_enough = fixture.transfer_outputs(h - 10);
    const auto& too_young = fixture.transfer_outputs(h - 9);
    ASSERT_EQ(young_enough.size(), 2u);
    const built_transfer good = fixture.transfer({young_enough[0], fixture.coinbase_output(40)});
    const transaction& tx = good.tx;
    ASSERT_EQ(tx.vin.size(), 2u);
    ASSERT_EQ(tx.vout.size(), 2u);
    ASSERT_EQ(tx.rct_signatures.type, rct::rct_type_bulletproof_plus);
    for (const auto& in : tx.vin)
      ASSERT_EQ(std::get<txin_to_key>(in).key_offsets.size(), 16u);

    const auto edit = [&tx](const std::function<void(transaction&)>& f, bool reparse = true) {
      transaction t = tx;
      f(t);
      return reparse ? transfer_chain::received(t) : t;
    };

    // Only the range proof wrong: the proof of other commitments of the
    // same amounts, the signatures made again over it.
    const transaction other_proof = edit([&](transaction& t) {
      rct::keyV C, masks;
      rct::keyV sk(good.secrets.out_amounts.size());
      for (auto& k : sk)
        crypto_core_ed25519_scalar_random(k.bytes);
      rct::BulletproofPlus proof = rct::proveRangeBulletproofPlus(C, masks, good.secrets.out_amounts, quex::to_span(sk), device());
      proof.V = t.rct_signatures.p.bulletproofs_plus[0].V;  // as a node restores it from the commitments
      t.rct_signatures.p.bulletproofs_plus = {proof};
      transfer_chain::sign_again(t, good.secrets);
    });
    // Only the balance wrong: output 0 worth one more, with its proof and
    // encrypted amount, all signatures made again.
    const transaction unbalanced = edit([&](transaction& t) {
      const transfer_secrets& s = good.secrets;
      std::vector<rct::kvr_amount> amounts = s.out_amounts;
      ++amounts[0];
      rct::ctkeyV out_sk;
      t.rct_signatures =
          rct::genRctSimple(quillstone::to_rct(get_transaction_prefix_hash(t)), s.in_sk, s.destinations, s.in_amounts,
                            amounts, t.rct_signatures.txnFee, s.rings, s.amount_keys, s.real, out_sk, {3, 4}, device());
    });
    // Spends an output a stored transfer spent.
    const built_transfer again = fixture.transfer({fixture.spent()[0], fixture.coinbase_output(41)});
    std::string spent_image;
    for (const auto& in : again.tx.vin)
      if (chain.have_tx_keyimg_as_spent(std::get<txin_to_key>(in).k_image))
        spent_image = hex(&std::get<txin_to_key>(in).k_image);
    ASSERT_FALSE(spent_image.empty());
    // 1,000,001 bytes: the extra padded.
    const transaction too_large = edit([](transaction& t) {
      const std::size_t target = quillstone::get_max_tx_size() + 1;
      while (tx_to_blob(t).size() < target)
        t.extra.resize(t.extra.size() + std::max<std::size_t>(1, (target - tx_to_blob(t).size()) / 2), 0);
      ASSERT_EQ(tx_to_blob(t).size(), target);
    });
    // 17 outputs and commitments. No blob carries them (a proof covers at
    // most 16), so the node meets them only in memory.
    const transaction seventeen = edit(
        [](transaction& t) {
          rct::rctSig& rv = t.rct_signatures;
          auto& V = rv.p.bulletproofs_plus[0].V;
          while (t.vout.size() < 17)
          {
            t.vout.push_back(t.vout[1]);
            rv.outPk.push_back(rv.outPk[1]);
            rv.ecdhInfo.push_back(rv.ecdhInfo[1]);
            V.push_back(V[1]);
          }
        },
        false);
    EXPECT_THROW(transfer_chain::received(seventeen), std::runtime_error);
    const built_transfer young = fixture.transfer({too_young[0], fixture.coinbase_output(42)});
    const built_transfer ring_15 = fixture.transfer({fixture.coinbase_output(43), fixture.coinbase_output(44)}, 15);
    const built_transfer type_5 = fixture.transfer({fixture.coinbase_output(45), fixture.coinbase_output(46)}, 16, {3, 3});
    ASSERT_EQ(type_5.tx.rct_signatures.type, rct::rct_type_clsag);
    // Rings re-drawn over the good transfer's input whose real member is in
    // block h - 10, and signed again, their offsets wrapping where the
    // order steps back: a young output (block h - 9) first with the older
    // ones after it; one member named twice, the offsets [m1, m0 - m1,
    // m1 - m0, ...] (as [5, 2^64 - 1, 1, ...] names 5, 4, 5); and two
    // outputs named eight times each.
    std::size_t n = 0;
    std::vector<std::uint64_t> members;
    for (; n < tx.vin.size(); ++n)
    {
      members = relative_output_offsets_to_absolute(std::get<txin_to_key>(tx.vin[n]).key_offsets);
      if (members.at(good.secrets.real[n]) == young_enough[0].global_index)
        break;
    }
    ASSERT_LT(n, tx.vin.size());
    const std::uint64_t real = young_enough[0].global_index;
    std::vector<std::uint64_t> young_first = {too_young[0].global_index};
    young_first.insert(young_first.end(), members.begin() + 1, members.end());
    std::vector<std::uint64_t> repeated = {members[1], members[0]};
    repeated.insert(repeated.end(), members.begin() + 1, members.end() - 1);
    repeated.back() = real;
    std::vector<std::uint64_t> two_outputs;
    for (std::size_t i = 0; i < 16; ++i)
      two_outputs.push_back(i % 2 ? members[3] : real);
    const built_transfer young_first_ring = fixture.with_ring(good, n, young_first);
    const built_transfer repeated_ring = fixture.with_ring(good, n, repeated);
    const built_transfer two_output_ring = fixture.with_ring(good, n, two_outputs);
    ASSERT_EQ(std::get<txin_to_key>(repeated_ring.tx.vin[n]).key_offsets[1], members[0] - members[1]);
    // Signed over what the chain resolves: the same offsets ascending pass.
    const built_transfer resigned = fixture.with_ring(good, n, members);
    ASSERT_EQ(std::get<txin_to_key>(resigned.tx.vin[n]).key_offsets, std::get<txin_to_key>(tx.vin[n]).key_offsets);
    // The inputs are in decreasing key-image order: the all-zero image (a
    // point of order 4) keeps it as the last one.
    const transaction small_order = edit([](transaction& t) { std::get<txin_to_key>(t.vin[1]).k_image = crypto::key_image{}; });

    const std::string id = quex::hex_for_log(get_transaction_hash(tx));
    const std::string semantics = "rct signature semantics check failed: simple-style batch verification failed";
    const std::string ringct = "Failed to check ringct signatures!";
    const struct
    {
      const char* name;
      transaction t;
      verdict non_input;
      verdict inputs;
    } cases[] = {
        {"as built", tx, passes(), passes()},
        {"a CLSAG response byte",
         edit([](transaction& t) { t.rct_signatures.p.CLSAGs[1].s[7].bytes[0] ^= 0x04; }), passes(),
         refuses("", "verify", ringct)},
        {"the range proof of other commitments", other_proof, refuses("failed invalid_input", "blockchain", semantics),
         passes()},
        {"one more in an output", unbalanced, refuses("failed invalid_input", "blockchain", semantics), passes()},
        {"an output spent on the chain", again.tx, passes(),
         refuses("double_spend", "verify", "Key image already spent in blockchain: " + spent_image)},
        {"one key image twice",
         edit([](transaction& t) { std::get<txin_to_key>(t.vin[1]).k_image = std::get<txin_to_key>(t.vin[0]).k_image; }),
         refuses("failed invalid_input", "verify", "tx uses a single key image more than once"),
         refuses("failed", "verify", "transaction has unsorted inputs")},
        {"version 1", edit([](transaction& t) { t.version = 1; }, false),
         refuses("failed invalid_output", "verify", "tx with invalid outputs, rejected for tx id= "),
         refuses("failed", "verify", "transaction version 1 is lower than min accepted version 2")},
        {"RingCT type 5", type_5.tx, refuses("invalid_output", "verify", "Bulletproof range proofs are not allowed after v15"),
         passes()},
        {"one output", edit([](transaction& t) { t.vout.resize(1); }, false),
         refuses("failed invalid_output", "verify", "tx with mismatched vout/outPk count"),
         refuses("too_few_outputs", "verify", "Tx " + id + " has fewer than two outputs")},
        {"1,000,001 bytes", too_large, refuses("failed too_big", "", ""), not_judged()},
        {"17 commitments", seventeen, refuses("failed invalid_input", "blockchain", "Bulletproof_plus does not have canonical form"),
         not_judged()},
        {"a ring member in block h - 9", young.tx, passes(),
         refuses("", "blockchain", "Transaction spends at least one output which is too young")},
        {"rings of 15", ring_15.tx, passes(),
         refuses("low_mixin", "verify", " has too low ring size (15), and no unmixable inputs")},
        {"signed again over its own ring", resigned.tx, passes(), passes()},
        {"a young member first, older ones after", young_first_ring.tx,
         refuses("failed invalid_input", "verify", "tx uses ring members out of order"),
         refuses("", "blockchain", "Transaction spends at least one output which is too young")},
        {"a member named twice", repeated_ring.tx,
         refuses("failed invalid_input", "verify", "tx uses duplicate ring members"), passes()},
        {"two outputs in a ring of 16", two_output_ring.tx,
         refuses("failed invalid_input", "verify", "tx uses duplicate ring members"), passes()},
        {"a key image of order 4", small_order,
         refuses("failed invalid_input", "verify", "tx uses key image not in the valid domain"),
         refuses("", "verify", ringct)},
    };

    log_capture log("*:TRACE");
    const auto judge = [&log](const char* name, const char* check, bool answer, const tx_verification_context& tvc,
                              const verdict& v) {
      if (!v.judged)
        return;
      EXPECT_EQ(answer, v.flags.empty() && v.message.empty()) << name << ", " << check << "\n" << log.all_text();
      EXPECT_EQ(flags_of(tvc), v.flags) << name << ", " << check;
      if (!v.message.empty())
        EXPECT_EQ(log.count(v.category, v.message), 1u) << name << ", " << check << ": " << v.message << "\n"
                                                        << log.all_text();
    };
    for (const auto& k : cases)
    {
      {
        log.clear();
        tx_verification_context tvc{};
        const bool ok = ver_non_input_consensus(k.t, tvc, 16);
        judge(k.name, "rules without inputs", ok, tvc, k.non_input);
      }
      {
        log.clear();
        transaction t = k.t;
        tx_verification_context tvc{};
        std::uint64_t height = 0;
        crypto::hash block_id{};
        const bool ok = chain.check_tx_inputs(t, height, block_id, tvc, false);
        judge(k.name, "input check", ok, tvc, k.inputs);
        if (ok)
        {
          // The newest ring member is the real one of block h - 10, or
          // older for the transfers over coinbase outputs alone.
          EXPECT_LE(height, h - 10) << k.name;
          EXPECT_EQ(block_id, chain.get_block_id_by_height(height)) << k.name;
        }
      }
    }

    // The good transfer reports the block of its newest ring member.
    transaction t = tx;
    tx_verification_context tvc{};
    std::uint64_t height = 0;
    crypto::hash block_id{};
    ASSERT_TRUE(chain.check_tx_inputs(t, height, block_id, tvc, false));
    EXPECT_EQ(height, h - 10);
    EXPECT_EQ(block_id, fixture.node().block(h - 10).hash);
  }

  // Each input's form is judged before its ring is read: one that is not a
  // key input, or names no ring member, refuses the transaction with its
  // line and no flag, after the rings of the inputs before it were read.
  // (From fork version 2 the ring-size rule refuses an empty ring first:
  // that one is judged under version 1.)
  TEST(chain_inputs, an_input_of_the_wrong_form_is_refused_before_its_ring_is_read)
  {
    transfer_chain& fixture = transfer_chain::shared();
    Blockchain& chain = fixture.chain();
    const built_transfer good = fixture.transfer({fixture.transfer_outputs(190)[0], fixture.coinbase_output(52)});
    transaction generation = good.tx;
    generation.vin[1] = txin_gen{7};
    generation.invalidate_hashes();
    transaction no_member = good.tx;
    std::get<txin_to_key>(no_member.vin[1]).key_offsets.clear();
    no_member.invalidate_hashes();
    const struct
    {
      const char* name;
      const transaction& t;
      std::uint8_t version;
      std::string message;
    } cases[] = {
        {"a generation input", generation, 0, "wrong type id in tx input at Blockchain::check_tx_inputs"},
        {"no ring member", no_member, 1,
         "empty in_to_key.key_offsets in transaction with id " + quex::hex_for_log(get_transaction_hash(no_member))},
    };
    log_capture log("*:TRACE");
    for (const auto& c : cases)
    {
      log.clear();
      transaction t = c.t;
      tx_verification_context tvc{};
      std::uint64_t height = 0;
      chain.lock();
      const bool ok = chain.check_tx_inputs(t, tvc, &height, c.version);
      chain.unlock();
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(flags_of(tvc), "") << c.name;
      EXPECT_EQ(log.count("blockchain", c.message), 1u) << c.name << "\n" << log.all_text();
      EXPECT_GT(height, 0u) << c.name << ": the first input's ring was read";
    }
  }

  // The rings of the input check read from the database and from a prepared
  // scan table: the same members, the same verdict and height; a prepared
  // member other than the chain's is what the check then verifies against.
  TEST(chain_inputs, rings_from_the_database_and_from_a_prepared_table_in_the_whole_check)
  {
    transfer_chain& fixture = transfer_chain::shared();
    Blockchain& chain = fixture.chain();
    const built_transfer good = fixture.transfer({fixture.transfer_outputs(190)[1], fixture.coinbase_output(50)});
    const crypto::hash prefix = get_transaction_prefix_hash(good.tx);
    const BlockchainDB& db = chain.get_db();

    const auto check = [&](std::uint64_t& height) {
      transaction t = good.tx;
      tx_verification_context tvc{};
      chain.lock();
      const bool ok = chain.check_tx_inputs(t, tvc, &height);
      chain.unlock();
      EXPECT_EQ(flags_of(tvc), "");
      return ok;
    };
    log_capture log("*:TRACE");
    std::uint64_t from_db = 0;
    ASSERT_TRUE(check(from_db));
    EXPECT_EQ(from_db, 190u);
    EXPECT_EQ(log.count("blockchain", "RCT cache: tx "), 1u);
    EXPECT_EQ(log.count("blockchain", " missed"), 1u);

    // The table as the batch preparation fills it, for both inputs.
    std::vector<std::vector<output_data_t>> records;
    for (std::size_t i = 0; i < good.tx.vin.size(); ++i)
    {
      const auto& in = std::get<txin_to_key>(good.tx.vin[i]);
      std::vector<output_data_t> r;
      for (const std::uint64_t index : relative_output_offsets_to_absolute(in.key_offsets))
        r.push_back(db.get_output_key(0, index));
      // The members as the sender took them from the chain.
      for (std::size_t m = 0; m < r.size(); ++m)
      {
        EXPECT_EQ(0, std::memcmp(r[m].pubkey.data, good.secrets.rings[i][m].dest.bytes, 32)) << i << " " << m;
        EXPECT_EQ(r[m].commitment, good.secrets.rings[i][m].mask) << i << " " << m;
      }
      access::prepared_rings(chain)[prefix][in.k_image] = r;
      records.push_back(std::move(r));
    }
    log.clear();
    std::uint64_t from_table = 0;
    EXPECT_TRUE(check(from_table));
    EXPECT_EQ(from_table, from_db);
    EXPECT_EQ(log.count("blockchain", " hit"), 1u) << "the same members, the same cache key\n" << log.all_text();
    EXPECT_EQ(log.count("Output does not exist"), 0u);

    // A prepared member that differs from the chain's: a new cache key, and
    // the signature does not hold over it.
    // (Rings are drawn from the chain's outputs, so the other ring may share
    // this member: take a commitment that differs.)
    auto& first = access::prepared_rings(chain)[prefix][std::get<txin_to_key>(good.tx.vin[0]).k_image];
    const auto other = std::find_if(records[1].begin(), records[1].end(),
                                    [&](const output_data_t& o) { return o.commitment != first[3].commitment; });
    ASSERT_NE(other, records[1].end());
    first[3].commitment = other->commitment;
    log.clear();
    std::uint64_t changed = 0;
    EXPECT_FALSE(check(changed));
    EXPECT_EQ(log.count("blockchain", " missed"), 1u) << log.all_text();
    EXPECT_EQ(log.count("verify", "Failed to check ringct signatures!"), 1u) << log.all_text();
    access::prepared_rings(chain).clear();
  }
}
