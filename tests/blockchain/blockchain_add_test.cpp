// The main-chain addition on the node fixture's chain: blocks carrying
// transfers taken from the pool or supplied as from a peer join the chain
// with every stored figure, the pool and the listeners told once; forged
// blocks are refused with their verdict and reason, leaving the database
// and the pool as they were; popped blocks give their transactions back to
// the pool. Beside them: a compiled hash standing in for the proof of work,
// partial rewards before version 13, the coin total's ceiling and the
// banner for an unknown version. The proof-of-work hash is the fixture's
// cheap one except in the case that keeps the real hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "chain_fixtures.h"
#include "hex.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_core/block_pow.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"

namespace blockchain_add_test
{
  using namespace quillstone;
  using kavrel_test::built_block;
  using kavrel_test::chain_output;

  // The proof-of-work hash that meets every difficulty but the largest.
  crypto::hash cheap_pow(const block&, std::uint64_t) { return crypto::hash{}; }

  // The handler as the block-addition entry calls it: the pool lock held.
  bool add_through_chain(kavrel_test::node_fixture& node, const built_block& b, block_verification_context& bvc,
                         pool_supplement& supplement)
  {
    // The guard lives until the return expression has been evaluated, so the lock covers the whole
    // addition, including what the chain takes from the pool and puts back into it.
    std::lock_guard<kavrel_test::recording_pool> pool_lock(node.pool());
    return node.chain().handle_block_to_main_chain(b.blk, b.hash, bvc, supplement);
  }

  // A chain of 80 blocks whose coinbase outputs of heights 1 to 18 are
  // spendable (largest first), with the cheap proof-of-work hash unless
  // asked otherwise.
  struct adding_chain
  {
    kavrel_test::node_fixture node;
    std::vector<chain_output> spendable;

    explicit adding_chain(difficulty_type fixed_difficulty = 1, bool real_pow = false)
        : node(kavrel_test::node_fixture::default_forks(), 1700000000, fixed_difficulty, nullptr, nullptr,
               real_pow ? nullptr : Blockchain::pow_hash_fn(cheap_pow))
    {
      // These 80 blocks stand on the genesis block at height 0, so the next block has height 81.
      // The tests below count on that number, some of them literally.
      node.add_blocks(80);
      // A coinbase unlocks 60 blocks after its own height, so the output of height 18 opens at 78,
      // before the first block under test at 81. The genesis coinbase at height 0 is left out.
      for (const auto& o : node.coinbase_outputs())
        if (o.height >= 1 && o.height <= 18)
          spendable.push_back(o);
      std::sort(spendable.begin(), spendable.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    }

    transaction transfer(std::size_t first)
    {
      // A transfer spends the outputs at `first` and `first + 1`, so callers step by two to keep
      // transfers apart: 0, 2, 4 and so on. Asking twice for the same index is how the tests get
      // two transfers with the same key images. An index past the list throws from at() instead of
      // building a wrong transfer.
      return node.transfer({spendable.at(first), spendable.at(first + 1)}, {node.miner().destination(1000000000)},
                           40000000);
    }

    bool add(const built_block& b, block_verification_context& bvc, pool_supplement& supplement)
    {
      return add_through_chain(node, b, bvc, supplement);
    }
  };

  void rehash(built_block& b)
  {
    // The coinbase was edited through its fields, so its cached hash has to go as well as the
    // block's, before the id is computed again. The other figures of `b`, such as its weight and
    // coin total, stay as next_block worked them out for the unedited block. A failing assertion
    // here ends this helper but not the test that called it.
    b.blk.miner_tx.invalidate_hashes();
    b.blk.invalidate_hashes();
    ASSERT_TRUE(get_block_hash(b.blk, b.hash));
    b.blob = block_to_blob(b.blk);
  }

  pool_supplement supplied(const std::vector<transaction>& txs)
  {
    // The entries are keyed by transaction id, with the parsed form and the blob side by side. A
    // transfer given twice would fill one entry, and an empty list gives the empty supplement of a
    // block whose peer sent nothing along.
    pool_supplement s;
    for (const transaction& tx : txs)
      s.txs_by_txid[get_transaction_hash(tx)] = {tx, tx_to_blob(tx)};
    return s;
  }

