/*
 * Answers which ring sizes and transaction versions a fork version allows, mostly by finding the
 * table row in force. check_ring_sizes tests for varying sizes first, then the minimum, then the
 * size table, and this order decides which verdict is given when several rules are broken.
 */
#include "consensus/tx_rules.h"

#include <cstddef>

namespace quillstone
{
  namespace consensus
  {
    namespace
    {
      // The row of a table sorted by `from_version` that holds at fork
      // `version`: the last one from that version or below; null before
      // the first.
      template <typename Row, std::size_t N>
      const Row* row_in_force(const Row (&table)[N], std::uint8_t version)
      {
        const Row* rule = nullptr;
        // Runs to the end, later matches replacing earlier ones: with rows from 2, 6 and 7,
        // version 6 ends on the second.
        for (const Row& row : table)
          if (version >= row.from_version)
            rule = &row;
        return rule;
      }
    }

    std::uint64_t min_mixin(std::uint8_t version)
    {
      const min_mixin_row* row = row_in_force(min_mixin_table, version);
      return row ? row->min_mixin : 0;
    }

    std::uint64_t max_tx_version(std::uint8_t version)
    {
      const tx_version_row* row = row_in_force(max_tx_version_table, version);
      return row ? row->max_tx_version : 0;
    }

    std::uint64_t min_tx_version(std::uint8_t version, bool has_unmixable_input)
    {
      return version >= min_tx_version_2_from && !has_unmixable_input ? 2 : 1;
    }

    std::string ringct_rule_message(const ringct_type_row& row, std::uint8_t type)
    {
      std::string text;
      if (row.has(rule_names_type))
        text = "Ringct type " + std::to_string(type);
      return text + row.message + std::to_string(row.message_version);
    }

    namespace
    {
      bool size_allowed(std::uint8_t version, std::uint64_t mixin)
      {
        const ring_size_row* rule = row_in_force(ring_size_table, version);
        if (rule == nullptr)
          return true;
        // A non-zero at_most makes the row an upper limit, and exact and also are then ignored.
        if (rule->at_most != 0)
          return mixin <= rule->at_most;
        return mixin == rule->exact || (rule->also != 0 && mixin == rule->also);
      }
    }

    ring_size_verdict check_ring_sizes(std::uint8_t version, std::uint64_t smallest_mixin,
                                       std::uint64_t largest_mixin, std::uint64_t mixable, std::uint64_t unmixable)
    {
      if (version >= constant_ring_size_from && smallest_mixin != largest_mixin)
        return ring_size_verdict::varying;
      const std::uint64_t minimum = min_mixin(version);
      if (smallest_mixin < minimum)
      {
        // At the grace version, meeting the previous version's minimum is enough, with no
        // unmixable input needed, but the size table still applies.
        if (version == old_ring_size_grace_version && smallest_mixin >= min_mixin(old_ring_size_grace_version - 1))
          return size_allowed(version, smallest_mixin) ? ring_size_verdict::ok : ring_size_verdict::invalid_size;
        if (unmixable == 0)
          return ring_size_verdict::too_low_no_unmixable;
        // Below the minimum, a transaction passes only with an unmixable input and at most one
        // mixable one; the size table is not consulted.
        if (mixable > 1)
          return ring_size_verdict::too_low_many_mixable;
        return ring_size_verdict::ok;
      }
      return size_allowed(version, smallest_mixin) ? ring_size_verdict::ok : ring_size_verdict::invalid_size;
    }
  }
}
