/*
 * Builds libunbound contexts that validate DNSSEC and turns the answers of blocking queries into
 * strings. default_setup() gathers the environment, the root anchors and the probe name; the
 * constructor makes a context from them, may try it with one TXT lookup and, if that does not
 * validate, replaces it with one that forwards over TCP. The lookup methods differ in record type
 * and converter and end in get_record(). Anchors and forwarders go into a context before its first
 * query, since libunbound takes no such settings afterwards. One mutex guards the shared resolver,
 * another the test upstream.
 */
#include "common/dns_resolver.h"

#include <arpa/inet.h>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unbound.h>

#include "common/updates.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.dns"

namespace tools
{
  namespace dns_utils
  {
    const char* const public_fallback_resolvers[5] = {
      "9.9.9.9",          // Quad9
      "149.112.112.112",  // Quad9
      "1.1.1.1",          // Cloudflare
      "1.0.0.1",          // Cloudflare
      "8.8.8.8",          // Google
    };

    const char* const root_trust_anchors[3] = {
      ". IN DS 19036 8 2 49AAC11D7B6F6446702E54A1607371607A1A41855200FD2CE1CDDE32F24E8FB5\n",
      ". IN DS 20326 8 2 E06D44B80B8F1D39A95C0B0D7C65D08458E880409BBC683457104237C7F8EC8D\n",
      nullptr,
    };

    const char* const system_root_anchor_files[3] = {
      "/usr/share/dns/root.ds",
      "/usr/share/dns/root.key",
      nullptr,
    };
  }

  namespace
  {
    // DNS protocol numbers, handed to ub_resolve as they are.
    constexpr int type_a = 1;
    constexpr int type_txt = 16;
    constexpr int type_aaaa = 28;
    constexpr int type_tlsa = 52;
    constexpr int class_in = 1;

    const char* type_name(int type)
    {
      switch (type)
      {
      case type_a: return "A";
      case type_aaaa: return "AAAA";
      case type_txt: return "TXT";
      case type_tlsa: return "TLSA";
      default: return "unknown";
      }
    }

    // This array has no null entry at its end, unlike the anchor lists, so the whole range is
    // copied.
    std::vector<std::string> fallback_list()
    {
      return {std::begin(dns_utils::public_fallback_resolvers), std::end(dns_utils::public_fallback_resolvers)};
    }

    std::string joined(const std::vector<std::string>& addresses)
    {
      return boost::algorithm::join(addresses, ", ");
    }

    void add_anchor_list(ub_ctx* ctx, const std::vector<std::string>& anchors)
    {
      for (const std::string& anchor : anchors)
      {
        MINFO("adding trust anchor: " << anchor);
        ub_ctx_add_ta(ctx, anchor.c_str());
      }
    }

    // Every upstream query then goes over TCP to these servers only.
    void forward_over_tcp(ub_ctx* ctx, const std::vector<std::string>& servers)
    {
      for (const std::string& server : servers)
        ub_ctx_set_fwd(ctx, server.c_str());
      ub_ctx_set_option(ctx, "do-udp:", "no");
      ub_ctx_set_option(ctx, "do-tcp:", "yes");
    }

    // "tcp://a.b.c.d" with nothing after the fourth number. Numbers are plain
    // digit runs; their value saturates, so an overlong one reads as out of
    // range rather than wrapping. A number with a leading zero reads as out
    // of range too: libunbound would refuse the address text and silently
    // resolve without the server the user named.
    bool scan_tcp_ipv4(const char* text, unsigned (&parts)[4])
    {
      static const char prefix[] = "tcp://";
      // The bound leaves out the prefix's terminating zero. A text shorter than the prefix differs
      // at its own terminator, so nothing past its end is read.
      for (std::size_t i = 0; i + 1 < sizeof(prefix); ++i)
        if (text[i] != prefix[i])
          return false;
      const char* p = text + sizeof(prefix) - 1;
      for (int n = 0; n < 4; ++n)
      {
        if (n > 0 && *p++ != '.')
          return false;
        if (*p < '0' || *p > '9')
          return false;
        const bool leading_zero = p[0] == '0' && p[1] >= '0' && p[1] <= '9';
        unsigned value = 0;
        // Growth stops once the value passes 100000, so it never exceeds 1000009 and cannot
        // overflow, while still reading as more than 255.
        for (; *p >= '0' && *p <= '9'; ++p)
          value = value > 100000 ? value : value * 10 + static_cast<unsigned>(*p - '0');
        parts[n] = leading_zero ? 256 : value;
      }
      return *p == '\0';
    }