  // Three blocks go through the chain's own handler: one lists a pool transfer, one a supplied
  // transfer, one nothing. What the database stored is compared with what the fixture worked out
  // when it built the block, and the listeners' records are compared at the end.
  TEST(chain_add_main, blocks_with_pool_and_supplied_transfers_join_the_chain)
  {
    adding_chain c;
    Blockchain& chain = c.node.chain();
    std::vector<std::uint64_t> heard_blocks;
    std::vector<std::size_t> heard_events;
    int miner_calls = 0;
    chain.add_block_notify([&](std::uint64_t h, quex::span<const block> b) {
      heard_blocks.push_back(h);
      EXPECT_EQ(b.size(), 1u);
    });
    chain.add_miner_notify([&](std::uint8_t, std::uint64_t, const crypto::hash&, const crypto::hash&, difficulty_type,
                               std::uint64_t, std::uint64_t, const std::vector<tx_block_template_backlog_entry>&) {
      ++miner_calls;
    });
    chain.set_txpool_notify([&](std::vector<txpool_event> events) { heard_events.push_back(events.size()); });

    const transaction pooled = c.transfer(0), offered = c.transfer(2);
    c.node.pool().put(pooled);
    const struct
    {
      std::vector<transaction> pool_txs, supplied_txs;
    } blocks[] = {{{pooled}, {}}, {{}, {offered}}, {{}, {}}};
    for (const auto& k : blocks)
    {
      std::vector<transaction> txs = k.pool_txs;
      txs.insert(txs.end(), k.supplied_txs.begin(), k.supplied_txs.end());
      // The fixture counts heights itself and moves on in note_added, so this stays the height of
      // the block under test until the end of the loop body.
      const std::uint64_t height = c.node.height();
      built_block b = c.node.next_block(0, txs);
      pool_supplement s = supplied(k.supplied_txs);
      // The verdict must start blank for each block, because the handler refuses a block whose
      // verdict comes in as failed. The log capture is also made anew in each round, so the counts
      // of 1 below are per block.
      block_verification_context bvc{};
      kavrel_test::log_capture log("blockchain:INFO,verify:ERROR");
      ASSERT_TRUE(c.add(b, bvc, s)) << log.all_text();
      EXPECT_TRUE(bvc.m_added_to_main_chain);
      EXPECT_FALSE(bvc.m_verification_failed);
      EXPECT_TRUE(s.txs_by_txid.empty()) << "the supplied transactions are used up";
      EXPECT_EQ(log.count("+++++ BLOCK SUCCESSFULLY ADDED"), 1u);
      EXPECT_EQ(log.count("HEIGHT " + std::to_string(height) + ", difficulty:\t1"), 1u) << log.all_text();
      ASSERT_EQ(c.node.db().height(), height + 1);
      EXPECT_EQ(c.node.db().top_block_hash(), b.hash);
      EXPECT_EQ(c.node.db().get_block_weight(height), b.weight);
      EXPECT_EQ(c.node.db().get_block_long_term_weight(height), b.long_term_weight);
      EXPECT_EQ(c.node.db().get_block_already_generated_coins(height), b.coins);
      // The fixture's difficulty is fixed at 1, so a block adds exactly 1 to the cumulative
      // difficulty of the block below it.
      EXPECT_EQ(c.node.db().get_block_cumulative_difficulty(height),
                c.node.db().get_block_cumulative_difficulty(height - 1) + 1);
      for (const transaction& tx : txs)
        EXPECT_TRUE(chain.have_tx(get_transaction_hash(tx)));
      // The handler stored the block in the database, but the fixture learns of it here. Without
      // this call next_block would build on the old top again. It comes last because it moves `b`
      // away.
      c.node.note_added(std::move(b));
    }
    EXPECT_EQ(c.node.pool().size(), 0u) << "the pool lost exactly the mined transfer";
    EXPECT_EQ(c.node.pool().taken(), 1u);
    EXPECT_EQ(heard_blocks, (std::vector<std::uint64_t>{81, 82, 83}));
    // The pool listener is called once per block even when there is nothing to report, hence the
    // zeros for the first and third blocks. The transfer of the first block was in the pool
    // already, so taking it is no event.
    EXPECT_EQ(heard_events, (std::vector<std::size_t>{0, 1, 0})) << "only the supplied transfer is a pool event";
    EXPECT_EQ(miner_calls, 3);
    ASSERT_EQ(c.node.pool().m_incs.size(), 3u);
    // The pool is told the height after the new block: the last one has height 83, so the figure
    // is 84.
    EXPECT_EQ(c.node.pool().m_incs.back().first, 84u);
  }

