// The values one preparation of incoming blocks carries from phase to
// phase (the batch as the peer sent it, the caller's list of parsed
// blocks, both locks and what the phases found), and the working lists one
// scan table is built from. Private to the chain's batch files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "blockchain/blockchain.h"

namespace quillstone
{
  struct Blockchain::batch_preparation
  {
    batch_preparation(const std::vector<block_complete_entry>& batch, std::vector<block>& parsed)
        : entries(batch), blocks(parsed)
    {
    }

    const std::vector<block_complete_entry>& entries;
    std::vector<block>& blocks;

    // In the lock order, so that the chain lock is let go first. The pool
    // lock passes to the batch once it is open (or refused), for the
    // cleanup to release.
    std::unique_lock<chain_pool_link> pool_lock;
    std::unique_lock<quex::critical_section> chain_lock;

    std::uint64_t start_ms = 0;
    // The transactions the scan table reads rings for.
    std::size_t total_txs = 0;
    // Whether this preparation opened the database batch (a throw aborts
    // only that one).
    bool opened_here = false;
    // The height the first block would take, and the proof-of-work jobs.
    std::uint64_t height = 0;
    std::size_t threads = 0;
    // Whether a block of the batch is known already.
    bool blocks_exist = false;
    // What the preparation answers when a phase ends it early: true when
    // the batch is open and there is nothing to compute ahead (the blocks
    // are judged as they are added).
    bool answer = false;
  };

  struct Blockchain::scan_table_build
  {
    struct scanned_tx
    {
      transaction tx;
      crypto::hash prefix_hash{};
    };

    // One slot per transaction of the batch, in batch order.
    std::vector<scanned_tx> txs;
    // The distinct input amounts, sorted.
    std::vector<std::uint64_t> amounts;
    // Per amount, the distinct absolute output indices wanted, sorted, and
    // the outputs read for them, in the same order (possibly fewer).
    std::map<std::uint64_t, std::vector<std::uint64_t>> offset_map;
    std::map<std::uint64_t, std::vector<output_data_t>> tx_map;
  };
}
