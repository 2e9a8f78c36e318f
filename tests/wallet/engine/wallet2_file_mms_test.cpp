// The message store's state file through the engine: a wallet opened beside
// a ".mms" file built byte by byte from the file layout takes its signers
// and messages, stores them back with the wallet, and a file it cannot read
// is left exactly as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file_io_utils.h"
#include "log_capture.h"
#include "loopback_daemon.h"
#include "mms_file_fixtures.h"
#include "wallet2_file_fixtures.h"

namespace
{
  using file_test::password;
  using file_test::peek;

  std::string bytes_of(const std::string& path)
  {
    std::string bytes;
    EXPECT_TRUE(quex::file_io_utils::load_file_to_string(path, bytes)) << path;
    return bytes;
  }

  // A wallet of the engine, talking to the daemon, opened from `path`.
  std::unique_ptr<tools::wallet2> opened_with(const kavrel_test::loopback_daemon& daemon, const std::string& path)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    EXPECT_TRUE(peek::init(*w, daemon.url(), boost::none, "", 0, true,
                           quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
    peek::load(*w, path, password());
    return w;
  }
}

TEST(wallet2_file_mms, the_state_file_opens_and_stores_with_the_wallet)
{
  kavrel_test::loopback_daemon daemon;
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  const std::string mms_path = path + ".mms";

  auto w = file_test::seeded_wallet();
  ASSERT_TRUE(peek::init(*w, daemon.url(), boost::none, "", 0, true,
                         quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
  peek::store_to(*w, path, password());
  EXPECT_FALSE(file_test::exists(mms_path)) << "a wallet without a message store writes no state file";
  const crypto::secret_key view = peek::identity(*w).m_account.get_keys().m_view_secret_key;
  w.reset();

  const mms_fixture::store fixture = mms_fixture::two_signers_three_messages();
  const std::string written = mms_fixture::file(mms_fixture::body(fixture), view);
  file_test::write_file(mms_path, written);

  {
    auto opened = opened_with(daemon, path);
    const mms::message_store& store = peek::get_message_store(*opened);
    mms_fixture::expect_equal(store.record(), fixture);
    EXPECT_EQ(store.get_filename(), mms_path);
    opened->store();
  }
  const std::string stored = bytes_of(mms_path);
  EXPECT_NE(stored, written) << "stored again under a fresh IV";

  // A new engine reads what the last one stored.
  auto reopened = opened_with(daemon, path);
  mms_fixture::expect_equal(peek::get_message_store(*reopened).record(), fixture);
  EXPECT_TRUE(peek::get_message_store(*reopened).get_active());

  // The stop path reaches the store and its transport.
  peek::stop(*reopened);
  EXPECT_FALSE(peek::get_message_store(*reopened).running());
  EXPECT_FALSE(peek::get_message_store(*reopened).transporter().running());
}

TEST(wallet2_file_mms, a_damaged_state_file_is_left_as_it_was)
{
  kavrel_test::loopback_daemon daemon;
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  const std::string mms_path = path + ".mms";

  auto w = file_test::seeded_wallet();
  peek::store_to(*w, path, password());
  const crypto::secret_key view = peek::identity(*w).m_account.get_keys().m_view_secret_key;
  w.reset();

  // The body is cut inside the signers, after its active flag.
  const std::string damaged =
    mms_fixture::file(mms_fixture::body(mms_fixture::two_signers_three_messages()).substr(0, 60), view);
  file_test::write_file(mms_path, damaged);

  kavrel_test::log_capture logs;
  auto opened = opened_with(daemon, path);
  EXPECT_EQ(logs.count("wallet.wallet2", "Failed to initialize MMS, it will be unusable"), 1u);
  EXPECT_FALSE(peek::get_message_store(*opened).get_active());
  opened->store();
  EXPECT_EQ(bytes_of(mms_path), damaged);
}
