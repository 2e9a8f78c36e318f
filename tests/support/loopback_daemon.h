// A daemon for tests, on 127.0.0.1: the daemon front (daemon_front.h) over
// the in-memory chain that the test fills (memory_chain.h). It is the chain,
// with the front's faults, counts and handlers beside it, and can put both
// back as they were kept so that cases share a chain built once.
//
// Every member may be called from the test's thread while the server's
// threads answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon_front.h"
#include "memory_chain.h"
#include "quillstone_basic/network_type.h"

namespace kavrel_test
{
  class loopback_daemon : public memory_chain
  {
  public:
    using handler = daemon_front::handler;

    // The chain as memory_chain's; the server listens on 127.0.0.1 at
    // `port` ("0": a free one).
    explicit loopback_daemon(quillstone::network_type net = quillstone::MAINNET, std::uint8_t hard_fork_version = 16,
                             const std::string& port = "0");
    ~loopback_daemon() override;

    std::string host() const { return m_front.host(); }
    std::string port() const { return m_front.port(); }
    // "http://127.0.0.1:<port>"
    std::string url() const { return m_front.url(); }

    // ---- failures, counts and answers of the test's own (daemon_front.h);
    // loopback_daemon_answers.h has handlers that reshape a built-in answer
    void fail(const std::string& target, daemon_fault fault,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0), std::size_t after = 0)
    {
      m_front.fail(target, fault, delay, after);
    }
    void clear_faults() { m_front.clear_faults(); }
    std::size_t calls(const std::string& target) const { return m_front.calls(target); }
    std::string last_request(const std::string& target) const { return m_front.last_request(target); }
    void set_handler(const std::string& target, handler h) { m_front.set_handler(target, std::move(h)); }

    // ---- one chain for many cases
    // The daemon's whole state now (chain, pool, fork, fee, faults,
    // handlers, counts) becomes what back_to_pristine() puts back, so that
    // cases sharing a chain built once each find it as it was built.
    void keep_pristine();
    void back_to_pristine();
    // back_to_pristine() of every daemon alive that kept a pristine state.
    static void all_back_to_pristine();

  private:
    // Declared after the chain it answers from (the base), so it stops first.
    daemon_front m_front;
  };
}
