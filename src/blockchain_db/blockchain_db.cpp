/*
 * Builds whole-block and whole-transaction operations from the database's smaller primitives.
 * add_block stores the miner transaction, the listed transactions and then the block record, and
 * tells the fork tracker last; pop_block takes the block off first and its transactions in
 * reverse. Neither opens a write transaction here, so undoing a half-done change is up to the
 * caller's. The reading methods parse stored blobs and throw when one does not parse. Beside these
 * stand a version counter by which readers notice writes to alternative blocks, timing totals, and
 * a repair of missing key images that runs in its own batch.
 */
#include "blockchain_db/blockchain_db.h"

#include <chrono>
#include <stdexcept>
#include <variant>

#include "blockchain_db/db_names.h"
#include "blockchain_db/hardfork.h"
#include "blockchain_db/txpool_tx_meta.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/genesis_block.h"
#include "ringct/rct_commitments.h"

namespace quillstone
{
  const command_line::arg_descriptor<std::string> arg_db_sync_mode = {
    db_names::db_sync_mode_option,
    "Specify sync option, using format [safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>[bytes]].",
    "fast:async:250000000bytes"};
  const command_line::arg_descriptor<bool> arg_db_salvage = {
    db_names::db_salvage_option, "Try to salvage a blockchain database if it seems corrupted", false};

  void BlockchainDB::init_options(boost::program_options::options_description& desc)
  {
    command_line::add_arg(desc, arg_db_sync_mode);
    command_line::add_arg(desc, arg_db_salvage);
  }

  // Keeps the bare pointer, so the tracker must stay alive while blocks are added. Null turns fork
  // tracking off in add_block.
  void BlockchainDB::set_hard_fork(HardFork* hf)
  {
    m_hardfork = hf;
  }

  // The writer is named before the version moves, and the version moves
  // before the writer is cleared: a reader that saw no foreign writer and
  // the same version before and after its read saw no write in between.
  std::optional<std::uint64_t> BlockchainDB::alt_blocks_version() const
  {
    // A default-constructed thread id means no writer. The writing thread still gets a version for
    // its own unfinished writes, while other threads get nothing and cannot vouch for what they
    // read meanwhile.
    const std::thread::id writer = m_alt_blocks_writer.load();
    if (writer != std::thread::id() && writer != std::this_thread::get_id())
      return std::nullopt;
    return m_alt_blocks_version.load();
  }

  void BlockchainDB::note_alt_blocks_written()
  {
    // There is room for one writer only, so two threads must not have such writes open at once.
    // Further writes by the same thread just raise the version again.
    m_alt_blocks_writer.store(std::this_thread::get_id());
    ++m_alt_blocks_version;
  }

  void BlockchainDB::note_write_txn_ended()
  {
    // A thread that wrote no alternative blocks is not the named writer, so the end of its
    // transaction leaves the version alone and results kept under it stay good.
    if (m_alt_blocks_writer.load() != std::this_thread::get_id())
      return;
    // Raised again because the end may be a rollback. If a write moved the version from 4 to 5,
    // the writer may have read data under 5 that is now gone; at 6 nobody takes it for current.
    ++m_alt_blocks_version;
    m_alt_blocks_writer.store(std::thread::id());
  }

  block BlockchainDB::get_block(const crypto::hash& h)
  {
    const blobdata bd = get_block_blob(h);
    block b;
    // A stored blob that does not parse means bad data rather than a missing block, so it is an
    // exception.
    if (!parse_and_validate_block_from_blob(bd, b))
      throw DB_ERROR("Failed to parse block from blob retrieved from the db");
    return b;
  }

  block BlockchainDB::get_block_from_height(const std::uint64_t& height)
  {
    const blobdata bd = get_block_blob_from_height(height);
    block b;
    if (!parse_and_validate_block_from_blob(bd, b))
      throw DB_ERROR("Failed to parse block from blob retrieved from the db");
    return b;
  }

  namespace
  {
    // The steady clock does not jump when the system time is set. Fractions are dropped, so a step
    // of 1.9 ms adds 1 and one under a millisecond adds 0.
    std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since)
    {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
    }

