// The chain order of transactions a wallet rescans by id. The daemon names
// each transaction's block height; within one block the order is the
// coinbase first, then the block's list of transaction ids, which only the
// block itself gives. So blocks are fetched only for heights that two or
// more of the transactions share (a coinbase needs none: it comes first),
// and every other transaction is placed by its height alone. Transactions
// still in the pool come last.
//
// Failures are wallet errors (error::wallet_internal_error): a height whose
// block is needed but was not fetched, or a block that holds neither of two
// transactions the daemon placed in it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace tools
{
namespace rules
{
  // One transaction to scan: the daemon's entry, the transaction rebuilt
  // from it (without its prunable part when it came pruned) and its id.
  struct scan_tx_entry
  {
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::entry tx_entry;
    quillstone::transaction tx;
    crypto::hash tx_hash{};
  };

  // The heights met by two or more entries that are mined and not
  // coinbase, each once, in the order of its second appearance.
  std::vector<std::uint64_t> scan_tx_heights_to_fetch(const std::vector<scan_tx_entry>& entries);

  // Puts the entries in chain order (not stable: pool entries keep no order
  // among themselves). `blocks` holds the block of each height the first
  // function named.
  void sort_scan_tx_entries(std::vector<scan_tx_entry>& entries, const std::map<std::uint64_t, quillstone::block>& blocks);
}
}
