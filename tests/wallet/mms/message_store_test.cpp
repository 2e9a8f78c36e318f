// The store's model: display texts, the text helpers, the options and the
// transport configuration they lead to, and the stop request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "log_capture.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/mms/message_store.h"

using kavrel_test::what_of;
using mms::message_store;

namespace
{
  // Records where the transport is pointed.
  class recording_client : public quex::net_utils::http::abstract_http_client
  {
  public:
    // Kept outside the client, because the store takes ownership of the client and the test still
    // has to read what was recorded.
    struct server
    {
      std::string host, port;
      bool has_login = false;
      quex::net_utils::ssl_support_t support{};
      int calls = 0;
    };
    // Holds a reference only, so the server must be declared before the store and outlive it, as
    // the tests below do.
    explicit recording_client(server& s) : m_s(s) {}

    void set_server(std::string host, std::string port, boost::optional<quex::net_utils::http::login> user,
                    quex::net_utils::ssl_options_t ssl) override
    {
      // Keeps just the values the tests compare; for the login it notes whether there was one, not
      // what it was.
      m_s.host = host;
      m_s.port = port;
      m_s.has_login = bool(user);
      m_s.support = ssl.support;
      // Counting the calls lets a test tell a client that was not configured from one configured
      // with empty values.
      ++m_s.calls;
    }
    // The rest of the interface only has to exist: connecting and requests report failure and the
    // byte counts stay 0, so no network is touched.
    void set_auto_connect(bool) override {}
    bool connect(std::chrono::milliseconds) override { return false; }
    bool disconnect() override { return true; }
    bool is_connected(bool*) override { return false; }
    bool invoke(boost::string_ref, boost::string_ref, boost::string_ref, std::chrono::milliseconds,
                const quex::net_utils::http::http_response_info**, const quex::net_utils::http::fields_list&) override
    {
      return false;
    }
    bool invoke_get(boost::string_ref, std::chrono::milliseconds, const std::string&,
                    const quex::net_utils::http::http_response_info**,
                    const quex::net_utils::http::fields_list&) override
    {
      return false;
    }
    bool invoke_post(boost::string_ref, const std::string&, std::chrono::milliseconds,
                     const quex::net_utils::http::http_response_info**,
                     const quex::net_utils::http::fields_list&) override
    {
      return false;
    }
    std::uint64_t get_bytes_sent() const override { return 0; }
    std::uint64_t get_bytes_received() const override { return 0; }

  private:
    server& m_s;
  };

  // Goes through the store's own init_options and a real command line parse, so the option names
  // and their defaults are tested along with the values.
  boost::program_options::variables_map parsed(const std::vector<std::string>& args)
  {
    boost::program_options::options_description desc;
    message_store::init_options(desc);
    // The parser skips the first argument as the program name, so a dummy has to stand there.
    std::vector<const char*> argv{"prog"};
    // The loop variable must be a reference: argv keeps the c_str() pointers, and a copy made for
    // each pass would be gone before the parse.
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    boost::program_options::variables_map vm;
    boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
    boost::program_options::notify(vm);
    return vm;
  }
}

TEST(message_store, enumeration_texts_and_their_fallbacks)
{
  using mms::message_direction;
  using mms::message_state;
  using mms::message_type;
  // Pins the numeric values as well as the texts. The last entry of each table is one past the
  // last known value and must give the fallback text, so a new enumerator makes that row fail
  // until the table is extended.
  const std::vector<std::pair<std::uint32_t, std::string>> types = {
    {0, "key set"},         {1, "additional key set"}, {2, "multisig sync data"},  {3, "partially signed tx"},
    {4, "fully signed tx"}, {5, "note"},               {6, "signer config"},       {7, "auto-config data"},
    {8, "unknown message type"}};
  for (const auto& t : types)
    EXPECT_EQ(message_store::message_type_text(static_cast<message_type>(t.first)), t.second) << t.first;
  const std::vector<std::pair<std::uint32_t, std::string>> directions = {
    {0, "in"}, {1, "out"}, {2, "unknown message direction"}};
  for (const auto& d : directions)
    EXPECT_EQ(message_store::message_direction_text(static_cast<message_direction>(d.first)), d.second) << d.first;
  const std::vector<std::pair<std::uint32_t, std::string>> states = {
    {0, "ready to send"}, {1, "sent"}, {2, "waiting"}, {3, "processed"}, {4, "cancelled"},
    {5, "unknown message state"}};
  for (const auto& s : states)
    EXPECT_EQ(message_store::message_state_text(static_cast<message_state>(s.first)), s.second) << s.first;
}

