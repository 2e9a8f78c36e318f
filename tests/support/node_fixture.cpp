/*
 * Builds small real chains for tests: blocks are made in memory, written straight to LMDB and
 * mirrored in m_blocks, on which the next block is built. A chain starts from a fresh genesis
 * block or from a folder that save wrote, and either way the database is opened before the chain
 * is initialised on it. After that next_block makes a block, add_block stores it, and transfer
 * spends what coinbase_outputs lists. The pool keeps transactions and their blobs in two maps
 * changed together under one recursive mutex. m_blocks must stay as long as the database is high,
 * since heights, parents and output indexes are worked out from it.
 */
#include "node_fixture.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "blockchain/tx_verification_utils.h"
#include "blockchain_db/hardfork.h"
#include "fixture_cache.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/hard_forks.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"

namespace kavrel_test
{
  // The methods below take m_lock directly, so the count rises for callers that lock the pool as a
  // whole, such as add_block's guard, and not for the pool's own work.
  void recording_pool::lock() const
  {
    m_lock.lock();
    ++m_lock_count;
  }

  void recording_pool::unlock() const { m_lock.unlock(); }

  // Accepts whatever it is given: nothing is verified and the verification context is left as it
  // came. The same transaction added twice keeps one entry but leaves two records in m_added_with.
  bool recording_pool::add_tx(quillstone::transaction& tx, quillstone::tx_verification_context&,
                              quillstone::relay_method method, bool, std::uint8_t version, std::uint8_t)
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    m_added_with.push_back({method, version});
    // As a pool does, the blob and weight are worked out here.
    const crypto::hash id = quillstone::get_transaction_hash(tx);
    m_txs[id] = tx;
    const quillstone::blobdata blob = quillstone::tx_to_blob(tx);
    m_blobs[id] = {blob, quillstone::get_transaction_weight(tx, blob.size())};
    return true;
  }

  // Trusts the caller's id, blob and weight instead of working them out again, so a later take_tx
  // hands back just these values.
  bool recording_pool::add_tx(const crypto::hash& id, quillstone::pool_tx_details& td,
                              quillstone::tx_verification_context&, quillstone::relay_method method, std::uint8_t version,
                              std::uint8_t)
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    m_added_with.push_back({method, version});
    m_txs[id] = td.tx;
    m_blobs[id] = {td.tx_blob, std::size_t(td.weight)};
    return true;
  }

  // Moves a transaction out of the pool into td. For an unknown id it returns false with td
  // untouched and the take not counted.
  bool recording_pool::take_tx(const crypto::hash& id, quillstone::pool_tx_details& td)
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    auto it = m_txs.find(id);
    if (it == m_txs.end())
      return false;
    td.tx = it->second;
    // The copy into td.tx has to come first, as the erase destroys the entry that the iterator
    // points to.
    m_txs.erase(it);
    const auto known = m_blobs.find(id);
    if (known != m_blobs.end())
    {
      td.tx_blob = known->second.first;
      td.weight = known->second.second;
      td.blob_size = td.tx_blob.size();
      m_blobs.erase(known);
    }
    // The fee field belongs to RingCT transactions; a version 1 transaction has none there, so it
    // reports 0.
    td.fee = td.tx.version >= 2 ? td.tx.rct_signatures.txnFee : 0;
    td.pruned = td.tx.pruned;
    td.rules_held_at = m_note_on_take;
    ++m_taken;
    return true;
  }

  // Ids the pool does not hold are passed over, and the withdrawal does not count as a take.
  bool recording_pool::withdraw_branch_records(const std::vector<crypto::hash>& ids)
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    for (const crypto::hash& id : ids)
    {
      m_txs.erase(id);
      m_blobs.erase(id);
    }
    return true;
  }

  bool recording_pool::have_tx(const crypto::hash& id, quillstone::relay_category) const
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    return m_txs.count(id) != 0;
  }

  bool recording_pool::non_input_rules_hold(const quillstone::transaction& tx, quillstone::tx_verification_context& tvc,
                                            std::uint8_t version)
  {
    return quillstone::ver_non_input_consensus(tx, tvc, version);
  }

  void recording_pool::validate(std::uint8_t version) { m_validated.push_back(version); }

  void recording_pool::on_blockchain_inc(std::uint64_t height, const crypto::hash& id) { m_incs.push_back({height, id}); }

  void recording_pool::on_blockchain_dec(std::uint64_t height, const crypto::hash& id)
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    m_decs.push_back({height, id});
  }

  // Refuses each request and leaves the output arguments as they were.
  bool recording_pool::fill_block_template(quillstone::block&, std::size_t, std::uint64_t, std::size_t&,
                                           std::uint64_t&, std::uint64_t&, std::uint8_t, const quillstone::template_bounds*)
  {
    return false;
  }

  // Replaces what the caller's vector held, while get_transactions appends to it.
  void recording_pool::get_block_template_backlog(std::vector<quillstone::tx_block_template_backlog_entry>& backlog,
                                                  bool) const
  {
    ++m_backlog_calls;
    backlog = m_backlog;
  }

  // The order is that of a hash map, so a test should not rely on it.
  void recording_pool::get_transactions(std::vector<quillstone::transaction>& txs, bool) const
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    for (const auto& t : m_txs)
      txs.push_back(t.second);
  }

  // Unlike take_tx, leaves the transaction in the pool. The blob's size and the weight are filled
  // in whether or not the blob is asked for; without include_blob, td.tx_blob keeps what the
  // caller had in it.
  bool recording_pool::get_transaction_info(const crypto::hash& id, quillstone::pool_tx_details& td, bool,
                                            bool include_blob) const
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    const auto it = m_txs.find(id);
    if (it == m_txs.end())
      return false;
    td.tx = it->second;
    const auto known = m_blobs.find(id);
    const quillstone::blobdata blob = known != m_blobs.end() ? known->second.first : quillstone::tx_to_blob(it->second);
    td.blob_size = blob.size();
    td.weight = known != m_blobs.end() ? known->second.second : quillstone::get_transaction_weight(it->second, blob.size());
    td.fee = it->second.version >= 2 ? it->second.rct_signatures.txnFee : 0;
    if (include_blob)
      td.tx_blob = blob;
    return true;
  }

  // Constant, so a caller cannot tell from it that the contents changed.
  std::uint64_t recording_pool::cookie() const { return 0; }

  // The recording pool keeps no table: there is nothing to reload.
  bool recording_pool::rebuild_from_table()
  {
    ++m_rebuilds;
    return true;
  }

  std::size_t recording_pool::size() const
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    return m_txs.size();
  }

  // Stores as the first add_tx does but leaves no record in m_added_with, so a test can fill the
  // pool without disturbing what it later checks.
  void recording_pool::put(const quillstone::transaction& tx)
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    const crypto::hash id = quillstone::get_transaction_hash(tx);
    m_txs[id] = tx;
    const quillstone::blobdata blob = quillstone::tx_to_blob(tx);
    m_blobs[id] = {blob, quillstone::get_transaction_weight(tx, blob.size())};
  }

  // Returns a copy made under the lock, so the caller can walk it while further removals are being
  // recorded.
  std::vector<std::pair<std::uint64_t, crypto::hash>> recording_pool::decs() const
  {
    std::lock_guard<std::recursive_mutex> l(m_lock);
    return m_decs;
  }

  node_fixture::fork_list node_fixture::default_forks()
  {
    const auto& last = quillstone::mainnet_hard_forks[quillstone::num_mainnet_hard_forks - 1];
    return {{1, 0}, {last.version, 1}};
  }

  quillstone::Blockchain::pow_hash_fn node_fixture::pow_unused()
  {
    return [](const quillstone::block&, std::uint64_t height) {
      // ADD_FAILURE marks the test as failed and carries on, which a function that returns a value
      // needs: gtest's fatal FAIL works only in functions returning void.
      ADD_FAILURE() << "a case that checks no proof of work hashed the block at height " << height
                    << ": give its chain the real hash (null) or one of its own";
      return crypto::hash{};
    };
  }

  // The last matching entry wins, so the forks must be listed by rising height. With the default
  // list, height 0 gives version 1 and height 5 gives the last mainnet version. The test of
  // f.first skips the ending pair {0, 0}, which would otherwise match every height and give
  // version 0.
  std::uint8_t node_fixture::version_at(std::uint64_t height) const
  {
    std::uint8_t version = 1;
    for (const auto& f : m_forks)
      if (f.first && f.second <= height)
        version = f.first;
    return version;
  }

  // Members are built in the order the class declares them: m_made_pool is set before m_chain,
  // whose initialiser then picks it or the recording pool. Moving either declaration would break
  // that choice.
  node_fixture::node_fixture(fork_list forks, std::uint64_t genesis_timestamp,
                             quillstone::difficulty_type fixed_difficulty, pool_maker make_pool, db_maker make_db,
                             quillstone::Blockchain::pow_hash_fn pow)
      : m_forks(std::move(forks)), m_made_pool(make_pool ? make_pool(chain()) : nullptr)
  {
    // Must come before init, which would otherwise start on the real hash.
    if (pow)
      m_chain.set_pow_hash_function(std::move(pow));
    // The list is passed on as a bare pointer without a length, and the loop below also stops at
    // version 0, so the ending pair has to be in place before both.
    m_forks.push_back({0, 0});
    std::unique_ptr<quillstone::BlockchainLMDB> db =
        make_db ? make_db() : std::make_unique<quillstone::BlockchainLMDB>();
    db->open(m_dir.path(), 0);
    {
      // The genesis block goes in before the chain is bound: the chain
      // refuses to store an unvalidated block of its own.
      quillstone::HardFork hf(*db, 1, 0, 31557600, 15778800, 10080, 80);
      // The last argument climbs 1, 2, 3 with the list, so no two forks share a value.
      for (std::size_t i = 0; m_forks[i].first; ++i)
        hf.add_fork(m_forks[i].first, m_forks[i].second, 0, i + 1);
      hf.init();
      db->set_hard_fork(&hf);
      // The genesis block has no parent, no earlier coins and no median yet, hence the zero hash
      // and the two zeros.
      built_block genesis =
          coinbase_block(0, crypto::hash{}, genesis_timestamp, version_at(0), 0, 0, m_miner.address());
      genesis.cumulative_difficulty = 1;
      db->batch_start(0, 0);
      db->add_block(std::make_pair(genesis.blk, genesis.blob), genesis.weight, genesis.long_term_weight,
                    genesis.cumulative_difficulty, genesis.coins, {});
      db->batch_stop();
      // hf is a local of this block; the database must let go of its address before it is
      // destroyed.
      db->set_hard_fork(nullptr);
      m_blocks.push_back(std::move(genesis));
    }
    // Until here an exception frees the database through the unique_ptr; from here the chain owns
    // it and m_db is a plain view of it.
    m_db = db.release();
    const quillstone::test_options options{m_forks.data(), 0};
    if (!m_chain.init(m_db, quillstone::FAKECHAIN, true, &options, fixed_difficulty))
      throw std::runtime_error("the node fixture's chain did not initialise");
  }

  // Reads node.bin in exactly the order save writes it: forks, address, spend key, view key,
  // blocks. A change to one side needs the same change to the other.
  node_fixture::node_fixture(const saved_node& saved, quillstone::difficulty_type fixed_difficulty,
                             pool_maker make_pool, db_maker make_db, quillstone::Blockchain::pow_hash_fn pow)
      : m_made_pool(make_pool ? make_pool(chain()) : nullptr)
  {
    if (pow)
      m_chain.set_pow_hash_function(std::move(pow));
    fixture_reader in(saved.folder / "node.bin");
    for (std::uint64_t n = in.u64(); n > 0; --n)
    {
      const std::uint64_t version = in.u64();
      m_forks.push_back({static_cast<std::uint8_t>(version), in.u64()});
    }
    // The file leaves out the ending pair, so it is put back before the list is used.
    m_forks.push_back({0, 0});
    quillstone::account_keys keys;
    keys.m_account_address = in.pod<quillstone::account_public_address>();
    for (crypto::secret_key* k : {&keys.m_spend_secret_key, &keys.m_view_secret_key})
    {
      std::string bytes = in.bytes();
      // memcpy below takes a full key's worth of bytes, so a shorter string would be read past its
      // end.
      if (bytes.size() != sizeof(*k))
        throw std::runtime_error("a saved node fixture with a malformed key");
      std::memcpy(static_cast<void*>(k), bytes.data(), sizeof(*k));
      // Wipes the temporary copy of the secret key; sodium_memzero, unlike a plain memset, is not
      // optimised away.
      sodium_memzero(bytes.data(), bytes.size());
    }
    m_miner = tx_test::wallet(keys);
    for (std::uint64_t n = in.u64(); n > 0; --n)
      m_blocks.push_back(load_block(in));
    // Working on a copy leaves the saved folder unchanged, so several fixtures can start from the
    // same one.
    std::filesystem::copy_file(saved.folder / "data.mdb", std::filesystem::path(m_dir.path()) / "data.mdb");
    std::unique_ptr<quillstone::BlockchainLMDB> db =
        make_db ? make_db() : std::make_unique<quillstone::BlockchainLMDB>();
    db->open(m_dir.path(), 0);
    // next_block takes the next height from m_blocks.size() and the parent from its last entry, so
    // a list of 60 blocks over a database of height 61 would build on the wrong block.
    if (db->height() != m_blocks.size())
      throw std::runtime_error("a saved node fixture whose database and blocks disagree");
    m_db = db.release();
    const quillstone::test_options options{m_forks.data(), 0};
    if (!m_chain.init(m_db, quillstone::FAKECHAIN, true, &options, fixed_difficulty))
      throw std::runtime_error("the restored node fixture's chain did not initialise");
  }

  void node_fixture::save(const std::filesystem::path& folder) const
  {
    // Flushes the database to its file before that file is copied.
    m_db->sync();
    // copy_file throws if the target exists, so a folder already holding a save is refused and not
    // overwritten.
    std::filesystem::copy_file(std::filesystem::path(m_dir.path()) / "data.mdb", folder / "data.mdb");
    fixture_writer out(folder / "node.bin");
    // Leaves out the ending pair: the default list has three entries in m_forks and 2 is written,
    // matching the pairs the loop writes.
    out.u64(m_forks.size() - 1);
    for (const auto& f : m_forks)
      if (f.first)
        out.u64(f.first).u64(f.second);
    const quillstone::account_keys& keys = m_miner.keys();
    out.pod(keys.m_account_address).pod(keys.m_spend_secret_key).pod(keys.m_view_secret_key);
    out.u64(m_blocks.size());
    for (const built_block& b : m_blocks)
      save_block(out, b);
    out.finish();
  }

  // The block's hash and parsed form are not written, because load_block gets both from the blob.
  // The fields must stay in the order load_block reads them.
  void save_block(fixture_writer& out, const built_block& b)
  {
    out.bytes(b.blob).u64(b.weight).u64(b.long_term_weight).u64(b.coins);
    // The difficulty is 128 bits wide and goes out as two halves, low first: 2^64 + 5 is written
    // as 5, then 1.
    out.u64(static_cast<std::uint64_t>(b.cumulative_difficulty))
        .u64(static_cast<std::uint64_t>(b.cumulative_difficulty >> 64));
    out.u64(b.txs.size());
    for (const auto& tx : b.txs)
      out.bytes(tx.second);
  }

  built_block load_block(fixture_reader& in)
  {
    built_block b;
    b.blob = in.bytes();
    // Fills in b.hash as well as b.blk; next_block needs the hash as the parent of the block after
    // it.
    if (!quillstone::parse_and_validate_block_from_blob(b.blob, b.blk, b.hash))
      throw std::runtime_error("a cached block that does not parse");
    b.weight = in.u64();
    b.long_term_weight = in.u64();
    b.coins = in.u64();
    // The two initialisers run from left to right, so the low half is read first. Both reads
    // inside one expression would have no such guaranteed order.
    const std::uint64_t low = in.u64(), high = in.u64();
    b.cumulative_difficulty = (quillstone::difficulty_type(high) << 64) | low;
    for (std::uint64_t t = in.u64(); t > 0; --t)
    {
      quillstone::blobdata blob = in.bytes();
      quillstone::transaction tx;
      if (!quillstone::parse_and_validate_tx_from_blob(blob, tx))
        throw std::runtime_error("a cached transaction that does not parse");
      b.txs.emplace_back(std::move(tx), std::move(blob));
    }
    return b;
  }

  // Changes neither the database nor m_blocks, so several rival blocks can be made on the same
  // top. With the default genesis time of 1700000000 and timestamp 0, block 1 is stamped
  // 1700000120.
  built_block node_fixture::next_block(std::uint64_t timestamp, const std::vector<quillstone::transaction>& txs,
                                       std::uint8_t version)
  {
    const built_block& top = m_blocks.back();
    const std::uint64_t h = m_blocks.size();
    std::vector<std::pair<quillstone::transaction, quillstone::blobdata>> with_blobs;
    std::uint64_t fee = 0;
    for (const auto& tx : txs)
    {
      with_blobs.emplace_back(tx, quillstone::tx_to_blob(tx));
      // Reads the RingCT fee field, so txs are expected to be RingCT transactions, such as
      // transfer makes.
      fee += tx.rct_signatures.txnFee;
    }
    // The median comes from the chain as it stands now, so the block fits only while the chain's
    // top is the last entry of m_blocks.
    built_block b = coinbase_block(h, top.hash, timestamp ? timestamp : top.blk.timestamp + 120,
                                   version ? version : version_at(h),
                                   m_chain.get_current_cumulative_block_weight_median(), top.coins, m_miner.address(),
                                   std::move(with_blobs), fee);
    // Needs the finished block's weight, so it cannot be worked out before coinbase_block returns.
    b.long_term_weight = m_chain.get_next_long_term_block_weight(b.weight);
    // Each block adds one, from the genesis block's 1: the block at height 9 has 10.
    b.cumulative_difficulty = top.cumulative_difficulty + 1;
    return b;
  }

  // Recounts the database's numbering of amount 0 by walking the blocks: the miner transaction
  // first, then the others. If block 1 holds just a one-output coinbase and block 2 adds a
  // two-output transfer, the coinbases get 0 and 1, the transfer's outputs 2 and 3, and block 3's
  // coinbase 4.
  std::vector<chain_output> node_fixture::coinbase_outputs() const
  {
    std::vector<chain_output> found;
    std::uint64_t index = 0;  // among the outputs of amount 0
    for (std::uint64_t h = 0; h < m_blocks.size(); ++h)
    {
      const quillstone::transaction& miner_tx = m_blocks[h].blk.miner_tx;
      // A version 1 coinbase, such as the genesis block's, is indexed under its own amounts, so it
      // neither appears here nor moves the index.
      if (miner_tx.version >= 2)
        for (std::size_t i = 0; i < miner_tx.vout.size(); ++i, ++index)
        {
          chain_output o;
          o.amount = miner_tx.vout[i].amount;
          o.global_index = index;
          if (!quillstone::get_output_public_key(miner_tx.vout[i], o.key))
            throw std::runtime_error("a coinbase output without a key");
          // A coinbase amount is public, so its commitment can be computed from the amount alone,
          // with a fixed mask. Spending the output needs both.
          o.commitment = rct::zeroCommit(o.amount);
          o.mask = rct::identity;
          o.rct = true;
          o.txid = quillstone::get_transaction_hash(miner_tx);
          o.height = h;
          o.index_in_tx = i;
          o.tx_pub_key = quillstone::get_tx_pub_key_from_extra(miner_tx);
          found.push_back(std::move(o));
        }
      // These outputs are not listed, but they take up indexes that later coinbases must skip.
      for (const auto& tx : m_blocks[h].txs)
        if (tx.first.version >= 2)
          index += tx.first.vout.size();
    }
    return found;
  }

  // Stores nothing and marks nothing as spent, so the same inputs can go into two transactions,
  // for instance to try a double spend.
  quillstone::transaction node_fixture::transfer(const std::vector<chain_output>& inputs,
                                                 const std::vector<quillstone::tx_destination_entry>& destinations,
                                                 std::uint64_t fee, std::size_t ring_size,
                                                 rct::RCTConfig config) const
  {
    const std::uint64_t count = m_db->get_num_outputs(0);
    std::vector<ring_candidate> candidates;
    candidates.reserve(count);
    // Loads all outputs from index 0 up, so that a candidate's place in the vector is its global
    // index; skipping one would shift every index after it.
    for (std::uint64_t i = 0; i < count; ++i)
    {
      const quillstone::output_data_t d = m_db->get_output_key(0, i, true);
      candidates.push_back({d.pubkey, d.commitment, d.height, d.unlock_time});
    }
    std::vector<quillstone::tx_source_entry> sources;
    std::uint64_t in_sum = 0;
    for (const chain_output& in : inputs)
    {
      sources.push_back(ring_source(in, candidates, m_db->height(), ring_size));
      in_sum += in.amount;
    }
    return ring_transfer(m_miner.keys(), m_miner.subaddresses, std::move(sources), in_sum, destinations,
                         m_miner.address(), fee, config);
  }

  const built_block& node_fixture::add_block(std::uint64_t timestamp)
  {
    return add_block(next_block(timestamp));
  }

  // Each block is stamped 120 s after the one before: three on a genesis block at 1700000000 end
  // at 1700000360.
  void node_fixture::add_blocks(std::size_t count)
  {
    for (std::size_t i = 0; i < count; ++i)
      add_block();
  }

  // Touches only the list. The chain must have stored the block already, or the list grows longer
  // than the database. The returned reference lasts until the next block is appended, when the
  // vector may move its elements.
  const built_block& node_fixture::note_added(built_block b)
  {
    m_blocks.push_back(std::move(b));
    return m_blocks.back();
  }

  // Writes the block without the chain's validation, so a test can store one it has altered. The
  // returned reference is good until the next block is appended.
  const built_block& node_fixture::add_block(built_block b)
  {
    // The block addition's lock order: the pool, the chain, then the
    // database's writer.
    std::lock_guard<recording_pool> pool_lock(m_pool);
    std::lock_guard<quillstone::Blockchain> chain_lock(m_chain);
    m_db->batch_start(0, 0);
    try
    {
      m_db->add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                      b.txs);
      // Keeps the median that next_block reads in step with the new top.
      m_chain.update_next_cumulative_weight_limit();
    }
    catch (...)
    {
      // Drops the half-done write and passes the error on; m_blocks has not been touched yet, so
      // list and database still agree.
      m_db->batch_abort();
      throw;
    }
    m_db->batch_stop();
    // Comes after the batch has ended, so a block whose write failed never enters the list.
    m_blocks.push_back(std::move(b));
    return m_blocks.back();
  }
}
