// The text form of amounts: a decimal number with a fixed count of fraction
// digits (the process-wide decimal point), the unit names, and rounding an
// amount up to a number of significant digits.
#pragma once

#include <cstdint>
#include <string>

namespace quillstone
{
  // Stands for the current default decimal point.
  constexpr unsigned int default_decimal_point_arg = static_cast<unsigned int>(-1);

  // Allowed values: 0, 3, 6, 9 and 12 (the start value). Any other logs and
  // throws std::runtime_error, leaving the default as it was.
  void set_default_decimal_point(unsigned int decimal_point);
  unsigned int get_default_decimal_point();
  // "kavrel", "millikavrel", ... for the allowed decimal points; throws like
  // set_default_decimal_point for any other.
  std::string get_unit(unsigned int decimal_point = default_decimal_point_arg);

  // Any decimal point is printed as asked; only default_decimal_point_arg is
  // replaced.
  // (The 128-bit form is in difficulty_type.h.)
  std::string print_money(uint64_t amount, unsigned int decimal_point = default_decimal_point_arg);

  // Atomic units from a decimal text at the default decimal point. Surrounding
  // white space is ignored; a sign, a second dot, more fraction digits than
  // the decimal point allows (other than trailing zeros) or a value above
  // 2^64 - 1 fail, leaving amount unchanged.
  bool parse_amount(uint64_t& amount, const std::string& str_amount);

  // Rounds up so that at most `significant_digits` leading digits are not
  // zero. Throws std::runtime_error for 0 digits and when the rounded value
  // does not fit in 64 bits.
  uint64_t round_money_up(uint64_t amount, unsigned significant_digits);
  // The same on an amount text; the result is printed at the default decimal
  // point. Throws std::runtime_error when the text does not parse.
  std::string round_money_up(const std::string& amount, unsigned significant_digits);

  // a^b, wrapping modulo 2^64.
  uint64_t power_integral(uint64_t a, uint64_t b);
}
