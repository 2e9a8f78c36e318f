// The records of the peer protocol the chain manager answers: a peer's
// request for blocks with their transactions and its answer, and the
// answer to a peer's short chain history (the ids that follow the last
// block both chains share). Ids travel as one blob of 32-byte hashes;
// blocks as block_complete_entry.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/hash.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "serialization/keyvalue_serialization.h"

namespace quillstone
{
  struct NOTIFY_REQUEST_GET_OBJECTS
  {
    struct request_t
    {
      std::vector<crypto::hash> blocks;
      // Answer with pruned transaction entries and stored block weights.
      bool prune = false;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_CHECKED_BLOB_LIST(blocks)
        KV_SERIALIZE_OPT(prune, false)
      END_KV_SERIALIZE_MAP()
    };
    using request = request_t;
  };

  struct NOTIFY_RESPONSE_GET_OBJECTS
  {
    struct request_t
    {
      // The found blocks, in the order asked for.
      std::vector<block_complete_entry> blocks;
      // Asked-for block ids not held, and the ids of transactions a found
      // block lacks.
      std::vector<crypto::hash> missed_ids;
      std::uint64_t current_blockchain_height = 0;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(blocks)
        KV_SERIALIZE_CHECKED_BLOB_LIST(missed_ids)
        KV_SERIALIZE(current_blockchain_height)
      END_KV_SERIALIZE_MAP()
    };
    using request = request_t;
  };

  struct NOTIFY_RESPONSE_CHAIN_ENTRY
  {
    struct request_t
    {
      // Height of the first listed id: the last block both chains share.
      std::uint64_t start_height = 0;
      // Blocks in the answering chain when the answer was built.
      std::uint64_t chain_height = 0;
      // The top block's 128-bit cumulative difficulty, low half first.
      std::uint64_t cumulative_difficulty = 0;
      std::uint64_t cumulative_difficulty_top64 = 0;
      std::vector<crypto::hash> m_block_ids;
      // One stored weight per listed id, when weights were asked for.
      std::vector<std::uint64_t> m_block_weights;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(start_height)
        KV_SERIALIZE(chain_height)
        KV_SERIALIZE(cumulative_difficulty)
        KV_SERIALIZE_OPT(cumulative_difficulty_top64, (std::uint64_t)0)
        KV_SERIALIZE_CHECKED_BLOB_LIST(m_block_ids)
        KV_SERIALIZE_CHECKED_BLOB_LIST(m_block_weights)
      END_KV_SERIALIZE_MAP()
    };
    using request = request_t;
  };
}
