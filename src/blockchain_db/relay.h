// How a pool transaction reached the pool, and so how it may be passed on
// (relay_method, ranked: a method is only ever raised), and the sets of
// methods the views of the pool select by (relay_category). The stored
// encoding in the pool metadata belongs with that record.
#pragma once

#include <cstdint>

namespace quillstone
{
  enum class relay_method : std::uint8_t
  {
    none = 0,
    local = 1,
    delayed = 2,
    private_hop = 3,
    broadcast = 4,
    block = 5,
  };

  enum class relay_category : std::uint8_t
  {
    broadcasted = 0,
    relayable = 1,
    broadcasted_or_none = 2,
    all = 3,
  };
}
