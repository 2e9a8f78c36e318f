#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>

#include "common/dns_utils.h"
#include "dns_test_server.h"
#include "log_capture.h"

namespace
{
  using tools::dns_utils::detail::txt_lookup;

  // Only the lengths matter to the alias records: 95 for a standard
  // address, 106 for an integrated one.
  std::string address_text(std::size_t length, char fill)
  {
    std::string s = "4";
    s.resize(length, fill);
    return s;
  }
  const std::string standard = address_text(95, 'A');
  const std::string integrated = address_text(106, 'B');

  struct host_answer
  {
    std::vector<std::string> records;
    bool available = true;
    bool valid = true;
    bool throws = false;
  };

  // Answers from a table, as the resolver would; safe to call from several
  // threads at once.
  txt_lookup table_lookup(const std::map<std::string, host_answer>& table, std::atomic<int>& calls)
  {
    return [&table, &calls](const std::string& host, bool& available, bool& valid) {
      ++calls;
      const host_answer& a = table.at(host);
      if (a.throws)
        throw std::runtime_error("lookup failed");
      available = a.available;
      valid = a.valid;
      return a.records;
    };
  }

  TEST(dns_utils, alias_records_yield_one_address_of_the_right_length)
  {
    const std::string key = "oa1:kvr recipient_address=";
    const std::pair<std::string, std::string> cases[] = {
      {key + standard + ";", standard},
      {key + integrated + ";", integrated},
      {key + standard + "; recipient_name=Donations;", standard},
      {"txt oa1:kvr-extra recipient_name=x; recipient_address=" + standard + ";", standard},
      {key + address_text(94, 'A') + ";", ""},
      {key + address_text(96, 'A') + ";", ""},
      {key + address_text(105, 'A') + ";", ""},
      {key + address_text(107, 'A') + ";", ""},
      {key + standard, ""},
      {"recipient_address=" + standard + "; oa1:kvr", ""},
      {"oa1:abc recipient_address=" + standard + ";", ""},
      {key + standard + "; recipient_address=" + integrated + ";", standard},
      {"", ""},
      {"oa1:kvr", ""},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::dns_utils::address_from_alias_record(c.first), c.second) << c.first;
  }

  TEST(dns_utils, alias_lookup_hands_every_address_and_the_dnssec_verdict_to_the_confirmation)
  {
    const std::string record = "oa1:kvr recipient_address=" + standard + ";";
    const std::string record2 = "oa1:kvr recipient_address=" + integrated + ";";
    struct
    {
      host_answer answer;
      std::vector<std::string> addresses;
      bool valid;
    } cases[] = {
      {{{record, "v=spf1 -all", record2}, true, true}, {standard, integrated}, true},
      {{{record}, false, false}, {standard}, false},
      {{{record}, true, false}, {standard}, false},
      {{{"v=spf1 -all"}, true, true}, {}, true},
      {{{}, false, false}, {}, false},
    };
    for (const auto& c : cases)
    {
      std::map<std::string, host_answer> table = {{"donate.example.org", c.answer}};
      std::atomic<int> calls{0};
      bool valid = !c.valid;
      int confirmations = 0;
      kavrel_test::log_capture logs("net.dns:INFO");
      const std::string chosen = tools::dns_utils::detail::get_account_address_as_str_from_url(
        "donate@example.org", valid,
        [&](const std::string& alias, const std::vector<std::string>& addresses, bool dnssec_valid) {
          ++confirmations;
          EXPECT_EQ(alias, "donate@example.org");
          EXPECT_EQ(addresses, c.addresses);
          EXPECT_EQ(dnssec_valid, c.valid);
          return addresses.back();
        },
        table_lookup(table, calls));
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(valid, c.valid);
      if (c.addresses.empty())
      {
        EXPECT_EQ(confirmations, 0);
        EXPECT_EQ(chosen, "");
        EXPECT_TRUE(logs.has("wrong address: donate@example.org")) << logs.all_text();
      }
      else
      {
        EXPECT_EQ(confirmations, 1);
        EXPECT_EQ(chosen, c.addresses.back());
        EXPECT_TRUE(logs.empty()) << logs.all_text();
      }
    }

    std::map<std::string, host_answer> table = {{"donate.example.org", {{record}}}};
    std::atomic<int> calls{0};
    bool valid = false;
    EXPECT_THROW(tools::dns_utils::detail::get_account_address_as_str_from_url("donate@example.org", valid, {},
                                                                                table_lookup(table, calls)),
                 std::bad_function_call);
  }

