#include "blockchain_db/blockchain_db.h"

#include "blockchain_db/db_names.h"
#include "quillstone_basic/block_hashing.h"

namespace quillstone
{
  const command_line::arg_descriptor<std::string> arg_db_sync_mode = {
    db_names::db_sync_mode_option,
    "Specify sync option, using format [safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>[bytes]].",
    "fast:async:250000000bytes"};
  const command_line::arg_descriptor<bool> arg_db_salvage = {
    db_names::db_salvage_option, "Try to salvage a blockchain database if it seems corrupted", false};

  namespace
  {
    // The shared block and transaction bookkeeping lands with the chain's
    // block addition; until then these slots refuse rather than guess.
    [[noreturn]] void not_built(const char* what)
    {
      throw DB_ERROR(std::string("BlockchainDB::") + what + " is not available in this build");
    }
  }

  void BlockchainDB::init_options(boost::program_options::options_description& desc)
  {
    command_line::add_arg(desc, arg_db_sync_mode);
    command_line::add_arg(desc, arg_db_salvage);
  }

  void BlockchainDB::set_hard_fork(HardFork* hf)
  {
    m_hardfork = hf;
  }

  block BlockchainDB::get_block(const crypto::hash& h)
  {
    const blobdata bd = get_block_blob(h);
    block b;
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

  std::uint64_t BlockchainDB::add_block(const block_and_blob&, std::size_t, std::uint64_t, const difficulty_type&,
                                        const std::uint64_t&, const std::vector<tx_and_blob>&)
  {
    not_built("add_block");
  }

  void BlockchainDB::pop_block(block&, std::vector<transaction>&)
  {
    not_built("pop_block");
  }

  void BlockchainDB::pop_block()
  {
    block b;
    std::vector<transaction> txs;
    pop_block(b, txs);
  }

  transaction BlockchainDB::get_tx(const crypto::hash&)
  {
    not_built("get_tx");
  }

  transaction BlockchainDB::get_pruned_tx(const crypto::hash&)
  {
    not_built("get_pruned_tx");
  }

  bool BlockchainDB::get_tx(const crypto::hash&, transaction&)
  {
    not_built("get_tx");
  }

  bool BlockchainDB::get_pruned_tx(const crypto::hash&, transaction&)
  {
    not_built("get_pruned_tx");
  }

  void BlockchainDB::fixup()
  {
    not_built("fixup");
  }

  bool BlockchainDB::txpool_tx_matches_category(const crypto::hash&, relay_category)
  {
    not_built("txpool_tx_matches_category");
  }
}
