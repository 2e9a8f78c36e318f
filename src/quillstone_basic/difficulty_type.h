// The 128-bit unsigned difficulty of proof of work, and its text form.
// Kept apart from the amount text: Boost.Multiprecision is one of the
// costliest headers to compile, and most users of amounts never need it.
#pragma once

#include <string>

#include <boost/multiprecision/cpp_int.hpp>

#include "quillstone_basic/amount_text.h"

namespace quillstone
{
  typedef boost::multiprecision::uint128_t difficulty_type;

  // The amount rule of amount_text.h on the decimal digits of a 128-bit value.
  std::string print_money(const difficulty_type& amount, unsigned int decimal_point = default_decimal_point_arg);
}
