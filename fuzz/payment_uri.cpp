// Payment URIs from outside (RPC clients pass them on from users): a URI the
// reader accepts without a payment id or unknown parameters must be written
// again by the writer and read back to the same request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "wallet/rules/payment_uri.h"

namespace
{
  using fuzz_support::check;

  struct request
  {
    std::string address, payment_id, description, name, error;
    std::uint64_t amount = 0;
    std::vector<std::string> unknown;

    bool read(const std::string& uri)
    {
      return tools::rules::parse_payment_uri(quillstone::MAINNET, uri, address, payment_id, amount, description, name,
                                             unknown, error);
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string uri(reinterpret_cast<const char*>(data), size);
  request first;
  if (!first.read(uri) || !first.payment_id.empty() || !first.unknown.empty())
    return 0;

  std::string error;
  const std::string again = tools::rules::make_payment_uri(quillstone::MAINNET, first.address, "", first.amount,
                                                           first.description, first.name, error);
  check(!again.empty());
  request second;
  check(second.read(again));
  check(second.address == first.address && second.amount == first.amount &&
        second.description == first.description && second.name == first.name && second.unknown.empty());
  return 0;
}
