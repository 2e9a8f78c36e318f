// One input of a transaction being built: its ring, which member is the real
// output, and what spending that output needs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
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
    // Its secret nonce k is wiped when the entry dies.
    rct::multisig_kLRki multisig_kLRki;
  };
}
