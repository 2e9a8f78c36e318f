// What a transaction may look like at each fork version, one table per
// rule: the smallest ring, the ring sizes allowed once rings are large
// enough, the transaction versions, and the RingCT proof kinds. The
// decisions that need only these tables and a few counts are here too; the
// chain manager gathers the counts from the transaction and the database.
#pragma once

#include <cstdint>
#include <string>

namespace quillstone
{
  namespace consensus
  {
    // The smallest mixin (ring size minus 1) from a fork version on; no ring
    // rule at all below the first row.
    struct min_mixin_row
    {
      std::uint8_t from_version;
      std::uint64_t min_mixin;
    };
    constexpr min_mixin_row min_mixin_table[] = {{2, 2}, {6, 4}, {7, 6}, {8, 10}, {15, 15}};

    // Once the smallest mixin reaches the minimum, the mixins allowed from
    // a fork version on: exactly `exact` (or also `also`, when not 0), or
    // anything up to `at_most` (when not 0). No row: any size.
    struct ring_size_row
    {
      std::uint8_t from_version;
      std::uint64_t exact;
      std::uint64_t also;
      std::uint64_t at_most;
    };
    constexpr ring_size_row ring_size_table[] = {{8, 10, 0, 0}, {15, 10, 15, 0}, {16, 0, 0, 15}};

    // The highest transaction version accepted from a fork version on, and
    // the fork version from which a transaction without unmixable inputs
    // must be of version 2.
    struct tx_version_row
    {
      std::uint8_t from_version;
      std::uint64_t max_tx_version;
    };
    constexpr tx_version_row max_tx_version_table[] = {{0, 1}, {4, 2}};
    constexpr std::uint8_t min_tx_version_2_from = 6;

    // From these fork versions: a transaction of version 2 has at least two
    // outputs; rings are all of one size; key images are strictly
    // decreasing.
    constexpr std::uint8_t two_outputs_from = 12;
    constexpr std::uint8_t constant_ring_size_from = 12;
    constexpr std::uint8_t sorted_key_images_from = 7;
    // From this fork version a ring names distinct members in ascending
    // order (the pool asks it at every version).
    constexpr std::uint8_t distinct_ring_members_from = 6;
    // From this fork version a ring's newest member must be at least the
    // spendable age deep (unlock_rules.h) when the transaction is checked.
    constexpr std::uint8_t ring_member_age_from = 12;
    // Below this fork version a Bulletproof proves one output only.
    constexpr std::uint8_t multi_output_bulletproofs_from = 8;
    // At this version a smallest ring below the minimum but of the previous
    // minimum or more is judged by the allowed sizes (so rings of 11 pass
    // beside rings of 16, and rings of 12 to 15 are of an invalid size).
    constexpr std::uint8_t old_ring_size_grace_version = 15;

    // What a RingCT proof rule asks besides its refused types: bits of
    // `ringct_type_row::flags`.
    enum ringct_rule_flag : unsigned
    {
      rule_plain = 0,
      rule_refuses_bulletproofs = 1u << 0,       // any Bulletproofs
      rule_refuses_bulletproofs_plus = 1u << 1,  // any Bulletproofs+
      rule_grandfathers = 1u << 2,               // the grandfathered transactions pass
      rule_names_type = 1u << 3,                 // the text opens with the type
    };

    // The RingCT proof rules, checked in this order; each holds for fork
    // versions `from` to `to` (inclusive). A transaction whose RingCT type
    // is in `refused_types` (bit n for type n), or that carries Bulletproofs
    // (Bulletproofs+) under `rule_refuses_bulletproofs`
    // (`rule_refuses_bulletproofs_plus`), is refused with the text `message`
    // followed by `message_version`; under `rule_names_type` the text is
    // "Ringct type " and the type before it. A row with `rule_grandfathers`
    // lets the two grandfathered transactions through.
    struct ringct_type_row
    {
      std::uint8_t from, to;
      std::uint32_t refused_types;
      unsigned flags;
      const char* message;
      unsigned message_version;

