#include "net_parse_helpers.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include <boost/regex.hpp>

#include "critical_section.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net"

namespace quex
{
  namespace
  {
    // Serialises the first compilation of this unit's patterns.
    critical_section global_regexp_critical_section;

    // Compiles `pattern` once; later calls read the ready flag and take no
    // lock.
    const boost::regex& prepared(std::atomic<bool>& ready, const char* pattern, const boost::regex*& slot)
    {
      if (ready.load(std::memory_order_acquire))
        return *slot;
      std::lock_guard<critical_section> guard(global_regexp_critical_section);
      if (!ready.load(std::memory_order_relaxed))
      {
        // Never destroyed: parsers may run while static objects go away.
        slot = new boost::regex(pattern, boost::regex::icase | boost::regex::perl);
        ready.store(true, std::memory_order_release);
      }
      return *slot;
    }

    const boost::regex& url_ipv6_pattern()
    {
      static std::atomic<bool> ready{false};
      static const boost::regex* re = nullptr;
      return prepared(ready, "^(([^:]*?)://)?(\\[(.*)\\](:(\\d+))?)(.*)?", re);
    }

    const boost::regex& url_pattern()
    {
      static std::atomic<bool> ready{false};
      static const boost::regex* re = nullptr;
      return prepared(ready, "^(([^:]*?)://)?(([^/:]*)(:(\\d+))?)(.*)?", re);
    }

    void parse_uri_query(const std::string& query, std::list<std::pair<std::string, std::string>>& params)
    {
      enum class state { name, value };
      state st = state::name;
      std::string name;
      std::string value;
      std::size_t segment = 0;
      for (std::size_t i = 0; i < query.size(); ++i)
      {
        const char c = query[i];
        if (st == state::name && c == '=')
        {
          name.assign(query, segment, i - segment);
          segment = i + 1;
          st = state::value;
        }
        else if (st == state::value && c == '&')
        {
          value.assign(query, segment, i - segment);
          params.emplace_back(std::move(name), std::move(value));
          name.clear();
          value.clear();
          segment = i + 1;
          st = state::name;
        }
      }
      if (st == state::value)
      {
        if (segment < query.size())
          value.assign(query, segment, std::string::npos);
        if (!name.empty())
          params.emplace_back(std::move(name), std::move(value));
      }
      else if (segment < query.size())
        params.emplace_back(query.substr(segment), std::string());
    }

    // Decimal digits as a port; false when they do not convert or exceed
    // 65535. Independent of the process locale.
    bool to_port(const std::string& digits, std::uint64_t& port)
    {
      std::uint64_t value = 0;
      const char* const last = digits.data() + digits.size();
      const auto result = std::from_chars(digits.data(), last, value);
      if (result.ec != std::errc() || result.ptr != last || value > 65535)
        return false;
      port = value;
      return true;
    }

    // Fills the record from a match of either URL pattern (same groups).
    bool take_url_groups(const boost::smatch& m, net_utils::http::url_content& content)
    {
      if (m[2].matched)
        content.m_scheme = m[2];
      if (m[4].matched)
        content.m_host = m[4];
      if (m[6].matched && !to_port(m[6].str(), content.m_port))
        return false;
      if (m[7].matched)
      {
        content.m_uri = m[7];
        net_utils::parse_uri(content.m_uri, content.m_uri_content);
      }
      return true;
    }
  }

  namespace net_utils
  {
    bool parse_uri(std::string uri, http::uri_content& content)
    {
      // The path runs to the first '?' or '#', the query from a '?' to the
      // first '#', the fragment after it; every text splits so. Read by
      // hand: the server splits every request target.
      content.m_query_params.clear();
      const std::size_t path_end = uri.find_first_of("?#");
      content.m_path.assign(uri, 0, path_end);
      std::size_t at = path_end;
      if (at != std::string::npos && uri[at] == '?')
      {
        const std::size_t query_end = uri.find('#', at + 1);
        content.m_query.assign(uri, at + 1, query_end == std::string::npos ? std::string::npos : query_end - at - 1);
        at = query_end;
      }
      if (at != std::string::npos)
        content.m_fragment.assign(uri, at + 1, std::string::npos);
      if (!content.m_query.empty())
        parse_uri_query(content.m_query, content.m_query_params);
      return true;
    }

    bool parse_url_ipv6(std::string url_str, http::url_content& content)
    {
      content.m_port = 0;
      boost::smatch m;
      if (!boost::regex_search(url_str, m, url_ipv6_pattern()))
      {
        MINFO("[PARSE URI] regex not matched for uri: " << url_str);
        return false;
      }
      return take_url_groups(m, content);
    }

    bool parse_url(std::string url_str, http::url_content& content)
    {
      if (parse_url_ipv6(url_str, content))
        return true;
      content.m_port = 0;
      boost::smatch m;
      if (!boost::regex_search(url_str, m, url_pattern()))
        return true;  // cannot happen: every text matches
      return take_url_groups(m, content);
    }
  }
}
