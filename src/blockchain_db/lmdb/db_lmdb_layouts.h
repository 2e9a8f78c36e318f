// The fixed-size records of the chain database's tables, byte for byte: a
// file format, read by every later build. Integers are the machine's
// little-endian order; no padding, no version field. The asserts below are
// the layout; a change that moves a field breaks every stored database.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockchain_db/blockchain_db.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "ringct/rct_types.h"

namespace quillstone
{
#pragma pack(push, 1)
  // "block_info", one per block under zero_key, ordered by height.
  struct block_info_t
  {
    std::uint64_t height;
    std::uint64_t timestamp;
    std::uint64_t already_generated_coins;
    std::uint64_t weight;
    std::uint64_t cumulative_difficulty_low;
    std::uint64_t cumulative_difficulty_high;
    crypto::hash hash;
    std::uint64_t cumulative_rct_outputs;
    std::uint64_t long_term_weight;
  };
  // The migrations name each layout by the schema version that wrote it.
  using block_info_v5 = block_info_t;

  // "block_info" at schema versions 1 and 2.
  struct block_info_v1
  {
    std::uint64_t height;
    std::uint64_t timestamp;
    std::uint64_t already_generated_coins;
    std::uint64_t weight;
    std::uint64_t cumulative_difficulty;
    crypto::hash hash;
  };

  // At schema version 3: the count of RingCT outputs up to the block added.
  struct block_info_v3
  {
    std::uint64_t height;
    std::uint64_t timestamp;
    std::uint64_t already_generated_coins;
    std::uint64_t weight;
    std::uint64_t cumulative_difficulty;
    crypto::hash hash;
    std::uint64_t cumulative_rct_outputs;
  };

  // At schema version 4: the long-term weight added.
  struct block_info_v4
  {
    std::uint64_t height;
    std::uint64_t timestamp;
    std::uint64_t already_generated_coins;
    std::uint64_t weight;
    std::uint64_t cumulative_difficulty;
    crypto::hash hash;
    std::uint64_t cumulative_rct_outputs;
    std::uint64_t long_term_weight;
  };

  // "block_heights", one per block under zero_key, ordered by hash.
  struct block_height_t
  {
    crypto::hash hash;
    std::uint64_t height;
  };

  // "tx_indices", one per transaction under zero_key, ordered by hash.
  struct tx_index_t
  {
    crypto::hash tx_hash;
    tx_data_t data;
  };

  // "output_txs", one per output under zero_key, ordered by output id.
  struct output_tx_t
  {
    std::uint64_t output_id;
    crypto::hash tx_hash;
    std::uint64_t local_index;
  };

  // "output_amounts" under amount 0 (RingCT outputs), ordered by index.
  struct output_amount_t
  {
    std::uint64_t amount_index;
    std::uint64_t output_id;
    output_data_t data;
  };

  // "output_amounts" under a non-zero amount: the same without the
  // commitment.
  struct output_amount_pre_rct_t
  {
    std::uint64_t amount_index;
    std::uint64_t output_id;
    crypto::public_key pubkey;
    std::uint64_t unlock_time;
    std::uint64_t height;
  };
#pragma pack(pop)

  // The one key under which the zero-key tables keep their records as
  // sorted duplicates.
  constexpr std::uint64_t zero_key_value = 0;

  static_assert(sizeof(output_data_t) == 80 && offsetof(output_data_t, unlock_time) == 32 &&
                    offsetof(output_data_t, height) == 40 && offsetof(output_data_t, commitment) == 48,
                "output_data_t layout");
  static_assert(sizeof(tx_data_t) == 24, "tx_data_t layout");
  static_assert(sizeof(block_info_t) == 96, "block_info_t size");
  static_assert(offsetof(block_info_t, timestamp) == 8 && offsetof(block_info_t, already_generated_coins) == 16 &&
                    offsetof(block_info_t, weight) == 24 && offsetof(block_info_t, cumulative_difficulty_low) == 32 &&
                    offsetof(block_info_t, cumulative_difficulty_high) == 40 && offsetof(block_info_t, hash) == 48 &&
                    offsetof(block_info_t, cumulative_rct_outputs) == 80 && offsetof(block_info_t, long_term_weight) == 88,
                "block_info_t offsets");
  static_assert(sizeof(block_info_v1) == 72 && offsetof(block_info_v1, cumulative_difficulty) == 32 &&
                    offsetof(block_info_v1, hash) == 40,
                "block_info_v1 layout");
  static_assert(sizeof(block_info_v3) == 80 && offsetof(block_info_v3, hash) == 40 &&
                    offsetof(block_info_v3, cumulative_rct_outputs) == 72,
                "block_info_v3 layout");
  static_assert(sizeof(block_info_v4) == 88 && offsetof(block_info_v4, hash) == 40 &&
                    offsetof(block_info_v4, cumulative_rct_outputs) == 72 && offsetof(block_info_v4, long_term_weight) == 80,
                "block_info_v4 layout");
  static_assert(sizeof(block_height_t) == 40 && offsetof(block_height_t, height) == 32, "block_height_t layout");
  static_assert(sizeof(tx_index_t) == 56 && offsetof(tx_index_t, data) == 32, "tx_index_t layout");
  static_assert(sizeof(output_tx_t) == 48 && offsetof(output_tx_t, tx_hash) == 8 && offsetof(output_tx_t, local_index) == 40,
                "output_tx_t layout");
  static_assert(sizeof(output_amount_t) == 96 && offsetof(output_amount_t, output_id) == 8 &&
                    offsetof(output_amount_t, data) == 16,
                "output_amount_t layout");
  static_assert(sizeof(output_amount_pre_rct_t) == 64 && offsetof(output_amount_pre_rct_t, pubkey) == 16 &&
                    offsetof(output_amount_pre_rct_t, unlock_time) == 48 && offsetof(output_amount_pre_rct_t, height) == 56,
                "output_amount_pre_rct_t layout");
}
