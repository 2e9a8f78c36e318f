#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <locale>
#include <string>

#include <boost/lexical_cast.hpp>

#include "critical_section.h"
#include "sleep_no_w.h"
#include "string_tools.h"

namespace st = quex::string_tools;

namespace
{
  // A numeric facet that groups thousands, as a process locale taken from
  // LANG may do.
  struct grouping_punct : std::numpunct<char>
  {
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };

  struct global_locale_guard
  {
    explicit global_locale_guard(const std::locale& l) : previous(std::locale::global(l)) {}
    ~global_locale_guard() { std::locale::global(previous); }
    std::locale previous;
  };
}

TEST(string_tools, port_text_is_plain_decimal_up_to_65535)
{
  struct
  {
    std::string text;
    bool ok;
    std::uint16_t value;
  } cases[] = {
    {"0", true, 0},       {"80", true, 80},   {"65535", true, 65535}, {"065535", true, 65535},
    {"65536", false, 7},  {"", false, 7},     {"+1", false, 7},       {"-1", false, 7},
    {" 1", false, 7},     {"1 ", false, 7},   {"1x", false, 7},       {"99999999999999999999", false, 7},
  };
  for (const auto& c : cases)
  {
    std::uint16_t out = 7;
    EXPECT_EQ(st::string_to_uint16(out, c.text), c.ok) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
}

TEST(string_tools, wide_number_takes_a_sign_and_refuses_overflow)
{
  struct
  {
    std::string text;
    bool ok;
    std::uint64_t value;
  } cases[] = {
    {"0", true, 0},
    {"18446744073709551615", true, UINT64_MAX},
    {"+42", true, 42},
    {"-1", true, UINT64_MAX},
    {"-0", true, 0},
    {"18446744073709551616", false, 7},
    {"99999999999999999999", false, 7},
    {"", false, 7},
    {"+", false, 7},
    {"-", false, 7},
    {"1.5", false, 7},
    {" 1", false, 7},
    {"--1", false, 7},
  };
  for (const auto& c : cases)
  {
    std::uint64_t out = 7;
    EXPECT_EQ(st::string_to_uint64(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
}

TEST(string_tools, parses_ipv4_with_optional_port)
{
  struct
  {
    std::string text;
    bool ok;
    std::string ip;
    std::uint16_t port;
  } cases[] = {
    {"10.0.0.1:80", true, "10.0.0.1", 80},
    {"10.0.0.1", true, "10.0.0.1", 0},
    {"10.0.0.1:70000", false, "10.0.0.1", 9},
    {"10.0.0.1:x", false, "10.0.0.1", 9},
    {"10.0.0.1:", false, "10.0.0.1", 9},
    {"not an ip", false, "", 0},
    {"255.255.255.255", false, "", 0},  // indistinguishable from a bad text
  };
  for (const auto& c : cases)
  {
    std::uint32_t ip = 0;
    std::uint16_t port = 9;
    EXPECT_EQ(st::parse_ip_and_port(ip, port, c.text), c.ok) << c.text;
    if (!c.ip.empty())
    {
      EXPECT_EQ(ip, inet_addr(c.ip.c_str())) << c.text;
    }
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(string_tools, validates_hex_of_an_exact_length)
{
  const std::string hex64(64, 'a');
  EXPECT_TRUE(st::validate_hex(64, hex64));
  EXPECT_TRUE(st::validate_hex(4, "09AF"));
  EXPECT_FALSE(st::validate_hex(64, hex64.substr(0, 63) + "g"));
  EXPECT_FALSE(st::validate_hex(64, hex64.substr(0, 63)));
  EXPECT_TRUE(st::validate_hex(0, ""));
}

TEST(string_tools, compares_ascii_without_case)
{
  EXPECT_EQ(st::compare_no_case("Content-Type", "content-type"), 0);
  EXPECT_EQ(st::compare_no_case("", "x"), 1);
  EXPECT_EQ(st::compare_no_case("", ""), 0);
  EXPECT_EQ(st::compare_no_case("abc", "abd"), 1);
  EXPECT_EQ(st::compare_no_case("\xc3\xa9", "\xc3\x89"), 1) << "only ASCII letters fold";
}

TEST(string_tools, numbers_ignore_the_process_locale)
{
  global_locale_guard guard(std::locale(std::locale::classic(), new grouping_punct));
  ASSERT_EQ(boost::lexical_cast<std::string>(1234567), "1.234.567") << "the facet is in effect";
  EXPECT_EQ(st::int64_to_string(1234567), "1234567");
  EXPECT_EQ(st::int64_to_string(-9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(st::to_string_hex(0x12345678), "12345678");
  std::uint16_t port = 0;
  EXPECT_TRUE(st::string_to_uint16(port, "1234"));
  EXPECT_EQ(port, 1234);
}

TEST(string_tools, splits_file_names)
{
  struct
  {
    std::string name, extension, cut;
  } cases[] = {
    {"/data/wallet.keys", "keys", "/data/wallet"},
    {"/data.dir/wallet", "", "/data.dir/wallet"},
    {"archive.tar.gz", "gz", "archive.tar"},
    {".profile", "profile", ""},
    {"/a/.", "", "/a/."},
    {"..", "", ".."},
    {"name.", "", "name"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(st::get_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(st::cut_off_extension(c.name), c.cut) << c.name;
  }
}

TEST(string_tools, pads_to_width)
{
  EXPECT_EQ(st::pad_to_width("7", 3, '0', true), "007");
  EXPECT_EQ(st::pad_to_width("ab", 4, ' ', false), "ab  ");
  EXPECT_EQ(st::pad_to_width("abcde", 3, ' ', true), "abcde");
}

TEST(string_tools, remembers_the_program_name_and_folder)
{
  struct
  {
    std::string path, name, folder;
  } cases[] = {
    {"/system/bin/prog", "prog", "/system/bin"},
    {"prog", "prog", ""},
    {"./prog", "prog", "."},
  };
  for (const auto& c : cases)
  {
    st::set_module_name_and_folder(c.path);
    EXPECT_EQ(st::get_current_module_name(), c.name);
    EXPECT_EQ(st::get_current_module_folder(), c.folder);
  }
}

TEST(misc_utils, sleep_takes_milliseconds_and_ignores_negative_counts)
{
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(quex::misc_utils::sleep_no_w(-5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(quex::misc_utils::sleep_no_w(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(critical_section, is_recursive)
{
  quex::critical_section cs;
  std::lock_guard<quex::critical_section> outer(cs);
  ASSERT_TRUE(cs.try_lock());
  cs.unlock();
}
