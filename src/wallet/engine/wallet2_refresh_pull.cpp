// Fetching from the daemon: batches of blocks with their output indices
// (and, on the first batch of a refresh, the pool), and block ids alone for
// the heights a wallet need not scan. Parsing a batch is spread over the
// compute pool, one job per block, then one per transaction.
#include <algorithm>
#include <mutex>
#include <string>

#include "checkpoints/checkpoints.h"
#include "common/threadpool.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet/engine/wallet2.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/amount_sums.h"
#include "wallet/rules/sync_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Blocks go through pull_and_parse_next_blocks: it extends the short history with the previous
// batch's ids, calls pull_blocks, then parses and checks blocks before their transactions, since
// the latter are checked against the parsed blocks. What goes wrong there is handed back as an
// exception pointer and not thrown. The pool part that comes with a first batch is only stored in
// m_pulled_pool, and take_pulled_pool works it in later. fast_refresh takes the other path,
// through append_block_ids and pull_hashes, and extends the chain with ids without any block data.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Makes the next pull ask from the newest ids it has: the last three
    // before the genesis id are replaced by the ids just received.
    void trim_history(std::list<crypto::hash>& history)
    {
      // The genesis id stays last. From a, b, c, d, genesis the ids b, c and d go and a, genesis
      // remain; with three ids or fewer nothing is removed.
      if (history.size() > 3)
      {
        auto end = std::prev(history.end());
        history.erase(std::prev(end, 3), end);
      }
    }

    // Reads the height from the coinbase input. Zero stands for a block without a single coinbase
    // input; blocks that passed check_pulled_block do have one.
    std::uint64_t block_height_of(const quillstone::block& b)
    {
      if (b.miner_tx.vin.size() != 1)
        return 0;
      const auto* gen = std::get_if<quillstone::txin_gen>(&b.miner_tx.vin[0]);
      return gen ? gen->height : 0;
    }

    [[noreturn]] void refuse_answer(const std::string& why)
    {
      RAISE_WALLET_ERROR(error::wallet_internal_error, "wrong daemon response: " + why);
    }

    // The id a transaction of a pulled block has by its own data: a pruned
    // one's from its base and the prunable hash sent beside it, a whole one's
    // from all of it. Fills `tx` with the base; false when the blob does not
    // parse.
    bool pulled_tx_id(const quillstone::tx_blob_entry& entry, bool pruned, quillstone::transaction& tx,
                      crypto::hash& id)
    {
      // The base is parsed in every case, because the caller gets `tx` from here however the id is
      // worked out below.
      if (!quillstone::parse_and_validate_tx_base_from_blob(entry.blob, tx))
        return false;
      if (tx.version < 2)
      {
        // A version-1 transaction has no prunable part: it comes whole.
        id = crypto::qs_fast_hash(entry.blob.data(), entry.blob.size());
        return true;
      }
      // The prunable hash comes from the daemon, but it goes into the id. A wrong one yields
      // another id, which the caller's comparison with the block's list turns down.
      if (pruned)
      {
        id = quillstone::get_pruned_transaction_hash(tx, entry.prunable_hash);
        return true;
      }
      // Used only to compute the id; the caller receives the base in `tx`.
      quillstone::transaction whole;
      return quillstone::parse_and_validate_tx_from_blob(entry.blob, whole, id);
    }
  }

  // Throws on the first mismatch between a block, its place in the batch and the data sent beside
  // it. The size checks matter to the later transaction jobs, which index the transactions, the
  // block's id list and the output indices with the same counter.
  void wallet2::check_pulled_block(std::uint64_t height, const quillstone::block_complete_entry& entry,
                                   const parsed_block& pb, const parsed_block* previous) const
  {
    const std::string at = " at height " + std::to_string(height);
    // The coinbase names the block's height: a batch cannot be placed
    // elsewhere in the chain than where its blocks were mined.
    const quillstone::transaction& miner = pb.block.miner_tx;
    // The count is tested before the first input is read, so an empty input list gives a null
    // pointer and the refusal below, not an access out of range.
    const auto* gen = miner.vin.size() == 1 ? std::get_if<quillstone::txin_gen>(&miner.vin[0]) : nullptr;
    if (!gen)
      refuse_answer("block" + at + " has no coinbase input");
    if (gen->height != height)
      refuse_answer("block" + at + " is block " + std::to_string(gen->height) + " by its coinbase");
    // Within the batch each block must follow the one before it; the first
    // is either one the wallet holds or the start of a branch switch, which
    // block processing checks against the wallet's chain.
    if (previous && pb.block.prev_id != previous->hash)
      refuse_answer("block" + at + " does not follow the block before it");
    // Transaction j of the entry is later compared with id j of the block, so the lists must be
    // equally long.
    if (entry.txs.size() != pb.block.tx_hashes.size())
      refuse_answer("block" + at + " lists " + std::to_string(pb.block.tx_hashes.size()) +
                    " transactions and carries " + std::to_string(entry.txs.size()));
    const auto& indices = pb.o_indices.indices;
    // List 0 belongs to the coinbase and list j + 1 to transaction j: a block with 3 transactions
    // needs 4 lists. This check also makes the access to indices[0] below valid.
    if (indices.size() != entry.txs.size() + 1)
      refuse_answer("block" + at + " has output indices for " + std::to_string(indices.size()) + " of its " +
                    std::to_string(entry.txs.size() + 1) + " transactions");
    // Without coinbase outputs asked for, the coinbase's list may be empty.
    const bool coinbase_indices_left_out = indices[0].indices.empty() && m_settings.m_refresh_type == RefreshNoCoinbase;
    if (!coinbase_indices_left_out && indices[0].indices.size() != miner.vout.size())
      refuse_answer("the coinbase" + at + " has " + std::to_string(miner.vout.size()) + " outputs and " +
                    std::to_string(indices[0].indices.size()) + " output indices");
    // The sum is refused if it does not fit the amount type, before block processing gets to use
    // the coinbase amounts.
    if (!rules::outputs_amount(miner))
      refuse_answer("the coinbase outputs" + at + " sum past the largest amount");
  }

  // Sends one request and distributes the answer: blocks and output indices go to the caller, the
  // pool part to m_sync. On a first pull outside a background sync, the pool part waits there
  // until take_pulled_pool is called.
  void wallet2::pull_blocks(bool first, bool try_incremental, std::uint64_t start_height,
                            std::uint64_t& blocks_start_height, const std::list<crypto::hash>& short_chain_history,
                            std::vector<quillstone::block_complete_entry>& blocks,
                            std::vector<quillstone::COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices>& o_indices,
                            std::uint64_t& current_height)
  {
    MDEBUG("Pulling blocks: start_height " << start_height);
    using command = quillstone::COMMAND_RPC_GET_BLOCKS_FAST;
    command::request req{};
    command::response res{};
    const bool background = m_background.m_background_syncing;
    // The pool is asked for once per refresh, with the first batch. Later batches and background
    // syncs want blocks only.
    req.requested_info = first && !background ? command::BLOCKS_AND_POOL : command::BLOCKS_ONLY;
    req.block_ids.assign(short_chain_history.begin(), short_chain_history.end());
    req.start_height = start_height;
    req.prune = true;
    req.no_miner_tx = m_settings.m_refresh_type == RefreshNoCoinbase;
    // Zero gives the daemon no mark to count changes from. The value is kept in the request, since
    // m_pool_query_time may have moved by the time the answer is worked in.
    req.pool_info_since = try_incremental && !background ? m_sync.m_pool_query_time : 0;
    req.max_block_count = m_sync.m_pull_limit;
    daemon_call::bin(
      make_daemon_link(), "/getblocks.bin", "getblocks.bin", req, res,
      [&](const command::response& res) {
        RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, error::get_blocks_error, get_rpc_status(res.status));
        RAISE_WALLET_ERROR_IF(res.blocks.size() != res.output_indices.size(), error::wallet_internal_error,
                              "mismatched blocks (" + std::to_string(res.blocks.size()) + ") and output_indices (" +
                                std::to_string(res.output_indices.size()) + ") sizes from daemon");
      },
      [](const command::response& res) {
        // Only the pool part is cut to a whole number. With 100 blocks, 3 added transactions and
        // 20 further ids, the cost is 1.0 + 5.0 + 1 = 7.0.
        const std::uint64_t pool_cost = static_cast<std::uint64_t>(
          0.5 * res.added_pool_txs.size() +
          0.01 * (res.remaining_added_pool_txids.size() + res.removed_pool_txids.size()));
        return 1.0 + 0.05 * res.blocks.size() + pool_cost;
      },
      "/getblocks.bin");
    blocks_start_height = res.start_height;
    // Moved out before the rest of the answer is stored below, so the stored pool part does not
    // carry the blocks along.
    blocks = std::move(res.blocks);
    o_indices = std::move(res.output_indices);
    current_height = res.current_height;
    MDEBUG("Pulled blocks: blocks_start_height " << blocks_start_height << ", count " << blocks.size() << ", height "
                                                 << blocks_start_height + blocks.size() << ", node height "
                                                 << res.current_height << ", pool info "
                                                 << static_cast<unsigned>(res.pool_info_extent));
    // Blocks only: no pool part to take in.
    if (first && !background)
    {
      // Stored and not processed: m_pool_query_time keeps its old value until take_pulled_pool
      // runs.
      m_sync.m_pulled_pool = std::move(res);
      // The mark this request was made with. take_pulled_pool compares the daemon's time with it
      // to tell whether the list of changes can be relied on to be complete.
      m_sync.m_pulled_pool_since = req.pool_info_since;
    }
    else if (res.pool_info_extent != command::NONE)
      m_sync.m_pool_query_time = res.daemon_time;
  }

  // Works in the pool part stored by the first pull and leaves the transactions to scan in
  // m_pending_pool_txs. Without a stored part it does nothing, so a second call has no effect.
  void wallet2::take_pulled_pool()
  {
    using command = quillstone::COMMAND_RPC_GET_BLOCKS_FAST;
    if (!m_sync.m_pulled_pool)
      return;
    // Taken out and reset before any processing, so an exception further down cannot leave the
    // same answer to be worked in twice.
    const command::response res = std::move(*m_sync.m_pulled_pool);
    m_sync.m_pulled_pool.reset();
    if (res.pool_info_extent != command::NONE)
    {
      m_sync.m_pool_query_time = res.daemon_time;
      // Compared with the mark of the request, because m_pool_query_time was overwritten a line
      // earlier and would equal daemon_time.
      if (!pool_changes_behind_mark(res, m_sync.m_pulled_pool_since))
      {
        // `true` declares the refresh finished: vanished payments may be dropped and overdue
        // transfers judged. That presumes the blocks pulled with this answer have been dealt with.
        process_pool_info_extent(res, m_sync.m_pending_pool_txs, true);
        return;
      }
    }
    // Used when the answer had no pool part or its changes may be incomplete; the whole pool is
    // then listed by id.
    update_pool_state_by_pool_query(m_sync.m_pending_pool_txs, true);
  }

  // Asks for block ids following the newest one in the history that the daemon shares. The
  // expected cost grows slowly: 1000 ids come to 1.0 + 2.0 = 3.0.
  void wallet2::pull_hashes(std::uint64_t start_height, std::uint64_t& blocks_start_height,
                            const std::list<crypto::hash>& short_chain_history, std::vector<crypto::hash>& hashes)
  {
    using command = quillstone::COMMAND_RPC_GET_HASHES_FAST;
    command::request req{};
    command::response res{};
    req.block_ids.assign(short_chain_history.begin(), short_chain_history.end());
    req.start_height = start_height;
    daemon_call::bin(
      make_daemon_link(), "/gethashes.bin", "gethashes.bin", req, res,
      [&](const command::response& res) {
        RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, error::get_hashes_error, get_rpc_status(res.status));
      },
      [](const command::response& res) { return 1.0 + 0.002 * res.m_block_ids.size(); }, "/gethashes.bin");
    blocks_start_height = res.start_height;
    hashes = std::move(res.m_block_ids);
  }

  // Runs on the pool's threads, so it reports a bad block through `error` and leaves it to the
  // caller to name the height. Each job writes to its own element only.
  void wallet2::parse_block_round(const quillstone::blobdata& blob, quillstone::block& bl, crypto::hash& bl_id,
                                  bool& error) const
  {
    error = !quillstone::parse_and_validate_block_from_blob(blob, bl, bl_id);
  }

  // Its exceptions end in `error` and `exception`, which the caller must look at before using
  // `blocks` or `parsed_blocks`; after a failure they may be partly filled. The previous batch is
  // needed only for its block hashes, so the next request can start where that batch ended.
  void wallet2::pull_and_parse_next_blocks(bool first, bool try_incremental, std::uint64_t start_height,
                                           std::uint64_t& blocks_start_height,
                                           std::list<crypto::hash>& short_chain_history,
                                           const std::vector<quillstone::block_complete_entry>& prev_blocks,
                                           const std::vector<parsed_block>& prev_parsed_blocks,
                                           std::vector<quillstone::block_complete_entry>& blocks,
                                           std::vector<parsed_block>& parsed_blocks, bool& last, bool& error,
                                           std::exception_ptr& exception)
  {
    error = false;
    last = false;
    exception = nullptr;
    try
    {
      trim_history(short_chain_history);
      RAISE_WALLET_ERROR_IF(prev_blocks.size() != prev_parsed_blocks.size(), error::wallet_internal_error,
                            "size mismatch");
      // At most three ids are added, fewer after a short batch and none after an empty one.
      const std::size_t k = std::min<std::size_t>(3, prev_parsed_blocks.size());
      // Goes from older to newer with push_front, so the newest ends up in front: after a batch
      // ending in blocks 102, 103, 104 the history starts with 104, 103, 102.
      for (std::size_t n = prev_parsed_blocks.size() - k; n < prev_parsed_blocks.size(); ++n)
        short_chain_history.push_front(prev_parsed_blocks[n].hash);

      std::vector<quillstone::COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices> o_indices;
      std::uint64_t current_height = 0;
      pull_blocks(first, try_incremental, start_height, blocks_start_height, short_chain_history, blocks, o_indices,
                  current_height);
      RAISE_WALLET_ERROR_IF(blocks.size() != o_indices.size(), error::wallet_internal_error,
                            "Mismatched sizes of blocks and o_indices");

      threadpool& tpool = threadpool::getInstanceForCompute();
      threadpool::waiter waiter(tpool);
      parsed_blocks.clear();
      // Sized before any job is submitted. The jobs write into the elements, and a later resize
      // could move them away.
      parsed_blocks.resize(blocks.size());
      for (std::size_t i = 0; i < blocks.size(); ++i)
        tpool.submit(&waiter, [this, &blocks, &parsed_blocks, i]() {
          parse_block_round(blocks[i].block, parsed_blocks[i].block, parsed_blocks[i].hash, parsed_blocks[i].error);
        }, true);
      // The parsed blocks may be read only after this wait. It returns false if a job threw.
      RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
      // One thread checks the blocks in order, so each block's predecessor has passed its own
      // checks when the link between them is tested. No job is running here, so a throw leaves
      // none behind.
      for (std::size_t i = 0; i < blocks.size(); ++i)
      {
        const std::uint64_t h = blocks_start_height + i;
        if (parsed_blocks[i].error)
          refuse_answer("block at height " + std::to_string(h) + " does not parse");
        if (!m_daemon.m_allow_mismatched_daemon_version)
        {
          bool wallet_is_outdated = false, daemon_is_outdated = false;
          const std::uint8_t v = parsed_blocks[i].block.major_version;
          // Compares the block's major version with the one the wallet's own fork table expects at
          // this height, and reports which side seems behind. That choice picks the advice in the
          // error text.
          rules::check_block_fork_version(m_identity.m_nettype, v, h, wallet_is_outdated, daemon_is_outdated);
          // A daemon that runs its own fork heights on purpose (a test chain)
          // is followed with the option this names.
          RAISE_WALLET_ERROR_IF(wallet_is_outdated || daemon_is_outdated, error::incorrect_fork_version,
                                "Unexpected hard fork version v" + std::to_string(v) + " at height " +
                                  std::to_string(h) + ". " +
                                  (wallet_is_outdated ? "Make sure your wallet is up to date"
                                                      : "Make sure the node you are connected to is running the "
                                                        "latest version") +
                                  ", or start the wallet with --allow-mismatched-daemon-version to follow a "
                                  "daemon whose fork heights differ on purpose, such as a test daemon");
        }
        // Must come before the check below, which reads the output indices from the parsed block.
        parsed_blocks[i].o_indices = std::move(o_indices[i]);
        check_pulled_block(h, blocks[i], parsed_blocks[i], i == 0 ? nullptr : &parsed_blocks[i - 1]);
      }

      // Each transaction must be the one its block lists (the block's id
      // covers the list) and have an output index per output: nothing the
      // answer carries beside the block ids is taken on trust.
      std::mutex refusal_lock;
      // Jobs note a refusal here instead of throwing, since a throw would reach the caller only as
      // a failed wait, without the reason.
      std::string refusal;
      for (std::size_t i = 0; i < blocks.size(); ++i)
      {
        // Done before this block's jobs are submitted, for each of them fills its own element of
        // the list. Jobs of earlier blocks may be running already, but they use other lists.
        parsed_blocks[i].txes.resize(blocks[i].txs.size());
        for (std::size_t j = 0; j < blocks[i].txs.size(); ++j)
          tpool.submit(&waiter, [&blocks, &parsed_blocks, &refusal_lock, &refusal, blocks_start_height, i, j]() {
            const parsed_block& pb = parsed_blocks[i];
            quillstone::transaction& tx = parsed_blocks[i].txes[j];
            crypto::hash id{};
            std::string why;
            // The tests build on each other: only a parsed transaction has an id to compare, and
            // the output count is tested once the transaction is known to be the one listed.
            if (!pulled_tx_id(blocks[i].txs[j], blocks[i].pruned, tx, id))
              why = "does not parse";
            else if (id != pb.block.tx_hashes[j])
              why = "is not the transaction the block lists";
            else if (pb.o_indices.indices[j + 1].indices.size() != tx.vout.size())
              why = "has " + std::to_string(tx.vout.size()) + " outputs and " +
                    std::to_string(pb.o_indices.indices[j + 1].indices.size()) + " output indices";
            if (why.empty())
              return;
            std::lock_guard<std::mutex> lock(refusal_lock);
            // The first job to report wins. If several transactions are bad, which one is named
            // depends on the order the threads finish in.
            if (refusal.empty())
              refusal = "transaction " + std::to_string(j) + " of the block at height " +
                        std::to_string(blocks_start_height + i) + " " + why;
          }, true);
      }
      // After this wait no job can write to `refusal` any more, so it is read below without the
      // lock.
      RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
      if (!refusal.empty())
        refuse_answer(refusal);
      // The daemon's height is one more than its top block's: a batch ending at block 999 with a
      // current height of 1000 is the last. An empty batch does not count as last.
      last = !parsed_blocks.empty() && block_height_of(parsed_blocks.back().block) + 1 == current_height;
    }
    catch (...)
    {
      error = true;
      exception = std::current_exception();
    }
  }

  // Extends the chain by ids alone up to stop_height. If the wallet's top is still below the
  // highest checkpoint and the target lies above it, the chain is first restarted at that
  // checkpoint, unless `force` asks for the ids in between.
  void wallet2::fast_refresh(std::uint64_t stop_height, std::uint64_t& blocks_start_height,
                             std::list<crypto::hash>& short_chain_history, bool force)
  {
    hashchain& chain = m_cache.m_blockchain;
    const std::uint64_t cp = m_daemon.m_checkpoints->get_max_height();
    // With a checkpoint at 3000, a wallet at block 10 and a target of 5000, the chain starts anew
    // at 3000. With a target of 2500, or a top already at 3000, it is only extended.
    if (stop_height > cp && chain.size() - 1 < cp && !force)
    {
      // Start the chain at the checkpoint: the ids below it are never
      // needed, and filling them in with placeholders would take 32 bytes a
      // block only to drop them again.
      const crypto::hash checkpoint = m_daemon.m_checkpoints->get_points().at(cp);
      chain.m_hashes.clear();
      // Offset and first id belong together: entry 0 now stands for height cp, and later lookups
      // subtract the offset from the height.
      chain.m_offset = cp;
      chain.m_hashes.push_back(checkpoint);
      chain.m_hashes.shrink_to_fit();
      // The old history names ids the chain no longer holds, so it is rebuilt from the new start
      // before the daemon is asked.
      short_chain_history.clear();
      get_short_chain_history(short_chain_history);
    }
    append_block_ids(chain, stop_height, blocks_start_height, short_chain_history);
  }

  // Pulls ids in rounds until the chain reaches stop_height, the wallet is told to stop, or an
  // answer does not fit. In each of these cases the ids appended so far stay, and they form a
  // chain without gaps.
  void wallet2::append_block_ids(hashchain& chain, std::uint64_t stop_height, std::uint64_t& blocks_start_height,
                                 std::list<crypto::hash>& short_chain_history)
  {
    std::uint64_t current_index = chain.size();
    while (current_index < stop_height && m_sync.m_run.load(std::memory_order_relaxed))
    {
      std::vector<crypto::hash> hashes;
      {
        // Held for the pull alone; the inner block ends before the chain is changed.
        const shared_reads reads(*this);
        pull_hashes(0, blocks_start_height, short_chain_history, hashes);
      }
      // A handful of ids means there is next to nothing left to skip. It also guarantees that the
      // last three ids read further down exist.
      if (hashes.size() < 4)
        return;
      // Ids below the offset have nothing to be compared with, and the unsigned subtraction
      // further down would wrap around.
      if (blocks_start_height < chain.offset())
      {
        MERROR("Blocks start before blockchain offset: " << blocks_start_height << " " << chain.offset());
        return;
      }
      // With a chain of size 100, an answer starting at height 100 continues it directly, while
      // one at 101 would leave a gap.
      if (blocks_start_height > chain.size())
      {
        // Ids that do not start at or below the wallet's top cannot be
        // appended: they would leave a gap that later pulls take for blocks.
        MERROR("Blocks start above blockchain top: " << blocks_start_height << " " << chain.size());
        return;
      }
      current_index = blocks_start_height;
      const std::size_t n = hashes.size();
      // Only if another round is needed: the last three ids received go into the history, so the
      // next request continues from them and not from the old top.
      if (blocks_start_height + n < stop_height)
      {
        trim_history(short_chain_history);
        short_chain_history.push_front(hashes[n - 1]);
        short_chain_history.push_front(hashes[n - 2]);
        short_chain_history.push_front(hashes[n - 3]);
      }
      for (const crypto::hash& id : hashes)
      {
        if (current_index < chain.size())
        {
          // An id that differs from the wallet's own at the same height means the daemon is on
          // another branch. The walk stops there without replacing anything. With a size of 100
          // and a start at 97, ids 97 to 99 are compared and the one for 100 is the first
          // appended.
          if (id != chain.m_hashes[current_index - chain.offset()])
            return;
        }
        else
        {
          if (current_index % 1024 == 0)
            MDEBUG("Skipped block by height: " << current_index);
          chain.push_back(id);
        }
        // stop_height itself is excluded: with 5000, the last id appended is that of block 4999.
        if (++current_index >= stop_height)
          return;
      }
    }
  }
}
