// The program's DNS client: TXT, A, AAAA and TLSA lookups through libunbound,
// every answer checked with DNSSEC, each lookup reporting whether DNSSEC was
// available and whether the answer validated. The upstream servers are
// chosen once, when a resolver is built: DNS_PUBLIC, else the system's
// configuration, else (when that cannot deliver a validated answer) a fixed
// list of public validating resolvers reached over TCP.
#pragma once

#include <boost/optional/optional.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ub_ctx;

namespace tools
{
  // Record converters: one record's data bytes to a value, or nothing to
  // skip the record.
  typedef boost::optional<std::string> (*dns_record_converter)(const char* data, std::size_t len);

  // The first four bytes as a dotted quad; nothing (and an Error) for less.
  boost::optional<std::string> ipv4_to_string(const char* data, std::size_t len);
  // The first sixteen bytes in the usual compressed text form ("::1").
  boost::optional<std::string> ipv6_to_string(const char* data, std::size_t len);
  // The bytes after the first length byte, raw: in a record of several
  // character-strings the later length bytes stay in the text.
  boost::optional<std::string> txt_to_string(const char* data, std::size_t len);
  // The record unchanged (usage, selector, matching type, association data).
  boost::optional<std::string> tlsa_to_string(const char* data, std::size_t len);

  // Adds the root zone's trust anchors in force
  // (dns_utils::current_root_anchors) to a libunbound context.
  void add_anchors(ub_ctx* ctx);

  namespace dns_utils
  {
    // Public DNSSEC-validating resolvers used over TCP, in this order.
    extern const char* const public_fallback_resolvers[5];
    // The root zone's DS records as built into the program, ended by a null
    // entry; used when the system keeps no anchors of its own.
    extern const char* const root_trust_anchors[3];
    // Where the system keeps the root zone's current anchors (Debian's
    // dns-root-data), in the order tried, ended by a null entry. The system
    // updates them across a root key rollover; the built-in list cannot.
    extern const char* const system_root_anchor_files[3];

    // DNS_PUBLIC's value: "tcp" (the public resolvers) or "tcp://" and a
    // dotted IPv4 address, nothing after it. An empty list means the value
    // was refused (and why is logged).
    std::vector<std::string> parse_dns_public(const char* dns_public);

    // The root anchors in force: those of the first system file that holds
    // any, else the built-in ones. Each is one zone-file line ending "\n".
    std::vector<std::string> current_root_anchors();

    namespace detail
    {
      // The DS and DNSKEY records of the root zone in a file of zone-file
      // lines (comments after ";", one record a line), each as its line
      // without the comment, ending "\n". Revoked keys and lines that are not
      // root DS or DNSKEY records are left out; a missing file gives none.
      std::vector<std::string> read_root_anchors(const std::string& path);
      // One line of such a file as an anchor, or "" when it is not one.
      std::string root_anchor_from_line(std::string line);

      // What a resolver is built from. The program builds every resolver
      // from default_setup(); tests describe servers of their own.
      struct resolver_setup
      {
        // The value of DNS_PUBLIC; none when the variable is unset.
        boost::optional<std::string> dns_public;
        // Servers ("address" or "address@port") that stand in for the
        // system's resolver configuration; empty means resolv.conf and the
        // hosts file.
        std::vector<std::string> system_forwarders;
        // Used over TCP when the probe does not validate.
        std::vector<std::string> fallback_resolvers;
        // Zone-file DS or DNSKEY lines.
        std::vector<std::string> trust_anchors;
        // A name with a DNSSEC-signed TXT record, asked when DNS_PUBLIC is
        // unset to find out whether the system's resolvers pass DNSSEC on.
        std::string probe_name;
      };

      // Test seam, never set by the program: a DNS server of the test's own
      // ("address@port") in place of both the system's resolvers and the
      // public fallback ones, and trust anchors added to the root's.
      struct test_upstream
      {
        std::string forwarder;
        std::vector<std::string> extra_anchors;
      };
      // Sets (or, with null, clears) the seam and drops the shared resolver,
      // so that the next DNSResolver::shared_resolver() builds one anew. No
      // lookup on the shared resolver may be running.
      void set_test_upstream(const test_upstream* upstream);

      // DNS_PUBLIC from the environment, the public resolvers, the current
      // root anchors and the first update-record host as the probe (with the
      // test seam's changes, when set).
      resolver_setup default_setup();
    }
  }

  class DNSResolver
  {
  public:
    // Built from dns_utils::detail::default_setup(); costs a round trip (the
    // probe) when DNS_PUBLIC is unset.
    DNSResolver();
    explicit DNSResolver(const dns_utils::detail::resolver_setup& setup);
    ~DNSResolver();
    DNSResolver(DNSResolver&& other) noexcept;
    DNSResolver& operator=(DNSResolver&& other) noexcept;
    DNSResolver(const DNSResolver&) = delete;
    DNSResolver& operator=(const DNSResolver&) = delete;

    // The process-wide resolver, built on first use; queries on it may run
    // on several threads at once. It lives until the process ends.
    static DNSResolver& shared_resolver();
    static DNSResolver new_resolver();

    // One blocking query of class IN. Records come back whatever the DNSSEC
    // outcome: judging the two flags is the caller's business. A failed query
    // gives an empty list and both flags false.
    std::vector<std::string> get_record(const std::string& hostname, int record_type, dns_record_converter converter,
                                        bool& dnssec_available, bool& dnssec_valid);

    std::vector<std::string> lookup_txt(const std::string& hostname, bool& dnssec_available, bool& dnssec_valid);
    std::vector<std::string> lookup_ipv4(const std::string& hostname, bool& dnssec_available, bool& dnssec_valid);
    std::vector<std::string> lookup_ipv6(const std::string& hostname, bool& dnssec_available, bool& dnssec_valid);
    // The TLSA records of "_<port>._tcp.<hostname>", as raw bytes.
    std::vector<std::string> lookup_tlsa_tcp(std::string_view hostname, std::string_view port, bool& dnssec_available,
                                             bool& dnssec_valid);

    // "user@domain" -> "user.domain"; only the first "@" is replaced.
    static std::string alias_to_dns_name(const std::string& alias);

  private:
    struct state;
    std::unique_ptr<state> m_state;  // null only once moved from
  };
}
