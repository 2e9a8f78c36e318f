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

  void BlockchainLMDB::add_block(const block&, std::size_t, std::uint64_t, const difficulty_type&, const std::uint64_t&, std::uint64_t, const crypto::hash&)
  {
    not_built("add_block");
  }

  void BlockchainLMDB::remove_block()
  {
    not_built("remove_block");
  }

  std::uint64_t BlockchainLMDB::add_transaction_data(const crypto::hash&, const std::pair<transaction, blobdata_ref>&, const crypto::hash&, const crypto::hash&)
  {
    not_built("add_transaction_data");
  }

  void BlockchainLMDB::remove_transaction_data(const crypto::hash&, const transaction&)
  {
    not_built("remove_transaction_data");
  }

  std::uint64_t BlockchainLMDB::add_output(const crypto::hash&, const tx_out&, const std::uint64_t&, const std::uint64_t, const rct::key*)
  {
    not_built("add_output");
  }

  void BlockchainLMDB::add_tx_amount_output_indices(const std::uint64_t, const std::vector<std::uint64_t>&)
  {
    not_built("add_tx_amount_output_indices");
  }

  void BlockchainLMDB::add_spent_key(const crypto::key_image&)
  {
    not_built("add_spent_key");
  }

  void BlockchainLMDB::remove_spent_key(const crypto::key_image&)
  {
    not_built("remove_spent_key");
  }

  bool BlockchainLMDB::get_blocks_from(std::uint64_t, std::size_t, std::size_t, std::size_t, std::size_t, std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>&, bool, bool, bool) const
  {
    not_built("get_blocks_from");
  }

  std::vector<transaction> BlockchainLMDB::get_tx_list(const std::vector<crypto::hash>&) const
  {
    not_built("get_tx_list");
  }

  std::uint64_t BlockchainLMDB::get_tx_block_height(const crypto::hash&) const
  {
    not_built("get_tx_block_height");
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

  std::vector<std::vector<std::uint64_t>> BlockchainLMDB::get_tx_amount_output_indices(const std::uint64_t, std::size_t) const
  {
    not_built("get_tx_amount_output_indices");
  }

  bool BlockchainLMDB::has_key_image(const crypto::key_image&) const
  {
    not_built("has_key_image");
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

  bool BlockchainLMDB::prune_outputs(std::uint64_t)
  {
    not_built("prune_outputs");
  }

  std::uint32_t BlockchainLMDB::get_blockchain_pruning_seed() const
  {
    not_built("get_blockchain_pruning_seed");
  }

  bool BlockchainLMDB::prune_blockchain(std::uint32_t)
  {
    not_built("prune_blockchain");
  }

  bool BlockchainLMDB::update_pruning()
  {
    not_built("update_pruning");
  }

  bool BlockchainLMDB::check_pruning()
  {
    not_built("check_pruning");
  }

  std::uint64_t BlockchainLMDB::get_max_block_size()
  {
    not_built("get_max_block_size");
  }

  void BlockchainLMDB::add_max_block_size(std::uint64_t)
  {
    not_built("add_max_block_size");
  }

  void BlockchainLMDB::add_alt_block(const crypto::hash&, const alt_block_data_t&, const blobdata_ref&)
  {
    not_built("add_alt_block");
  }

  bool BlockchainLMDB::get_alt_block(const crypto::hash&, alt_block_data_t*, blobdata*)
  {
    not_built("get_alt_block");
  }

  void BlockchainLMDB::remove_alt_block(const crypto::hash&)
  {
    not_built("remove_alt_block");
  }

  std::uint64_t BlockchainLMDB::get_alt_block_count()
  {
    not_built("get_alt_block_count");
  }

  void BlockchainLMDB::drop_alt_blocks()
  {
    not_built("drop_alt_blocks");
  }

  bool BlockchainLMDB::for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)>, bool, relay_category) const
  {
    not_built("for_all_txpool_txes");
  }

  bool BlockchainLMDB::for_all_key_images(std::function<bool(const crypto::key_image&)>) const
  {
    not_built("for_all_key_images");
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

  bool BlockchainLMDB::for_all_alt_blocks(std::function<bool(const crypto::hash&, const alt_block_data_t&, const blobdata_ref*)>, bool) const
  {
    not_built("for_all_alt_blocks");
  }

  void BlockchainLMDB::set_hard_fork_version(std::uint64_t, std::uint8_t)
  {
    not_built("set_hard_fork_version");
  }

  std::uint8_t BlockchainLMDB::get_hard_fork_version(std::uint64_t) const
  {
    not_built("get_hard_fork_version");
  }

  void BlockchainLMDB::check_hard_fork_info()
  {
    not_built("check_hard_fork_info");
  }

  void BlockchainLMDB::drop_hard_fork_info()
  {
    not_built("drop_hard_fork_info");
  }

  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> BlockchainLMDB::get_output_histogram(const std::vector<std::uint64_t>&, bool, std::uint64_t, std::uint64_t) const
  {
    not_built("get_output_histogram");
  }

  bool BlockchainLMDB::get_output_distribution(std::uint64_t, std::uint64_t, std::uint64_t, std::vector<std::uint64_t>&, std::uint64_t&) const
  {
    not_built("get_output_distribution");
  }

  std::uint64_t BlockchainLMDB::get_database_size() const
  {
    not_built("get_database_size");
  }
}
