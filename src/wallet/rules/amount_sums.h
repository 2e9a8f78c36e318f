// Sums of amounts that come from outside the wallet (the clear amounts of
// outputs and inputs, fees, a block's coinbase outputs) or are built from
// them (balances). A daemon picks those amounts, so a sum of them can be
// made to pass 2^64 - 1 and wrap to a small number; every such sum is
// checked, and one that would wrap is refused, never wrapped.
#pragma once

#include <cstdint>
#include <optional>

#include "quillstone_basic/quillstone_basic.h"

namespace tools
{
namespace rules
{
  // sum += amount; false, with `sum` unchanged, when the sum would wrap.
  bool add_amount(std::uint64_t& sum, std::uint64_t amount);

  // The sum of a transaction's output amounts; none when it would wrap.
  std::optional<std::uint64_t> outputs_amount(const quillstone::transaction& tx);

  // The fee of a version-1 transaction: its key inputs' amounts less its
  // outputs'; none when either sum would wrap. Outputs above the inputs
  // (which no node accepts) give 0, never a wrapped difference.
  std::optional<std::uint64_t> v1_fee(const quillstone::transaction& tx);
}
}
