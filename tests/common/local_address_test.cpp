/*
 * Checks two string tests, one for loopback addresses and one for anonymity network host suffixes,
 * against tables of accepted and refused spellings. A third test holds the log line behind each
 * refusal to its text and to one occurrence.
 */
#include <gtest/gtest.h>

#include "common/local_address.h"
#include "log_capture.h"

namespace
{
  TEST(is_local_address, recognises_loopback_forms_without_dns)
  {
    struct
    {
      const char* address;
      bool local;
    } cases[] = {
      {"http://127.0.0.1:18081", true},
      {"127.255.255.254", true},
      {"127.0.0.1:18081/json_rpc", true},
      {"localhost", true},
      {"http://node.localhost:80", true},
      {"[::1]:18081", true},
      {"https://[::1]", true},
      {"10.0.0.1", false},
      {"192.168.1.1:18081", false},
      {"LOCALHOST", false},
      {"[::ffff:127.0.0.1]:18081", false},
      {"128.0.0.1", false},
      {"node.example.com", false},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::is_local_address(c.address), c.local) << c.address;
  }

  TEST(is_local_address, says_why_it_answers_no)
  {
    kavrel_test::log_capture logs;
    EXPECT_FALSE(tools::is_local_address(""));
    EXPECT_EQ(logs.count("Failed to determine whether address '' is local, assuming not"), 1u);
    EXPECT_FALSE(tools::is_local_address("http://node.example:1"));
    EXPECT_EQ(logs.count("Failed to parse 'http://node.example:1' as IP address: "), 1u);
    EXPECT_FALSE(tools::is_local_address("10.1.2.3"));
    EXPECT_EQ(logs.count("Address '10.1.2.3' is not local"), 1u);
  }

  TEST(is_anonymity_network_host, matches_onion_and_i2p_suffixes_case_sensitively)
  {
    // The suffix must include its dot and end the name: ".onion" passes with nothing before it,
    // "onion" and "x.onion.com" do not.
    struct
    {
      const char* host;
      bool expected;
    } cases[] = {
      {"abcdef.onion", true}, {"x.b32.i2p", true}, {".onion", true}, {"ABC.ONION", false},
      {"x.I2P", false},       {"onion", false},    {"x.onion.com", false}, {"", false},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::is_anonymity_network_host(c.host), c.expected) << c.host;
  }
}
