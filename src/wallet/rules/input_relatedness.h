// Which owned outputs a payment spends, beyond the plain scan of the
// transaction builder: one RingCT output that covers the payment alone, or
// else the pair of outputs least likely to be linked to one another. Outputs
// of one transaction, or of blocks close together, were probably received
// together; spending them in one transaction would tell an observer so.
//
// Relatedness: 1 for outputs of the same transaction, else by the distance
// of their blocks: 0.9 in the same block, 0.8 one apart, 0.2 up to 9 apart,
// 0 from 10 apart. A pair is taken only when strictly less related than 1,
// so two outputs of one transaction are never paired.
//
// Nothing here fails. Records go to "wallet.wallet2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "crypto/hash.h"
#include "quillstone_basic/subaddress_index.h"

namespace tools
{
namespace rules
{
  // What the rules read of one owned output.
  struct input_candidate
  {
    crypto::hash txid{};
    std::uint64_t block_height = 0;
    std::uint64_t amount = 0;
    bool spent = false;
    bool frozen = false;
    bool rct = false;
    bool key_image_partial = false;
    quillstone::subaddress_index subaddr{0, 0};
  };

  // Whether the output at this index of the list may be spent now (its
  // unlock time passed and it is 10 blocks deep); asked only of outputs that
  // pass the cheaper tests.
  using unlocked_query = std::function<bool(std::size_t index)>;

  // The relatedness of two outputs from their transactions and heights. The
  // whole 64-bit distance counts: heights far apart never look close.
  float relatedness_of(const crypto::hash& txid_a, std::uint64_t height_a, const crypto::hash& txid_b,
                       std::uint64_t height_b);
  float get_output_relatedness(const input_candidate& a, const input_candidate& b);

  // Amounts outside [ignore_below, ignore_above] are never used. The result
  // is one index (the first output in list order that covers the need), two
  // indices (the least related pair of one subaddress that covers it
  // together, the earliest on ties), or none.
  std::vector<std::size_t> pick_preferred_rct_inputs(const std::vector<input_candidate>& transfers,
                                                     std::uint64_t needed_money, std::uint32_t account,
                                                     const std::set<std::uint32_t>& subaddr_minors,
                                                     std::uint64_t ignore_above, std::uint64_t ignore_below,
                                                     const unlocked_query& is_unlocked);

  // With RingCT and at most one input chosen so far: whether either list of
  // unused indices (the second searched first) names a RingCT output.
  bool should_pick_a_second_output(const std::vector<input_candidate>& transfers, bool use_rct,
                                   std::size_t n_inputs_chosen, const std::vector<std::size_t>& unused_indices,
                                   const std::vector<std::size_t>& unused_dust_indices);
}
}
