/*
 * Answers questions about outputs by testing which alternative their target variant holds, and
 * converts ring offsets between running sums and differences. output_offsets_ascend builds on the
 * checked summation, while the unchecked one lets the sum wrap. The functions share no state, so
 * they can be called in any order.
 */
#include "quillstone_basic/tx_accessors.h"

#include <algorithm>
#include <limits>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  bool get_output_public_key(const tx_out& out, crypto::public_key& key)
  {
    if (const auto* k = std::get_if<txout_to_key>(&out.target))
    {
      key = k->key;
      return true;
    }
    if (const auto* k = std::get_if<txout_to_tagged_key>(&out.target))
    {
      key = k->key;
      return true;
    }
    // key keeps the caller's value on this path.
    MERROR("Unexpected output target type found: " << type_name(out.target));
    return false;
  }

  std::optional<crypto::view_tag> get_output_view_tag(const tx_out& out)
  {
    if (const auto* k = std::get_if<txout_to_tagged_key>(&out.target))
      return k->view_tag;
    return std::nullopt;
  }

  void set_tx_out(std::uint64_t amount, const crypto::public_key& output_public_key, bool use_view_tags,
                  const crypto::view_tag& view_tag, tx_out& out)
  {
    out.amount = amount;
    if (use_view_tags)
      out.target = txout_to_tagged_key{output_public_key, view_tag};
    else
      out.target = txout_to_key{output_public_key};
  }

  bool is_coinbase(const transaction& tx)
  {
    return tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin[0]);
  }

  std::vector<std::uint64_t> relative_output_offsets_to_absolute(const std::vector<std::uint64_t>& offsets)
  {
    std::vector<std::uint64_t> res = offsets;
    // res[i - 1] is already absolute when it is added: {5, 3, 2} gives {5, 8, 10}.
    for (std::size_t i = 1; i < res.size(); ++i)
      res[i] += res[i - 1];
    return res;
  }

  std::optional<std::vector<std::uint64_t>> unwrapped_output_offsets_to_absolute(
      const std::vector<std::uint64_t>& offsets)
  {
    std::vector<std::uint64_t> res = offsets;
    for (std::size_t i = 1; i < res.size(); ++i)
    {
      // Tested before adding, since unsigned addition wraps silently: after a sum of 2^64 - 3, an
      // offset of 2 still fits and 3 does not.
      if (res[i] > std::numeric_limits<std::uint64_t>::max() - res[i - 1])
        return std::nullopt;
      res[i] += res[i - 1];
    }
    return res;
  }

  bool output_offsets_ascend(const std::vector<std::uint64_t>& offsets)
  {
    // Starts at 1 because the first offset is a position and may be 0.
    for (std::size_t i = 1; i < offsets.size(); ++i)
      if (offsets[i] == 0)
        return false;
    return unwrapped_output_offsets_to_absolute(offsets).has_value();
  }

  std::vector<std::uint64_t> absolute_output_offsets_to_relative(const std::vector<std::uint64_t>& offsets)
  {
    std::vector<std::uint64_t> res = offsets;
    if (res.empty())
      return res;
    std::sort(res.begin(), res.end());
    // Runs from the back so that each subtraction still sees an absolute predecessor: {10, 5, 8}
    // sorts to {5, 8, 10} and becomes {5, 3, 2}. An empty list must return earlier, as size() - 1
    // would wrap.
    for (std::size_t i = res.size() - 1; i != 0; --i)
      res[i] -= res[i - 1];
    return res;
  }
}
