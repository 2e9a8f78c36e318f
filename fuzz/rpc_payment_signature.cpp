// A client signature text as a paying daemon reads it from the "client"
// field of a request: any bytes, checked against a fixed clock. An accepted
// text must name the stamp it carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/rpc_payment_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // 2023-01-01 00:00:00 UTC
  constexpr std::uint64_t now_us = 1672531200ull * 1000000ull;
  const std::string text(reinterpret_cast<const char*>(data), size);
  crypto::public_key client;
  std::uint64_t stamp = 0;
  if (quillstone::verify_rpc_payment_signature(text, client, stamp, now_us))
  {
    if (std::strtoull(text.substr(64, 16).c_str(), nullptr, 16) != stamp)
      std::abort();
  }
  return 0;
}
