// The networks the program can run on. They share every format and rule but
// must never accept each other's addresses or chains.
#pragma once

#include <cstdint>

namespace quillstone
{
  // One byte, stored and compared as such (the forward declarations elsewhere
  // rely on this underlying type). Fakechain, the test chain, takes the
  // mainnet constants.
  enum network_type : uint8_t
  {
    MAINNET = 0,
    TESTNET = 1,
    STAGENET = 2,
    FAKECHAIN = 3
  };
}