  // Each row starts from a block the fixture builds, spoils one thing in the header, the coinbase
  // or the listed transactions, and expects a refusal with one given reason. The rows share one
  // chain and one pool, so a refusal that left something behind would show in its own row or
  // disturb the next.
  TEST(chain_add_main, forged_blocks_are_refused_and_change_nothing)
  {
    adding_chain c;
    const transaction p1 = c.transfer(0), p2 = c.transfer(2), offered = c.transfer(4);
    // One response scalar of a CLSAG changed: the transaction's id changes
    // with it, so the block lists the forged one.
    transaction forged = c.transfer(6);
    forged.rct_signatures.p.CLSAGs.at(0).s.at(2).bytes[0] ^= 1;
    // Without this the cached id of the sound transfer would be used, both in the block's list and
    // as the key in the supplement.
    forged.invalidate_hashes();
    // Two outputs spent on the chain, then offered again by another
    // transfer (or listed again itself); and two transfers of one pair of
    // outputs (the same key images) in one block.
    const transaction mined = c.transfer(8);
    // This transfer is now on the chain, at height 81, and its key images are spent. The fixture's
    // list of outputs does not shrink, so transfer(8) below spends the same two outputs again.
    c.node.add_block(c.node.next_block(0, {mined}));
    const transaction respent = c.transfer(8), twin_a = c.transfer(10), twin_b = c.transfer(10);
    // The twins share their key images but must differ in id. With equal ids the rows using them
    // would be refused as a transaction listed twice, and the key image check would never be
    // reached.
    ASSERT_NE(get_transaction_hash(twin_a), get_transaction_hash(twin_b));
    // The limit on future timestamps is taken from the real clock, not from the fixture's
    // 1700000000. The row adds 7300 s, which is 100 s over the two hours of 7200 s, so the block
    // is still too far ahead if up to 100 s pass before its row runs.
    const std::uint64_t now = std::uint64_t(std::time(nullptr));

    struct row
    {
      const char* name;
      std::vector<transaction> pool_txs, block_txs, supplied_txs;
      // Null leaves the block as built; the fault then lies in the transactions or in the incoming
      // verdict.
      std::function<void(built_block&)> forge;
      // Runs on the blank verdict just before the block is handed over; null leaves it blank.
      std::function<void(block_verification_context&)> before;
      // A piece of the log text that must appear exactly once over the captured categories
      // together.
      std::string reason;
      // `missing` is the expected m_missing_txs. `invalid_recorded` tells whether the chain knows
      // the block's hash afterwards: that is so where a listed transaction itself is at fault, but
      // not for faults in the header, coinbase or weight, nor for a transaction nobody has, which
      // may still turn up.
      bool missing, invalid_recorded;
      // How many transactions were taken from the pool before the refusal and so had to be given
      // back.
      std::size_t returned;
    };
    // Wraps an edit so that the id is always computed again after it. Otherwise the chain would be
    // handed a hash that does not belong to the block. The inner lambda holds its own copy of `f`,
    // since the parameter is gone by the time a row runs.
    const auto edit = [](std::function<void(block&)> f) {
      return [f](built_block& b) {
        f(b.blk);
        rehash(b);
      };
    };
    // The `returned` figures show how far the chain got. Header and prevalidation faults give 0,
    // as does a transaction listed twice, found before anything is taken. With p1 held and p2
    // unknown, p1 is taken first and given back, so 1. The coinbase claiming too much is judged
    // after the transactions: p1 and p2 go back, so 2, while the supplied `offered` does not enter
    // the pool. In the version vote row the minor version is 15, but the message prints the major
    // version, 16.
    const std::vector<row> rows = {
        {"wrong previous id", {}, {}, {}, edit([](block& b) { b.prev_id.data[0] ^= 1; }), nullptr,
         "has wrong prev_id: ", false, false, 0},
        {"major version of an older fork", {}, {}, {}, edit([](block& b) { b.major_version = 15; }), nullptr,
         "has old version: 15", false, false, 0},
        {"version vote below the version", {}, {}, {}, edit([](block& b) { b.minor_version = 15; }), nullptr,
         "has old version: 16", false, false, 0},
        {"timestamp below the median", {}, {}, {}, edit([](block& b) { b.timestamp = 1700000000; }), nullptr,
         "has invalid timestamp: 1700000000", false, false, 0},
        {"timestamp two hours and more ahead", {}, {}, {}, edit([now](block& b) { b.timestamp = now + 7300; }),
         nullptr, "has invalid timestamp: ", false, false, 0},
        {"coinbase claims one unit more", {p1, p2}, {p1, p2, offered}, {offered},
         edit([](block& b) { b.miner_tx.vout[0].amount += 1; }), nullptr, "has incorrect miner transaction", false,
         false, 2},
        {"coinbase claims one unit less", {}, {}, {}, edit([](block& b) { b.miner_tx.vout[0].amount -= 1; }),
         nullptr, "has incorrect miner transaction", false, false, 0},
        // The median is the full-reward zone, 300000: the padded block
        // weighs just over twice that.
        {"block weight above twice the median", {p1}, {p1}, {},
         edit([](block& b) { b.miner_tx.extra.resize(b.miner_tx.extra.size() + 600000, 0); }), nullptr,
         "is bigger than allowed for this blockchain", false, false, 1},
        {"coinbase unlock time not height + 60", {}, {}, {}, edit([](block& b) { b.miner_tx.unlock_time += 1; }),
         nullptr, "failed to pass prevalidation", false, false, 0},
        {"coinbase at the wrong height", {}, {}, {},
         edit([](block& b) { std::get<txin_gen>(b.miner_tx.vin[0]).height += 1; }), nullptr,
         "failed to pass prevalidation", false, false, 0},
        {"a listed transaction nobody has", {p1}, {p1, p2}, {}, nullptr, nullptr,
         "has at least one unknown transaction with id: ", true, false, 1},
        {"the same transaction listed twice", {p1}, {p1, p1}, {}, nullptr, nullptr,
         "lists transaction " + quex::hex_for_log(get_transaction_hash(p1)) + " twice", false, true, 0},
        {"a supplied transfer with a bad signature", {}, {forged}, {forged}, nullptr, nullptr,
         "with wrong inputs.", false, true, 0},
        {"a supplied transfer spending an output spent on the chain", {}, {respent}, {respent}, nullptr, nullptr,
         "with wrong inputs.", false, true, 0},
        {"a transfer the chain holds already, after one from the pool", {p1}, {p1, mined}, {}, nullptr, nullptr,
         "attempting to add transaction already in blockchain with id: " +
             quex::hex_for_log(get_transaction_hash(mined)),
         false, true, 1},
        {"a verdict that comes in failed", {p1}, {p1}, {}, nullptr,
         [](block_verification_context& bvc) { bvc.m_verification_failed = true; },
         "Blocks that failed verification should not reach here", false, false, 1},
        {"one key image in two transactions of the block", {twin_a, twin_b}, {twin_a, twin_b}, {}, nullptr, nullptr,
         "spending a key image the block spends already", false, true, 2},
        {"one key image in two transactions, one supplied", {twin_a}, {twin_a, twin_b}, {twin_b}, nullptr, nullptr,
         "spending a key image the block spends already", false, true, 1},
    };
    for (const row& r : rows)
    {
      SCOPED_TRACE(r.name);
      for (const transaction& tx : r.pool_txs)
        c.node.pool().put(tx);
      // Taken after the row's transfers were put in, so an equal size afterwards means they are
      // all there again.
      const std::size_t pool_before = c.node.pool().size();
      // The pool's record of additions grows over the rows, so this row's part starts at this
      // index. The put above leaves no entry in it; what the chain gives back does.
      const std::size_t added_before = c.node.pool().m_added_with.size();
      const std::uint64_t height = c.node.db().height();
      const crypto::hash top = c.node.db().top_block_hash();
      // The state before the attempt is remembered instead of assuming "unspent" and "unknown":
      // `mined` is on the chain already, and the key images of `respent` are spent, before their
      // rows begin.
      std::vector<std::pair<crypto::key_image, bool>> images;
      std::vector<bool> held;
      for (const transaction& tx : r.block_txs)
        held.push_back(c.node.chain().have_tx(get_transaction_hash(tx)));
      for (const transaction& tx : r.block_txs)
        for (const auto& in : tx.vin)
        {
          const crypto::key_image& k = std::get<txin_to_key>(in).k_image;
          images.push_back({k, c.node.chain().have_tx_keyimg_as_spent(k)});
        }
      // The fixture lists whatever it is given, without judging it, so a repeated, spent or
      // unknown transaction gets into the block as easily as a good one.
      built_block b = c.node.next_block(0, r.block_txs);
      if (r.forge)
        r.forge(b);
      pool_supplement s = supplied(r.supplied_txs);
      block_verification_context bvc{};
      if (r.before)
        r.before(bvc);
      kavrel_test::log_capture log("blockchain:DEBUG,verify:ERROR");
      EXPECT_FALSE(c.add(b, bvc, s));
      EXPECT_EQ(log.count(r.reason), 1u) << log.all_text();
      EXPECT_TRUE(bvc.m_verification_failed);
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_EQ(bvc.m_missing_txs, r.missing);
      EXPECT_FALSE(bvc.m_partial_block_reward);
      EXPECT_EQ(c.node.db().height(), height) << "nothing stored";
      EXPECT_EQ(c.node.db().top_block_hash(), top);
      for (std::size_t i = 0; i < r.block_txs.size(); ++i)
        EXPECT_EQ(c.node.chain().have_tx(get_transaction_hash(r.block_txs[i])), held[i]) << "a transaction stored";
      for (const auto& k : images)
        EXPECT_EQ(c.node.chain().have_tx_keyimg_as_spent(k.first), k.second) << "a key image changed state";
      EXPECT_TRUE(quillstone::blockchain_test_access::batch_ok(c.node.chain())) << "judged before any write";
      EXPECT_EQ(c.node.chain().have_block(b.hash), r.invalid_recorded);
      // What was taken from the pool went back, as a block's, under the
      // block's version; nothing else entered the pool.
      ASSERT_EQ(c.node.pool().m_added_with.size(), added_before + r.returned);
      for (std::size_t i = added_before; i < c.node.pool().m_added_with.size(); ++i)
      {
        EXPECT_EQ(c.node.pool().m_added_with[i].first, relay_method::block);
        // The one row with major version 15 is refused before anything is taken, so 16 holds for
        // each entry here.
        EXPECT_EQ(c.node.pool().m_added_with[i].second, 16);
      }
      EXPECT_EQ(c.node.pool().size(), pool_before);
      // The last two rows list the same two transfers at the same height. A record of the first
      // row's block could otherwise answer for the second one before its transactions are looked
      // at.
      c.node.chain().flush_invalid_blocks();
      // The refusal left the row's transfers in the pool. They are taken out so that the next row
      // starts without them and can put p1 or p2 in again.
      for (const transaction& tx : r.pool_txs)
      {
        pool_tx_details taken;
        c.node.pool().take_tx(get_transaction_hash(tx), taken);
      }
    }
  }

