// Known-good blocks: for chosen heights the block id and, for some, the
// chain's cumulative difficulty up to and including that block. A block at a
// checkpoint height must carry the checkpoint's id, and no alternative chain
// may fork at or below the highest checkpoint the chain has passed.
//
// The set starts empty and only grows: a height, once given an id (or a
// difficulty), never changes it. Failures are a false result and one Error
// record in "checkpoints"; nothing here throws on bad input. No lock: the
// owner serialises access (the wallet fills its set once, then reads it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/dns_utils.h"
#include "crypto/hash.h"
#include "quillstone_basic/difficulty_type.h"
#include "quillstone_basic/network_type.h"

namespace quillstone
{
  class checkpoints
  {
  public:
    // `hash_str` is 64 hex digits; `difficulty_str` may be empty, decimal,
    // hexadecimal after "0x" or octal after a leading "0". A difficulty that
    // fails leaves the id stored.
    bool add_checkpoint(std::uint64_t height, const std::string& hash_str, const std::string& difficulty_str = "");

    // Not empty, and the height at most the highest checkpoint height.
    bool is_in_checkpoint_zone(std::uint64_t height) const;

    // A height without a checkpoint passes (flag false); at a checkpoint the
    // ids must match (flag true).
    bool check_block(std::uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const;
    bool check_block(std::uint64_t height, const crypto::hash& h) const;

    // Whether a block at `block_height` may start an alternative chain while
    // the main chain is `blockchain_height` high: never at height 0, and only
    // above the highest checkpoint at or below the chain height.
    bool is_alternative_block_allowed(std::uint64_t blockchain_height, std::uint64_t block_height) const;

    // 0 for an empty set.
    std::uint64_t get_max_height() const;
    const std::map<std::uint64_t, crypto::hash>& get_points() const { return m_points; }
    const std::map<std::uint64_t, difficulty_type>& get_difficulty_points() const { return m_difficulty_points; }

    // False when `other` names a height of this set with another id.
    // Difficulties are not compared.
    bool check_for_conflicts(const checkpoints& other) const;

    // The checkpoints compiled in for the network (testnet for TESTNET,
    // stagenet for STAGENET, mainnet for every other type), in height order;
    // stops at the first that fails, keeping those added before.
    bool add_compiled_checkpoints(network_type nettype);

    // A JSON file {"hashlines": [{"height": h, "hash": "<64 hex>"}, ...]}:
    // lines at or below the highest checkpoint already held are ignored, the
    // others added in file order until one is refused. A missing file is no
    // failure; one that cannot be read or parsed is.
    bool load_checkpoints_from_json(const std::string& json_hashfile_fullpath);

    // The checkpoints published as TXT records "height:hash" under the
    // checkpoint domains of the network (testnet, stagenet, else mainnet).
    // Only a set that validated with DNSSEC at two domains at least and on
    // which most domains agree is used; without one nothing is added and
    // the result is true. Malformed records are skipped.
    bool add_dns_checkpoints(network_type nettype);
    // The same over a given TXT look-up instead of the shared resolver.
    bool add_dns_checkpoints(network_type nettype, const tools::dns_utils::detail::txt_lookup& lookup);
    // The records above, one by one (what the look-up agreed on).
    bool add_dns_checkpoint_records(const std::vector<std::string>& records);
    // The TXT domains asked for a network's checkpoints.
    static const std::vector<std::string>& dns_checkpoint_domains(network_type nettype);

  private:
    std::map<std::uint64_t, crypto::hash> m_points;
    std::map<std::uint64_t, difficulty_type> m_difficulty_points;
  };
}
