// Paid access on a loopback daemon, for the tests of the node proxy and the
// credit miner: a credit balance that priced calls draw on, the client
// signature of every paid request checked against the real clock, the
// "rpc_access_info" and "rpc_access_submit_nonce" methods, and answers a test
// can bend field by field (a status, a height, an empty fee list).
//
// It answers through the daemon's handlers (loopback_daemon::set_handler), so
// the daemon's call counts and faults apply as before; the built-in answers
// supply everything not overridden. Beside it, a clock that a test moves by
// hand for the proxy's cache windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "loopback_daemon.h"

namespace kavrel_test
{
  // Wall-clock seconds that move only when the test says.
  class fake_clock
  {
  public:
    explicit fake_clock(std::time_t start = 1700000000) : m_now(start) {}
    std::time_t now() const { return m_now.load(); }
    void advance(std::time_t seconds) { m_now += seconds; }
    // The clock as a function, for the code under test; it refers to this object.
    std::function<std::time_t()> fn() const
    {
      return [this] { return m_now.load(); };
    }

  private:
    std::atomic<std::time_t> m_now;
  };

  class paid_access
  {
  public:
    // The JSON-RPC methods and endpoints this object answers.
    static const std::vector<std::string>& targets();

    explicit paid_access(loopback_daemon& daemon);
    ~paid_access();
    paid_access(const paid_access&) = delete;
    paid_access& operator=(const paid_access&) = delete;

    // ---- the account
    void set_credits(std::uint64_t credits);
    std::uint64_t credits() const;
    // Credits a call costs (a method name or an endpoint path); free when
    // unpriced. "/gettransactions" is priced per transaction answered. A
    // call the balance cannot cover, or without a valid signature, is
    // answered "PAYMENT REQUIRED" and costs nothing.
    void set_price(const std::string& target, std::uint64_t credits);

    // ---- answers
    // Fields of a method's result (of the whole answer for an endpoint),
    // written over the built-in answer: a JSON object, e.g.
    // R"({"status": "BUSY"})". Calls accumulate; clear_overrides forgets.
    void override_result(const std::string& target, const std::string& json_object);
    void clear_overrides(const std::string& target);
    // A field left out of the answer (read as absent).
    void remove_result_field(const std::string& target, const std::string& key);

    // "rpc_access_info": the hashing blob is that of the chain's top block
    // (major version 16: RandomX) unless overridden.
    struct mining_terms
    {
      std::uint64_t diff = 1;
      std::uint64_t credits_per_hash_found = 100;
      std::uint32_t cookie = 77;
      std::uint64_t seed_height = 0;
      crypto::hash seed_hash{};
      std::string top_hash = "top0";
    };
    void set_mining_terms(const mining_terms& terms);
    // What an accepted nonce adds to the balance (default: the announced
    // credits per hash).
    void set_credit_per_nonce(std::uint64_t credits);

    // ---- what the clients sent
    // Nonces submitted, in order of arrival (accepted or not).
    std::vector<std::uint32_t> nonces() const;
    // Paid requests whose "client" field held a valid, current signature;
    // and those that held none or a bad one.
    std::size_t signed_calls() const;
    std::size_t unsigned_calls() const;
    crypto::public_key last_client() const;

  private:
    std::string answer(const std::string& target, const std::string& body,
                       const std::function<std::string()>& builtin);

    loopback_daemon& m_daemon;
    mutable std::mutex m_lock;
    std::uint64_t m_credits = 0;
    std::map<std::string, std::uint64_t> m_prices;
    std::map<std::string, std::vector<std::string>> m_overrides;
    std::map<std::string, std::vector<std::string>> m_removals;
    mining_terms m_terms;
    bool m_credit_set = false;
    std::uint64_t m_credit_per_nonce = 0;
    std::vector<std::uint32_t> m_nonces;
    std::size_t m_signed = 0;
    std::size_t m_unsigned = 0;
    crypto::public_key m_last_client{};
  };
}