  // Transfers the pool hands out without a note of the version their rules
  // held at (after a restart, a pop or a switch) are judged in one batch,
  // their range proofs verified together; the pool's judging of each alone
  // is asked only when the batch fails, to name the one that breaks the
  // rules. The verdict stays the one judging each transfer in turn gives:
  // a broken transfer before a missing one makes the block invalid.
  TEST(chain_add_main, unnoted_pool_transfers_are_judged_in_one_batch_and_the_culprit_by_name)
  {
    adding_chain c;
    // The transfer comes in by value, so the caller's stays whole. One flipped bit in the range
    // proof breaks it while the signatures' own data is untouched, and the id is computed anew
    // because the proof is part of it.
    const auto broken_proof = [](transaction t) {
      t.rct_signatures.p.bulletproofs_plus.at(0).A.bytes[0] ^= 1;
      t.invalidate_hashes();
      return t;
    };
    // Swaps each tagged output key for the plain form with the same key, a form version 16 no
    // longer takes. The range proof is left as it was, so this transfer fails by its outputs and
    // not by its proof.
    const auto plain_outputs = [](transaction t) {
      for (auto& o : t.vout)
        o.target = txout_to_key{std::get<txout_to_tagged_key>(o.target).key};
      t.invalidate_hashes();
      return t;
    };
    // The first row mines ok[0] to ok[2], so the refused rows use ok[3] and ok[4], whose outputs
    // are still unspent. Both broken transfers spend the outputs at 10 and 11, which is harmless
    // as no block lists the two together.
    const transaction ok[] = {c.transfer(0), c.transfer(2), c.transfer(4), c.transfer(6), c.transfer(8)};
    const transaction bad_proof = broken_proof(c.transfer(10)), bad_outputs = plain_outputs(c.transfer(10));
    // Goes neither into the pool nor into a supplement, so the chain cannot find it.
    const transaction nowhere = c.transfer(12);
    const struct
    {
      const char* name;
      std::vector<transaction> pool_txs, block_txs;
      const transaction* culprit;  // null: the block joins the chain
    } rows[] = {
        {"three transfers from the pool", {ok[0], ok[1], ok[2]}, {ok[0], ok[1], ok[2]}, nullptr},
        {"a range proof broken in the middle", {ok[3], bad_proof, ok[4]}, {ok[3], bad_proof, ok[4]}, &bad_proof},
        {"outputs version 16 refuses, last", {ok[3], ok[4], bad_outputs}, {ok[3], ok[4], bad_outputs}, &bad_outputs},
        {"a broken transfer before a missing one", {bad_proof}, {bad_proof, nowhere}, &bad_proof},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      for (const transaction& tx : r.pool_txs)
        c.node.pool().put(tx);
      const std::size_t added_before = c.node.pool().m_added_with.size();
      const std::uint64_t height = c.node.db().height();
      built_block b = c.node.next_block(0, r.block_txs);
      pool_supplement s;
      block_verification_context bvc{};
      // The trace category logs a line for each run of the range proof check, which is how the
      // test can count batches: three transfers judged one by one would leave more than one line.
      kavrel_test::log_capture log("verify:ERROR,perf.ringct:TRACE");
      const bool added = c.add(b, bvc, s);
      if (!r.culprit)
      {
        ASSERT_TRUE(added) << log.all_text();
        EXPECT_EQ(log.count("perf.ringct", "verRctSemanticsSimple"), 1u) << "one batch for them all\n"
                                                                          << log.all_text();
        c.node.note_added(std::move(b));
        // The pool transfers are mined and no invalid block was recorded, so the clearing at the
        // end of the loop is not needed.
        continue;
      }
      EXPECT_FALSE(added);
      EXPECT_TRUE(bvc.m_verification_failed);
      // In the last row the block also lists a transfer nobody has, yet the flag stays false: the
      // broken one stands before it and decides the verdict.
      EXPECT_FALSE(bvc.m_missing_txs);
      EXPECT_EQ(log.count("verify", "has at least one transaction (id: " +
                                        quex::hex_for_log(get_transaction_hash(*r.culprit)) +
                                        ") that breaks the rules of version 16"),
                1u)
          << log.all_text();
      EXPECT_EQ(log.count("verify", "with wrong inputs"), 0u);
      EXPECT_TRUE(c.node.chain().have_block(b.hash)) << "recorded as invalid";
      EXPECT_EQ(c.node.db().height(), height);
      EXPECT_EQ(c.node.pool().m_added_with.size(), added_before + r.pool_txs.size()) << "all given back";
      // The pool is empty at the start of each row, so its size can be compared with the row's own
      // count: 3, 3 and 1 in the refused rows.
      EXPECT_EQ(c.node.pool().size(), r.pool_txs.size());
      c.node.chain().flush_invalid_blocks();
      for (const transaction& tx : r.pool_txs)
      {
        pool_tx_details taken;
        c.node.pool().take_tx(get_transaction_hash(tx), taken);
      }
    }
  }

