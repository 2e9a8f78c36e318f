#include "checkpoints/checkpoints.h"

#include <exception>

#include "checkpoints/compiled_checkpoints.h"
#include "hex.h"
#include "log.h"
#include "span.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "checkpoints"

namespace quillstone
{
  namespace
  {
    bool parse_hash(const std::string& text, crypto::hash& h)
    {
      const quex::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(h.data), sizeof(h.data));
      return text.size() == 2 * sizeof(h.data) &&
             quex::from_hex::to_buffer(out, quex::span<const char>(text.data(), text.size()));
    }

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
    return !m_points.empty() && height <= m_points.rbegin()->first;
  }

  bool checkpoints::check_block(std::uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const
  {
    const auto point = m_points.find(height);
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
    auto above = m_points.upper_bound(blockchain_height);
    if (above == m_points.begin())
      return true;
    --above;  // the highest checkpoint at or below the chain height
    return above->first < block_height;
  }

  std::uint64_t checkpoints::get_max_height() const
  {
    return m_points.empty() ? 0 : m_points.rbegin()->first;
  }

  bool checkpoints::check_for_conflicts(const checkpoints& other) const
  {
    for (const auto& point : other.get_points())
    {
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
}
