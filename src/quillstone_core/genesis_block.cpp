/*
 * Rebuilds the first block of a network from the hex text of its coinbase transaction and a nonce.
 * The assembling step decodes the coinbase and sets the header fields; the generating step runs it
 * first and then passes the block through the nonce search at difficulty 1.
 */
#include "quillstone_core/genesis_block.h"

#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/nonce_search.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/block_pow.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quillstone
{
  bool assemble_genesis_block(block& bl, const std::string& genesis_tx, std::uint32_t nonce)
  {
    // A fresh block clears whatever the caller's object held, also when the parsing below fails.
    bl = block();

    std::string tx_bytes;
    if (!quex::from_hex::to_string(tx_bytes, quex::span<const char>(genesis_tx.data(), genesis_tx.size())) ||
        !parse_and_validate_tx_from_blob(tx_bytes, bl.miner_tx))
    {
      MERROR("failed to parse coinbase tx from hard coded blob");
      return false;
    }

    bl.major_version = 1;
    bl.minor_version = 0;
    bl.timestamp = 0;
    bl.nonce = nonce;
    // The fields were set directly, so hashes cached in the block are dropped before its id is
    // asked for.
    bl.invalidate_hashes();
    return true;
  }

  bool generate_genesis_block(block& bl, const std::string& genesis_tx, std::uint32_t nonce)
  {
    if (!assemble_genesis_block(bl, genesis_tx, nonce))
      return false;
    // With difficulty 1 the first nonce passes: the search computes one
    // proof-of-work hash and keeps the given nonce.
    find_nonce_for_given_block(
      [](const block& b, std::uint64_t height, const crypto::hash* seed_hash, unsigned int, crypto::hash& hash) {
        return get_block_longhash(nullptr, get_block_hashing_blob(b), hash, height, b.major_version, seed_hash);
      },
      bl, 1, 0, nullptr);
    bl.invalidate_hashes();
    return true;
  }
}
