/*
 * Keeps two ordered maps keyed by height, one of block ids and one of cumulative difficulties, and
 * fills them from compiled tables, a JSON file and DNS TXT records. The three sources all go
 * through add_checkpoint, where text is decoded and a contradicting entry is refused; the queries
 * then use the map order to find the highest or nearest checkpoint. The order of loading matters:
 * the JSON loader ignores heights up to the maximum already held, while the DNS loader compares
 * well-formed records with what is stored. A refused entry stops its loader.
 */
#include "checkpoints/checkpoints.h"

#include <exception>
#include <sstream>
#include <system_error>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "checkpoints/compiled_checkpoints.h"
#include "hex.h"
#include "log.h"
#include "serialization/keyvalue_serialization.h"
#include "span.h"
#include "storages/portable_storage_template_helper.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "checkpoints"

namespace quillstone
{
  namespace
  {
    // The length is tested first, so only text with exactly two digits per byte reaches the
    // decoder, and a string of another length is refused with h untouched.
    bool parse_hash(const std::string& text, crypto::hash& h)
    {
      const quex::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(h.data), sizeof(h.data));
      return text.size() == 2 * sizeof(h.data) &&
             quex::from_hex::to_buffer(out, quex::span<const char>(text.data(), text.size()));
    }

    struct hash_json_line
    {
      std::uint64_t height = 0;
      std::string hash;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(height)
        KV_SERIALIZE(hash)
      END_KV_SERIALIZE_MAP()
    };

    struct hash_json
    {
      std::vector<hash_json_line> hashlines;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(hashlines)
      END_KV_SERIALIZE_MAP()
    };

    // One host name per top-level domain, four in all, with the prefix in front. The look-up needs
    // several domains because it compares their answers.
    std::vector<std::string> domains_under(const char* prefix)
    {
      std::vector<std::string> domains;
      for (const char* tld : {"org", "net", "se", "fr"})
        domains.push_back(std::string(prefix) + ".kavrelpulse." + tld);
      return domains;
    }

