/*
 * Puts a charge for access between a test's client and the loopback daemon. The constructor
 * registers one handler per target, and each call then runs through a single method that checks
 * the client signature, obtains the base answer, charges the balance and bends the fields the test
 * asked for. "rpc_access_info" and "rpc_access_submit_nonce" are answered here, while the other
 * targets take their base from the daemon's built-in answer. Setters and handlers share the
 * members under one mutex, which is not held while the daemon or its built-in answer is called.
 * The destructor replaces the handlers, because they keep a pointer to this object.
 */
#include "loopback_daemon_paid.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "hex.h"
#include "quillstone_basic/block_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/rpc_payment_signature.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

namespace kavrel_test
{
  namespace
  {
    namespace kv = quex::serialization;

    std::string hex_of(const void* p, std::size_t n)
    {
      return quex::to_hex::string({static_cast<const std::uint8_t*>(p), n});
    }

    std::string envelope(const std::string& result_json)
    {
      return R"({"jsonrpc": "2.0", "id": "0", "result": )" + result_json + "}";
    }

    std::string rpc_error(std::int64_t code, const std::string& message)
    {
      return R"({"jsonrpc": "2.0", "id": "0", "error": {"code": )" + std::to_string(code) + R"(, "message": ")" +
             message + R"("}})";
    }

    // Decides both the handler's key and where the fields sit: "/gettransactions" is registered
    // under its own path with its fields at the root, "get_info" under "json_rpc:get_info" with
    // its fields in "params" and "result".
    bool is_endpoint(const std::string& target) { return !target.empty() && target[0] == '/'; }
  }

  const std::vector<std::string>& paid_access::targets()
  {
    static const std::vector<std::string> all = {
      "get_info",       "get_version",     "hard_fork_info",          "get_fee_estimate", "getblockheaderbyheight",
      "rpc_access_info", "rpc_access_submit_nonce", "/gettransactions"};
    return all;
  }

  paid_access::paid_access(loopback_daemon& daemon) : m_daemon(daemon)
  {
    // Each byte becomes 0x5a, so the announced hex is 5a repeated. A later set_mining_terms
    // replaces the terms whole, this hash included.
    std::memset(&m_terms.seed_hash, 0x5a, sizeof(m_terms.seed_hash));
    for (const std::string& t : targets())
      m_daemon.set_handler(is_endpoint(t) ? t : "json_rpc:" + t,
                           [this, t](const std::string& body, const std::function<std::string()>& builtin) {
                             return answer(t, body, builtin);
                           });
  }

  paid_access::~paid_access()
  {
    // The keys must be formed exactly as in the constructor, or a handler pointing at a destroyed
    // object would stay registered.
    for (const std::string& t : targets())
      m_daemon.set_handler(is_endpoint(t) ? t : "json_rpc:" + t, {});
  }

  void paid_access::set_credits(std::uint64_t credits)
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_credits = credits;
  }

  std::uint64_t paid_access::credits() const
  {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_credits;
  }

  void paid_access::set_price(const std::string& target, std::uint64_t credits)
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_prices[target] = credits;
  }

  void paid_access::override_result(const std::string& target, const std::string& json_object)
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The text is not parsed here: a malformed object throws from the call that applies it.
    m_overrides[target].push_back(json_object);
  }

  void paid_access::clear_overrides(const std::string& target)
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_overrides.erase(target);
    // Removals go with the overrides, so the target's base answer is whole again.
    m_removals.erase(target);
  }

  void paid_access::remove_result_field(const std::string& target, const std::string& key)
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_removals[target].push_back(key);
  }

  void paid_access::set_mining_terms(const mining_terms& terms)
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_terms = terms;
  }

  void paid_access::set_credit_per_nonce(std::uint64_t credits)
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag keeps an explicit 0 apart from "not set": after set_credit_per_nonce(0) an accepted
    // nonce adds nothing.
    m_credit_set = true;
    m_credit_per_nonce = credits;
  }

  std::vector<std::uint32_t> paid_access::nonces() const
  {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nonces;
  }

  std::size_t paid_access::signed_calls() const
  {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_signed;
  }

  std::size_t paid_access::unsigned_calls() const
  {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unsigned;
  }

  crypto::public_key paid_access::last_client() const
  {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last_client;
  }

  std::string paid_access::answer(const std::string& target, const std::string& body,
                                  const std::function<std::string()>& builtin)
  {
    const bool endpoint = is_endpoint(target);
    kv::portable_storage request;
    // A body that does not load as JSON goes to the built-in answer without being counted, priced
    // or bent.
    if (!request.load_from_json(body))
      return builtin();
    kv::hsection params = endpoint ? nullptr : request.open_section("params", nullptr, false);
    std::string client;
    if (endpoint || params)
      request.get_value("client", client, params);

    crypto::public_key key{};
    std::uint64_t stamp = 0;
    // A missing "client" field leaves the string empty and counts as unsigned without a
    // verification.
    const bool signed_ok = !client.empty() && quillstone::verify_rpc_payment_signature(client, key, stamp);

    // The base answer, built in or made here.
    std::string reply;
    bool refused = false;
    {
      // Counted before the answer is known, so calls refused later are in the totals too. The
      // scope frees the lock before builtin() runs below.
      std::lock_guard<std::mutex> guard(m_lock);
      (signed_ok ? m_signed : m_unsigned) += 1;
      if (signed_ok)
        m_last_client = key;
    }
    if (target == "rpc_access_info")
    {
      const std::uint64_t top = m_daemon.height() - 1;
      // The daemon is asked before m_lock is taken, so the two objects' locks are not nested here.
      const quillstone::blobdata blob = quillstone::get_block_hashing_blob(m_daemon.block_at(top));
      std::lock_guard<std::mutex> guard(m_lock);
      quillstone::COMMAND_RPC_ACCESS_INFO::response res;
      res.status = quillstone::rpc_status_ok;
      res.hashing_blob = hex_of(blob.data(), blob.size());
      res.seed_height = m_terms.seed_height;
      res.seed_hash = hex_of(&m_terms.seed_hash, sizeof(m_terms.seed_hash));
      res.cookie = m_terms.cookie;
      res.diff = m_terms.diff;
      res.credits_per_hash_found = m_terms.credits_per_hash_found;
      res.height = top + 1;
      res.top_hash = m_terms.top_hash;
      std::string json;
      kv::store_t_to_json(res, json);
      reply = envelope(json);
    }
    else if (target == "rpc_access_submit_nonce")
    {
      std::uint32_t nonce = 0, cookie = 0;
      if (params)
      {
        request.get_value("nonce", nonce, params);
        request.get_value("cookie", cookie, params);
      }
      std::lock_guard<std::mutex> guard(m_lock);
      const bool duplicate = std::find(m_nonces.begin(), m_nonces.end(), nonce) != m_nonces.end();
      // Recorded before the checks, so a refused nonce is remembered: nonce 5 sent with a stale
      // cookie and again with the right one is then a duplicate. The refusals return at once and
      // so carry no "credits" field and no overrides.
      m_nonces.push_back(nonce);
      if (cookie != m_terms.cookie)
        return rpc_error(-18, "Stale payment");
      if (duplicate)
        return rpc_error(-17, "Duplicate payment");
      if (!signed_ok)
        return rpc_error(-15, "Invalid client");
      m_credits += m_credit_set ? m_credit_per_nonce : m_terms.credits_per_hash_found;
      quillstone::COMMAND_RPC_ACCESS_SUBMIT_NONCE::response res;
      res.status = quillstone::rpc_status_ok;
      res.top_hash = m_terms.top_hash;
      std::string json;
      kv::store_t_to_json(res, json);
      reply = envelope(json);
    }
    else
    {
      reply = builtin();
    }

    kv::portable_storage answer;
    if (!answer.load_from_json(reply))
      return reply;
    kv::hsection result = endpoint ? nullptr : answer.open_section("result", nullptr, false);
    if (!endpoint && !result)
      return reply;  // an error object

    std::lock_guard<std::mutex> guard(m_lock);
    // Submitting a nonce is free even if a price was set for it; it has just raised the balance.
    if (target != "rpc_access_submit_nonce")
    {
      std::uint64_t price = 0;
      const auto p = m_prices.find(target);
      if (p != m_prices.end())
      {
        price = p->second;
        if (target == "/gettransactions")
        {
          // Per transaction answered.
          std::size_t count = 0;
          kv::hsection entry = nullptr;
          if (kv::harray a = answer.get_first_section("txs", entry, nullptr))
          {
            do
              ++count;
            while (answer.get_next_section(a, entry));
          }
          // At a price of 10, three answered transactions cost 30; with none answered the call is
          // free and needs no signature.
          price *= count;
        }
      }
      // The balance is compared before it is reduced, so the unsigned count cannot wrap. An
      // unpriced call gets through unsigned and subtracts 0.
      if (price > 0 && (!signed_ok || m_credits < price))
        refused = true;
      else
        m_credits -= price;
    }
    // Written after the charge, so the client reads what is left: 100 credits less a price of 30
    // shows 70. For an endpoint the section is null and the field lands at the root.
    answer.set_value("credits", std::uint64_t(m_credits), result);
    if (refused)
    {
      // A refusal changes the status but keeps the other fields of the base answer, and skips
      // overrides and removals.
      answer.set_value("status", std::string(quillstone::rpc_status_payment_required), result);
    }
    else
    {
      const auto o = m_overrides.find(target);
      if (o != m_overrides.end())
      {
        // Patches apply in the order they were added, so the last one wins: {"height": 5} followed
        // by {"height": 7} answers 7.
        for (const std::string& patch : o->second)
        {
          kv::portable_storage fields;
          if (!fields.load_from_json(patch))
            throw std::runtime_error("paid_access: an override that is no JSON object: " + patch);
          std::vector<std::string> keys;
          for (const auto& e : fields.root_section()->m_entries)
            keys.emplace_back(e.first.data(), e.first.size());
          for (const std::string& k : keys)
          {
            kv::storage_entry value;
            fields.get_value(k, value, nullptr);
            answer.set_value(k, std::move(value), result);
          }
        }
      }
      // Removals come last, so a field both overridden and removed is absent; even "credits" can
      // be taken out.
      const auto r = m_removals.find(target);
      if (r != m_removals.end())
        for (const std::string& k : r->second)
          (result ? result : answer.root_section())->m_entries.erase(k);
    }
    std::string out;
    answer.dump_as_json(out);
    return out;
  }
}