  TEST(chain_add_main, proof_of_work_and_listener_failures)
  {
    {
      // The most a 64-bit difficulty asks: the all-ones hash misses it.
      adding_chain c(std::numeric_limits<std::uint64_t>::max());
      // Set after the constructor has laid the 80 blocks, so this hash bears only on the block
      // offered below.
      c.node.chain().set_pow_hash_function([](const block&, std::uint64_t) {
        crypto::hash h;
        std::memset(h.data, 0xff, sizeof(h.data));
        return h;
      });
      built_block b = c.node.next_block();
      pool_supplement s;
      block_verification_context bvc{};
      kavrel_test::log_capture log("verify:ERROR");
      EXPECT_FALSE(c.add(b, bvc, s));
      EXPECT_TRUE(bvc.m_bad_pow);
      EXPECT_EQ(log.count("does not have enough proof of work: "), 1u) << log.all_text();
    }
    // The real hash, and a block listener that throws: the block is stored
    // and says so, and the listener after it still hears.
    adding_chain c(1, true);
    std::vector<std::uint64_t> heard;
    c.node.chain().add_block_notify([](std::uint64_t, quex::span<const block>) { throw std::runtime_error("broke"); });
    c.node.chain().add_block_notify([&](std::uint64_t h, quex::span<const block>) { heard.push_back(h); });
    built_block b = c.node.next_block();
    pool_supplement s;
    block_verification_context bvc{};
    kavrel_test::log_capture log("blockchain:INFO");
    EXPECT_TRUE(c.add(b, bvc, s));
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_FALSE(bvc.m_verification_failed);
    EXPECT_EQ(heard, std::vector<std::uint64_t>{81});
    // The expected hash is computed here independently of the handler. Finding it in the log shows
    // that the chain ran the real function and not the cheap one. The height is given as 81
    // because the chain has already moved on to 82.
    EXPECT_EQ(log.count("PoW:\t" + quex::hex_for_log(get_block_longhash(&c.node.chain(), b.blk, 81, nullptr))), 1u)
        << log.all_text();
  }

  crypto::hash all_ones()
  {
    crypto::hash h;
    std::memset(h.data, 0xff, sizeof(h.data));
    return h;
  }

