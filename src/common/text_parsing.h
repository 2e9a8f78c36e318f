// Dotted version comparison and "a:b" number pairs.
#pragma once

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <string>
#include <utility>

namespace tools
{
  // Compares the "."- and "-"-separated numeric parts of two versions, left
  // to right: the difference of the first unequal parts, or -1 / 1 when one
  // version runs out of parts first (1.2 < 1.2.0), 0 when equal.
  int vercmp(const char* v0, const char* v1);

  // "3:5" -> (3, 5). Both parts must be plain decimal digits that fit in 32
  // bits; anything else gives nothing.
  boost::optional<std::pair<uint32_t, uint32_t>> parse_uint32_pair(const std::string& s);
}
