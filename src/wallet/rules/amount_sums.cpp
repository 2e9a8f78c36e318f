/*
 * Adds amounts with an overflow check at each step and passes a refusal up as an empty optional.
 */
#include "wallet/rules/amount_sums.h"

#include <limits>
#include <variant>

namespace tools
{
namespace rules
{
  bool add_amount(std::uint64_t& sum, std::uint64_t amount)
  {
    // Comparing with the room left cannot itself overflow: at a sum of 2^64 - 1 the room is 0, so
    // 1 is refused and 0 passes.
    if (amount > std::numeric_limits<std::uint64_t>::max() - sum)
      return false;
    sum += amount;
    return true;
  }

  std::optional<std::uint64_t> outputs_amount(const quillstone::transaction& tx)
  {
    std::uint64_t sum = 0;
    for (const quillstone::tx_out& o : tx.vout)
      if (!add_amount(sum, o.amount))
        return std::nullopt;
    return sum;
  }

  std::optional<std::uint64_t> v1_fee(const quillstone::transaction& tx)
  {
    std::uint64_t inputs = 0;
    for (const quillstone::txin_v& in : tx.vin)
    {
      // Inputs of other kinds add nothing.
      const auto* key_in = std::get_if<quillstone::txin_to_key>(&in);
      if (key_in && !add_amount(inputs, key_in->amount))
        return std::nullopt;
    }
    const std::optional<std::uint64_t> outputs = outputs_amount(tx);
    if (!outputs)
      return std::nullopt;
    return *outputs > inputs ? 0 : inputs - *outputs;
  }
}
}