  // Checks after each block that the chain holds exactly the transfers of the blocks so far and
  // the pool exactly those still to come, then takes three blocks off and checks the way back.
  TEST(chain_add_main, twenty_blocks_join_and_the_last_three_pop_back_into_the_pool)
  {
    adding_chain c;
    Blockchain& chain = c.node.chain();
    std::vector<std::uint64_t> heard_blocks;
    std::vector<std::size_t> heard_events;
    std::size_t miner_calls = 0;
    chain.add_block_notify([&](std::uint64_t h, quex::span<const block>) { heard_blocks.push_back(h); });
    chain.add_miner_notify([&](std::uint8_t, std::uint64_t, const crypto::hash&, const crypto::hash&, difficulty_type,
                               std::uint64_t, std::uint64_t, const std::vector<tx_block_template_backlog_entry>&) {
      ++miner_calls;
    });
    chain.set_txpool_notify([&](std::vector<txpool_event> events) { heard_events.push_back(events.size()); });

    // Per block: 'p' a transfer taken from the pool, 's' one supplied by
    // the peer. The last three blocks carry both kinds.
    const char* const carried[20] = {"p", "", "s", "", "ps", "", "", "", "", "s",
                                     "",  "", "",  "", "",   "", "", "p", "s", "ps"};
    // The plan of one transfer: its id, the index of the block that will carry it (0 to 19, not a
    // height) and whether it waits in the pool or is supplied with the block.
    struct planned
    {
      transaction tx;
      crypto::hash id;
      std::size_t block;
      bool from_pool;
    };
    std::vector<planned> transfers;
    for (std::size_t i = 0; i < 20; ++i)
      for (const char* k = carried[i]; *k; ++k)
      {
        // The list's size before the push numbers the transfers, so each gets its own pair of
        // outputs. The ninth uses 16 and 17, the last two of the 18 heights the chain sets aside;
        // a tenth entry in the table would need more.
        const transaction tx = c.transfer(2 * transfers.size());
        transfers.push_back({tx, get_transaction_hash(tx), i, *k == 'p'});
        if (*k == 'p')
          c.node.pool().put(tx);
      }
    // Guards the table above: 'p' and 's' together occur nine times, and the figures below rest on
    // that.
    ASSERT_EQ(transfers.size(), 9u);

    const std::uint64_t first = c.node.height();
    for (std::size_t i = 0; i < 20; ++i)
    {
      SCOPED_TRACE(i);
      std::vector<transaction> txs, offered;
      for (const planned& t : transfers)
        if (t.block == i)
        {
          txs.push_back(t.tx);
          if (!t.from_pool)
            offered.push_back(t.tx);
        }
      const std::uint64_t height = c.node.height();
      built_block b = c.node.next_block(0, txs);
      pool_supplement s = supplied(offered);
      block_verification_context bvc{};
      kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR");
      ASSERT_TRUE(c.add(b, bvc, s)) << log.all_text();
      EXPECT_TRUE(bvc.m_added_to_main_chain);
      EXPECT_FALSE(bvc.m_verification_failed || bvc.m_partial_block_reward || bvc.m_missing_txs);
      ASSERT_EQ(c.node.db().height(), height + 1);
      EXPECT_EQ(c.node.db().get_block_hash_from_height(height), b.hash);
      EXPECT_EQ(c.node.db().get_block_weight(height), b.weight);
      EXPECT_EQ(c.node.db().get_block_long_term_weight(height), b.long_term_weight);
      EXPECT_EQ(c.node.db().get_block_cumulative_difficulty(height), b.cumulative_difficulty);
      EXPECT_EQ(c.node.db().get_block_already_generated_coins(height), b.coins);
      // The pool holds exactly the pool transfers of later blocks.
      std::size_t waiting = 0;
      for (const planned& t : transfers)
      {
        EXPECT_EQ(chain.have_tx(t.id), t.block <= i);
        if (t.from_pool)
        {
          // Supplied transfers are left out of this check and of the count: they go straight into
          // their block and must not show up in the pool, which the size comparison below would
          // reveal.
          EXPECT_EQ(c.node.pool().have_tx(t.id, relay_category::all), t.block > i);
          waiting += t.block > i;
        }
      }
      EXPECT_EQ(c.node.pool().size(), waiting);
      c.node.note_added(std::move(b));
    }

    std::vector<std::uint64_t> heights(20);
    std::vector<std::size_t> events(20);
    for (std::size_t i = 0; i < 20; ++i)
    {
      heights[i] = first + i;
      // Counts the supplied transfers of a block: 1 for the blocks at 2, 4, 9, 18 and 19, and 0
      // for the others, where the listener is still called with an empty list.
      events[i] = std::count(carried[i], carried[i] + std::strlen(carried[i]), 's');
    }
    EXPECT_EQ(heard_blocks, heights);
    EXPECT_EQ(heard_events, events) << "one pool event per supplied transfer, one call per block";
    EXPECT_EQ(miner_calls, 20u);
    ASSERT_EQ(c.node.pool().m_incs.size(), 20u);
    EXPECT_EQ(c.node.pool().m_incs.back(), std::make_pair(first + 20, c.node.block(first + 19).hash));
    EXPECT_TRUE(c.node.pool().m_added_with.empty()) << "nothing went back to the pool";

    // The chain ends at height 100, so this removes 100, 99 and 98. The next height is then 98
    // (first + 17) and the top block is 97 (first + 16).
    chain.pop_blocks(3);
    EXPECT_EQ(c.node.db().height(), first + 17);
    EXPECT_EQ(c.node.db().top_block_hash(), c.node.block(first + 16).hash);
    std::size_t back = 0;
    for (const planned& t : transfers)
    {
      const bool popped = t.block >= 17;
      // Supplied transfers of the popped blocks land in the pool too, although they were never in
      // it before. The four are one of block 17, one of block 18 and two of block 19.
      EXPECT_EQ(c.node.pool().have_tx(t.id, relay_category::all), popped);
      EXPECT_EQ(chain.have_tx(t.id), !popped);
      back += popped;
    }
    EXPECT_EQ(back, 4u);
    EXPECT_EQ(c.node.pool().size(), back);
    ASSERT_EQ(c.node.pool().m_added_with.size(), back);
    for (const auto& added : c.node.pool().m_added_with)
      EXPECT_EQ(added.first, relay_method::block);
    // The pool is told of each popped block separately, not once for the whole pop.
    EXPECT_EQ(c.node.pool().decs().size(), 3u);
  }

