// Base58 text from outside: plain decoding must accept only texts that
// encoding produces, and address decoding must give back what encoding
// the same tag and data decodes to.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base58.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string decoded;
  if (tools::base58::decode(text, decoded) && tools::base58::encode(decoded) != text)
    abort();

  std::uint64_t tag = 0;
  std::string payload;
  if (tools::base58::decode_addr(text, tag, payload))
  {
    std::uint64_t tag2 = 0;
    std::string payload2;
    if (!tools::base58::decode_addr(tools::base58::encode_addr(tag, payload), tag2, payload2) || tag2 != tag ||
        payload2 != payload)
      abort();
  }
  return 0;
}
