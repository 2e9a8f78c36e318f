// What the wallet engine reaches outside itself, handed in at construction
// so that tests can put fakes in place: the wall clock, the random source,
// the maker of HTTP clients, DNS TXT lookups and the key-device registry.
// A default-constructed record holds the real ones.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "net/abstract_http_client.h"

namespace tools
{
  struct wallet2_services
  {
    // Wall-clock UNIX seconds (also the node proxy's cache clock).
    std::function<std::time_t()> clock;
    // Fills `n` bytes: every key, IV and random choice of the engine.
    std::function<void(std::size_t n, void* bytes)> random_bytes;
    // Makes the engine's HTTP clients (daemon, message store); only used
    // while the engine is being constructed.
    std::shared_ptr<quex::net_utils::http::http_client_factory> http_client_factory;
    // TXT records of a host, with whether DNSSEC was available and valid
    // (alias addresses).
    std::function<std::vector<std::string>(const std::string& host, bool& dnssec_available, bool& dnssec_valid)>
      dns_txt;
    // The device of a registry name; throws std::runtime_error for an
    // unknown name.
    std::function<hw::device&(const std::string& name)> get_device;
    // Fills the registry with the devices of the build.
    std::function<void()> register_devices;

    // The system clock, the process random generator, the daemon HTTP
    // client (with SOCKS proxy support), the shared DNS resolver and the
    // process device registry.
    wallet2_services();
  };
}
