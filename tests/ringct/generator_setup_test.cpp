// What the first use of a range-proof module does. Alone in its binary, so
// that no other test has built the tables before.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "ringct/bulletproofs.h"

TEST(generator_setup, first_use_logs_the_cache_sizes_once)
{
  kavrel_test::log_capture logs("bulletproofs:INFO");
  rct::bulletproof_detail::init_exponents();
  // Two tables of 1024 points of 160 bytes; 232 Straus points of 2400
  // bytes; 2048 Pippenger points of 160 bytes; the last two together.
  const std::vector<std::string> expected = {
      "Hi_p3/Gi_p3 cache size: 320 kB",
      "Straus cache size: 543 kB",
      "Pippenger cache size: 320 kB",
      "Total cache size: 863kB",
  };
  EXPECT_EQ(logs.messages(), expected) << logs.all_text();

  logs.clear();
  rct::bulletproof_detail::init_exponents();
  EXPECT_TRUE(logs.empty()) << logs.all_text();
}