    // Ten digits are enough for the largest 32-bit number, and the length limit keeps the sum far
    // below the 64-bit range. Leading zeros count towards the ten.
    bool is_decimal(const std::string& s, std::uint64_t max)
    {
      if (s.empty() || s.size() > 10)
        return false;
      std::uint64_t value = 0;
      for (const char c : s)
      {
        if (c < '0' || c > '9')
          return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return value <= max;
    }

    bool is_text_of(const std::string& s, const char* alphabet)
    {
      return !s.empty() && s.find_first_not_of(alphabet) == std::string::npos;
    }

    bool is_word(const std::string& token, const char* word)
    {
      return boost::algorithm::iequals(token, word);
    }
  }

  // ". [ttl] [IN] DS keytag algorithm digest-type hex..." or
  // ". [ttl] [IN] DNSKEY flags 3 algorithm base64..." of a zone key that is not
  // revoked.
  std::string dns_utils::detail::root_anchor_from_line(std::string line)
  {
    // Without a ";" find() gives npos and substr() keeps the whole line.
    line = line.substr(0, line.find(';'));
    boost::algorithm::trim(line);
    std::vector<std::string> tokens;
    // Runs of blanks count as one separator; the trim before it prevents empty tokens at either
    // end.
    boost::algorithm::split(tokens, line, boost::algorithm::is_any_of(" \t"), boost::algorithm::token_compress_on);
    if (tokens.empty() || tokens[0] != ".")
      return {};
    std::size_t i = 1;
    bool ttl = false, klass = false;
    // TTL and class may come in either order, each at most once. In ". 3600 IN DS 20326 8 2 <hex>"
    // the loop stops with i at 3, the index of "DS".
    while (i < tokens.size() && ((!ttl && is_decimal(tokens[i], 0xffffffffu)) || (!klass && is_word(tokens[i], "IN"))))
    {
      (is_word(tokens[i], "IN") ? klass : ttl) = true;
      ++i;
    }
    // The type and at least four fields must follow, so rdata[0] to rdata[2] exist below and there
    // is at least one piece of digest or key. In the example above that means eight tokens.
    if (tokens.size() < i + 5)
      return {};
    const std::string& type = tokens[i];
    const std::vector<std::string> rdata(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1, tokens.end());
    bool rest_ok = true;
    if (is_word(type, "DS"))
    {
      // The digest may be split by blanks into several tokens, so each one from the fourth field
      // on is checked.
      for (std::size_t k = 3; k < rdata.size(); ++k)
        rest_ok = rest_ok && is_text_of(rdata[k], "0123456789abcdefABCDEF");
      return is_decimal(rdata[0], 65535) && is_decimal(rdata[1], 255) && is_decimal(rdata[2], 255) && rest_ok
               ? line + "\n"
               : std::string();
    }
    if (is_word(type, "DNSKEY"))
    {
      static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
      for (std::size_t k = 3; k < rdata.size(); ++k)
        rest_ok = rest_ok && is_text_of(rdata[k], base64);
      if (!is_decimal(rdata[0], 65535) || rdata[1] != "3" || !is_decimal(rdata[2], 255) || !rest_ok)
        return {};
      // is_decimal() has already limited the field to 65535, so stoul cannot throw here.
      const unsigned long flags = std::stoul(rdata[0]);
      constexpr unsigned long zone_key = 0x0100, revoked = 0x0080;
      // Flags 257 (0x0101) have the zone bit and pass; 385 (0x0181) also carry the revoked bit and
      // give "".
      return (flags & zone_key) && !(flags & revoked) ? line + "\n" : std::string();
    }
    return {};
  }


  boost::optional<std::string> ipv4_to_string(const char* data, std::size_t len)
  {
    if (len < 4)
    {
      MERROR("Invalid IPv4 address: " << std::string(data, len));
      return boost::none;
    }
    // Read as unsigned, a byte such as 0xC0 prints as 192; a signed char would give -64.
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }

