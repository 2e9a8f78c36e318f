/*
 * Writes and reads block blobs and derives block ids, which are kept on the block so that later
 * requests skip the hashing. The id comes from the header and the transaction ids, not from the
 * full blob; the full blob is hashed only to recognise the one block with a recorded id. The
 * cached id is returned without a check against the block's contents, so code that changes a block
 * must invalidate its hashes first. Parsing does this itself and can fill the cache straight away.
 */
#include "quillstone_basic/block_hashing.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/varint_text.h"
#include "crypto/tree_hash.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_hashing.h"
#include "serialization/binary_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  std::atomic<std::uint64_t> block_hash_cache_hits{0};
  std::atomic<std::uint64_t> block_hash_cache_misses{0};

  namespace
  {
    // Block 202612 of the main chain was accepted with an id that its blob
    // does not hash to; the chain keeps that id. Its blob is recognised by
    // the blob's hash.
    constexpr const char special_block_blob_hash[] =
      "af7061ea6d5066d4db072111a4857cdbb74bc5d974d354936f32808216a1d928";
    constexpr const char special_block_id[] = "a1e45ff7a2891ca3dea12458867eab1e67f55a80aaf0ee19fd84911a6a04bfd2";
    constexpr std::uint64_t special_block_height = 202612;

    // A cheap filter that spares ordinary blocks a second hash over the whole blob. A miner
    // transaction without exactly one generating input counts as not regular, so such a block
    // takes the slower path instead of being rejected here.
    bool is_regular_miner_tx(const transaction& tx)
    {
      if (tx.vin.size() != 1)
        return false;
      const auto* gen = std::get_if<txin_gen>(&tx.vin[0]);
      return gen && gen->height != special_block_height;
    }
  }

  bool block_to_blob(const block& b, blobdata& blob)
  {
    return serialization::write_to_sized_blob(
      blob, [&b](serialization::binary_archive<true>& ar) { return serialization::write_block(ar, b); });
  }

  blobdata block_to_blob(const block& b)
  {
    blobdata blob;
    block_to_blob(b, blob);
    return blob;
  }

  bool block_header_to_blob(const block& b, blobdata& blob)
  {
    return serialization::write_to_blob(
      blob, [&b](serialization::binary_archive<true>& ar) { return serialization::write_block_header(ar, b); });
  }

  void get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes, crypto::hash& h)
  {
    // The vector's storage is handed over as consecutive rows of HASH_SIZE bytes, which holds only
    // while a hash has exactly that size.
    static_assert(sizeof(crypto::hash) == HASH_SIZE, "hashes are tree leaves");
    tree_hash(reinterpret_cast<const char(*)[HASH_SIZE]>(tx_hashes.data()), tx_hashes.size(), h.data);
  }

  crypto::hash get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes)
  {
    crypto::hash h;
    get_tx_tree_hash(tx_hashes, h);
    return h;
  }

  // The miner transaction's id is the first leaf and the others follow in the block's order; any
  // other order gives a different root. That leaf also means the list is never empty, as the tree
  // hash requires.
  crypto::hash get_tx_tree_hash(const block& b)
  {
    std::vector<crypto::hash> ids;
    ids.reserve(b.tx_hashes.size() + 1);
    crypto::hash miner_id;
    std::size_t blob_size = 0;
    CHECK_AND_ASSERT_THROW_MES(get_transaction_hash(b.miner_tx, miner_id, &blob_size),
                               "Failed to calculate transaction hash");
    ids.push_back(miner_id);
    ids.insert(ids.end(), b.tx_hashes.begin(), b.tx_hashes.end());
    return get_tx_tree_hash(ids);
  }

  // The order of the three parts is fixed, since it decides the id. The count includes the miner
  // transaction: a block listing 2 hashes ends with the count 3.
  blobdata get_block_hashing_blob(const block& b)
  {
    blobdata blob;
    block_header_to_blob(b, blob);
    const crypto::hash root = get_tx_tree_hash(b);
    blob.append(root.data, sizeof(root.data));
    blob.append(tools::varint_to_string(b.tx_hashes.size() + 1));
    return blob;
  }

  bool calculate_block_hash(const block& b, crypto::hash& res, const blobdata_ref* blob)
  {
    blobdata hashing_blob;
    // Building the hashing blob throws when the miner transaction has no id; here that becomes a
    // plain false, with res still untouched.
    try
    {
      hashing_blob = get_block_hashing_blob(b);
    }
    catch (const std::exception&)
    {
      return false;  // already logged where the miner transaction failed
    }
    blobdata prefixed = tools::varint_to_string(hashing_blob.size());
    prefixed += hashing_blob;
    res = crypto::qs_fast_hash(prefixed.data(), prefixed.size());

    if (is_regular_miner_tx(b.miner_tx))
      return true;

    blobdata written;
    if (!blob)
    {
      block_to_blob(b, written);
    }
    // A caller's blob is hashed as it stands, so it must hold exactly this block's bytes. Without
    // one, the block is written again above.
    const char* data = blob ? blob->data() : written.data();
    const std::size_t size = blob ? blob->size() : written.size();
    if (quex::hex_of(crypto::qs_fast_hash(data, size)) == special_block_blob_hash)
    {
      crypto::hash recorded;
      // The size of the literal includes its terminating null, which the - 1 leaves out of the hex
      // text.
      quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(recorded.data), sizeof(recorded.data)},
                                {special_block_id, sizeof(special_block_id) - 1});
      res = recorded;
      return true;
    }
    // The reverse case: a block whose computed id equals the recorded one but whose blob is a
    // different one is refused, so that id cannot stand for two blobs. The result is zeroed as
    // well as reported as false.
    if (quex::hex_of(res) == special_block_id)
    {
      MERROR("Block with block id for " << special_block_height << " but incorrect block blob hash found!");
      res = crypto::hash{};
      return false;
    }
    return true;
  }

  bool get_block_hash(const block& b, crypto::hash& res)
  {
    if (b.hash_valid)
    {
      res = b.hash;
      ++block_hash_cache_hits;
      return true;
    }
    // Counted before the computation, so failed attempts are misses too. A failure caches nothing,
    // and the next call computes again.
    ++block_hash_cache_misses;
    if (!calculate_block_hash(b, res))
      return false;
    b.cache_hash(res);
    return true;
  }

  bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b, crypto::hash* block_hash)
  {
    // Cleared before reading, so a parse that fails midway cannot leave the old id marked valid on
    // a block whose fields have partly changed.
    b.invalidate_hashes();
    const bool read = serialization::read_whole_blob(
      {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()},
      [&b](serialization::binary_archive<false>& ar) { return serialization::read_block(ar, b); });
    CHECK_AND_ASSERT_MES(read, false, "Failed to parse block from blob");
    // After the read neither the block nor its miner transaction carries a cached hash, so the id
    // below starts from the fields just read.
    b.invalidate_hashes();
    b.miner_tx.invalidate_hashes();
    // With a null pointer no id is computed, and the first get_block_hash pays for it. With a
    // pointer, a failing id makes the whole call false although the block has already been filled.
    if (block_hash)
    {
      ++block_hash_cache_misses;
      if (!calculate_block_hash(b, *block_hash, &blob))
        return false;
      b.cache_hash(*block_hash);
    }
    return true;
  }

  bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b)
  {
    return parse_and_validate_block_from_blob(blob, b, nullptr);
  }

  bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b, crypto::hash& block_hash)
  {
    return parse_and_validate_block_from_blob(blob, b, &block_hash);
  }
}
