// The stored metadata of one pool transaction: the value of "txpool_meta",
// exactly 192 bytes, read by every later build and by other node programs
// sharing the directory. Integers are little-endian, byte 115 holds single
// bit flags from bit 0 upward. The asserts below are the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockchain_db/relay.h"
#include "crypto/hash.h"

namespace quillstone
{
#pragma pack(push, 1)
  struct txpool_tx_meta_t
  {
    crypto::hash max_used_block_id;
    crypto::hash last_failed_id;
    std::uint64_t weight;
    std::uint64_t fee;
    std::uint64_t max_used_block_height;
    std::uint64_t last_failed_height;
    std::uint64_t arrival_time;
    std::uint64_t last_relay_time;
    // The relay method is not a number here but at most one of five flags
    // (relay.cpp): kept_by_block, do_not_relay, is_local, is_private_hop,
    // is_delayed.
    std::uint8_t kept_by_block;
    std::uint8_t was_relayed;
    std::uint8_t do_not_relay;
    std::uint8_t double_spend_seen : 1;
    std::uint8_t is_pruned : 1;
    std::uint8_t is_local : 1;
    std::uint8_t is_private_hop : 1;
    std::uint8_t is_delayed : 1;
    std::uint8_t bits : 3;
    std::uint8_t padding[76];

    relay_method get_relay_method() const noexcept;
    void set_relay_method(relay_method method) noexcept;
    // Replaces the stored method only by a higher one; true when it did.
    bool upgrade_relay_method(relay_method method) noexcept;
  };
#pragma pack(pop)

  static_assert(sizeof(txpool_tx_meta_t) == 192, "txpool_tx_meta_t size");
  static_assert(offsetof(txpool_tx_meta_t, max_used_block_id) == 0 && offsetof(txpool_tx_meta_t, last_failed_id) == 32 &&
                    offsetof(txpool_tx_meta_t, weight) == 64 && offsetof(txpool_tx_meta_t, fee) == 72 &&
                    offsetof(txpool_tx_meta_t, max_used_block_height) == 80 &&
                    offsetof(txpool_tx_meta_t, last_failed_height) == 88 &&
                    offsetof(txpool_tx_meta_t, arrival_time) == 96 && offsetof(txpool_tx_meta_t, last_relay_time) == 104 &&
                    offsetof(txpool_tx_meta_t, kept_by_block) == 112 && offsetof(txpool_tx_meta_t, was_relayed) == 113 &&
                    offsetof(txpool_tx_meta_t, do_not_relay) == 114 && offsetof(txpool_tx_meta_t, padding) == 116,
                "txpool_tx_meta_t offsets");
}
