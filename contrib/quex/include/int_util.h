// Wide unsigned arithmetic for the consensus rules: a 64 x 64 -> 128-bit
// product and the division of a 128-bit value by a 64-bit one, both on pairs
// of 64-bit halves so that callers need no 128-bit type of their own.
//
// Compilers with a native 128-bit integer (every 64-bit target of gcc and
// clang) use it; the portable forms serve the others and are kept callable so
// that both paths can be checked against each other.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace quex
{
  namespace int_util_portable
  {
    inline std::uint64_t mul128(std::uint64_t a, std::uint64_t b, std::uint64_t* product_hi)
    {
      // Schoolbook on 32-bit halves; every partial sum fits in 64 bits.
      const std::uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
      const std::uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
      const std::uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
      const std::uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
      *product_hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
      return (mid << 32) | (ll & 0xffffffffu);
    }

    // Restoring division, one dividend bit at a time. The bit shifted out of
    // the running remainder means it already exceeds any 64-bit divisor.
    inline void div128_64(std::uint64_t dividend_hi, std::uint64_t dividend_lo, std::uint64_t divisor,
                          std::uint64_t& quotient_hi, std::uint64_t& quotient_lo, std::uint64_t& remainder)
    {
      std::uint64_t q_hi = 0, q_lo = 0, r = 0;
      for (int i = 127; i >= 0; --i)
      {
        const std::uint64_t bit = i >= 64 ? (dividend_hi >> (i - 64)) & 1 : (dividend_lo >> i) & 1;
        const bool carry = (r >> 63) != 0;
        r = (r << 1) | bit;
        if (carry || r >= divisor)
        {
          r -= divisor;
          if (i >= 64)
            q_hi |= std::uint64_t(1) << (i - 64);
          else
            q_lo |= std::uint64_t(1) << i;
        }
      }
      quotient_hi = q_hi;
      quotient_lo = q_lo;
      remainder = r;
    }
  }
}

// Returns the low half of a * b and stores the high half.
inline std::uint64_t mul128(std::uint64_t a, std::uint64_t b, std::uint64_t* product_hi)
{
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  *product_hi = static_cast<std::uint64_t>(p >> 64);
  return static_cast<std::uint64_t>(p);
#else
  return quex::int_util_portable::mul128(a, b, product_hi);
#endif
}

// (dividend_hi * 2^64 + dividend_lo) / divisor. The remainder outputs may be
// null; remainder_hi is always 0. A zero divisor throws std::overflow_error
// before any output is written.
inline void div128_64(std::uint64_t dividend_hi, std::uint64_t dividend_lo, std::uint64_t divisor,
                      std::uint64_t* quotient_hi, std::uint64_t* quotient_lo, std::uint64_t* remainder_hi,
                      std::uint64_t* remainder_lo)
{
  if (divisor == 0)
    throw std::overflow_error("Division by zero.");
  std::uint64_t q_hi, q_lo, r;
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 n = (static_cast<unsigned __int128>(dividend_hi) << 64) | dividend_lo;
  const unsigned __int128 q = n / divisor;
  r = static_cast<std::uint64_t>(n % divisor);
  q_hi = static_cast<std::uint64_t>(q >> 64);
  q_lo = static_cast<std::uint64_t>(q);
#else
  quex::int_util_portable::div128_64(dividend_hi, dividend_lo, divisor, q_hi, q_lo, r);
#endif
  *quotient_hi = q_hi;
  *quotient_lo = q_lo;
  if (remainder_hi)
    *remainder_hi = 0;
  if (remainder_lo)
    *remainder_lo = r;
}
