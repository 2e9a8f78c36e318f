// TLS detection on the first bytes a client sends to a port in autodetect
// mode. The answer must come from the first nine bytes alone: more bytes
// after them never change it, and fewer than nine are never TLS.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/ssl_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // An exact-size copy, so that a read past the end is caught.
  const std::vector<unsigned char> bytes(data, data + size);
  const bool tls = quex::net_utils::is_ssl(bytes.data(), bytes.size());
  if (size < 9)
  {
    if (tls)
      std::abort();
    return 0;
  }
  const std::vector<unsigned char> head(data, data + 9);
  if (quex::net_utils::is_ssl(head.data(), head.size()) != tls)
    std::abort();
  return 0;
}
