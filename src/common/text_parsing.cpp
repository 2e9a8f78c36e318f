/*
 * Reads numbers out of short texts under two policies: vercmp is lenient and gives every part some
 * value, while parse_uint32_pair refuses the whole text on the first irregular character.
 */
#include "common/text_parsing.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace tools
{
  namespace
  {
    // atoi's reading (leading blanks, a sign, digits up to the first other
    // character, 0 without digits), clamped instead of undefined on overflow:
    // version texts come from DNS records.
    int part_value(const std::string& s)
    {
      const long v = std::strtol(s.c_str(), nullptr, 10);
      return static_cast<int>(std::min<long>(std::max<long>(v, INT_MIN), INT_MAX));
    }
  }

  int vercmp(const char* v0, const char* v1)
  {
    std::vector<std::string> f0, f1;
    // Both separators are equivalent, so 1.2-3 equals 1.2.3; adjacent ones leave an empty part,
    // which reads as 0.
    boost::split(f0, v0, boost::is_any_of(".-"));
    boost::split(f1, v1, boost::is_any_of(".-"));
    for (size_t i = 0;; ++i)
    {
      if (i == f0.size() && i == f1.size())
        return 0;
      if (i == f0.size())
        return -1;
      if (i == f1.size())
        return 1;
      // Widened so that subtracting two extreme int values cannot overflow before the clamp.
      const long long a = part_value(f0[i]);
      const long long b = part_value(f1[i]);
      if (a != b)
        return static_cast<int>(std::min<long long>(std::max<long long>(a - b, INT_MIN), INT_MAX));
    }
  }

  namespace
  {
    bool parse_decimal_u32(const std::string& s, uint32_t& out)
    {
      if (s.empty())
        return false;
      uint64_t v = 0;
      for (const char c : s)
      {
        if (c < '0' || c > '9')
          return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so v stays far below the 64-bit limit however long the text is.
        if (v > UINT32_MAX)
          return false;
      }
      out = static_cast<uint32_t>(v);
      return true;
    }
  }

  boost::optional<std::pair<uint32_t, uint32_t>> parse_uint32_pair(const std::string& s)
  {
    // Splits at the first colon; in 1:2:3 the second part is 2:3, which fails the digit check.
    const size_t colon = s.find(':');
    if (colon == std::string::npos)
      return boost::none;
    uint32_t a, b;
    if (!parse_decimal_u32(s.substr(0, colon), a) || !parse_decimal_u32(s.substr(colon + 1), b))
      return boost::none;
    return std::make_pair(a, b);
  }
}
