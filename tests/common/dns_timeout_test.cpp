#include <gtest/gtest.h>

#include <chrono>

#include "common/dns_resolver.h"
#include "dns_test_server.h"
#include "log_capture.h"

namespace
{
  TEST(dns_timeout, a_server_that_never_answers_gives_an_empty_unvalidated_answer_in_bounded_time)
  {
    // DNS_PUBLIC names no port: the silent server needs port 53 of a
    // loopback address, so root. That path makes no probe, so the one lookup
    // is all the waiting.
    kavrel_test::silent_dns_server silent("127.0.0.79", 53);
    if (!silent.listening())
      GTEST_SKIP() << "cannot listen on 127.0.0.79:53";
    tools::dns_utils::detail::resolver_setup setup;
    setup.dns_public = "tcp://127.0.0.79";
    setup.trust_anchors = tools::dns_utils::current_root_anchors();
    tools::DNSResolver resolver(setup);

    kavrel_test::log_capture logs("net.dns:INFO");
    const auto start = std::chrono::steady_clock::now();
    bool available = true, valid = true;
    EXPECT_TRUE(resolver.lookup_txt("donate.example.org", available, valid).empty());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(available);
    EXPECT_FALSE(valid);
    // libunbound gives up on the server after its own retries (about 15 s
    // over TCP).
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(logs.count("Invalid DNSSEC"), 0u) << logs.all_text();
    EXPECT_EQ(logs.count("Found TXT record"), 0u);
  }
}