TEST(message_store, sanitize_text_cuts_reencodes_and_masks)
{
  struct row
  {
    std::string in;
    std::uint64_t limit;
    std::string out;  // empty with `error` set: the text is refused
    std::string error;
  };
  const std::string letters60(60, 'x');
  // With the two-byte character added in the table this makes 51 bytes. The cut at 50 falls inside
  // that character, which is how the text becomes invalid.
  const std::string letters49(49, 'y');
  // The limit counts bytes and is applied before decoding. Then angle brackets and control
  // characters, U+007F and U+0085 among them, become "?", while other characters such as an
  // accented letter or an emoji stay. Bytes c2 41 decode as (2 << 6) + 1 = 0x81, a control
  // character, hence "?". Bytes f4 90 80 80 give 0x110000, one past the last code point 0x10ffff,
  // and that is an error, as are a stray follower and a sequence that ends early.
  const std::vector<row> rows = {
    {"a<b>", 50, "a?b?", ""},
    {"tab\there\nnl", 50, "tab?here?nl", ""},
    {"\x7f", 50, "?", ""},
    {"\xc2\x85", 50, "?", ""},                      // U+0085
    {"caf\xc3\xa9", 50, "caf\xc3\xa9", ""},         // e acute kept
    {letters60, mms::max_label_size, letters60.substr(0, 50), ""},
    {std::string(250, 'B'), mms::max_transport_address_size, std::string(200, 'B'), ""},
    {std::string(30, 't'), mms::max_auto_config_token_size, std::string(20, 't'), ""},
    {letters49 + "\xc3\xa9", mms::max_label_size, "", "Invalid UTF-8"},  // the cut leaves a lone lead byte
    {"\xc2\x41", 50, "?", ""},                      // U+0081, follower not checked
    {std::string("\xc0\x80", 2), 50, "?", ""},      // overlong NUL
    {"\xe0\x80\x80", 50, "?", ""},
    {"\xf0\x9f\x98\x80", 50, "\xf0\x9f\x98\x80", ""},
    {"\xf4\x90\x80\x80", 50, "", "Invalid code point UTF-8 transformation"},
    {"\x80", 50, "", "Invalid UTF-8"},
    {"\xf8", 50, "", "Invalid UTF-8"},
    {"\xe2\x82", 50, "", "Invalid UTF-8"},
    {"", 50, "", ""},
    {"abc", 0, "", ""},
  };
  for (const row& r : rows)
  {
    // Branches on the error text and not on the output, because an empty output is also a valid
    // result, as for an empty input or a limit of 0.
    if (r.error.empty())
      EXPECT_EQ(message_store::sanitize_text(r.in, r.limit), r.out) << kavrel_test::to_hex(r.in);
    else
      EXPECT_EQ(what_of<std::runtime_error>([&] { message_store::sanitize_text(r.in, r.limit); }), r.error)
        << kavrel_test::to_hex(r.in);
  }
}