  // Inside the compiled hashes a block's transactions may come pruned, with
  // no signatures to weigh: the block then weighs what the compiled data
  // says for its height. Without a weight there it is refused as data the
  // node lacks (no verdict on the block), what it took from the pool given
  // back and nothing stored; with one it joins the chain at that weight.
  TEST(chain_add_main, a_pruned_block_weighs_what_the_compiled_hashes_say)
  {
    adding_chain c;
    Blockchain& chain = c.node.chain();
    const transaction pooled = c.transfer(0), whole = c.transfer(2);
    // Taken from the whole transfer and used below as the key for the pruned copy: both go by the
    // same id, the one the block lists.
    const crypto::hash id = get_transaction_hash(whole);
    // The copy a pruned peer sends: the transaction's base, its prunable
    // part known by hash alone.
    const blobdata whole_blob = tx_to_blob(whole);
    transaction pruned;
    ASSERT_TRUE(parse_and_validate_tx_base_from_blob(blobdata_ref(whole_blob), pruned));
    ASSERT_TRUE(pruned.pruned);
    // The copy has no prunable bytes to hash, yet that hash goes into the transaction's id.
    // Handing it over lets the copy still yield the id the block lists.
    pruned.cache_prunable_hash(get_transaction_prunable_hash(whole));
    const blobdata pruned_blob = tx_to_blob(pruned);
    ASSERT_LT(pruned_blob.size(), whole_blob.size());
    ASSERT_EQ(whole_blob.compare(0, pruned_blob.size(), pruned_blob), 0) << "the base leads the whole blob";
    const std::uint64_t height = c.node.height();
    // Built with the whole transfer, so b.weight is the full weight, which the pruned blob alone
    // could not give. One block serves both cases, and the refused case must come first because
    // the stored one moves the block away.
    built_block b = c.node.next_block(0, {pooled, whole});

    const struct
    {
      const char* name;
      std::uint64_t compiled_weight;
      bool stored;
    } cases[] = {
        {"no compiled weight: refused", 0, false},
        {"the compiled weight: stored", b.weight, true},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      // In the second case the refusal has already given this transfer back. The put must not make
      // a second entry then, as the pool is expected to be empty once the block has taken it.
      c.node.pool().put(pooled);
      pool_supplement s;
      s.txs_by_txid[id] = {pruned, pruned_blob};
      // Slots count from height 0, so reaching index 81 takes 82 of them. The hash is the block's
      // own in both cases; the weight beside it is the one thing that differs, with 0 standing for
      // none.
      quillstone::blockchain_test_access::set_compiled_slots(chain, height + 1);
      quillstone::blockchain_test_access::set_compiled_hash(chain, height, b.hash, k.compiled_weight);
      block_verification_context bvc{};
      kavrel_test::log_capture log("blockchain:INFO,verify:INFO");
      EXPECT_EQ(c.add(b, bvc, s), k.stored) << log.all_text();
      // Removed straight after the call, so that neither the checks below nor the next case runs
      // under these hashes.
      quillstone::blockchain_test_access::set_compiled_slots(chain, 0);
      EXPECT_EQ(bvc.m_added_to_main_chain, k.stored);
      EXPECT_FALSE(bvc.m_verification_failed);
      // Holds for the refusal as well: the supplied copy is consumed either way, while the pool's
      // transfer is given back. That is why the supplement is filled anew for each case.
      EXPECT_TRUE(s.txs_by_txid.empty()) << "the supplied transaction is used up";
      EXPECT_EQ(log.count("Block at " + std::to_string(height) + " is pruned, but we do not have a weight for it"),
                k.stored ? 0u : 1u)
          << log.all_text();
      EXPECT_EQ(chain.have_tx(id), k.stored);
      EXPECT_EQ(chain.have_tx(get_transaction_hash(pooled)), k.stored);
      EXPECT_EQ(c.node.pool().size(), k.stored ? 0u : 1u) << "the pool's transfer goes back on a refusal";
      if (!k.stored)
      {
        EXPECT_EQ(c.node.db().height(), height);
        EXPECT_FALSE(chain.have_block(b.hash)) << "not recorded as invalid";
        // The block stays unnoted and unmoved, so the next case offers the same one at the same
        // height.
        continue;
      }
      ASSERT_EQ(c.node.db().height(), height + 1);
      EXPECT_EQ(c.node.db().get_block_weight(height), b.weight);
      c.node.note_added(std::move(b));
    }
  }

  TEST(chain_add_main, compiled_hashes_stand_in_for_the_proof_of_work)
  {
    adding_chain c;
    Blockchain& chain = c.node.chain();
    std::size_t hashed = 0;
    // Counts the calls, so a case can tell a skipped proof of work from one that was computed and
    // passed.
    chain.set_pow_hash_function([&](const block&, std::uint64_t) {
      ++hashed;
      return crypto::hash{};
    });
    crypto::hash other{};
    other.data[0] = 7;
    enum class slot
    {
      own,
      other,
      empty,
      none
    };
    const struct
    {
      const char* name;
      slot kind;
      bool stored;
      std::size_t hashes;
      std::size_t empty_slot_records;
    } cases[] = {
        {"the block's own hash: no proof of work is computed", slot::own, true, 0, 0},
        {"another hash: refused before the proof of work", slot::other, false, 0, 0},
        {"an empty slot: said, then checked in full", slot::empty, true, 1, 1},
        {"beyond the slots: checked in full, silently", slot::none, true, 1, 0},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      const std::uint64_t height = c.node.height();
      built_block b = c.node.next_block();
      // With as many slots as the height, the last index is height - 1 and the block lies just
      // beyond: at height 83, 83 slots end at 82. One slot more includes the block, and stays
      // empty unless a hash is set below.
      quillstone::blockchain_test_access::set_compiled_slots(chain, k.kind == slot::none ? height : height + 1);
      if (k.kind == slot::own || k.kind == slot::other)
        quillstone::blockchain_test_access::set_compiled_hash(chain, height, k.kind == slot::own ? b.hash : other);
      // Reset after the block was built, so that only the hashing done by the handler is counted.
      hashed = 0;
      pool_supplement s;
      block_verification_context bvc{};
      kavrel_test::log_capture log("blockchain:INFO,verify:INFO");
      EXPECT_EQ(c.add(b, bvc, s), k.stored) << log.all_text();
      quillstone::blockchain_test_access::set_compiled_slots(chain, 0);
      EXPECT_EQ(bvc.m_added_to_main_chain, k.stored);
      EXPECT_EQ(bvc.m_verification_failed, !k.stored);
      // A wrong compiled hash fails the verification without being called bad proof of work, since
      // none was computed.
      EXPECT_FALSE(bvc.m_bad_pow);
      EXPECT_EQ(hashed, k.hashes);
      EXPECT_EQ(log.count("No pre-validated hash at height " + std::to_string(height) + ", verifying fully"),
                k.empty_slot_records);
      if (!k.stored)
      {
        EXPECT_EQ(log.count("Block with id is INVALID: " + quex::hex_for_log(b.hash) + ", expected " +
                            quex::hex_for_log(other)),
                  1u)
            << log.all_text();
        EXPECT_EQ(c.node.db().height(), height);
        // The refused block is not noted, so the next case builds at the same height again: the
        // four cases run at 81, 82, 82 and 83.
        continue;
      }
      // Not computed, the proof of work shows as all ones.
      EXPECT_EQ(log.count("PoW:\t" + quex::hex_for_log(k.hashes ? crypto::hash{} : all_ones())), 1u)
          << log.all_text();
      ASSERT_EQ(c.node.db().height(), height + 1);
      c.node.note_added(std::move(b));
    }
  }