    // The key images of the two known gaps of the main network's stored
    // data, each with the height above which the gap exists.
    const char* const fixup_list_1[] = {
#define KAVREL_FIXUP_LIST_1
#include "blockchain_db/fixup_key_images.inc"
#undef KAVREL_FIXUP_LIST_1
    };
    // fixup counts the entries of both lists with sizeof, which works only while they are arrays
    // and not pointers.
    const char* const fixup_list_2[] = {
#define KAVREL_FIXUP_LIST_2
#include "blockchain_db/fixup_key_images.inc"
#undef KAVREL_FIXUP_LIST_2
    };
  }

  std::uint64_t BlockchainDB::add_block(const block_and_blob& blck, std::size_t block_weight,
                                        std::uint64_t long_term_block_weight,
                                        const difficulty_type& cumulative_difficulty,
                                        const std::uint64_t& coins_generated, const std::vector<tx_and_blob>& txs)
  {
    const block& blk = blck.first;
    // Hashes and transactions are paired by position below, so the counts must agree before
    // anything is written. The order must match too: each listed hash is stored with its
    // transaction without being recomputed.
    if (blk.tx_hashes.size() != txs.size())
      throw std::runtime_error("Inconsistent tx/hashes sizes");

    auto start = std::chrono::steady_clock::now();
    crypto::hash blk_hash;
    if (!get_block_hash(blk, blk_hash))
      throw DB_ERROR("Failed to hash the block");
    time_blk_hash += elapsed_ms(start);

    // Taken before the block is stored. With 5 blocks present, at heights 0 to 4, it is 5, which
    // is the new block's own height and the value returned.
    const std::uint64_t prev_height = height();

    start = std::chrono::steady_clock::now();
    // Has to be a named variable: add_transaction receives only a reference to these bytes.
    const blobdata miner_blob = tx_to_blob(blk.miner_tx);
    add_transaction(blk_hash, std::make_pair(blk.miner_tx, blobdata_ref(miner_blob)));
    // All outputs of a version 2 miner transaction count, whatever their amount, because
    // add_transaction files them under amount 0. Of the other transactions only outputs with
    // amount 0 count. One such miner output and two transactions with two hidden amounts each make
    // 5.
    std::uint64_t num_rct_outs = blk.miner_tx.version == 2 ? blk.miner_tx.vout.size() : 0;
    for (std::size_t i = 0; i < txs.size(); ++i)
    {
      const crypto::hash& tx_hash = blk.tx_hashes[i];
      add_transaction(blk_hash, std::make_pair(txs[i].first, blobdata_ref(txs[i].second)), &tx_hash);
      for (const tx_out& out : txs[i].first.vout)
        if (out.amount == 0)
          ++num_rct_outs;
    }
    time_add_transaction += elapsed_ms(start);

    start = std::chrono::steady_clock::now();
    add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated, num_rct_outs, blk_hash);
    time_add_block1 += elapsed_ms(start);

    // A database used without a chain (its own tests, tools) has no fork
    // tracker; the chain always sets one before its first block.
    if (m_hardfork)
      m_hardfork->add(blk, prev_height);
    ++num_calls;
    return prev_height;
  }

  // Either hash pointer may be null, and that hash is then computed here. A hash that is passed in
  // is used as it is.
  void BlockchainDB::add_transaction(const crypto::hash& blk_hash, const std::pair<transaction, blobdata_ref>& txp,
                                     const crypto::hash* tx_hash_ptr, const crypto::hash* tx_prunable_hash_ptr)
  {
    const transaction& tx = txp.first;
    crypto::hash tx_hash;
    if (tx_hash_ptr)
      tx_hash = *tx_hash_ptr;
    else
    {
      tx_hash = get_transaction_hash(tx);
      MCTRACE(db_names::base_log_category, "null tx_hash_ptr - needed to compute: <" << quex::hex_of(tx_hash) << ">");
    }
    // Left at its initial value for version 1, which has no prunable part to hash.
    crypto::hash prunable_hash{};
    if (tx.version >= 2)
      prunable_hash = tx_prunable_hash_ptr ? *tx_prunable_hash_ptr : get_transaction_prunable_hash(tx, &txp.second);

    bool miner_tx = false;
    for (const txin_v& in : tx.vin)
    {
      if (std::holds_alternative<txin_to_key>(in))
        add_spent_key(std::get<txin_to_key>(in).k_image);
      else if (std::holds_alternative<txin_gen>(in))
        miner_tx = true;
      else
      {
        // Images of earlier inputs have already been added by now and are not taken back here; the
        // caller has to abort the write transaction.
        MCINFO(db_names::base_log_category, "Unsupported input type, aborting transaction addition");
        throw std::runtime_error("Unexpected input type, aborting");
      }
    }

    // Comes before the outputs because the id it returns is needed to file their indices at the
    // end.
    const std::uint64_t tx_id = add_transaction_data(blk_hash, txp, tx_hash, prunable_hash);

    std::vector<std::uint64_t> amount_output_indices(tx.vout.size());
    for (std::uint64_t i = 0; i < tx.vout.size(); ++i)
    {
      // A version 2 miner transaction shows its amounts in the clear. Giving each output a
      // commitment anyone can recompute from the amount, and storing it under amount 0, lets it
      // serve in rings beside outputs with hidden amounts. Only the copy made here is changed; the
      // transaction data stored above keeps the clear amount.
      if (miner_tx && tx.version == 2)
      {
        tx_out vout = tx.vout[i];
        const rct::key commitment = rct::zeroCommit(vout.amount);
        vout.amount = 0;
        amount_output_indices[i] = add_output(tx_hash, vout, i, tx.unlock_time, &commitment);
      }
      else
        amount_output_indices[i] = add_output(tx_hash, tx.vout[i], i, tx.unlock_time,
                                              tx.version > 1 ? &tx.rct_signatures.outPk[i].mask : nullptr);
    }
    // Position i holds the index of output i, so the list must be complete before it is stored.
    add_tx_amount_output_indices(tx_id, amount_output_indices);
  }

  void BlockchainDB::pop_block(block& blk, std::vector<transaction>& txs)
  {
    // Read before the removal, since the block's list of hashes is needed to find its transactions
    // afterwards.
    blk = get_top_block();
    remove_block();
    // Transactions are appended newest first: a block listing A, B, C adds C, B, A to txs. The
    // miner transaction is removed last and is not handed back, though blk still holds it.
    for (auto it = blk.tx_hashes.rbegin(); it != blk.tx_hashes.rend(); ++it)
    {
      transaction tx;
      // A pruned database may hold only the base of a transaction, so the caller can receive one
      // without its prunable part. Each is read before it is removed.
      if (!get_tx(*it, tx) && !get_pruned_tx(*it, tx))
        throw DB_ERROR("Failed to get pruned or unpruned transaction from the db");
      txs.push_back(std::move(tx));
      remove_transaction(*it);
    }
    remove_transaction(get_transaction_hash(blk.miner_tx));
  }

  void BlockchainDB::pop_block()
  {
    block b;
    std::vector<transaction> txs;
    pop_block(b, txs);
  }

  void BlockchainDB::remove_transaction(const crypto::hash& tx_hash)
  {
    // The pruned form is enough, because the inputs are in the base, and it works whether or not
    // the rest is still stored. An unknown hash throws here, before anything has been changed.
    const transaction tx = get_pruned_tx(tx_hash);
    for (const txin_v& in : tx.vin)
      if (std::holds_alternative<txin_to_key>(in))
        remove_spent_key(std::get<txin_to_key>(in).k_image);
    remove_transaction_data(tx_hash, tx);
  }

  bool BlockchainDB::get_tx(const crypto::hash& h, transaction& tx)
  {
    blobdata bd;
    // False means only that there is no such transaction; a blob that is there but does not parse
    // throws instead.
    if (!get_tx_blob(h, bd))
      return false;
    if (!parse_and_validate_tx_from_blob(bd, tx))
      throw DB_ERROR("Failed to parse transaction from blob retrieved from the db");
    return true;
  }

  bool BlockchainDB::get_pruned_tx(const crypto::hash& h, transaction& tx)
  {
    blobdata bd;
    if (!get_pruned_tx_blob(h, bd))
      return false;
    // Parses the base alone, so the caller must not expect signatures or range proofs in tx.
    if (!parse_and_validate_tx_base_from_blob(bd, tx))
      throw DB_ERROR("Failed to parse transaction base from blob retrieved from the db");
    return true;
  }

  transaction BlockchainDB::get_tx(const crypto::hash& h)
  {
    transaction tx;
    if (!get_tx(h, tx))
      throw TX_DNE("tx with hash " + quex::hex_of(h) + " not found in db");
    return tx;
  }

  transaction BlockchainDB::get_pruned_tx(const crypto::hash& h)
  {
    transaction tx;
    if (!get_pruned_tx(h, tx))
      throw TX_DNE("pruned tx with hash " + quex::hex_of(h) + " not found in db");
    return tx;
  }

  // Totals grow from one call to the next until reset_stats clears them; printing changes nothing.
  void BlockchainDB::show_stats()
  {
    const std::string stars(33, '*');
    MCINFO(db_names::base_log_category, "\n"
                                            << stars << "\n"
                                            << "num_calls: " << num_calls << "\n"
                                            << "time_blk_hash: " << time_blk_hash << "ms\n"
                                            << "time_tx_exists: " << time_tx_exists.load() << "ms\n"
                                            << "time_add_block1: " << time_add_block1 << "ms\n"
                                            << "time_add_transaction: " << time_add_transaction << "ms\n"
                                            << "time_commit1: " << time_commit1 << "ms\n"
                                            << stars);
  }

  void BlockchainDB::reset_stats()
  {
    num_calls = 0;
    time_blk_hash = 0;
    time_tx_exists = 0;
    time_add_block1 = 0;
    time_add_transaction = 0;
    time_commit1 = 0;
  }

  void BlockchainDB::fixup()
  {
    if (is_read_only())
    {
      MCINFO(db_names::base_log_category, "Database is opened read only - skipping fixup check");
      return;
    }
    set_batch_transactions(true);
    // All repairs share one batch, so either every missing image is added or none is.
    batch_start();
    try
    {
      block genesis;
      const config_t& main = get_config(network_type::MAINNET);
      crypto::hash main_genesis_hash{};
      const bool have_genesis = generate_genesis_block(genesis, main.genesis_tx, main.genesis_nonce) &&
                                get_block_hash(genesis, main_genesis_hash);
      // The block at height 0 tells whether this is the main network. Other networks and an empty
      // database are left alone; the height test comes first because an empty one has no block 0
      // to fetch. A genesis block that cannot be built also means no repair, without an error.
      if (have_genesis && height() > 0 && get_block_hash_from_height(0) == main_genesis_hash)
      {
        const std::uint64_t top = height();
        const auto repair = [this](const char* const* list, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i)
          {
            crypto::key_image ki;
            const std::string text(list[i]);
            // Decodes the hex text straight into the image's bytes. An entry of the wrong length
            // or with other characters ends the whole repair with an exception.
            if (!quex::from_hex::to_buffer(quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&ki), sizeof(ki)),
                                           quex::span<const char>(text.data(), text.size())))
              throw DB_ERROR("Bad key image in the fixup list");
            // Images already present are skipped, so running the repair again adds nothing.
            if (!has_key_image(ki))
            {
              MCINFO(db_names::base_log_category, "Fixup: adding missing spent key <" << quex::hex_of(ki) << ">");
              add_spent_key(ki);
            }
          }
        };
        // top is a count of blocks, not a height: at 202612 the highest block is 202611 and the
        // list is skipped, while at 202613 block 202612 is stored and the list applies. The second
        // list follows the same rule.
        if (top > 202612)
          repair(fixup_list_1, sizeof(fixup_list_1) / sizeof(fixup_list_1[0]));
        if (top > 685498)
          repair(fixup_list_2, sizeof(fixup_list_2) / sizeof(fixup_list_2[0]));
      }
    }
    catch (...)
    {
      // Without this the batch would stay open after the exception has left the method.
      batch_abort();
      throw;
    }
    // Also reached when nothing needed repair, to close the batch opened above.
    batch_stop();
  }

  // False covers three cases: another category, no record, and a record that could not be read.
  // Only the last two are logged, and exceptions derived from std::exception do not reach the
  // caller.
  bool BlockchainDB::txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category)
  {
    try
    {
      txpool_tx_meta_t meta{};
      if (!get_txpool_tx_meta(tx_hash, meta))
      {
        MCERROR(db_names::base_log_category, "Failed to get tx meta from txpool");
        return false;
      }
      return matches_category(meta.get_relay_method(), category);
    }
    catch (const std::exception& e)
    {
      MCERROR(db_names::base_log_category, "Failed to get tx meta from txpool: " << e.what());
    }
    return false;
  }
}