  boost::optional<std::string> ipv6_to_string(const char* data, std::size_t len)
  {
    if (len < 16)
    {
      MERROR("Invalid IPv6 address: " << std::string(data, len));
      return boost::none;
    }
    // INET6_ADDRSTRLEN includes room for the terminating zero.
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, data, text, sizeof(text)))
      return boost::none;
    return std::string(text);
  }

  boost::optional<std::string> txt_to_string(const char* data, std::size_t len)
  {
    if (len == 0)
      return boost::none;
    // The bytes 5, 'h', 'e', 'l', 'l', 'o' become "hello". A lone length byte gives an empty
    // string, which still counts as a record; only a record with no bytes at all is skipped.
    return std::string(data + 1, len - 1);
  }

  boost::optional<std::string> tlsa_to_string(const char* data, std::size_t len)
  {
    // Usage, selector and matching type take one byte each, so four is the least that leaves any
    // association data.
    if (len < 4)
      return boost::none;
    return std::string(data, len);
  }

  void add_anchors(ub_ctx* ctx)
  {
    add_anchor_list(ctx, dns_utils::current_root_anchors());
  }

  std::vector<std::string> dns_utils::detail::read_root_anchors(const std::string& path)
  {
    std::vector<std::string> anchors;
    std::ifstream in(path);
    // When the file cannot be opened the first getline fails and the list stays empty, which sends
    // current_root_anchors() on to its next source.
    for (std::string line; std::getline(in, line);)
    {
      std::string anchor = root_anchor_from_line(line);
      if (!anchor.empty())
        anchors.push_back(std::move(anchor));
    }
    return anchors;
  }

  std::vector<std::string> dns_utils::current_root_anchors()
  {
    for (const char* const* file = system_root_anchor_files; *file; ++file)
    {
      std::vector<std::string> anchors = detail::read_root_anchors(*file);
      // Sources are not merged: the first file with at least one usable anchor decides alone, and
      // the built-in list serves only when no file has any.
      if (!anchors.empty())
      {
        MDEBUG("Using the root trust anchors of " << *file);
        return anchors;
      }
    }
    // The last entry is the null terminator and must be left out, because a std::string cannot be
    // built from a null pointer.
    return {std::begin(root_trust_anchors), std::end(root_trust_anchors) - 1};
  }

  std::vector<std::string> dns_utils::parse_dns_public(const char* dns_public)
  {
    if (std::string(dns_public) == "tcp")
    {
      std::vector<std::string> servers = fallback_list();
      MWARNING("Using default public DNS server(s): " << joined(servers) << " (TCP)");
      return servers;
    }
    unsigned parts[4];
    // A true result vouches for the shape only; the ranges are checked next. A malformed text and
    // an out-of-range number differ in the logged message, but both return an empty list.
    if (scan_tcp_ipv4(dns_public, parts))
    {
      if (parts[0] <= 255 && parts[1] <= 255 && parts[2] <= 255 && parts[3] <= 255)
        return {std::string(dns_public + 6)};
      MERROR("Invalid IP: " << dns_public << ", using default");
      return {};
    }
    MERROR("Invalid DNS_PUBLIC contents, ignored");
    return {};
  }

  namespace
  {
    std::mutex test_upstream_lock;
    std::unique_ptr<dns_utils::detail::test_upstream> test_upstream_in_use;

    std::mutex shared_resolver_lock;
    // Built on first use; destroyed at process exit (or by the test seam).
    std::unique_ptr<DNSResolver> shared_resolver_instance;
  }

  void dns_utils::detail::set_test_upstream(const test_upstream* upstream)
  {
    {
      // This lock is released before shared_resolver_lock is taken. shared_resolver() takes them
      // the other way round, through default_setup(), so holding both here could deadlock.
      std::lock_guard<std::mutex> lock(test_upstream_lock);
      test_upstream_in_use.reset(upstream ? new test_upstream(*upstream) : nullptr);
    }
    // Declared before the lock guard and so destroyed after it: the old resolver's context is torn
    // down once the mutex is free again.
    std::unique_ptr<DNSResolver> dropped;
    std::lock_guard<std::mutex> lock(shared_resolver_lock);
    dropped = std::move(shared_resolver_instance);
  }

  dns_utils::detail::resolver_setup dns_utils::detail::default_setup()
  {
    resolver_setup setup;
    if (const char* value = std::getenv("DNS_PUBLIC"))
      setup.dns_public = std::string(value);
    setup.fallback_resolvers = fallback_list();
    setup.trust_anchors = current_root_anchors();
    // front() requires the list of update hosts to have at least one entry.
    setup.probe_name = update_record_hosts().front();

    std::lock_guard<std::mutex> lock(test_upstream_lock);
    if (test_upstream_in_use)
    {
      // With the seam set, the test's server takes both roles, so neither the probe nor the
      // fallback goes to the outside servers. The extra anchors join the root's instead of
      // replacing them. A DNS_PUBLIC value that parses still takes precedence in the constructor.
      setup.system_forwarders = {test_upstream_in_use->forwarder};
      setup.fallback_resolvers = {test_upstream_in_use->forwarder};
      setup.trust_anchors.insert(setup.trust_anchors.end(), test_upstream_in_use->extra_anchors.begin(),
                                 test_upstream_in_use->extra_anchors.end());
    }
    return setup;
  }

  // Owns the libunbound context. m_context is null when creation failed, and get_record() checks
  // for that before each query.
  struct DNSResolver::state
  {
    ub_ctx* m_context = nullptr;

    ~state()
    {
      if (m_context)
        ub_ctx_delete(m_context);
    }
  };

  DNSResolver::DNSResolver() : DNSResolver(dns_utils::detail::default_setup()) {}

  DNSResolver::DNSResolver(const dns_utils::detail::resolver_setup& setup) : m_state(new state)
  {
    std::vector<std::string> public_servers;
    if (setup.dns_public)
    {
      // An empty result does not end construction: the resolver goes on with the system's
      // configuration, or with the given forwarders.
      public_servers = dns_utils::parse_dns_public(setup.dns_public->c_str());
      if (!public_servers.empty())
        MGINFO("Using public DNS server(s): " << joined(public_servers) << " (TCP)");
      else
        MERROR("Failed to parse DNS_PUBLIC");
    }

    m_state->m_context = ub_ctx_create();
    if (!m_state->m_context)
    {
      // Lookups on this resolver then fail like unanswered queries.
      MERROR("Failed to create a libunbound context");
      return;
    }

    if (!public_servers.empty())
    {
      forward_over_tcp(m_state->m_context, public_servers);
    }
    else if (!setup.system_forwarders.empty())
    {
      for (const std::string& server : setup.system_forwarders)
        ub_ctx_set_fwd(m_state->m_context, server.c_str());
    }
    else
    {
      // Null selects the system's default files, /etc/resolv.conf and /etc/hosts.
      ub_ctx_resolvconf(m_state->m_context, nullptr);
      ub_ctx_hosts(m_state->m_context, nullptr);
    }
    add_anchor_list(m_state->m_context, setup.trust_anchors);

    // Any DNS_PUBLIC value, even a refused one, skips the probe and with it the fallback servers.
    if (setup.dns_public)
      return;
    bool available = false, valid = false;
    // The probe's records are dropped; only the validity flag matters. A failed query and an
    // unsigned or bogus answer all leave it false and lead to the fallback.
    get_record(setup.probe_name, type_txt, txt_to_string, available, valid);
    if (valid)
      return;
    MINFO("Failed to verify DNSSEC record from " << setup.probe_name
                                                 << ", falling back to TCP with well known DNSSEC resolvers");
    // The probe was this context's first query, so its servers can no longer be changed and a new
    // context is needed. The anchors must be added again, as the new one starts without them, and
    // the hosts file is not loaded into it.
    ub_ctx_delete(m_state->m_context);
    m_state->m_context = ub_ctx_create();
    if (!m_state->m_context)
    {
      MERROR("Failed to create a libunbound context");
      return;
    }
    add_anchor_list(m_state->m_context, setup.trust_anchors);
    forward_over_tcp(m_state->m_context, setup.fallback_resolvers);
  }

  // Defined here because the unique_ptr needs the complete state type to delete it, and the header
  // only declares that type.
  DNSResolver::~DNSResolver() = default;
  DNSResolver::DNSResolver(DNSResolver&& other) noexcept = default;
  DNSResolver& DNSResolver::operator=(DNSResolver&& other) noexcept = default;

  DNSResolver& DNSResolver::shared_resolver()
  {
    // The lock covers construction, probe included, so threads that arrive during the first call
    // wait for it and then share one instance. It is not held while the returned resolver is used.
    std::lock_guard<std::mutex> lock(shared_resolver_lock);
    if (!shared_resolver_instance)
      shared_resolver_instance.reset(new DNSResolver());
    return *shared_resolver_instance;
  }

  DNSResolver DNSResolver::new_resolver()
  {
    // Each call reads the setup afresh and, when DNS_PUBLIC is unset, pays for a probe of its own.
    return DNSResolver();
  }

  std::vector<std::string> DNSResolver::get_record(const std::string& hostname, int record_type,
                                                   dns_record_converter converter, bool& dnssec_available,
                                                   bool& dnssec_valid)
  {
    std::vector<std::string> records;
    dnssec_available = false;
    dnssec_valid = false;
    // m_state is null after a move, m_context after a failed creation; either way the caller sees
    // the same result as for a failed query.
    if (!m_state || !m_state->m_context)
      return records;

    MDEBUG("Performing DNSSEC " << type_name(record_type) << " record query for " << hostname);

    ub_result* result = nullptr;
    if (ub_resolve(m_state->m_context, hostname.c_str(), record_type, class_in, &result) != 0)
    {
      if (result)
        ub_resolve_free(result);
      return records;
    }

    // Three outcomes: secure sets both flags, bogus sets only dnssec_available, and an unsigned
    // answer sets neither. Bogus records are still returned below, so a caller that needs
    // authenticity must check dnssec_valid.
    dnssec_available = result->secure || result->bogus;
    dnssec_valid = result->secure && !result->bogus;
    if (dnssec_available && !dnssec_valid)
      MWARNING("Invalid DNSSEC " << type_name(record_type) << " record signature for " << hostname << ": "
                                 << (result->why_bogus ? result->why_bogus : ""));

    if (result->havedata && result->data)
    {
      // libunbound ends the data array with a null pointer; len runs parallel to it.
      for (std::size_t i = 0; result->data[i]; ++i)
      {
        boost::optional<std::string> value =
          converter(result->data[i], result->len[i] < 0 ? 0 : static_cast<std::size_t>(result->len[i]));
        if (value)
        {
          MINFO("Found " << type_name(record_type) << " record for " << hostname);
          records.push_back(std::move(*value));
        }
      }
    }
    ub_resolve_free(result);
    return records;
  }

  std::vector<std::string> DNSResolver::lookup_txt(const std::string& hostname, bool& dnssec_available,
                                                   bool& dnssec_valid)
  {
    return get_record(hostname, type_txt, txt_to_string, dnssec_available, dnssec_valid);
  }

  std::vector<std::string> DNSResolver::lookup_ipv4(const std::string& hostname, bool& dnssec_available,
                                                    bool& dnssec_valid)
  {
    return get_record(hostname, type_a, ipv4_to_string, dnssec_available, dnssec_valid);
  }

  std::vector<std::string> DNSResolver::lookup_ipv6(const std::string& hostname, bool& dnssec_available,
                                                    bool& dnssec_valid)
  {
    return get_record(hostname, type_aaaa, ipv6_to_string, dnssec_available, dnssec_valid);
  }

  std::vector<std::string> DNSResolver::lookup_tlsa_tcp(std::string_view hostname, std::string_view port,
                                                        bool& dnssec_available, bool& dnssec_valid)
  {
    dnssec_available = false;
    dnssec_valid = false;
    std::string service;
    // Seven is the length of "_" plus "._tcp."; port "443" and host "example.org" give
    // "_443._tcp.example.org".
    service.reserve(hostname.size() + port.size() + 7);
    service.append("_").append(port).append("._tcp.").append(hostname);
    return get_record(service, type_tlsa, tlsa_to_string, dnssec_available, dnssec_valid);
  }

  std::string DNSResolver::alias_to_dns_name(const std::string& alias)
  {
    std::string name = alias;
    const std::size_t at = name.find('@');
    // A name without "@" is returned unchanged, so plain host names may be passed as well.
    if (at != std::string::npos)
      name[at] = '.';
    return name;
  }
}