  TEST(dns_utils, txt_records_need_two_valid_answers_and_a_majority_of_all_hosts)
  {
    const std::vector<std::string> x = {"release:1.2", "seed:b"}, y = {"release:1.3"};
    const host_answer X{x}, Y{y}, none{{}}, unsigned_x{x, false, false}, bogus_x{x, true, false};
    const host_answer X_shuffled{{"seed:b", "release:1.2", "seed:b"}};
    host_answer failing;
    failing.throws = true;
    struct
    {
      const char* name;
      std::vector<host_answer> hosts;
      bool accepted;
      std::vector<std::string> logged;  // besides the per-host Debug lines
    } cases[] = {
      {"one host", {X}, false, {"WARNING: no two valid DNS TXT records were received"}},
      {"3 of 4 agree", {X, X, Y, X}, true, {"Found 3/4 matching records from 4 valid records"}},
      {"2 of 4 with one unsigned", {X, Y, X, unsigned_x}, false,
       {"Found 2/4 matching records from 3 valid records",
        "WARNING: no majority of DNS TXT records matched (only 2/4)"}},
      {"2 against 2", {X, Y, Y, X}, false,
       {"Found 2/4 matching records from 4 valid records",
        "WARNING: no majority of DNS TXT records matched (only 2/4)"}},
      {"4 of 7", {X, Y, X, none, X, bogus_x, X}, true, {"Found 4/7 matching records from 5 valid records"}},
      {"3 of 7", {X, Y, X, none, X, bogus_x, unsigned_x}, false,
       {"Found 3/7 matching records from 4 valid records",
        "WARNING: no majority of DNS TXT records matched (only 3/7)"}},
      {"order and repeats do not matter", {X, X_shuffled}, true, {"Found 2/2 matching records from 2 valid records"}},
      {"2 of 3 with a failed look-up", {X, failing, X}, true, {"Found 2/3 matching records from 2 valid records"}},
      {"valid but empty answers", {none, none, none}, false, {"WARNING: no two valid DNS TXT records were received"}},
      {"all different", {X, Y, host_answer{{"other"}}}, false,
       {"Found 1/3 matching records from 3 valid records",
        "WARNING: no majority of DNS TXT records matched (only 1/3)"}},
    };
    for (const auto& c : cases)
    {
      std::map<std::string, host_answer> table;
      std::vector<std::string> hosts;
      for (std::size_t i = 0; i < c.hosts.size(); ++i)
      {
        hosts.push_back("h" + std::to_string(i) + ".example.org");
        table[hosts.back()] = c.hosts[i];
      }
      std::atomic<int> calls{0};
      std::vector<std::string> out = {"untouched"};
      kavrel_test::log_capture logs("net.dns:TRACE");
      EXPECT_EQ(tools::dns_utils::detail::load_txt_records_from_dns(out, hosts, table_lookup(table, calls)),
                c.accepted)
        << c.name;
      EXPECT_EQ(calls, static_cast<int>(hosts.size())) << c.name;
      EXPECT_EQ(out, c.accepted ? x : std::vector<std::string>{"untouched"}) << c.name;

      std::vector<std::string> logged;
      for (const auto& r : logs.records())
        if (r.message.find("for hostname: ") == std::string::npos)
          logged.push_back(r.message);
      EXPECT_EQ(logged, c.logged) << c.name;
      // Both lines for a host without DNSSEC, only the second for a bogus
      // or failed one.
      for (std::size_t i = 0; i < c.hosts.size(); ++i)
      {
        const host_answer& a = c.hosts[i];
        const bool unavailable = a.throws || !a.available;
        const bool invalid = a.throws || !a.valid;
        EXPECT_EQ(logs.has("DNSSEC not available for hostname: " + hosts[i] + ", skipping."), unavailable)
          << c.name << " " << i;
        EXPECT_EQ(logs.has("DNSSEC validation failed for hostname: " + hosts[i] + ", skipping."), invalid)
          << c.name << " " << i;
      }
    }
  }