TEST(message_store, signer_text_fits_its_width)
{
  struct row
  {
    std::string label, address;
    std::uint32_t width;
    std::string out;
  };
  const std::string address30 = "BM-2cUqBbiJhTCQsTeocfocNP6t4Z";
  // Pins the length, since the widths in the table are worked out from it; with the "X" added, the
  // address used in the rows has 30 characters.
  ASSERT_EQ(address30.size(), 29u);
  const std::string addr30 = address30 + "X";
  // Longer than the width of 20 it is tried with, so the label itself has to be shortened to 18
  // characters and "..".
  const std::string label25 = "abcdefghijklmnopqrstuvwxy";
  // "alice: " takes 7 characters. At width 20 that leaves 11 of the address and "..", at width 16
  // it leaves 7 and "..", and at width 15 the address is dropped altogether. At width 37 the 7 and
  // the full 30 fit exactly, so nothing is cut.
  const std::vector<row> rows = {
    {"alice", addr30, 20, "alice: " + addr30.substr(0, 11) + ".."},
    {label25, addr30, 20, label25.substr(0, 18) + ".."},
    {"alice", addr30, 15, "alice"},                 // L + 10: no room for the address
    {"alice", addr30, 16, "alice: " + addr30.substr(0, 7) + ".."},
    {"alice", "BM-x", 40, "alice: BM-x"},
    {"alice", "", 40, "alice"},
    {"alice", addr30, 37, "alice: " + addr30},      // R - 2 == T: the whole address
    // Widths below two leave no room for the ellipsis.
    {"alice", addr30, 0, ""},
    {"alice", addr30, 1, "."},
    {"alice", addr30, 2, ".."},
    {"", addr30, 0, ""},
  };
  for (const row& r : rows)
  {
    mms::authorized_signer s;
    s.label = r.label;
    s.transport_address = r.address;
    const std::string text = message_store::signer_text(s, r.width);
    EXPECT_EQ(text, r.out) << r.label << " " << r.width;
    // The rule callers rely on for aligned columns: the text does not exceed the width, even where
    // the width is too small for the ellipsis.
    EXPECT_LE(text.size(), r.width);
  }
}

TEST(message_store, options_configure_the_transport)
{
  struct row
  {
    std::vector<std::string> args;
    std::string host, port;
  };
  // An address without a port gets 8442, and the brackets of an IPv6 address are removed before
  // the host reaches the client. Port 99999 is above 65535, so that address does not parse: the
  // host becomes empty and the port stays at the default. That row brings a login of its own, as
  // the built-in one is kept for loopback addresses.
  const std::vector<row> rows = {
    {{}, "localhost", "8442"},
    {{"--bitmessage-address=http://127.0.0.1/"}, "127.0.0.1", "8442"},
    {{"--bitmessage-address=http://127.0.0.1:9000/"}, "127.0.0.1", "9000"},
    {{"--bitmessage-address=http://[::1]:9001/"}, "::1", "9001"},
    {{"--bitmessage-address=http://127.0.0.1:99999/", "--bitmessage-login=u:p"}, "", "8442"},  // does not parse
  };
  for (const row& r : rows)
  {
    // Fresh for each row, so nothing recorded for an earlier address can make a later check pass.
    recording_client::server server;
    message_store store(std::make_unique<recording_client>(server));
    store.set_options(parsed(r.args));
    EXPECT_EQ(server.host, r.host) << r.args.size();
    EXPECT_EQ(server.port, r.port) << r.args.size();
    EXPECT_FALSE(server.has_login);  // the login goes with each request, not to the client
    EXPECT_EQ(server.support, quex::net_utils::ssl_support_t::autodetect);
    // The transport holds the port as a number while the client is given text, so both forms are
    // checked.
    EXPECT_EQ(store.transporter().port(), std::stoul(r.port));
    if (r.args.empty())
      EXPECT_EQ(store.transporter().url(), "http://localhost:8442/");
  }

  // Direct configuration: the last call wins.
  recording_client::server server;
  message_store store(std::make_unique<recording_client>(server));
  store.set_transport_options("http://10.0.0.7:1234/", "user:secret");
  store.set_transport_options("http://localhost/", "other:pw");
  // Each configuration call points the client anew, exactly once.
  EXPECT_EQ(server.calls, 2);
  EXPECT_EQ(server.host, "localhost");
  // The second address names no port, so the default has to come back; the 1234 of the first call
  // must not linger.
  EXPECT_EQ(server.port, "8442");
  // The login is compared by data and size, so the check covers its exact length and does not
  // depend on a terminating zero.
  EXPECT_EQ(std::string(store.transporter().login().data(), store.transporter().login().size()), "other:pw");
}

