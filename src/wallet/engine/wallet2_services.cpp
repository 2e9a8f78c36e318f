/*
 * Binds each member to its real implementation, which a test may overwrite afterwards. The DNS
 * resolver and device registry sit behind callables, so construction touches neither; the HTTP
 * client factory is made at once.
 */
#include "wallet/engine/wallet2_services.h"

#include "common/dns_resolver.h"
#include "crypto/random.h"
#include "net/http.h"

namespace tools
{
  wallet2_services::wallet2_services()
    : clock([] { return std::time(nullptr); }),
      random_bytes(crypto::generate_random_bytes_thread_safe),
      http_client_factory(std::make_shared<net::http::client_factory>()),
      dns_txt([](const std::string& host, bool& dnssec_available, bool& dnssec_valid) {
        return DNSResolver::shared_resolver().lookup_txt(host, dnssec_available, dnssec_valid);
      }),
      get_device([](const std::string& name) -> hw::device& { return hw::get_device(name); }),
      register_devices(hw::register_all)
  {
  }
}