  TEST(dns_utils, no_hosts_means_no_lookup_and_no_log)
  {
    std::map<std::string, host_answer> table;
    std::atomic<int> calls{0};
    std::vector<std::string> out = {"untouched"};
    kavrel_test::log_capture logs("*:TRACE");
    EXPECT_FALSE(tools::dns_utils::detail::load_txt_records_from_dns(out, {}, table_lookup(table, calls)));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(out, std::vector<std::string>{"untouched"});
    EXPECT_TRUE(logs.empty()) << logs.all_text();
  }

  // Served alike in valid.kvrtest, bogus.kvrtest and plain.kvrtest.
  std::string zone_records()
  {
    std::string r;
    for (const char* x : {"x1", "x2", "x3", "x4"})
      r += std::string(x) + " IN TXT \"release:1.2\"\n" + x + " IN TXT \"seed:b\"\n";
    for (const char* y : {"y1", "y2"})
      r += std::string(y) + " IN TXT \"release:1.3\"\n";
    r += "donate IN TXT \"oa1:kvr recipient_address=" + standard + "; recipient_name=Donations;\"\n";
    r += "donate IN TXT \"v=spf1 -all\"\n";
    r += "donate IN TXT \"oa1:kvr recipient_address=" + integrated + ";\"\n";
    r += "single IN TXT \"oa1:kvr recipient_address=" + standard + ";\"\n";
    r += "noaddress IN TXT \"oa1:kvr recipient_name=Nobody;\"\n";
    return r;
  }

#define START_DNS_SERVER(server)                                              \
  if (!kavrel_test::dns_test_server::missing_tools().empty())               \
    GTEST_FAIL() << kavrel_test::dns_test_server::missing_tools();          \
  kavrel_test::dns_test_server server(zone_records());                      \
  ASSERT_EQ(server.error(), "")

  TEST(dns_utils, aliases_through_the_shared_resolver_carry_the_dnssec_verdict)
  {
    START_DNS_SERVER(server);
    kavrel_test::shared_resolver_on shared(server);
    struct
    {
      std::string alias;
      std::vector<std::string> addresses;  // sorted; none: the callback is not called
      bool valid;
    } cases[] = {
      {"donate@valid.kvrtest", {standard, integrated}, true},
      {"single@valid.kvrtest", {standard}, true},
      // A broken signature or no signature at all: the addresses still come,
      // flagged.
      {"donate@bogus.kvrtest", {standard, integrated}, false},
      {"single@bogus.kvrtest", {standard}, false},
      {"single@plain.kvrtest", {standard}, false},
      // No such name, and a name whose records hold no address.
      {"nobody@valid.kvrtest", {}, true},
      {"noaddress@valid.kvrtest", {}, true},
      {"nobody@plain.kvrtest", {}, false},
    };
    for (const auto& c : cases)
    {
      kavrel_test::log_capture logs("net.dns:INFO");
      bool valid = !c.valid;
      int calls = 0;
      const std::string chosen = tools::dns_utils::get_account_address_as_str_from_url(
        c.alias, valid, [&](const std::string& alias, const std::vector<std::string>& addresses, bool dnssec_valid) {
          ++calls;
          EXPECT_EQ(alias, c.alias);
          std::vector<std::string> sorted = addresses;
          std::sort(sorted.begin(), sorted.end());
          EXPECT_EQ(sorted, c.addresses) << c.alias;
          EXPECT_EQ(dnssec_valid, c.valid) << c.alias;
          // This confirmation takes what it is given, validated or not.
          return addresses.front();
        });
      EXPECT_EQ(valid, c.valid) << c.alias;
      EXPECT_EQ(calls, c.addresses.empty() ? 0 : 1) << c.alias;
      if (c.addresses.empty())
      {
        EXPECT_EQ(chosen, "");
        EXPECT_EQ(logs.count("net.dns", "wrong address: " + c.alias), 1u) << logs.all_text();
      }
      else
      {
        EXPECT_NE(std::find(c.addresses.begin(), c.addresses.end(), chosen), c.addresses.end()) << c.alias;
      }
    }
  }