      constexpr bool has(ringct_rule_flag flag) const { return (flags & flag) != 0; }
    };
    constexpr std::uint32_t type_bits(std::uint32_t a) { return 1u << a; }
    constexpr std::uint32_t type_bits(std::uint32_t a, std::uint32_t b) { return type_bits(a) | type_bits(b); }
    constexpr std::uint32_t type_bits(std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
      return type_bits(a, b) | type_bits(c);
    }
    constexpr ringct_type_row ringct_type_table[] = {
        {0, 7, type_bits(3, 4, 5), rule_refuses_bulletproofs, "Bulletproofs are not allowed before v", 8},
        {9, 255, type_bits(1, 2), rule_plain, "Borromean range proofs are not allowed after v", 8},
        {0, 9, type_bits(4), rule_names_type, " is not allowed before v", 10},
        {11, 255, type_bits(3), rule_names_type, " is not allowed from v", 11},
        {0, 12, type_bits(5), rule_names_type, " is not allowed before v", 13},
        {14, 255, type_bits(0, 1, 2) | type_bits(3, 4), rule_grandfathers | rule_names_type, " is not allowed from v",
         14},
        {0, 14, type_bits(6), rule_refuses_bulletproofs_plus, "Bulletproofs plus are not allowed before v", 15},
        {16, 255, type_bits(3, 4, 5), rule_plain, "Bulletproof range proofs are not allowed after v", 15},
    };

    // The transactions exempt from the RingCT type floor of fork version 14.
    constexpr const char* grandfathered_tx_hashes[] = {
        "c5151944f0583097ba0c88cd0f43e7fabb3881278aa2f73b3b0a007c5d34e910",
        "6f2f117cde6fbcf8d4a6ef8974fcac744726574ac38cf25d3322c996b21edd4c",
    };

    // The minimum mixin at `version`; none below version 2.
    std::uint64_t min_mixin(std::uint8_t version);
    std::uint64_t max_tx_version(std::uint8_t version);
    std::uint64_t min_tx_version(std::uint8_t version, bool has_unmixable_input);

    // The outcome of the ring-size rules for the mixins and input counts of
    // one transaction (the smallest mixin starting at 2^64 - 1 and the
    // largest at 0, so a transaction without key inputs has varying sizes).
    enum class ring_size_verdict
    {
      ok,
      varying,                // rings of different sizes where one size is due
      too_low_no_unmixable,   // too small, and nothing excuses it
      too_low_many_mixable,   // too small, with two or more mixable inputs
      invalid_size,           // large enough, but not a size the version allows
    };
    ring_size_verdict check_ring_sizes(std::uint8_t version, std::uint64_t smallest_mixin,
                                       std::uint64_t largest_mixin, std::uint64_t mixable, std::uint64_t unmixable);

    // The refusal text of `row` for a transaction of RingCT type `type`.
    std::string ringct_rule_message(const ringct_type_row& row, std::uint8_t type);

    // The first RingCT rule `version` applies that a version-2 transaction
    // of `type` breaks, or null. `is_grandfathered` is asked only where a
    // row allows it.
    template <class IsGrandfathered>
    const ringct_type_row* failed_ringct_rule(std::uint8_t version, std::uint8_t type, bool has_bulletproofs,
                                              bool has_bulletproofs_plus, IsGrandfathered&& is_grandfathered)
    {
      for (const ringct_type_row& row : ringct_type_table)
      {
        if (version < row.from || version > row.to)
          continue;
        const bool refused = (type < 32 && (row.refused_types & type_bits(type))) ||
                             (row.has(rule_refuses_bulletproofs) && has_bulletproofs) ||
                             (row.has(rule_refuses_bulletproofs_plus) && has_bulletproofs_plus);
        if (refused && !(row.has(rule_grandfathers) && is_grandfathered()))
          return &row;
      }
      return nullptr;
    }
  }
}
