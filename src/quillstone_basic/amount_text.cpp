/*
 * Converts amounts between integer atomic units and decimal text by moving digits within strings,
 * never through floating point. One atomic variable holds the process-wide decimal point, and
 * printing, unit names and parsing read it at the time of the call. A text printed under one
 * setting therefore parses to a different amount under another. Rounding works on the digits of
 * the integer, and its text form chains parsing, rounding and printing.
 */
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/difficulty_type.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "log.h"
#include "string_tools.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    std::atomic<unsigned int> default_decimal_point(12);

    // Zeros are added in front until at least one digit stands before the dot: "5" at 12 places
    // grows to 13 digits and comes out as "0.000000000005". At 0 places no dot is written.
    std::string place_decimal_point(std::string digits, unsigned int decimal_point)
    {
      if (decimal_point == default_decimal_point_arg)
        decimal_point = get_default_decimal_point();
      if (digits.size() < std::size_t(decimal_point) + 1)
        digits.insert(0, std::size_t(decimal_point) + 1 - digits.size(), '0');
      if (decimal_point > 0)
        digits.insert(digits.size() - decimal_point, 1, '.');
      return digits;
    }

    // A fixed set of characters compared as plain char, so the result depends neither on the
    // locale nor on the sign of char.
    bool is_space(char c)
    {
      return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
  }

  void set_default_decimal_point(unsigned int decimal_point)
  {
    switch (decimal_point)
    {
    case 12:
    case 9:
    case 6:
    case 3:
    case 0:
      default_decimal_point.store(decimal_point, std::memory_order_release);
      return;
    default:
      MERROR_THROW("Invalid decimal point specification: " + std::to_string(decimal_point));
    }
  }

  unsigned int get_default_decimal_point()
  {
    return default_decimal_point.load(std::memory_order_acquire);
  }

  std::string get_unit(unsigned int decimal_point)
  {
    if (decimal_point == default_decimal_point_arg)
      decimal_point = get_default_decimal_point();
    switch (decimal_point)
    {
    case 12:
      return "kavrel";
    case 9:
      return "millikavrel";
    case 6:
      return "microkavrel";
    case 3:
      return "nanokavrel";
    case 0:
      return "picokavrel";
    default:
      MERROR_THROW("Invalid decimal point specification: " + std::to_string(decimal_point));
    }
  }

  std::string print_money(uint64_t amount, unsigned int decimal_point)
  {
    return place_decimal_point(std::to_string(amount), decimal_point);
  }

  std::string print_money(const difficulty_type& amount, unsigned int decimal_point)
  {
    return place_decimal_point(amount.str(), decimal_point);
  }

  bool parse_amount(uint64_t& amount, const std::string& str_amount_)
  {
    std::size_t first = 0, last = str_amount_.size();
    while (first < last && is_space(str_amount_[first]))
      ++first;
    while (last > first && is_space(str_amount_[last - 1]))
      --last;
    std::string str_amount = str_amount_.substr(first, last - first);
    if (str_amount.empty())
      return false;

    // The number converter takes a sign (and negates modulo 2^64 for '-'),
    // which an amount must never carry: "-1" is not 2^64 - 10^12.
    if (str_amount.find_first_of("+-") != std::string::npos)
      return false;

    // Read once, so a change of the default by another thread cannot mix two settings within one
    // parse.
    const unsigned int decimal_point = get_default_decimal_point();
    std::size_t fraction_size = 0;
    const std::size_t point_index = str_amount.find('.');
    if (point_index != std::string::npos)
    {
      fraction_size = str_amount.size() - point_index - 1;
      // With 3 places "1.5000" is cut to "1.500" and accepted, while "1.5001" stops at the 1 and
      // fails below. The loop cannot reach the dot, because it runs only while at least one
      // fraction digit is left.
      while (fraction_size > decimal_point && str_amount.back() == '0')
      {
        str_amount.pop_back();
        --fraction_size;
      }
      if (fraction_size > decimal_point)
        return false;
      str_amount.erase(point_index, 1);
    }
    // A lone "." is empty once its dot is gone. It has to be refused before the padding, which
    // would turn it into a valid zero.
    if (str_amount.empty())
      return false;
    // Padding the fraction to full width makes the digits count atomic units: at 12 places "1.5"
    // is now "15" and gets 11 zeros, giving 1500000000000.
    if (fraction_size < decimal_point)
      str_amount.append(decimal_point - fraction_size, '0');
    return quex::string_tools::string_to_uint64(str_amount, amount);
  }

  // Clears the digits after the kept ones and adds one to the last kept digit if anything was
  // lost: 1234 at 2 digits becomes 1300, while 1200 stays as it is.
  uint64_t round_money_up(uint64_t amount, unsigned significant_digits)
  {
    if (significant_digits == 0)
      MERROR_THROW("significant_digits must not be 0");

    // 20 digits at most, one more for a carry out of the first digit.
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(amount));
    std::size_t len = std::strlen(buf);
    if (len > significant_digits)
    {
      bool rounded_off = false;
      for (std::size_t i = significant_digits; i < len; ++i)
      {
        rounded_off |= buf[i] != '0';
        buf[i] = '0';
      }
      if (rounded_off)
      {
        std::size_t i = significant_digits;
        bool carry = true;
        while (carry && i > 0)
        {
          --i;
          if (buf[i] == '9')
            buf[i] = '0';
          else
          {
            ++buf[i];
            carry = false;
          }
        }
        // A carry is left only when all kept digits were 9. For 9950 at 2 digits the buffer holds
        // "0000" here and becomes "10000"; the move of len + 1 bytes takes the terminator along.
        if (carry)
        {
          std::memmove(buf + 1, buf, len + 1);
          buf[0] = '1';
          ++len;
        }
      }
    }

    // strtoull sets errno only on failure and ULLONG_MAX is also a valid result, so errno must be
    // cleared first and both tested. 18446744073709551615 at 19 digits rounds to
    // 18446744073709551620 and throws.
    errno = 0;
    const unsigned long long value = std::strtoull(buf, nullptr, 10);
    if (value == ULLONG_MAX && errno == ERANGE)
      MERROR_THROW(std::string("Failed to parse rounded amount: ") + buf);
    return value;
  }

  // Significant digits count from the first nonzero digit, not from the dot: at 12 places
  // "0.00123" with 2 digits gives "0.001300000000".
  std::string round_money_up(const std::string& s, unsigned significant_digits)
  {
    uint64_t amount;
    if (!parse_amount(amount, s))
      MERROR_THROW("Failed to parse amount: " + s);
    return print_money(round_money_up(amount, significant_digits));
  }

  // Squares a once per bit of b and multiplies in the squares whose bit is set: 3^5 is 3 * 81 =
  // 243. An exponent of 0 gives 1 for any a.
  uint64_t power_integral(uint64_t a, uint64_t b)
  {
    uint64_t result = 1;
    while (b > 0)
    {
      if (b & 1)
        result *= a;
      a *= a;
      b >>= 1;
    }
    return result;
  }
}
