// One input of a transaction being built: its ring, which member is the real
// output, and what spending that output needs.
//
// Its mask and multisig nonce are secrets kept in plain keys: the entry wipes
// them when it dies, so that no room a list of entries gives back (growing,
// sorted, copied into a pending record, a set or an error) keeps them.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "memwipe.h"
#include "ringct/rct_types.h"

namespace quillstone
{
  struct tx_source_entry
  {
    // A ring member: its global output index, then its output key and
    // amount commitment.
    using output_entry = std::pair<std::uint64_t, rct::ctkey>;

    std::vector<output_entry> outputs;  // ascending global index
    std::uint64_t real_output = 0;      // position of the real output in `outputs`
    crypto::public_key real_out_tx_key{};
    std::vector<crypto::public_key> real_out_additional_tx_keys;
    std::uint64_t real_output_in_tx_index = 0;
    std::uint64_t amount = 0;
    bool rct = false;
    rct::key mask{};  // commitment mask of the real output
    rct::multisig_kLRki multisig_kLRki;  // wipes its secret nonce k itself

    tx_source_entry() = default;
    tx_source_entry(const tx_source_entry&) = default;
    // A moved-from entry keeps a copy of the mask until it dies, and then
    // wipes it; the moves stay those of the members (a list grows by moving).
    tx_source_entry(tx_source_entry&&) = default;
    tx_source_entry& operator=(const tx_source_entry&) = default;
    tx_source_entry& operator=(tx_source_entry&&) = default;
    ~tx_source_entry() { memwipe(&mask, sizeof(mask)); }
  };
  // Else a growing list would copy its entries, rings and all.
  static_assert(std::is_nothrow_move_constructible<tx_source_entry>::value, "a list of entries grows by moving");
}
