// The operations of the node's later layers (tables, batches, maintenance)
// that this build does not carry yet: each refuses with a DB_ERROR naming
// itself, so a caller learns it at once instead of reading nothing.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <string>

namespace quillstone
{
  namespace
  {
    [[noreturn]] void not_built(const char* what)
    {
      throw DB_ERROR(std::string("BlockchainLMDB::") + what + " is not available in this build");
    }
  }

  bool BlockchainLMDB::get_blocks_from(std::uint64_t, std::size_t, std::size_t, std::size_t, std::size_t, std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>&, bool, bool, bool) const
  {
    not_built("get_blocks_from");
  }

  std::uint64_t BlockchainLMDB::get_num_outputs(const std::uint64_t&) const
  {
    not_built("get_num_outputs");
  }

  output_data_t BlockchainLMDB::get_output_key(const std::uint64_t&, const std::uint64_t&, bool) const
  {
    not_built("get_output_key");
  }

  tx_out_index BlockchainLMDB::get_output_tx_and_index_from_global(const std::uint64_t&) const
  {
    not_built("get_output_tx_and_index_from_global");
  }

  tx_out_index BlockchainLMDB::get_output_tx_and_index(const std::uint64_t&, const std::uint64_t&) const
  {
    not_built("get_output_tx_and_index");
  }

  void BlockchainLMDB::get_output_tx_and_index(const std::uint64_t&, const std::vector<std::uint64_t>&, std::vector<tx_out_index>&) const
  {
    not_built("get_output_tx_and_index");
  }

  void BlockchainLMDB::get_output_key(const quex::span<const std::uint64_t>&, const std::vector<std::uint64_t>&, std::vector<output_data_t>&, bool) const
  {
    not_built("get_output_key");
  }

  void BlockchainLMDB::add_txpool_tx(const crypto::hash&, const blobdata_ref&, const txpool_tx_meta_t&)
  {
    not_built("add_txpool_tx");
  }

  void BlockchainLMDB::update_txpool_tx(const crypto::hash&, const txpool_tx_meta_t&)
  {
    not_built("update_txpool_tx");
  }

  std::uint64_t BlockchainLMDB::get_txpool_tx_count(relay_category) const
  {
    not_built("get_txpool_tx_count");
  }

  bool BlockchainLMDB::txpool_has_tx(const crypto::hash&, relay_category) const
  {
    not_built("txpool_has_tx");
  }

  void BlockchainLMDB::remove_txpool_tx(const crypto::hash&)
  {
    not_built("remove_txpool_tx");
  }

  bool BlockchainLMDB::get_txpool_tx_meta(const crypto::hash&, txpool_tx_meta_t&) const
  {
    not_built("get_txpool_tx_meta");
  }

  bool BlockchainLMDB::get_txpool_tx_blob(const crypto::hash&, blobdata&, relay_category) const
  {
    not_built("get_txpool_tx_blob");
  }

  blobdata BlockchainLMDB::get_txpool_tx_blob(const crypto::hash&, relay_category) const
  {
    not_built("get_txpool_tx_blob");
  }

  std::uint64_t BlockchainLMDB::get_max_block_size()
  {
    not_built("get_max_block_size");
  }

  void BlockchainLMDB::add_max_block_size(std::uint64_t)
  {
    not_built("add_max_block_size");
  }

  bool BlockchainLMDB::for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)>, bool, relay_category) const
  {
    not_built("for_all_txpool_txes");
  }

  bool BlockchainLMDB::for_blocks_range(const std::uint64_t&, const std::uint64_t&, std::function<bool(std::uint64_t, const crypto::hash&, const block&)>) const
  {
    not_built("for_blocks_range");
  }

  bool BlockchainLMDB::for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)>, bool) const
  {
    not_built("for_all_transactions");
  }

  bool BlockchainLMDB::for_all_outputs(std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height, std::size_t tx_idx)>) const
  {
    not_built("for_all_outputs");
  }

  bool BlockchainLMDB::for_all_outputs(std::uint64_t, const std::function<bool(std::uint64_t height)>&) const
  {
    not_built("for_all_outputs");
  }

  void BlockchainLMDB::check_hard_fork_info()
  {
    not_built("check_hard_fork_info");
  }

  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> BlockchainLMDB::get_output_histogram(const std::vector<std::uint64_t>&, bool, std::uint64_t, std::uint64_t) const
  {
    not_built("get_output_histogram");
  }

  bool BlockchainLMDB::get_output_distribution(std::uint64_t, std::uint64_t, std::uint64_t, std::vector<std::uint64_t>&, std::uint64_t&) const
  {
    not_built("get_output_distribution");
  }

}
