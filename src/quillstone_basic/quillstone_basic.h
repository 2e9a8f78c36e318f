// Transactions and blocks in memory: inputs and outputs with their tagged
// alternatives, the transaction prefix, the transaction with its cached
// hashes and part sizes, and the block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "ringct/rct_types.h"
#include "span.h"

namespace quillstone
{
  // Serialized bytes, owned.
  using blobdata = std::string;

  // A view of serialized bytes; the bytes must outlive it.
  struct blobdata_ref : quex::span<const char>
  {
    using quex::span<const char>::span;
    blobdata_ref(quex::span<const char> bytes) noexcept : quex::span<const char>(bytes) {}
    blobdata_ref(const blobdata& bytes) noexcept : quex::span<const char>(bytes.data(), bytes.size()) {}
  };

  // Wire tag bytes of the input and output alternatives.
  constexpr std::uint8_t txin_gen_tag = 0xff;
  constexpr std::uint8_t txin_to_script_tag = 0x00;
  constexpr std::uint8_t txin_to_scripthash_tag = 0x01;
  constexpr std::uint8_t txin_to_key_tag = 0x02;
  constexpr std::uint8_t txout_to_script_tag = 0x00;
  constexpr std::uint8_t txout_to_scripthash_tag = 0x01;
  constexpr std::uint8_t txout_to_key_tag = 0x02;
  constexpr std::uint8_t txout_to_tagged_key_tag = 0x03;

  struct txout_to_script
  {
    std::vector<crypto::public_key> keys;
    std::vector<std::uint8_t> script;
  };

  struct txout_to_scripthash
  {
    crypto::hash hash{};
  };

  struct txout_to_key
  {
    crypto::public_key key{};
  };

  struct txout_to_tagged_key
  {
    crypto::public_key key{};
    crypto::view_tag view_tag{};
  };

  // The input of a miner transaction.
  struct txin_gen
  {
    std::uint64_t height = 0;
  };

  struct txin_to_script
  {
    crypto::hash prev{};
    std::uint64_t prevout = 0;
    std::vector<std::uint8_t> sigset;
  };

  struct txin_to_scripthash
  {
    crypto::hash prev{};
    std::uint64_t prevout = 0;
    txout_to_script script;
    std::vector<std::uint8_t> sigset;
  };

  struct txin_to_key
  {
    std::uint64_t amount = 0;
    // Global output indices of the ring: the first absolute, each following
    // one relative to its predecessor.
    std::vector<std::uint64_t> key_offsets;
    crypto::key_image k_image{};
  };

  using txin_v = std::variant<txin_gen, txin_to_script, txin_to_scripthash, txin_to_key>;
  using txout_target_v = std::variant<txout_to_script, txout_to_scripthash, txout_to_key, txout_to_tagged_key>;

  // The names log records give the alternatives ("quillstone::txin_gen",
  // "quillstone::txout_to_tagged_key", ...); "valueless" for a variant that
  // lost its value.
  const char* type_name(const txin_v& in);
  const char* type_name(const txout_target_v& target);

  struct tx_out
  {
    std::uint64_t amount = 0;
    txout_target_v target;
  };

  class transaction_prefix
  {
  public:
    std::uint64_t version = 1;  // 1 or 2
    std::uint64_t unlock_time = 0;
    std::vector<txin_v> vin;
    std::vector<tx_out> vout;
    std::vector<std::uint8_t> extra;

    void set_null()
    {
      version = 1;
      unlock_time = 0;
      vin.clear();
      vout.clear();
      extra.clear();
    }
  };

  // The cached hashes are logically const: hashing a const transaction fills
  // them, from any number of threads at once. Each cache has a validity flag
  // and a claim: the first thread to take the claim stores the value and then
  // sets the flag; every other thread keeps the value it computed itself (the
  // same value, from the same transaction). A value is read only after its
  // flag was seen set and is never written again while the claim is held, so
  // no reader meets a half-written value. Only invalidate_hashes() (or a copy,
  // move or assignment) releases the claims; changing a transaction is never
  // done while other threads read it.
  class transaction : public transaction_prefix
  {
  public:
    mutable std::atomic<bool> hash_valid{false};
    mutable std::atomic<bool> prunable_hash_valid{false};
    mutable std::atomic<bool> blob_size_valid{false};

    // Version 1: one vector per input, one signature per ring member.
    std::vector<std::vector<crypto::signature>> signatures;
    // Version 2.
    rct::rctSig rct_signatures;

    mutable crypto::hash hash{};
    mutable crypto::hash prunable_hash{};
    mutable std::size_t blob_size = 0;

    // Set: the prunable data (signatures, prunable RingCT part) is absent.
    // The reader and writer take it as an input.
    bool pruned = false;

    // Byte offsets in the blob: the end of the unprunable part (prefix plus
    // RingCT base) and the end of the prefix.
    // The writer refreshes them, so they change on const objects too.
    mutable std::atomic<std::uint32_t> unprunable_size{0};
    mutable std::atomic<std::uint32_t> prefix_size{0};

    transaction() = default;
    transaction(const transaction& other);
    transaction& operator=(const transaction& other);
    // Moves take the vectors' buffers and the valid caches with them; the
    // source is left empty with its caches dropped.
    transaction(transaction&& other) noexcept;
    transaction& operator=(transaction&& other) noexcept;
    virtual ~transaction() = default;

    void set_null();
    void invalidate_hashes() noexcept;

    // Publish a computed value unless another thread has claimed its cache
    // first; either way the caller goes on with the value it has.
    void cache_hash(const crypto::hash& h) const noexcept;
    void cache_prunable_hash(const crypto::hash& h) const noexcept;
    void cache_blob_size(std::size_t size) const noexcept;

  private:
    void take_caches(const transaction& other) noexcept;

    mutable std::atomic<bool> m_hash_claimed{false};
    mutable std::atomic<bool> m_prunable_hash_claimed{false};
    mutable std::atomic<bool> m_blob_size_claimed{false};
  };

  struct block_header
  {
    std::uint8_t major_version = 0;
    std::uint8_t minor_version = 0;
    std::uint64_t timestamp = 0;
    crypto::hash prev_id{};
    std::uint32_t nonce = 0;
  };

  // The most transaction ids a block may list besides its miner transaction.
  constexpr std::uint64_t max_block_tx_hashes = 0x10000000;

  // The cached id follows the rules of the transaction's caches.
  class block : public block_header
  {
  public:
    mutable std::atomic<bool> hash_valid{false};
    transaction miner_tx;
    std::vector<crypto::hash> tx_hashes;
    mutable crypto::hash hash{};

    block() = default;
    block(const block& other);
    block& operator=(const block& other);
    block(block&& other) noexcept;
    block& operator=(block&& other) noexcept;

    void invalidate_hashes() noexcept
    {
      hash_valid = false;
      m_hash_claimed = false;
    }
    void cache_hash(const crypto::hash& h) const noexcept;

  private:
    mutable std::atomic<bool> m_hash_claimed{false};
  };
}
