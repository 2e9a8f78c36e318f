// Offline DNS for the resolver tests. An authoritative server (NSD) on a
// loopback port serves a root zone of its own and three zones under it, all
// made afresh and signed with ldns:
//   .               signed with the test root key (root_anchor())
//   valid.kvrtest.  signed and delegated with a DS record: answers validate
//   bogus.kvrtest.  signed with signatures that expired in 2020, delegated
//                   with a DS record: answers are bogus
//   plain.kvrtest.  unsigned, delegated without a DS record: answers are
//                   provably insecure
// A resolver that forwards to it and trusts the test root validates the
// whole chain as it would on the Internet. Also: a TCP relay that shows which
// queries went over TCP, and a server that never answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "common/dns_resolver.h"
#include "test_support.h"

namespace kavrel_test
{
  class dns_test_server
  {
  public:
    // Why the server cannot run on this machine; "" when it can.
    static std::string missing_tools();

    // `zone_records`: zone-file lines with names relative to the zone,
    // served alike in the three zones. `root_records`: lines with absolute
    // names, served in the signed root zone.
    explicit dns_test_server(const std::string& zone_records, const std::string& root_records = "");
    ~dns_test_server();
    dns_test_server(const dns_test_server&) = delete;
    dns_test_server& operator=(const dns_test_server&) = delete;

    // "" once the server answers, otherwise what went wrong.
    const std::string& error() const { return m_error; }
    std::uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1@" + std::to_string(m_port); }
    // The DS line of the test root's key.
    const std::string& root_anchor() const { return m_root_anchor; }

    // This server as the "system" resolver and as the fallback one, the test
    // root as the only anchor, DNS_PUBLIC unset and a probe that validates.
    tools::dns_utils::detail::resolver_setup setup() const;
    // The shared resolver's seam pointed at this server.
    tools::dns_utils::detail::test_upstream upstream() const;

  private:
    bool make_zones(const std::string& zone_records, const std::string& root_records);
    bool start();
    void stop();

    temp_dir m_dir;
    std::string m_error;
    std::string m_root_anchor;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
  };

  // While it lives, the process-wide resolver asks `server`, trusting the
  // test root besides the real root anchors, and DNS_PUBLIC is unset.
  class shared_resolver_on
  {
  public:
    explicit shared_resolver_on(const dns_test_server& server);
    ~shared_resolver_on();
    shared_resolver_on(const shared_resolver_on&) = delete;
    shared_resolver_on& operator=(const shared_resolver_on&) = delete;
  };

  // Accepts TCP connections on a loopback address and passes each one on to
  // 127.0.0.1:<target>; nothing listens for UDP.
  class tcp_relay
  {
  public:
    // Port 0 takes any free port; binding a port below 1024 needs root.
    tcp_relay(const std::string& listen_ip, std::uint16_t listen_port, std::uint16_t target_port);
    ~tcp_relay();
    tcp_relay(const tcp_relay&) = delete;
    tcp_relay& operator=(const tcp_relay&) = delete;

    bool listening() const { return m_listen_fd >= 0; }
    std::uint16_t port() const { return m_port; }
    std::string address() const { return m_ip + "@" + std::to_string(m_port); }
    std::size_t connections() const { return m_connections.load(); }

  private:
    void run();

    std::string m_ip;
    std::uint16_t m_port = 0;
    std::uint16_t m_target;
    int m_listen_fd = -1;
    int m_stop_pipe[2] = {-1, -1};
    std::atomic<std::size_t> m_connections{0};
    std::thread m_thread;
  };

  // A UDP socket and a TCP listener on one loopback port that never answer:
  // queries arrive and nothing comes back.
  class silent_dns_server
  {
  public:
    // Port 0 takes any free port; binding a port below 1024 needs root.
    explicit silent_dns_server(const std::string& ip = "127.0.0.1", std::uint16_t port = 0);
    ~silent_dns_server();
    silent_dns_server(const silent_dns_server&) = delete;
    silent_dns_server& operator=(const silent_dns_server&) = delete;

    bool listening() const { return m_udp >= 0 && m_tcp >= 0; }
    std::string address() const { return m_ip + "@" + std::to_string(m_port); }

  private:
    std::string m_ip;
    std::uint16_t m_port = 0;
    int m_udp = -1;
    int m_tcp = -1;
  };
}
