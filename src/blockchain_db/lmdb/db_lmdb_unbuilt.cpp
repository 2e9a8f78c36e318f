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

  bool BlockchainLMDB::for_all_alt_blocks(std::function<bool(const crypto::hash&, const alt_block_data_t&, const blobdata_ref*)>, bool) const
  {
    not_built("for_all_alt_blocks");
  }

  void BlockchainLMDB::check_hard_fork_info()
  {
    not_built("check_hard_fork_info");
  }

  std::uint64_t BlockchainLMDB::get_database_size() const
  {
    not_built("get_database_size");
  }
}