  TEST(dns_utils, the_default_confirmation_takes_only_a_validated_address)
  {
    const std::vector<std::string> both = {standard, integrated};
    EXPECT_EQ(tools::dns_utils::default_alias_confirm("a@b.c", both, true), standard);
    EXPECT_EQ(tools::dns_utils::default_alias_confirm("a@b.c", {}, true), "");
    {
      kavrel_test::log_capture logs("net.dns:INFO");
      EXPECT_EQ(tools::dns_utils::default_alias_confirm("a@b.c", both, false), "");
      EXPECT_TRUE(logs.has("Refusing the address of a@b.c: DNSSEC did not validate the answer")) << logs.all_text();
    }

    START_DNS_SERVER(server);
    kavrel_test::shared_resolver_on shared(server);
    const std::pair<std::string, std::string> cases[] = {
      {"single@valid.kvrtest", standard},
      {"single@bogus.kvrtest", ""},
      {"single@plain.kvrtest", ""},
      {"nobody@valid.kvrtest", ""},
    };
    for (const auto& c : cases)
    {
      bool valid = false;
      EXPECT_EQ(tools::dns_utils::get_account_address_as_str_from_url(c.first, valid,
                                                                       tools::dns_utils::default_alias_confirm),
                c.second)
        << c.first;
    }
  }

  TEST(dns_utils, mirrors_need_a_majority_of_validated_identical_answers)
  {
    START_DNS_SERVER(server);
    kavrel_test::shared_resolver_on shared(server);
    const std::vector<std::string> x = {"release:1.2", "seed:b"};
    struct
    {
      std::vector<std::string> hosts;
      bool accepted;
      std::string logged;
    } cases[] = {
      {{"x1.valid.kvrtest"}, false, "WARNING: no two valid DNS TXT records were received"},
      {{"x1.valid.kvrtest", "x2.valid.kvrtest", "y1.valid.kvrtest", "x3.valid.kvrtest"}, true,
       "Found 3/4 matching records from 4 valid records"},
      {{"x1.valid.kvrtest", "y1.valid.kvrtest", "x2.valid.kvrtest", "x1.plain.kvrtest"}, false,
       "WARNING: no majority of DNS TXT records matched (only 2/4)"},
      {{"x1.valid.kvrtest", "y1.valid.kvrtest", "y2.valid.kvrtest", "x2.valid.kvrtest"}, false,
       "WARNING: no majority of DNS TXT records matched (only 2/4)"},
      {{"x1.valid.kvrtest", "x1.bogus.kvrtest", "x2.valid.kvrtest"}, true,
       "Found 2/3 matching records from 2 valid records"},
      {{"x1.valid.kvrtest", "y1.valid.kvrtest", "x2.valid.kvrtest", "absent.valid.kvrtest", "x3.valid.kvrtest",
        "x1.bogus.kvrtest", "x4.valid.kvrtest"},
       true, "Found 4/7 matching records from 5 valid records"},
      {{"x1.valid.kvrtest", "y1.valid.kvrtest", "x2.valid.kvrtest", "absent.valid.kvrtest", "x3.valid.kvrtest",
        "x1.bogus.kvrtest", "x1.plain.kvrtest"},
       false, "WARNING: no majority of DNS TXT records matched (only 3/7)"},
    };
    for (const auto& c : cases)
    {
      std::vector<std::string> out = {"untouched"};
      kavrel_test::log_capture logs("net.dns:DEBUG");
      EXPECT_EQ(tools::dns_utils::load_txt_records_from_dns(out, c.hosts), c.accepted) << c.logged;
      EXPECT_EQ(out, c.accepted ? x : std::vector<std::string>{"untouched"}) << c.logged;
      EXPECT_TRUE(logs.has(c.logged)) << logs.all_text();
      for (const std::string& host : c.hosts)
      {
        const bool plain = host.find("plain") != std::string::npos;
        const bool bogus = host.find("bogus") != std::string::npos;
        EXPECT_EQ(logs.has("DNSSEC not available for hostname: " + host + ", skipping."), plain) << host;
        EXPECT_EQ(logs.has("DNSSEC validation failed for hostname: " + host + ", skipping."), plain || bogus)
          << host;
      }
    }
  }
}
