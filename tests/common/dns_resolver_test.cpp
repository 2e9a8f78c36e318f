/*
 * Tests the DNS resolver from its record converters up to whole look-ups with DNSSEC validation.
 * The parsing tests work on strings and files alone, while the look-up tests start a local server
 * and build resolvers from its setup. A resolver picks its servers when it is constructed, from a
 * DNS_PUBLIC value or by a probe query that may send it to the fallback servers over TCP. Much of
 * that choice shows only in the log, so the tests capture log records, and a relay that counts
 * connections tells which server was asked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/optional/optional_io.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <unbound.h>
#include <unistd.h>

#include "common/dns_resolver.h"
#include "dns_test_server.h"
#include "log_capture.h"
#include "test_support.h"

namespace
{
  using tools::dns_utils::detail::resolver_setup;

  // 64 hex digits, which is 32 bytes in the record itself.
  const std::string tlsa_digest = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

  // The names are relative to a zone, and the tests find these records under valid, bogus and
  // plain alike. h1 has two TXT records: one made of two strings, and one holding a single empty
  // string.
  const std::string zone_records = "h1 IN TXT \"alpha\" \"beta\"\n"
                                   "h1 IN TXT \"\"\n"
                                   "h1 IN A 127.0.0.1\n"
                                   "h1 IN A 10.1.2.3\n"
                                   "h1 IN AAAA 2001:db8::1\n"
                                   "_443._tcp.h1 IN TLSA 3 1 1 " +
                                   tlsa_digest + "\n";

  // The exact text the log shows, so order and separators matter.
  const char* const public_list = "9.9.9.9, 149.112.112.112, 1.1.1.1, 1.0.0.1, 8.8.8.8";

  // A server may return the records of one name in any order, so answers are sorted before they
  // are compared.
  std::vector<std::string> sorted(std::vector<std::string> v)
  {
    std::sort(v.begin(), v.end());
    return v;
  }

  // Builds the data from numbers because a string literal passed to std::string would end at its
  // first zero byte.
  std::string bytes(std::initializer_list<int> values)
  {
    std::string s;
    for (int v : values)
      s.push_back(static_cast<char>(v));
    return s;
  }

  // Starts the local server, or explains why the test cannot run here.
#define START_DNS_SERVER(server)                                              \
  if (!kavrel_test::dns_test_server::missing_tools().empty())               \
    GTEST_FAIL() << kavrel_test::dns_test_server::missing_tools();          \
  kavrel_test::dns_test_server server(zone_records);                        \
  ASSERT_EQ(server.error(), "")

  TEST(dns_resolver, converters_take_record_data_apart)
  {
    // Address converters need at least 4 or 16 bytes: the six-byte IPv4 row uses the first four,
    // the three-byte one is refused. A TXT record of one zero byte is a valid empty string, while
    // no data at all is refused. TLSA data of three bytes is refused, and five bytes come back
    // unchanged.
    struct
    {
      tools::dns_record_converter converter;
      std::string data;
      boost::optional<std::string> expected;
      // Null also for the TXT and TLSA rows that are refused, since those log nothing.
      const char* error;  // logged when the data is refused
    } cases[] = {
      {tools::ipv4_to_string, bytes({127, 0, 0, 1}), std::string("127.0.0.1"), nullptr},
      {tools::ipv4_to_string, bytes({255, 254, 0, 9}), std::string("255.254.0.9"), nullptr},
      {tools::ipv4_to_string, bytes({10, 1, 2, 3, 4, 5}), std::string("10.1.2.3"), nullptr},
      {tools::ipv4_to_string, bytes({127, 0, 0}), boost::none, "Invalid IPv4 address: \x7f"},
      {tools::ipv6_to_string, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), std::string("::1"), nullptr},
      {tools::ipv6_to_string, bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       std::string("2001:db8::1"), nullptr},
      {tools::ipv6_to_string, bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), boost::none,
       "Invalid IPv6 address: "},
      {tools::txt_to_string, "", boost::none, nullptr},
      {tools::txt_to_string, bytes({0}), std::string(), nullptr},
      {tools::txt_to_string, "\x05hello", std::string("hello"), nullptr},
      // The later strings' length bytes stay.
      {tools::txt_to_string, "\x05" "alpha" "\x04" "beta", std::string("alpha\x04" "beta"), nullptr},
      {tools::tlsa_to_string, bytes({3, 1, 1}), boost::none, nullptr},
      {tools::tlsa_to_string, bytes({3, 1, 1, 0, 0xff}), bytes({3, 1, 1, 0, 0xff}), nullptr},
    };
    for (const auto& c : cases)
    {
      // A new capture for each row, so the counts start from zero.
      kavrel_test::log_capture logs("net.dns:INFO");
      EXPECT_EQ(c.converter(c.data.data(), c.data.size()), c.expected) << kavrel_test::to_hex(c.data);
      if (c.error)
      {
        EXPECT_EQ(logs.count("net.dns", c.error), 1u) << logs.all_text();
      }
      else
      {
        EXPECT_TRUE(logs.empty()) << logs.all_text();
      }
    }
  }

  TEST(dns_resolver, dns_public_takes_tcp_or_one_plain_ipv4_address)
  {
    const std::vector<std::string> all_public = {"9.9.9.9", "149.112.112.112", "1.1.1.1", "1.0.0.1", "8.8.8.8"};
    const std::string contents = "Invalid DNS_PUBLIC contents, ignored";
    // Two kinds of refusal. Four dotted numbers that make no address, such as 256, a number beyond
    // 64 bits or the leading zero in 01, are logged as an invalid IP. Another shape, such as a
    // port, a trailing character, a list or another scheme, is logged as invalid contents. Either
    // way the result is empty. The match is case-sensitive, so "TCP" is refused.
    struct
    {
      std::string value;
      std::vector<std::string> expected;
      // Empty when the value is accepted without a log line.
      std::string logged;
    } cases[] = {
      {"tcp", all_public, std::string("Using default public DNS server(s): ") + public_list + " (TCP)"},
      {"tcp://192.0.2.1", {"192.0.2.1"}, ""},
      {"tcp://0.0.0.0", {"0.0.0.0"}, ""},
      {"tcp://255.255.255.255", {"255.255.255.255"}, ""},
      {"tcp://1.2.3.256", {}, "Invalid IP: tcp://1.2.3.256, using default"},
      {"tcp://99999999999999999999.1.1.1", {}, "Invalid IP: tcp://99999999999999999999.1.1.1, using default"},
      {"tcp://192.0.2.01", {}, "Invalid IP: tcp://192.0.2.01, using default"},
      {"tcp://10.0.0.0", {"10.0.0.0"}, ""},
      {"tcp://192.0.2.1:53", {}, contents},
      {"tcp://192.0.2.1/", {}, contents},
      {"tcp://192.0.2.1 ", {}, contents},
      {"tcp://192.0.2", {}, contents},
      {"tcp://1.2.3.4.5", {}, contents},
      {"tcp://192.0.2.1,192.0.2.2", {}, contents},
      {"udp://192.0.2.1", {}, contents},
      {"TCP", {}, contents},
      {"tcp:", {}, contents},
      {"", {}, contents},
    };
    for (const auto& c : cases)
    {
      kavrel_test::log_capture logs("net.dns:INFO");
      EXPECT_EQ(tools::dns_utils::parse_dns_public(c.value.c_str()), c.expected) << c.value;
      if (c.logged.empty())
      {
        EXPECT_TRUE(logs.empty()) << logs.all_text();
      }
      else
      {
        EXPECT_TRUE(logs.has(c.logged)) << c.value << "\n" << logs.all_text();
      }
    }
  }

  TEST(dns_resolver, a_set_dns_public_skips_the_probe)
  {
    // A value that cannot be used logs two lines, one from the parser and one from the
    // constructor, and still no probe query is sent.
    struct
    {
      std::string value;
      std::vector<std::string> logged;  // in this order
    } cases[] = {
      {"tcp",
       {std::string("Using default public DNS server(s): ") + public_list + " (TCP)",
        std::string("Using public DNS server(s): ") + public_list + " (TCP)"}},
      {"tcp://192.0.2.1", {"Using public DNS server(s): 192.0.2.1 (TCP)"}},
      {"tcp://1.2.3.256", {"Invalid IP: tcp://1.2.3.256, using default", "Failed to parse DNS_PUBLIC"}},
      {"tcp://192.0.2.1:53", {"Invalid DNS_PUBLIC contents, ignored", "Failed to parse DNS_PUBLIC"}},
      {"udp://192.0.2.1", {"Invalid DNS_PUBLIC contents, ignored", "Failed to parse DNS_PUBLIC"}},
      {"", {"Invalid DNS_PUBLIC contents, ignored", "Failed to parse DNS_PUBLIC"}},
    };
    for (const auto& c : cases)
    {
      resolver_setup setup;
      setup.dns_public = c.value;
      // A name under .invalid never resolves, and the check for "Performing DNSSEC" shows that it
      // is not even asked for.
      setup.probe_name = "probe.invalid";
      kavrel_test::log_capture logs("*:TRACE");
      tools::DNSResolver resolver(setup);
      // Keeps only the records about the choice of servers, so that their order can be compared in
      // spite of the other trace output.
      std::vector<std::string> seen;
      for (const auto& r : logs.records())
        if (r.message.find("DNS server") != std::string::npos || r.message.find("DNS_PUBLIC") != std::string::npos ||
            r.message.find("Invalid IP") != std::string::npos)
          seen.push_back(r.message);
      EXPECT_EQ(seen, c.logged) << c.value;
      EXPECT_EQ(logs.count("Performing DNSSEC"), 0u) << logs.all_text();
      EXPECT_EQ(logs.count("falling back to TCP"), 0u);
      if (c.value == "tcp")
      {
        // The two messages look alike but come from different places: the parser logs to net.dns,
        // the constructor to global.
        EXPECT_EQ(logs.count("net.dns", "Using default public DNS server(s): "), 1u);
        EXPECT_EQ(logs.count("global", "Using public DNS server(s): "), 1u);
      }
    }
  }

  TEST(dns_resolver, default_construction_reads_dns_public_and_adds_the_root_anchors)
  {
    ::setenv("DNS_PUBLIC", "tcp://1.2.3.256", 1);
    // Captures from before the first constructor, because the whole set-up is logged while a
    // resolver is being built.
    kavrel_test::log_capture logs("*:TRACE");
    {
      // Both ways of making a resolver read the environment, so each message is expected twice.
      // They are built before the variable is removed.
      tools::DNSResolver resolver;
      tools::DNSResolver other = tools::DNSResolver::new_resolver();
    }
    ::unsetenv("DNS_PUBLIC");
    EXPECT_EQ(logs.count("net.dns", "Invalid IP: tcp://1.2.3.256, using default"), 2u) << logs.all_text();
    EXPECT_EQ(logs.count("net.dns", "Failed to parse DNS_PUBLIC"), 2u);
    EXPECT_EQ(logs.count("Performing DNSSEC"), 0u);
    std::vector<std::string> anchors;
    for (const std::string& a : tools::dns_utils::current_root_anchors())
      anchors.push_back("adding trust anchor: " + a);
    // An empty list would let the comparisons below pass without checking anything.
    ASSERT_FALSE(anchors.empty());
    std::vector<std::string> added;
    for (const auto& r : logs.records())
      if (r.category == "net.dns" && r.message.rfind("adding trust anchor: ", 0) == 0)
        added.push_back(r.message);
    // One full set for each resolver, in the order of the list.
    std::vector<std::string> twice = anchors;
    twice.insert(twice.end(), anchors.begin(), anchors.end());
    EXPECT_EQ(added, twice);

    // The same set again, added straight to a bare libunbound context, with no resolver and no
    // DNS_PUBLIC involved.
    logs.clear();
    ub_ctx* ctx = ub_ctx_create();
    ASSERT_NE(ctx, nullptr);
    tools::add_anchors(ctx);
    ub_ctx_delete(ctx);
    added.clear();
    for (const auto& r : logs.records())
      if (r.category == "net.dns" && r.message.rfind("adding trust anchor: ", 0) == 0)
        added.push_back(r.message);
    EXPECT_EQ(added, anchors);
  }

  TEST(dns_resolver, root_anchors_come_from_the_system_when_it_keeps_them)
  {
    const std::vector<std::string> built_in = {
      ". IN DS 19036 8 2 49AAC11D7B6F6446702E54A1607371607A1A41855200FD2CE1CDDE32F24E8FB5\n",
      ". IN DS 20326 8 2 E06D44B80B8F1D39A95C0B0D7C65D08458E880409BBC683457104237C7F8EC8D\n",
    };
    EXPECT_EQ(std::vector<std::string>(tools::dns_utils::root_trust_anchors,
                                       tools::dns_utils::root_trust_anchors + 2),
              built_in);
    // The table ends with a null pointer, which is where a loop over it stops.
    EXPECT_EQ(tools::dns_utils::root_trust_anchors[2], nullptr);

    // What the system keeps, when it keeps anything, is what is used.
    std::vector<std::string> expected = built_in;
    for (const char* const* file = tools::dns_utils::system_root_anchor_files; *file; ++file)
    {
      const std::vector<std::string> found = tools::dns_utils::detail::read_root_anchors(*file);
      if (!found.empty())
      {
        expected = found;
        break;
      }
    }
    EXPECT_EQ(tools::dns_utils::current_root_anchors(), expected);

    // Debian's dns-root-data, when installed: the current root key-signing
    // key is among them.
    for (const char* file : {"/usr/share/dns/root.ds", "/usr/share/dns/root.key"})
    {
      // The package may not be installed, and then there is nothing to check.
      if (::access(file, R_OK) != 0)
        continue;
      const std::vector<std::string> found = tools::dns_utils::detail::read_root_anchors(file);
      // A DS record names its key by tag, here 20326. A DNSKEY record carries no tag, so the start
      // of the key text is looked for instead.
      EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const std::string& a) {
        return a.find(" 20326 ") != std::string::npos || a.find("AwEAAaz/tAm8yTn4Mfeh") != std::string::npos;
      })) << file;
      // Hands each line to libunbound, which returns 0 only for an anchor it can parse.
      ub_ctx* ctx = ub_ctx_create();
      for (const std::string& a : found)
        EXPECT_EQ(ub_ctx_add_ta(ctx, a.c_str()), 0) << a;
      ub_ctx_delete(ctx);
    }

    kavrel_test::temp_dir dir;
    const std::string key = "AwEAAaz/tAm8yTn4Mfeh5eyI96WSVexTBAvkMgJzkKTOiW1vkIbzxeF3+/4RgWOq7HrxRixHlFlExOLAJr5e";
    // A kept line loses leading blanks and a trailing comment and gains a newline, but its inner
    // spacing stays. In DNSKEY flags, 256 marks a zone key and 128 a revoked one: 257 and 256
    // pass, 385 = 257 + 128 is revoked, and 1 lacks the zone bit. A key tag has 16 bits, so 70000
    // is refused, and so are a digest with an X in it and an opening bracket.
    struct
    {
      std::string line;
      std::string anchor;  // "" when the line is left out
    } cases[] = {
      {". IN DS 20326 8 2 E06D44B8", ". IN DS 20326 8 2 E06D44B8\n"},
      {"  .\t172800\tIN\tDS\t38696 8 2 683D2D0A ; KSK-2024", ".\t172800\tIN\tDS\t38696 8 2 683D2D0A\n"},
      {". 3600 DS 1 8 2 AB CD", ". 3600 DS 1 8 2 AB CD\n"},
      {". IN DNSKEY 257 3 8 " + key + " ; keytag 20326", ". IN DNSKEY 257 3 8 " + key + "\n"},
      {". IN DNSKEY 256 3 8 " + key, ". IN DNSKEY 256 3 8 " + key + "\n"},
      // Revoked, not a zone key, a protocol other than 3.
      {". IN DNSKEY 385 3 8 " + key, ""},
      {". IN DNSKEY 1 3 8 " + key, ""},
      {". IN DNSKEY 257 2 8 " + key, ""},
      // Another owner, another type, missing or malformed fields.
      {"org. IN DS 26974 8 2 4FEDE294", ""},
      {". IN NS a.root-servers.net.", ""},
      {". IN DS 20326 8 2", ""},
      {". IN DS 70000 8 2 E06D44B8", ""},
      {". IN DS 20326 8 2 E06D44BX", ""},
      {". IN DS 20326 8 2 ( E06D44B8", ""},
      {"; . IN DS 20326 8 2 E06D44B8", ""},
      {"$TTL 3600", ""},
      {"", ""},
    };
    std::string all;
    std::vector<std::string> kept;
    for (const auto& c : cases)
    {
      // The temporary stream closes at the end of this statement, so the line is on disk before it
      // is read. Opening it also drops the line of the previous row.
      std::ofstream(dir.file("one")) << c.line << "\n";
      const std::vector<std::string> found = tools::dns_utils::detail::read_root_anchors(dir.file("one"));
      EXPECT_EQ(found, c.anchor.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.anchor})
        << c.line;
      all += c.line + "\n";
      if (!c.anchor.empty())
        kept.push_back(c.anchor);
    }
    // The same lines in one file: a refused line must not stop the reading, and the kept ones stay
    // in file order.
    std::ofstream(dir.file("all")) << all;
    EXPECT_EQ(tools::dns_utils::detail::read_root_anchors(dir.file("all")), kept);
    EXPECT_TRUE(tools::dns_utils::detail::read_root_anchors(dir.file("missing")).empty());
  }

  TEST(dns_resolver, alias_names_lose_their_first_at_sign)
  {
    const std::pair<std::string, std::string> cases[] = {
      {"donate@example.org", "donate.example.org"},
      {"a@b@c.org", "a.b@c.org"},
      {"@example.org", ".example.org"},
      {"example.org", "example.org"},
      {"", ""},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::DNSResolver::alias_to_dns_name(c.first), c.second);
  }

  TEST(dns_resolver, lookups_report_records_and_the_dnssec_outcome)
  {
    START_DNS_SERVER(server);
    tools::DNSResolver built(server.setup());
    // The look-ups go through the moved-to object, which shows that a move carries the whole
    // context over.
    tools::DNSResolver resolver = std::move(built);
    enum kind { txt, a, aaaa, tlsa };
    // In sorted order the empty record comes first. The byte 4 is the length of "beta", which the
    // converter leaves in the text.
    const std::vector<std::string> txt_records = {"", "alpha\x04" "beta"};
    const auto digest = kavrel_test::from_hex(tlsa_digest);
    // Three leading bytes and the 32 of the digest, 35 in all.
    const std::string tlsa_record = bytes({3, 1, 1}) + std::string(digest.begin(), digest.end());
    struct
    {
      kind what;
      std::string name;
      std::vector<std::string> expected;  // sorted
      // available tells whether the answer came with DNSSEC, valid whether it held. The plain zone
      // gives false for both, the bogus one true and false. A missing name in the signed zone
      // gives true for both with no records, since its absence is proved as well.
      bool available, valid;
    } cases[] = {
      {txt, "h1.valid.kvrtest", txt_records, true, true},
      // Records come back whatever the outcome.
      {txt, "h1.bogus.kvrtest", txt_records, true, false},
      {txt, "h1.plain.kvrtest", txt_records, false, false},
      {txt, "absent.valid.kvrtest", {}, true, true},
      {txt, "absent.plain.kvrtest", {}, false, false},
      {a, "h1.valid.kvrtest", {"10.1.2.3", "127.0.0.1"}, true, true},
      {aaaa, "h1.valid.kvrtest", {"2001:db8::1"}, true, true},
      {aaaa, "h1.plain.kvrtest", {"2001:db8::1"}, false, false},
      {tlsa, "h1.valid.kvrtest", {tlsa_record}, true, true},
      {tlsa, "h1.bogus.kvrtest", {tlsa_record}, true, false},
    };
    for (const auto& c : cases)
    {
      kavrel_test::log_capture logs("net.dns:TRACE");
      // Both flags start as the opposite of what is expected, so the call has to write them in
      // each row.
      bool available = !c.available, valid = !c.valid;
      std::vector<std::string> got;
      switch (c.what)
      {
      case txt: got = resolver.lookup_txt(c.name, available, valid); break;
      case a: got = resolver.lookup_ipv4(c.name, available, valid); break;
      case aaaa: got = resolver.lookup_ipv6(c.name, available, valid); break;
      case tlsa: got = resolver.lookup_tlsa_tcp(c.name, "443", available, valid); break;
      }
      const std::string what = std::to_string(c.what) + " " + c.name;
      EXPECT_EQ(sorted(got), c.expected) << what;
      EXPECT_EQ(available, c.available) << what;
      EXPECT_EQ(valid, c.valid) << what;

      static const char* const names[] = {"TXT", "A", "AAAA", "TLSA"};
      // The TLSA look-up builds the queried name from port and host, so port 443 at h1 is asked
      // for as _443._tcp.h1.
      const std::string queried = (c.what == tlsa ? "_443._tcp." : "") + c.name;
      EXPECT_TRUE(logs.has(std::string("Performing DNSSEC ") + names[c.what] + " record query for " + queried))
        << logs.all_text();
      EXPECT_EQ(logs.count("net.dns", std::string("Found ") + names[c.what] + " record for " + queried),
                c.expected.size());
      const std::string warning = std::string("Invalid DNSSEC ") + names[c.what] + " record signature for " +
                                  queried + ": ";
      // The warning comes only for an answer that has DNSSEC and fails it. An unsigned answer
      // stays quiet, as nothing was broken.
      EXPECT_EQ(logs.count("net.dns", warning), c.available && !c.valid ? 1u : 0u) << logs.all_text();
      if (c.available && !c.valid)
      {
        // The bogus zone fails because its signatures are out of date, and the warning has to give
        // that reason.
        EXPECT_EQ(logs.count("signature expired"), 1u) << logs.all_text();
      }
    }

    // Set to true so that the look-up on the moved-from resolver has to clear them. It returns no
    // records and does not crash.
    bool available = true, valid = true;
    EXPECT_TRUE(built.lookup_txt("h1.valid.kvrtest", available, valid).empty());
    EXPECT_FALSE(available || valid);
  }

  TEST(dns_resolver, the_test_root_validates_only_beside_the_real_anchors_when_added)
  {
    START_DNS_SERVER(server);
    // The real root anchors alone do not trust the test root: its answers
    // are bogus. With the test root's anchor added (the shared resolver's
    // test seam) the same chain validates.
    for (const bool added : {false, true})
    {
      resolver_setup setup = server.setup();
      // Replaces the anchors from the server's setup, which would otherwise make the chain
      // validate in both rounds.
      setup.trust_anchors = tools::dns_utils::current_root_anchors();
      if (added)
        setup.trust_anchors.push_back(server.root_anchor());
      kavrel_test::log_capture logs("net.dns:INFO");
      tools::DNSResolver resolver(setup);
      // Without the test root the probe fails too (and the fallback is the
      // same server).
      EXPECT_EQ(logs.count("falling back to TCP"), added ? 0u : 1u);
      bool available = false, valid = false;
      // Two records come back in both rounds: failing validation changes the flag and does not
      // hold back the data.
      EXPECT_EQ(resolver.lookup_txt("h1.valid.kvrtest", available, valid).size(), 2u);
      EXPECT_TRUE(available);
      EXPECT_EQ(valid, added);
    }
  }

  TEST(dns_resolver, the_shared_resolver_takes_the_test_seam_and_drops_it_again)
  {
    START_DNS_SERVER(server);
    {
      kavrel_test::log_capture logs("*:TRACE");
      kavrel_test::shared_resolver_on shared(server);
      // Read while the seam is in place, so forwarders and fallback both name the local server.
      const resolver_setup setup = tools::dns_utils::detail::default_setup();
      EXPECT_EQ(setup.system_forwarders, std::vector<std::string>{server.address()});
      EXPECT_EQ(setup.fallback_resolvers, std::vector<std::string>{server.address()});
      // The test anchor comes after the real ones, so the last entry is the one to compare.
      EXPECT_EQ(setup.trust_anchors.back(), server.root_anchor());
      // The probe (the first update-record host) validates at the test
      // server: no fallback.
      tools::DNSResolver& resolver = tools::DNSResolver::shared_resolver();
      // Each call returns the same object.
      EXPECT_EQ(&resolver, &tools::DNSResolver::shared_resolver());
      EXPECT_TRUE(logs.has("Performing DNSSEC TXT record query for " + setup.probe_name)) << logs.all_text();
      EXPECT_EQ(logs.count("falling back to TCP"), 0u);
      bool available = false, valid = false;
      EXPECT_EQ(resolver.lookup_txt("h1.valid.kvrtest", available, valid).size(), 2u);
      EXPECT_TRUE(available && valid);
    }
    // The seam ended with the block above, so the setup is back to its normal values: no
    // forwarders, the five public fallback servers and the root anchors alone.
    const resolver_setup setup = tools::dns_utils::detail::default_setup();
    EXPECT_TRUE(setup.system_forwarders.empty());
    EXPECT_EQ(setup.fallback_resolvers,
              std::vector<std::string>(tools::dns_utils::public_fallback_resolvers,
                                       tools::dns_utils::public_fallback_resolvers + 5));
    EXPECT_EQ(setup.trust_anchors, tools::dns_utils::current_root_anchors());
  }

  TEST(dns_resolver, a_probe_that_does_not_validate_moves_to_the_fallback_servers_over_tcp)
  {
    START_DNS_SERVER(server);
    // A probe that is merely unsigned falls back just like one with a broken signature; only a
    // validated answer keeps the first servers.
    struct
    {
      std::string probe;
      bool falls_back;
    } cases[] = {
      {"probe.valid.kvrtest", false},
      {"probe.plain.kvrtest", true},
      {"probe.bogus.kvrtest", true},
    };
    for (const auto& c : cases)
    {
      // Passes connections on to the real server and counts them. Port 0 lets the system pick a
      // free one. As the only fallback server it is reached just when the resolver has moved over.
      kavrel_test::tcp_relay relay("127.0.0.1", 0, server.port());
      ASSERT_TRUE(relay.listening());
      resolver_setup setup = server.setup();
      setup.probe_name = c.probe;
      setup.fallback_resolvers = {relay.address()};
      kavrel_test::log_capture logs("*:TRACE");
      tools::DNSResolver resolver(setup);
      // The message names the probe host, so the count ties the fallback to this row's name.
      EXPECT_EQ(logs.count("net.dns", "Failed to verify DNSSEC record from " + c.probe +
                                        ", falling back to TCP with well known DNSSEC resolvers"),
                c.falls_back ? 1u : 0u)
        << logs.all_text();
      // The fallback context has the anchor too.
      EXPECT_EQ(logs.count("adding trust anchor: "), c.falls_back ? 2u : 1u);

      // Taken after construction, so the comparison below speaks only of the look-up and not of
      // the set-up.
      const std::size_t before = relay.connections();
      bool available = false, valid = false;
      EXPECT_EQ(resolver.lookup_txt("h1.valid.kvrtest", available, valid).size(), 2u) << c.probe;
      EXPECT_TRUE(available && valid) << c.probe;
      EXPECT_EQ(relay.connections() > before, c.falls_back) << c.probe;
      if (!c.falls_back)
      {
        // Without a fallback the relay is not touched during construction either.
        EXPECT_EQ(relay.connections(), 0u);
      }
    }
  }

  TEST(dns_resolver, a_dns_public_address_is_the_only_server_and_is_asked_over_tcp)
  {
    START_DNS_SERVER(server);
    // DNS_PUBLIC names no port, so the relay needs port 53 of a loopback
    // address, which needs root.
    kavrel_test::tcp_relay relay("127.0.0.77", 53, server.port());
    // Skips instead of failing, since the right to listen on port 53 depends on who runs the test.
    if (!relay.listening())
      GTEST_SKIP() << "cannot listen on 127.0.0.77:53";

    resolver_setup setup = server.setup();
    setup.dns_public = "tcp://127.0.0.77";
    // A port where no DNS server is expected, so a resolver that turned to its fallback could not
    // pass the look-up below.
    setup.fallback_resolvers = {"127.0.0.1@1"};
    kavrel_test::log_capture logs("*:TRACE");
    tools::DNSResolver resolver(setup);
    EXPECT_TRUE(logs.has("Using public DNS server(s): 127.0.0.77 (TCP)"));
    // No probe here either: a server that was named explicitly is taken without being tested
    // first.
    EXPECT_EQ(logs.count("Performing DNSSEC"), 0u);

    bool available = false, valid = false;
    EXPECT_EQ(sorted(resolver.lookup_txt("h1.valid.kvrtest", available, valid)),
              (std::vector<std::string>{"", "alpha\x04" "beta"}));
    EXPECT_TRUE(available && valid);
    // The relay accepts TCP, so a connection there shows both which server was asked and how.
    EXPECT_GT(relay.connections(), 0u);
  }
}
