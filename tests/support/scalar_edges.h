// Full 32-byte scalars where a multiplication's digit recoding goes wrong
// first: around l, around 2^255 (the most a signed radix-16 top digit holds)
// and past it up to 2^256 - 1, and random ones below and at or above 2^255.
// A key read from a file or sent by a peer may be any of them.
#pragma once

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>

#include "test_support.h"

namespace kavrel_test
{
  inline std::vector<std::pair<std::string, std::array<unsigned char, 32>>> full_scalar_edges()
  {
    using bytes32 = std::array<unsigned char, 32>;
    const auto with_top = [](bytes32 s, unsigned char top) {
      s[31] = top;
      return s;
    };
    const bytes32 zero{};
    bytes32 one{}, ones, amount_max{}, l;
    one[0] = 1;
    ones.fill(0xff);
    std::memset(amount_max.data(), 0xff, 8);
    const std::vector<unsigned char> l_bytes = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    std::memcpy(l.data(), l_bytes.data(), 32);
    bytes32 l_minus_1 = l, l_plus_1 = l;
    l_minus_1[0] -= 1;
    l_plus_1[0] += 1;
    std::vector<std::pair<std::string, bytes32>> cases = {
      {"0", zero},
      {"1", one},
      {"l - 1", l_minus_1},
      {"l", l},
      {"l + 1", l_plus_1},
      {"2^64 - 1, an amount given whole", amount_max},
      {"2^255 - 1", with_top(ones, 0x7f)},
      {"2^255", with_top(zero, 0x80)},
      {"2^255 + 1", with_top(one, 0x80)},
      {"2^255 + l", with_top(l, 0x90)},
      {"2^256 - 1", ones},
      {"top digit 9: past what the recoding can carry", with_top(zero, 0x90)},
      {"top digit 8 with a carry into it", with_top(ones, 0x8f)},
    };
    if (sodium_init() < 0)
      throw std::runtime_error("libsodium failed to start");
    for (int i = 0; i < 4; ++i)
    {
      bytes32 s;
      randombytes_buf(s.data(), s.size());
      s[31] &= 0x7f;
      cases.emplace_back("random below 2^255 " + to_hex(s.data(), s.size()), s);
      s[31] |= 0x80;
      cases.emplace_back("random at or above 2^255 " + to_hex(s.data(), s.size()), s);
    }
    return cases;
  }
}
