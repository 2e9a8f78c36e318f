#include "quillstone_basic/quillstone_basic.h"

#include <iterator>
#include <utility>

namespace quillstone
{
  namespace
  {
    // In the order of the variants' alternatives.
    const char* const input_type_names[] = {"quillstone::txin_gen", "quillstone::txin_to_script",
                                            "quillstone::txin_to_scripthash", "quillstone::txin_to_key"};
    const char* const output_type_names[] = {"quillstone::txout_to_script", "quillstone::txout_to_scripthash",
                                             "quillstone::txout_to_key", "quillstone::txout_to_tagged_key"};
    static_assert(std::size(input_type_names) == std::variant_size_v<txin_v>, "a name for every input type");
    static_assert(std::size(output_type_names) == std::variant_size_v<txout_target_v>, "a name for every output type");

    template <std::size_t N>
    const char* name_at(const char* const (&names)[N], std::size_t index)
    {
      return index < N ? names[index] : "valueless";
    }

    // The slot is claimed once per validity period: a second writer would
    // race with readers of the value already published.
    template <class T>
    void publish(std::atomic<bool>& claimed, std::atomic<bool>& valid, T& slot, const T& value) noexcept
    {
      if (claimed.exchange(true, std::memory_order_acq_rel))
        return;
      slot = value;
      valid.store(true, std::memory_order_release);
    }

    // Copies one cache of a source that other threads may be filling: the
    // value is read only after its flag was seen set.
    template <class T>
    void copy_slot(std::atomic<bool>& claimed, std::atomic<bool>& valid, T& slot, const std::atomic<bool>& src_valid,
                   const T& src) noexcept
    {
      if (!src_valid.load(std::memory_order_acquire))
        return;
      slot = src;
      claimed.store(true, std::memory_order_relaxed);
      valid.store(true, std::memory_order_release);
    }
  }

  const char* type_name(const txin_v& in) { return name_at(input_type_names, in.index()); }

  const char* type_name(const txout_target_v& target) { return name_at(output_type_names, target.index()); }

  transaction::transaction(const transaction& other)
    : transaction_prefix(other),
      signatures(other.signatures),
      rct_signatures(other.rct_signatures),
      pruned(other.pruned),
      unprunable_size(other.unprunable_size.load()),
      prefix_size(other.prefix_size.load())
  {
    take_caches(other);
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
      take_caches(other);
      pruned = other.pruned;
      unprunable_size = other.unprunable_size.load();
      prefix_size = other.prefix_size.load();
    }
    return *this;
  }

  transaction::transaction(transaction&& other) noexcept
    : transaction_prefix(std::move(other)),
      signatures(std::move(other.signatures)),
      rct_signatures(std::move(other.rct_signatures)),
      pruned(other.pruned),
      unprunable_size(other.unprunable_size.load()),
      prefix_size(other.prefix_size.load())
  {
    take_caches(other);
    // What is left in the source no longer hashes to its caches.
    other.invalidate_hashes();
  }

  transaction& transaction::operator=(transaction&& other) noexcept
  {
    invalidate_hashes();
    if (this != &other)
    {
      transaction_prefix::operator=(std::move(other));
      signatures = std::move(other.signatures);
      rct_signatures = std::move(other.rct_signatures);
      take_caches(other);
      pruned = other.pruned;
      unprunable_size = other.unprunable_size.load();
      prefix_size = other.prefix_size.load();
      other.invalidate_hashes();
    }
    return *this;
  }

  void transaction::take_caches(const transaction& other) noexcept
  {
    copy_slot(m_hash_claimed, hash_valid, hash, other.hash_valid, other.hash);
    copy_slot(m_prunable_hash_claimed, prunable_hash_valid, prunable_hash, other.prunable_hash_valid,
              other.prunable_hash);
    copy_slot(m_blob_size_claimed, blob_size_valid, blob_size, other.blob_size_valid, other.blob_size);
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

  void transaction::invalidate_hashes() noexcept
  {
    hash_valid = false;
    prunable_hash_valid = false;
    blob_size_valid = false;
    m_hash_claimed = false;
    m_prunable_hash_claimed = false;
    m_blob_size_claimed = false;
  }

  void transaction::cache_hash(const crypto::hash& h) const noexcept
  {
    publish(m_hash_claimed, hash_valid, hash, h);
  }

  void transaction::cache_prunable_hash(const crypto::hash& h) const noexcept
  {
    publish(m_prunable_hash_claimed, prunable_hash_valid, prunable_hash, h);
  }

  void transaction::cache_blob_size(std::size_t size) const noexcept
  {
    publish(m_blob_size_claimed, blob_size_valid, blob_size, size);
  }

  block::block(const block& other) : block_header(other), miner_tx(other.miner_tx), tx_hashes(other.tx_hashes)
  {
    copy_slot(m_hash_claimed, hash_valid, hash, other.hash_valid, other.hash);
  }

  block& block::operator=(const block& other)
  {
    if (this != &other)
    {
      invalidate_hashes();
      block_header::operator=(other);
      miner_tx = other.miner_tx;
      tx_hashes = other.tx_hashes;
      copy_slot(m_hash_claimed, hash_valid, hash, other.hash_valid, other.hash);
    }
    return *this;
  }

  block::block(block&& other) noexcept
    : block_header(other), miner_tx(std::move(other.miner_tx)), tx_hashes(std::move(other.tx_hashes))
  {
    copy_slot(m_hash_claimed, hash_valid, hash, other.hash_valid, other.hash);
    other.invalidate_hashes();
  }

  block& block::operator=(block&& other) noexcept
  {
    if (this != &other)
    {
      invalidate_hashes();
      block_header::operator=(other);
      miner_tx = std::move(other.miner_tx);
      tx_hashes = std::move(other.tx_hashes);
      copy_slot(m_hash_claimed, hash_valid, hash, other.hash_valid, other.hash);
      other.invalidate_hashes();
    }
    return *this;
  }

  void block::cache_hash(const crypto::hash& h) const noexcept
  {
    publish(m_hash_claimed, hash_valid, hash, h);
  }
}