    // Turns the conversion's exception into a result the caller can report. Empty text does not
    // get here, as add_checkpoint returns before the call.
    bool parse_difficulty(const std::string& text, difficulty_type& d)
    {
      try
      {
        // The multiprecision conversion takes decimal, "0x" hexadecimal and
        // leading-zero octal, and throws on anything else.
        d = difficulty_type(text);
        return true;
      }
      catch (const std::exception&)
      {
        return false;
      }
    }
  }

  bool checkpoints::add_checkpoint(std::uint64_t height, const std::string& hash_str,
                                   const std::string& difficulty_str)
  {
    crypto::hash h;
    if (!parse_hash(hash_str, h))
    {
      MERROR("Failed to parse checkpoint hash string into binary representation!");
      return false;
    }
    // The same id for a known height is accepted, so sources may overlap; only a different id is
    // refused.
    const auto point = m_points.find(height);
    if (point != m_points.end() && point->second != h)
    {
      MERROR("Checkpoint at given height already exists, and hash for new checkpoint was different!");
      return false;
    }
    m_points[height] = h;
    if (difficulty_str.empty())
      return true;

    difficulty_type difficulty;
    if (!parse_difficulty(difficulty_str, difficulty))
    {
      MERROR("Failed to parse difficulty checkpoint: " << difficulty_str);
      return false;
    }
    // Compared as numbers, not text: "0x2a" and "42" for one height agree.
    const auto dpoint = m_difficulty_points.find(height);
    if (dpoint != m_difficulty_points.end() && dpoint->second != difficulty)
    {
      MERROR("Difficulty checkpoint at given height already exists, and difficulty for new checkpoint was different!");
      return false;
    }
    m_difficulty_points[height] = difficulty;
    return true;
  }

  bool checkpoints::is_in_checkpoint_zone(std::uint64_t height) const
  {
    // The map is sorted, so its last key is the highest height. The empty test must come first,
    // since rbegin() of an empty map must not be dereferenced.
    return !m_points.empty() && height <= m_points.rbegin()->first;
  }

  bool checkpoints::check_block(std::uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const
  {
    const auto point = m_points.find(height);
    // Set before any return, so the caller can read the flag whatever the result.
    is_a_checkpoint = point != m_points.end();
    if (!is_a_checkpoint)
      return true;
    if (point->second == h)
    {
      MINFO("CHECKPOINT PASSED FOR HEIGHT " << height << " " << quex::hex_for_log(h));
      return true;
    }
    MWARNING("CHECKPOINT FAILED FOR HEIGHT " << height << ". EXPECTED HASH: " << quex::hex_for_log(point->second)
                                             << ", FETCHED HASH: " << quex::hex_for_log(h));
    return false;
  }

  bool checkpoints::check_block(std::uint64_t height, const crypto::hash& h) const
  {
    bool ignored;
    return check_block(height, h, ignored);
  }

  bool checkpoints::is_alternative_block_allowed(std::uint64_t blockchain_height, std::uint64_t block_height) const
  {
    if (block_height == 0)
      return false;
    // upper_bound finds the first checkpoint above the chain height, and the one before it is the
    // last the chain has reached. With checkpoints at 10 and 1000000 and a chain height of 500, it
    // finds 1000000 and steps back to 10: a block at 10 is refused, one at 11 allowed.
    auto above = m_points.upper_bound(blockchain_height);
    // The chain has not reached any checkpoint, or the set is empty. Stepping back from begin()
    // would be invalid.
    if (above == m_points.begin())
      return true;
    --above;  // the highest checkpoint at or below the chain height
    return above->first < block_height;
  }

  std::uint64_t checkpoints::get_max_height() const
  {
    // A set whose only checkpoint is at height 0 also gives 0, so this value alone does not tell
    // whether the set is empty.
    return m_points.empty() ? 0 : m_points.rbegin()->first;
  }

  bool checkpoints::check_for_conflicts(const checkpoints& other) const
  {
    for (const auto& point : other.get_points())
    {
      // Only heights present in both sets can conflict; a height missing here is simply passed
      // over.
      const auto mine = m_points.find(point.first);
      if (mine != m_points.end() && mine->second != point.second)
      {
        MERROR("Checkpoint at given height already exists, and hash for new checkpoint was different!");
        return false;
      }
    }
    return true;
  }

  bool checkpoints::add_compiled_checkpoints(network_type nettype)
  {
    std::size_t count = 0;
    const compiled_checkpoint* points = compiled_checkpoints(nettype, count);
    for (std::size_t i = 0; i < count; ++i)
      if (!add_checkpoint(points[i].height, points[i].hash, points[i].difficulty))
        return false;
    return true;
  }

  bool checkpoints::load_checkpoints_from_json(const std::string& json_hashfile_fullpath)
  {
    // With an error_code, exists() reports a failed status query through ec instead of throwing.
    boost::system::error_code ec;
    if (!boost::filesystem::exists(json_hashfile_fullpath, ec) || ec)
    {
      MINFO("Blockchain checkpoints file not found");
      return true;
    }
    MINFO("Adding checkpoints from blockchain hashfile");
    // Read once, before the loop, so lines added from the file do not raise the limit. With a
    // maximum of 100, lines for 300 and then 200 are both added.
    const std::uint64_t prev_max_height = get_max_height();
    MINFO("Hard-coded max checkpoint height is " << prev_max_height);

    hash_json hashes;
    // Stays false when the loader throws, so an exception and a plain false result end in the same
    // check below.
    bool loaded = false;
    try
    {
      loaded = quex::serialization::load_t_from_json_file(hashes, json_hashfile_fullpath);
    }
    catch (const std::exception& e)
    {
      // A field of the wrong type (a height that is not a number) throws.
      MERROR("Exception on unserializing: " << e.what());
    }
    if (!loaded)
    {
      MERROR("Error loading checkpoints from " << json_hashfile_fullpath);
      return false;
    }
    for (const hash_json_line& line : hashes.hashlines)
    {
      if (line.height <= prev_max_height)
      {
        MINFO("ignoring checkpoint height " << line.height);
        continue;
      }
      MINFO("Adding checkpoint height " << line.height << ", hash=" << line.hash);
      if (!add_checkpoint(line.height, line.hash))
        return false;
    }
    return true;
  }

  const std::vector<std::string>& checkpoints::dns_checkpoint_domains(network_type nettype)
  {
    // Each list is built on the first call and lives until the program ends, so the returned
    // references stay valid.
    static const std::vector<std::string> mainnet = domains_under("checkpoints");
    static const std::vector<std::string> testnet = domains_under("testpoints");
    static const std::vector<std::string> stagenet = domains_under("stagenetpoints");
    if (nettype == TESTNET)
      return testnet;
    if (nettype == STAGENET)
      return stagenet;
    return mainnet;
  }

  bool checkpoints::add_dns_checkpoints(network_type nettype)
  {
    std::vector<std::string> records;
    if (!tools::dns_utils::load_txt_records_from_dns(records, dns_checkpoint_domains(nettype)))
      return true;
    return add_dns_checkpoint_records(records);
  }

  bool checkpoints::add_dns_checkpoints(network_type nettype, const tools::dns_utils::detail::txt_lookup& lookup)
  {
    std::vector<std::string> records;
    if (!tools::dns_utils::detail::load_txt_records_from_dns(records, dns_checkpoint_domains(nettype), lookup))
      return true;
    return add_dns_checkpoint_records(records);
  }

  bool checkpoints::add_dns_checkpoint_records(const std::vector<std::string>& records)
  {
    for (const std::string& record : records)
    {
      const std::size_t colon = record.find(':');
      if (colon == std::string::npos)
        continue;
      std::uint64_t height = 0;
      std::istringstream height_text(record.substr(0, colon));
      // Extraction fails when no number starts the text or when it exceeds 64 bits; such a record
      // is skipped.
      if (!(height_text >> height))
        continue;
      const std::string hash_text = record.substr(colon + 1);
      crypto::hash ignored;
      // Checked here because add_checkpoint returns false for bad hex, which would end the loop
      // instead of skipping the record. The decoded value is dropped and the text parsed again
      // there.
      if (!parse_hash(hash_text, ignored))
        continue;
      // With the hash known to parse and no difficulty given, false can only mean that the height
      // already has another id.
      if (!add_checkpoint(height, hash_text))
        return false;
    }
    return true;
  }
}
