#include "common/dns_utils.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "common/threadpool.h"
#include "crypto/random.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.dns"

namespace tools
{
  namespace
  {
    std::vector<std::string> shared_lookup(const std::string& host, bool& dnssec_available, bool& dnssec_valid)
    {
      return DNSResolver::shared_resolver().lookup_txt(host, dnssec_available, dnssec_valid);
    }

    // Uniform in [0, n): draws below 2^64 mod n are thrown away so that every
    // residue is equally likely.
    std::size_t random_index(std::size_t n)
    {
      const std::uint64_t bound = static_cast<std::uint64_t>(n);
      const std::uint64_t reject_below = (0 - bound) % bound;
      std::uint64_t draw;
      do
        crypto::generate_random_bytes_thread_safe(sizeof(draw), &draw);
      while (draw < reject_below);
      return static_cast<std::size_t>(draw % bound);
    }
  }

  namespace dns_utils
  {
    std::string address_from_alias_record(const std::string& record)
    {
      static const std::string tag = "oa1:kvr";
      static const std::string key = "recipient_address=";
      const std::size_t tag_at = record.find(tag);
      if (tag_at == std::string::npos)
        return {};
      const std::size_t key_at = record.find(key, tag_at);
      if (key_at == std::string::npos)
        return {};
      const std::size_t start = key_at + key.size();
      const std::size_t end = record.find(';', start);
      if (end == std::string::npos)
        return {};
      const std::size_t length = end - start;
      // A standard address or an integrated one.
      if (length != 95 && length != 106)
        return {};
      return record.substr(start, length);
    }

    std::vector<std::string> detail::addresses_from_alias(const std::string& alias, bool& dnssec_valid,
                                                          const txt_lookup& lookup)
    {
      bool available = false, valid = false;
      const std::vector<std::string> records = lookup(DNSResolver::alias_to_dns_name(alias), available, valid);
      dnssec_valid = available && valid;
      std::vector<std::string> addresses;
      for (const std::string& record : records)
      {
        std::string address = address_from_alias_record(record);
        if (!address.empty())
          addresses.push_back(std::move(address));
      }
      return addresses;
    }

    std::vector<std::string> addresses_from_alias(const std::string& alias, bool& dnssec_valid)
    {
      return detail::addresses_from_alias(alias, dnssec_valid, shared_lookup);
    }

    std::string default_alias_confirm(const std::string& alias, const std::vector<std::string>& addresses,
                                      bool dnssec_valid)
    {
      if (addresses.empty())
        return {};
      if (!dnssec_valid)
      {
        MWARNING("Refusing the address of " << alias << ": DNSSEC did not validate the answer");
        return {};
      }
      return addresses.front();
    }

    std::string detail::get_account_address_as_str_from_url(const std::string& alias, bool& dnssec_valid,
                                                            alias_confirm_fn dns_confirm, const txt_lookup& lookup)
    {
      const std::vector<std::string> addresses = detail::addresses_from_alias(alias, dnssec_valid, lookup);
      if (addresses.empty())
      {
        MERROR("wrong address: " << alias);
        return {};
      }
      return dns_confirm(alias, addresses, dnssec_valid);
    }

    std::string get_account_address_as_str_from_url(const std::string& alias, bool& dnssec_valid,
                                                    alias_confirm_fn dns_confirm)
    {
      return detail::get_account_address_as_str_from_url(alias, dnssec_valid, std::move(dns_confirm), shared_lookup);
    }

    bool detail::load_txt_records_from_dns(std::vector<std::string>& records, const std::vector<std::string>& hosts,
                                           const txt_lookup& lookup)
    {
      const std::size_t n = hosts.size();
      if (n == 0)
        return false;
      // Decides only the order of the log lines below.
      const std::size_t first = n == 1 ? 0 : random_index(n);

      // Sized before the first job starts and not resized until the last one
      // has finished: job i writes only slot i. The flags sit in a deque so
      // that each is a separate object, never a packed bit.
      std::vector<std::set<std::string>> answers(n);
      std::deque<bool> available(n, false);
      std::deque<bool> valid(n, false);

      threadpool& pool = threadpool::getInstanceForIO();
      {
        threadpool::waiter waiter(pool);
        for (std::size_t i = 0; i < n; ++i)
        {
          pool.submit(&waiter, [i, hosts, &answers, &available, &valid, &lookup]() {
            // A failed job counts with whatever its slots hold, whether the
            // pool runs it on a worker or inline on this thread.
            try
            {
              const std::vector<std::string> found = lookup(hosts[i], available[i], valid[i]);
              answers[i].insert(found.begin(), found.end());
            }
            catch (...)
            {
            }
          });
        }
        waiter.wait();
      }

      for (std::size_t k = 0; k < n; ++k)
      {
        const std::size_t i = (first + k) % n;
        if (!available[i])
        {
          answers[i].clear();
          MDEBUG("DNSSEC not available for hostname: " << hosts[i] << ", skipping.");
        }
        if (!valid[i])
        {
          answers[i].clear();
          MDEBUG("DNSSEC validation failed for hostname: " << hosts[i] << ", skipping.");
        }
      }

      std::size_t answered = 0;
      std::map<std::set<std::string>, std::uint32_t> counts;
      for (const std::set<std::string>& answer : answers)
      {
        if (answer.empty())
          continue;
        ++answered;
        ++counts[answer];
      }
      if (answered < 2)
      {
        MWARNING("WARNING: no two valid DNS TXT records were received");
        return false;
      }

      auto winner = counts.begin();
      for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > winner->second)
          winner = it;

      MDEBUG("Found " << winner->second << "/" << n << " matching records from " << answered << " valid records");
      // The majority is of all hosts asked: silent or unvalidated ones count
      // against acceptance.
      if (winner->second <= n / 2)
      {
        MWARNING("WARNING: no majority of DNS TXT records matched (only " << winner->second << "/" << n << ")");
        return false;
      }

      records.assign(winner->first.begin(), winner->first.end());
      return true;
    }

    bool load_txt_records_from_dns(std::vector<std::string>& records, const std::vector<std::string>& hosts)
    {
      return detail::load_txt_records_from_dns(records, hosts, shared_lookup);
    }
  }
}