// The built-in login is public: it goes to loopback addresses only, and a
// daemon elsewhere needs a login of the user's own.
TEST(message_store, builtin_login_is_used_toward_loopback_only)
{
  // What happens follows from two inputs: without a login of the user's own, a loopback address
  // leads to a warning and any other address to a refusal. With such a login neither happens,
  // wherever the daemon runs.
  struct row
  {
    std::string address;
    bool explicit_login;
    bool refused;
    bool warned;
  };
  const std::vector<row> rows = {
    {"http://localhost:8442/", false, false, true},
    {"http://127.0.0.1:8442/", false, false, true},
    {"http://[::1]:8442/", false, false, true},
    {"http://localhost:8442/", true, false, false},
    {"http://192.168.1.20:8442/", false, true, false},
    {"http://bitmessage.example.org/", false, true, false},
    {"http://192.168.1.20:8442/", true, false, false},
    {"http://bitmessage.example.org/", true, false, false},
  };
  for (const row& r : rows)
  {
    // The address is given explicitly in each row, even for localhost, so the outcome does not
    // depend on the default address.
    std::vector<std::string> args{"--bitmessage-address=" + r.address};
    if (r.explicit_login)
      args.push_back("--bitmessage-login=me:my-own-password");
    recording_client::server server;
    message_store store(std::make_unique<recording_client>(server));
    // Must exist before set_options runs, since the warning is written during that call.
    kavrel_test::log_capture logs;
    // Empty when nothing was thrown, so the same string tells whether the set-up was refused and
    // why.
    const std::string refusal =
      what_of<tools::error::mms_error>([&] { store.set_options(parsed(args)); });
    EXPECT_EQ(!refusal.empty(), r.refused) << r.address << " " << r.explicit_login;
    if (r.refused)
    {
      // The message has to name the option that resolves the refusal, so that the user knows what
      // to set.
      EXPECT_NE(refusal.find("--bitmessage-login"), std::string::npos) << refusal;
      EXPECT_EQ(server.calls, 0) << "a refused set-up points the client nowhere";
      // The refusal has to come before any configuration is stored: neither the client nor the
      // transport may hold the refused address afterwards.
      EXPECT_TRUE(store.transporter().url().empty());
    }
    else
      EXPECT_EQ(server.calls, 1);
    // Compares the exact count, so a warning that is repeated fails here as well as one that is
    // missing.
    EXPECT_EQ(logs.count("wallet.mms", "Using the built-in PyBitmessage login; set a login of your own with "
                                       "--bitmessage-login"),
              r.warned ? 1u : 0u)
      << r.address;
    EXPECT_EQ(logs.all_text().find("glim9zzq"), std::string::npos) << "the login is never logged";
  }
}

TEST(message_store, starts_empty_and_stop_clears_both_run_flags)
{
  // Built without a client: construction, the getters used here and stop() must not need one.
  message_store store(nullptr);
  EXPECT_FALSE(store.get_active());
  EXPECT_EQ(store.record().m_nettype, mms::undefined_nettype);
  // The counter starts at 1 even before set-up, which leaves 0 free as an id that no message has.
  EXPECT_EQ(store.record().m_next_message_id, 1u);
  EXPECT_TRUE(store.get_filename().empty());
  EXPECT_TRUE(store.running());
  EXPECT_TRUE(store.transporter().running());
  // One call has to reach both flags. If stop() cleared only the store's own, the transport would
  // still report that it is running.
  store.stop();
  EXPECT_FALSE(store.running());
  EXPECT_FALSE(store.transporter().running());
}
