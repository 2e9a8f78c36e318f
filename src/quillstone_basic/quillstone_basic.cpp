#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  transaction::transaction(const transaction& other)
    : transaction_prefix(other),
      signatures(other.signatures),
      rct_signatures(other.rct_signatures),
      pruned(other.pruned),
      unprunable_size(other.unprunable_size.load()),
      prefix_size(other.prefix_size.load())
  {
    if (other.hash_valid)
    {
      hash = other.hash;
      hash_valid = true;
    }
    if (other.blob_size_valid)
    {
      blob_size = other.blob_size;
      blob_size_valid = true;
    }
    if (other.prunable_hash_valid)
    {
      prunable_hash = other.prunable_hash;
      prunable_hash_valid = true;
    }
  }

  transaction& transaction::operator=(const transaction& other)
  {
    // Assigning to itself keeps the fields but still drops the caches.
    invalidate_hashes();
    if (this != &other)
    {
      transaction_prefix::operator=(other);
      signatures = other.signatures;
      rct_signatures = other.rct_signatures;
      if (other.hash_valid)
      {
        hash = other.hash;
        hash_valid = true;
      }
      if (other.prunable_hash_valid)
      {
        prunable_hash = other.prunable_hash;
        prunable_hash_valid = true;
      }
      if (other.blob_size_valid)
      {
        blob_size = other.blob_size;
        blob_size_valid = true;
      }
      pruned = other.pruned;
      unprunable_size = other.unprunable_size.load();
      prefix_size = other.prefix_size.load();
    }
    return *this;
  }

  void transaction::set_null()
  {
    transaction_prefix::set_null();
    signatures.clear();
    rct_signatures.type = rct::rct_type_null;
    invalidate_hashes();
    pruned = false;
    unprunable_size = 0;
    prefix_size = 0;
  }

  void transaction::invalidate_hashes()
  {
    hash_valid = false;
    prunable_hash_valid = false;
    blob_size_valid = false;
  }

  block::block(const block& other) : block_header(other), miner_tx(other.miner_tx), tx_hashes(other.tx_hashes)
  {
    if (other.hash_valid)
    {
      hash = other.hash;
      hash_valid = true;
    }
  }

  block& block::operator=(const block& other)
  {
    if (this != &other)
    {
      hash_valid = false;
      block_header::operator=(other);
      miner_tx = other.miner_tx;
      tx_hashes = other.tx_hashes;
      if (other.hash_valid)
      {
        hash = other.hash;
        hash_valid = true;
      }
    }
    return *this;
  }
}
