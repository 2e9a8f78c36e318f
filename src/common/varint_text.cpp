/*
 * Reserves room for the longest varint, then lets write_varint append its bytes.
 */
#include "common/varint_text.h"

#include <iterator>

namespace tools
{
  std::string varint_to_string(std::uint64_t v)
  {
    std::string s;
    s.reserve(max_varint_size);
    write_varint(std::back_inserter(s), v);
    return s;
  }
}
