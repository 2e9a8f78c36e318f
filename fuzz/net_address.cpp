// Address texts (proxy and daemon settings, peer records): the endpoint,
// network-address and subnet parsers, and the Tor and I2P parsers, whose
// accepted hosts must parse again from their own text form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/i2p_address.h"
#include "net/parse.h"
#include "net/tor_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  net::get_tcp_endpoint(text);
  net::get_ipv4_subnet_address(text, size % 2 == 0);
  const auto address = net::get_network_address(text, 18081);
  if (address)
    address->str();

  const auto tor = net::tor_address::make(text, 9050);
  if (tor)
  {
    const auto again = net::tor_address::make(tor->str(), tor->port());
    if (!again || !(*again == *tor))
      std::abort();
  }
  const auto i2p = net::i2p_address::make(text);
  if (i2p)
  {
    const auto again = net::i2p_address::make(i2p->str());
    if (!again || !(*again == *i2p))
      std::abort();
  }
  return 0;
}
