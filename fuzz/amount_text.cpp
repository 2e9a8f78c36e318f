// Amount text from outside (RPC requests, URIs, settings): whatever parses
// must print and parse back to the same amount, and rounding may only fail
// with its documented error. The first byte picks the decimal point.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "quillstone_basic/amount_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  static const unsigned int decimal_points[] = {0, 3, 6, 9, 12};
  const unsigned int decimal_point = decimal_points[data[0] % 5];
  const unsigned digits = data[0] / 5 % 22;
  quillstone::set_default_decimal_point(decimal_point);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  uint64_t amount = 0;
  if (quillstone::parse_amount(amount, text))
  {
    if (text.find_first_of("+-") != std::string::npos)
      abort();
    uint64_t again = 0;
    if (!quillstone::parse_amount(again, quillstone::print_money(amount)) || again != amount)
      abort();
    try
    {
      const uint64_t rounded = quillstone::round_money_up(amount, digits);
      if (rounded < amount)
        abort();
    }
    catch (const std::runtime_error&)
    {
      // no digits asked for, or the rounded value exceeds 64 bits
    }
  }
  return 0;
}