  // A coinbase claiming less than the block may is a partial reward from
  // version 2 to 12, the coin total counting what was claimed; from 13 it
  // is refused.
  TEST(chain_add_main, a_coinbase_claiming_less_is_accepted_only_up_to_version_12)
  {
    const struct
    {
      std::uint8_t version;
      bool accepted;
    } cases[] = {{10, true}, {12, true}, {13, false}};
    for (const auto& k : cases)
    {
      SCOPED_TRACE(unsigned(k.version));
      // Version 1 holds for the genesis block alone and the version under test from height 1 on.
      // Hence this test builds its own node, without the default forks of the shared chain.
      kavrel_test::node_fixture node({{1, 0}, {k.version, 1}}, 1700000000, 1, nullptr, nullptr, cheap_pow);
      node.add_blocks(3);
      built_block b = node.next_block();
      // The fixture builds a coinbase claiming the full reward. One unit less is the smallest
      // shortfall, and the id must be computed again because the coinbase is part of the block's
      // hash.
      b.blk.miner_tx.vout[0].amount -= 1;
      rehash(b);
      pool_supplement s;
      block_verification_context bvc{};
      kavrel_test::log_capture log("verify:ERROR");
      EXPECT_EQ(add_through_chain(node, b, bvc, s), k.accepted) << log.all_text();
      EXPECT_EQ(bvc.m_partial_block_reward, k.accepted);
      EXPECT_EQ(log.count("has incorrect miner transaction"), k.accepted ? 0u : 1u);
      // The block's height is 4, after genesis and three blocks. b.coins was worked out for the
      // full claim, so the stored total lies one unit below it: the unclaimed unit is not counted
      // as issued. On a refusal the next height is still 4.
      if (k.accepted)
        EXPECT_EQ(node.db().get_block_already_generated_coins(4), b.coins - 1);
      else
        EXPECT_EQ(node.db().height(), 4u);
    }
  }

  TEST(chain_add_main, the_coin_total_stops_at_the_largest_amount)
  {
    kavrel_test::node_fixture node(kavrel_test::node_fixture::default_forks(), 1700000000, 1, nullptr, nullptr,
                                   cheap_pow);
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // The database stores the coin total it is given.
    built_block rich = node.next_block();
    // Goes in through the fixture, since reaching such a total by real rewards is out of the
    // question.
    rich.coins = top - 1000;
    node.add_block(std::move(rich));
    // The tail reward overshoots the last 1000 units, then adds to the top.
    for (int i = 0; i < 2; ++i)
    {
      SCOPED_TRACE(i);
      built_block b = node.next_block();
      pool_supplement s;
      block_verification_context bvc{};
      ASSERT_TRUE(add_through_chain(node, b, bvc, s));
      // note_added has not run yet, so node.height() still names the block just stored and not the
      // one after it.
      EXPECT_EQ(node.db().get_block_already_generated_coins(node.height()), top);
      // Gives the fixture the total the database holds, as the next block is built from the
      // fixture's own record.
      b.coins = top;
      node.note_added(std::move(b));
    }
  }

  // The flag behind the banner lives as long as the process: a child
  // process shows it the first time, without a test before having raised
  // it in this program.
  TEST(chain_add_main, a_block_of_an_unknown_version_raises_the_banner_once_per_process)
  {
    const std::string stars(70, '*');
    // The child hands back a single number, so its checks are gathered as bits in place of
    // assertions, whose failures would stay in the child process.
    const int rc = kavrel_test::run_in_child([&] {
      kavrel_test::node_fixture node(kavrel_test::node_fixture::default_forks(), 1700000000, 1, nullptr, nullptr,
                                     cheap_pow);
      int failures = 0;
      const struct
      {
        std::uint8_t version;
        // The banner has a line of stars above and below and one update message, hence 2 and,
        // halved, 1. The second block has another unknown version but must stay silent, as the
        // flag is already raised.
        std::size_t star_lines;
      } blocks[] = {{17, 2}, {200, 0}};
      for (const auto& k : blocks)
      {
        built_block b = node.next_block();
        // Both versions are set together, so that a vote below the version is not a second fault.
        // The refusal says "old version" for a newer one too: the text stands for any version
        // other than the one due.
        b.blk.major_version = b.blk.minor_version = k.version;
        rehash(b);
        pool_supplement s;
        block_verification_context bvc{};
        kavrel_test::log_capture log("global:WARNING,verify:ERROR");
        // Makes room for this block's two bits. If the first block showed no banner, failures is 2
        // after its round and 8 after the shift, so a faultless second block leaves an exit value
        // of 8.
        failures <<= 2;
        if (add_through_chain(node, b, bvc, s) || !bvc.m_verification_failed ||
            log.count("has old version: " + std::to_string(k.version)) != 1)
          failures |= 1;
        if (log.count("global", stars) != k.star_lines ||
            log.count("global", "update may be required to sync further. Try running: update check") !=
                k.star_lines / 2)
          failures |= 2;
      }
      return failures;
    });
    EXPECT_EQ(rc, 0) << "bits 2-3 the first block, 0-1 the second: 1 not refused, 2 wrong banner";
  }
}
