// Where an address sits in a wallet: account (major) and address within the
// account (minor). (0, 0) is the main address.
#pragma once

#include <cstdint>

namespace quillstone
{
  struct subaddress_index
  {
    uint32_t major;
    uint32_t minor;

    bool is_zero() const { return major == 0 && minor == 0; }
  };

  inline bool operator==(const subaddress_index& a, const subaddress_index& b)
  {
    return a.major == b.major && a.minor == b.minor;
  }
  inline bool operator!=(const subaddress_index& a, const subaddress_index& b) { return !(a == b); }
}
