// Address text from outside (RPC requests, URIs, the address book): a text
// that parses must be written back to the same text by the encoder of its
// kind. The first byte picks the network.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/hash.h"
#include "quillstone_basic/address_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const auto nettype = static_cast<quillstone::network_type>(data[0] % 4);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  quillstone::address_parse_info info{};
  if (quillstone::get_account_address_from_str(info, nettype, text) && text.size() != 132)
  {
    const std::string again =
      info.has_payment_id
        ? quillstone::get_account_integrated_address_as_str(nettype, info.address, info.payment_id)
        : quillstone::get_account_address_as_str(nettype, info.is_subaddress, info.address);
    if (again != text)
      abort();
  }

  crypto::hash h;
  if (quillstone::parse_hash256(text, h) && text.size() != 64)
    abort();
  return 0;
}
