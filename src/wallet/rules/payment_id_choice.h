// The payment id of a received transaction, read from the first nonce of its
// extra field: an 8-byte id enciphered for the recipient (deciphered by the
// engine with the transaction key and the view key) or a plain 32-byte id.
// Plain ids tell anyone which payments belong together, so transactions
// mined in blocks of major version 12 or later have theirs ignored; a pool
// transaction, seen with block version 0, still has its id read.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/hash.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_extra.h"

namespace tools
{
namespace rules
{
  constexpr std::uint8_t plain_payment_id_ignored_from_version = 12;

  struct payment_id_choice
  {
    enum kind_t
    {
      none,           // no nonce, or one holding neither form
      encrypted,      // `short_id` holds the enciphered id
      plain,          // `long_id` holds the id
      plain_ignored,  // a plain id in a block where it no longer counts
    };
    kind_t kind = none;
    crypto::hash8 short_id{};
    crypto::hash long_id{};
  };

  payment_id_choice choose_payment_id(const std::vector<quillstone::tx_extra_field>& fields,
                                      std::uint8_t block_version);

  // The lowest major version the block holding `tx` at `height` can have,
  // for the records that keep no block version (a background scan's
  // transactions, a rescan's): the network's fork schedule at the height,
  // raised to what the transaction's own form needs (CLSAG signatures from
  // version 13, Bulletproofs+ and view-tagged outputs from 15). A chain that
  // follows the schedule gives its blocks' versions back.
  std::uint8_t block_version_floor(quillstone::network_type nettype, std::uint64_t height,
                                   const quillstone::transaction& tx);
}
}
