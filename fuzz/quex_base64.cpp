// Base64 text from outside: decoding never fails or over-reads, its result
// is bounded by the text, and any bytes survive an encode-decode round.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "string_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = quex::string_encoding::base64_decode(text);
  if (decoded.size() > text.size() / 4 * 3 + 2)
    std::abort();

  // Decoded bytes survive another round.
  const std::string again = quex::string_encoding::base64_encode(
    reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size());
  if (quex::string_encoding::base64_decode(again) != decoded)
    std::abort();

  const std::string encoded = quex::string_encoding::base64_encode(data, size);
  if (encoded.size() != (size + 2) / 3 * 4)
    std::abort();
  if (quex::string_encoding::base64_decode(encoded) != text)
    std::abort();
  return 0;
}
