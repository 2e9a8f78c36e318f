// Where the RPC client secret key comes from: the command line (warned
// about), a file, or the environment; bad texts and double sources refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "crypto/crypto.h"
#include "log_capture.h"
#include "test_support.h"
#include "wallet/node_proxy/rpc_client_key_option.h"

namespace
{
  // A name used by this test alone, so setting and unsetting it does not disturb a real setting.
  constexpr char env_name[] = "KAVREL_TEST_RPC_CLIENT_KEY";

  // A fresh random key together with its hex text, the form in which every source supplies it.
  struct key_text
  {
    crypto::secret_key key;
    std::string hex;
    key_text()
    {
      crypto::public_key pub;
      crypto::generate_keys(pub, key);
      hex = kavrel_test::to_hex(&key, sizeof(key));
    }
  };

  std::string write_file(const std::string& name, const std::string& text)
  {
    const std::string path = ::testing::TempDir() + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a reader gets the path. Binary mode keeps line ends as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  bool same(const crypto::secret_key& a, const crypto::secret_key& b) { return std::memcmp(&a, &b, 32) == 0; }
}

TEST(rpc_client_key_option, each_source_gives_the_key_and_the_command_line_is_warned_about)
{
  const key_text k;
  tools::rpc_client_key_sources none;
  none.env_name = env_name;
  ::unsetenv(env_name);
  // No source at all is not an error: the result is empty and nothing is thrown.
  EXPECT_FALSE(tools::read_rpc_client_secret_key(none));

  {
    kavrel_test::log_capture logs("*:WARNING");
    tools::rpc_client_key_sources s = none;
    s.option_value = k.hex;
    const auto key = tools::read_rpc_client_secret_key(s);
    ASSERT_TRUE(key);
    EXPECT_TRUE(same(*key, k.key));
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].level, el::Level::Warning);
    EXPECT_NE(logs.all_text().find("visible to every local user"), std::string::npos);
    // The warning must not repeat the key, or the log would become another place to read it from.
    EXPECT_EQ(logs.all_text().find(k.hex), std::string::npos);
  }
  {
    kavrel_test::log_capture logs("*:WARNING");
    tools::rpc_client_key_sources s = none;
    // Spaces before the key and the line end after it, as an editor may leave them, are ignored.
    s.file_path = write_file("rpc_client_key", "  " + k.hex + "\n");
    const auto key = tools::read_rpc_client_secret_key(s);
    ASSERT_TRUE(key);
    EXPECT_TRUE(same(*key, k.key));
    EXPECT_TRUE(logs.records().empty());
  }
  {
    ::setenv(env_name, k.hex.c_str(), 1);
    const auto key = tools::read_rpc_client_secret_key(none);
    ::unsetenv(env_name);
    ASSERT_TRUE(key);
    EXPECT_TRUE(same(*key, k.key));
  }
}

TEST(rpc_client_key_option, bad_keys_and_double_sources_are_refused_with_their_source)
{
  const key_text k;
  // In "both" each key is good and the double source alone is refused. "short" has 62 digits. "not
  // reduced" is 64 hex digits, but its value of 2^256 - 1 lies above the group order, so it is no
  // valid scalar.
  const struct
  {
    const char* what;
    std::optional<std::string> option;
    std::optional<std::string> file_text;
    const char* says;
  } cases[] = {
    {"both", k.hex, k.hex, "not both"},
    {"short", k.hex.substr(2), std::nullopt, "from the command line is not"},
    {"not hex", std::string(64, 'g'), std::nullopt, "from the command line is not"},
    {"not reduced", std::string(64, 'f'), std::nullopt, "from the command line is not"},
    {"two keys in the file", std::nullopt, k.hex + "\n" + k.hex, "from the file"},
  };
  for (const auto& c : cases)
  {
    tools::rpc_client_key_sources s;
    s.env_name = env_name;
    s.option_value = c.option;
    if (c.file_text)
      s.file_path = write_file("rpc_client_key_bad", *c.file_text);
    const std::string what = kavrel_test::what_of([&] { tools::read_rpc_client_secret_key(s); });
    EXPECT_NE(what.find(c.says), std::string::npos) << c.what << ": " << what;
    // The message must not contain the key. The piece starts at the third digit because "short"
    // lacks the first two, and it would be found in either form.
    EXPECT_EQ(what.find(k.hex.substr(2, 40)), std::string::npos) << c.what;
  }
  tools::rpc_client_key_sources missing;
  // The directory does not exist. A named file that cannot be opened is an error, not the same as
  // giving no key.
  missing.file_path = ::testing::TempDir() + "no/such/key";
  EXPECT_NE(kavrel_test::what_of([&] { tools::read_rpc_client_secret_key(missing); }).find("cannot read"),
            std::string::npos);
}
