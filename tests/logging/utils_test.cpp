/*
 * Exercises the helpers beneath the logger: text matching and number output, path handling, file
 * creation, device and terminal queries, command-line storage, UTF-8 cleaning and colouring of
 * console lines. Most tests run a table of inputs through one function and compare the whole
 * result. Several helpers change a string in place or append to it, so each case works on a string
 * of its own. The platform test passes in a property reader, which keeps it independent of a real
 * device.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "el/log_builder.h"
#include "el/storage.h"
#include "el/utils.h"
#include "test_support.h"

namespace Text = el::base::utils::Text;
namespace File = el::base::utils::File;
namespace Platform = el::base::utils::Platform;

TEST(logging_text, replace_first_unescaped_resolves_one_occurrence)
{
  struct Case
  {
    std::string text;
    std::string expected;
  };
  // An escaped specifier loses one percent sign and the search goes on behind it, so "%%level
  // %level" gives "%level INFO". After the first real replacement the search stops, which leaves
  // the second %level of the next case alone.
  const std::vector<Case> cases = {
    {"%%level %level", "%level INFO"},
    {"%level %level", "INFO %level"},
    {"no specifier", "no specifier"},
    {"%%level", "%level"},
    {"x%level", "xINFO"},
  };
  for (const Case& c : cases)
  {
    std::string text = c.text;
    Text::replaceFirstUnescaped(text, "%level", "INFO");
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(logging_text, wildcards_match_whole_text)
{
  struct Case
  {
    const char* text;
    const char* pattern;
    bool match;
  };
  // A star matches any run of characters, also an empty one, while a question mark needs exactly
  // one. "net" fails against "net.*" because the dot is literal, and case matters. The long row of
  // a's ends in b where the pattern wants c; a matcher that retries each star recursively would
  // take extremely long to reject it.
  const std::vector<Case> cases = {
    {"wallet.rpc", "wallet.*", true}, {"wallet.rpc", "wallet?", false}, {"wallet.rpc", "*", true},
    {"", "*", true},                  {"", "?", false},                 {"net.p2p", "net.*", true},
    {"net", "net.*", false},          {"net", "n?t", true},             {"net", "NET", false},
    {"a.b.c", "*.c", true},           {"a.b.c", "*b*", true},           {"abc", "a*c*d", false},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text::matchWildcards(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(logging_text, trims_and_upper_cases_without_locale)
{
  std::string text = " \t\v x y \r\n";
  EXPECT_EQ(Text::trim(text), "x y");
  // The byte e9 lies outside ASCII and must stay as it is, whatever the locale; a locale-aware
  // conversion could change it.
  std::string upper = "abc\xe9z";
  EXPECT_EQ(Text::toUpper(upper), "ABC\xe9Z");
  EXPECT_TRUE(Text::textsEqualIgnoringCase("Info", "INFO"));
  EXPECT_FALSE(Text::textsEqualIgnoringCase("Info", nullptr));
  EXPECT_TRUE(Text::textsEqual(nullptr, nullptr));
  std::string all = "aXaXa";
  // The replacement contains the searched text, so the scan must go on behind each insertion or it
  // would never end.
  EXPECT_EQ(Text::replaceAll(all, "a", "aa"), "aaXaaXaa");
}

TEST(logging_text, padded_numbers_and_texts_never_pass_the_end)
{
  struct Case
  {
    std::uint64_t number;
    int width;
    bool zero;
    std::string expected;
  };
  // A number longer than its width keeps its last digits, so 2024 with width 2 gives 24. Width 12
  // still yields just the last eight digits, and without zero padding a short number stays short.
  const std::vector<Case> cases = {
    {7, 2, true, "07"}, {2024, 2, true, "24"}, {5, 3, false, "5"}, {123456789, 12, true, "23456789"}, {0, 1, true, "0"},
  };
  for (const Case& c : cases)
  {
    char buffer[16] = {};
    char* end = Text::appendPaddedNumber(c.number, c.width, buffer, buffer + sizeof(buffer), c.zero);
    EXPECT_EQ(std::string(buffer, end), c.expected);
  }
  // The last byte is a guard: the limit passed is small + 2, so writing an x over it would go
  // unnoticed but any digit or terminator shows.
  char small[3] = {'x', 'x', 'x'};
  char* end = Text::appendPaddedNumber(12345, 5, small, small + 2);
  EXPECT_EQ(end, small + 2);
  EXPECT_EQ(small[2], 'x');
  char text[4];
  // The text fills the four bytes and leaves no room for a terminator. The shorter text that
  // follows does get one, or the comparison would still see the old characters.
  EXPECT_EQ(Text::appendText("abcdef", text, text + 4), text + 4);
  EXPECT_EQ(Text::appendText("ab", text, text + 4), text + 2);
  EXPECT_STREQ(text, "ab");
}

TEST(logging_file, takes_paths_apart)
{
  EXPECT_EQ(File::directoryOf("/var/log/a.log", "/"), "/var/log/");
  // Without a separator the whole name comes back, not an empty string.
  EXPECT_EQ(File::directoryOf("a.log", "/"), "a.log");
  EXPECT_EQ(File::directoryOf("/a.log", "/"), "/");
  EXPECT_EQ(File::directoryOf("", "/"), "");

  struct Case
  {
    const char* path;
    std::size_t limit;
    std::string expected;
  };
  // "wallet2" has 7 characters and a limit of 5 turns it into two dots and its last two
  // characters, one below the limit. "a.cpp" has exactly 5 and stays whole.
  const std::vector<Case> cases = {
    {"src/wallet/wallet2", 100, "wallet2"},
    {"src/wallet/wallet2", 5, "..t2"},
    {"src/x/a.cpp", 5, "a.cpp"},
    {"noslash", 100, "noslash"},
  };
  for (const Case& c : cases)
  {
    std::string out;
    File::appendShortBaseName(c.path, out, c.limit, "/");
    EXPECT_EQ(out, c.expected) << c.path;
  }
  // The source root is cut off whether the compiler saw the path absolute or
  // relative to a build directory below the root.
  for (const char* path : {"/root/src/a.cpp", "../../src/a.cpp", "./src/a.cpp", "src/a.cpp"})
  {
    std::string stripped;
    File::appendStrippedFileName(path, stripped, "/root/", 100);
    EXPECT_EQ(stripped, "src/a.cpp") << path;
  }
  std::string elsewhere;
  File::appendStrippedFileName("/usr/include/x.h", elsewhere, "/root/", 100);
  EXPECT_EQ(elsewhere, "/usr/include/x.h");
  const std::string longPath(150, 'p');
  std::string cut;
  File::appendStrippedFileName(longPath.c_str(), cut, "", 100);
  // Two dots and 97 characters make 99, again one below the limit of 100.
  EXPECT_EQ(cut, ".." + std::string(97, 'p'));
}

TEST(logging_file, creates_missing_directories_owner_only)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("one/two/three");
  ::umask(022);
  EXPECT_TRUE(File::createPath(path));
  for (const std::string& p : {dir.file("one"), dir.file("one/two"), path})
  {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Under the umask of 022 a directory requested with 0777 would end up as 0755, so 0700 must
    // come from the mode createPath asks for.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // An existing directory counts as success, so callers need not check first.
  EXPECT_TRUE(File::createPath(path));
  EXPECT_FALSE(File::createPath(""));
}

TEST(logging_file, append_stream_measures_existing_content)
{
  kavrel_test::temp_dir dir;
  {
    std::ofstream f(dir.file("a.log"));
    f << "12345";
  }
  // The caller owns the returned stream.
  std::unique_ptr<std::ofstream> stream(File::openAppendStream(dir.file("a.log")));
  ASSERT_TRUE(stream);
  // Nothing has been written through this stream yet, so the 5 bytes are those already in the
  // file.
  EXPECT_EQ(File::streamSize(stream.get()), 5u);
  *stream << "678";
  EXPECT_EQ(File::streamSize(stream.get()), 8u);
  EXPECT_EQ(File::streamSize(nullptr), 0u);
  // The directory does not exist and is not created here, so opening fails with null.
  EXPECT_EQ(File::openAppendStream(dir.file("missing/a.log")), nullptr);
}

TEST(logging_platform, device_name_needs_both_properties)
{
  // Being static, the map can be used by the lambda without a capture.
  static std::map<std::string, std::string> props;
  auto reader = [](const char* name) -> std::string {
    auto it = props.find(name);
    return it == props.end() ? std::string() : it->second;
  };
  props = {{"ro.product.manufacturer", "Acme"}};
  // The model is still missing, and half a name is not reported.
  EXPECT_EQ(Platform::deviceName(reader), "");
  props["ro.product.model"] = "X1";
  EXPECT_EQ(Platform::deviceName(reader), "Acme-X1");
  // No system properties here: the host name is empty.
  EXPECT_EQ(Platform::hostName(), "");
  EXPECT_EQ(Platform::userName(), "android");
}

TEST(logging_platform, colour_terminals_are_recognised_by_name)
{
  const char* saved = std::getenv("TERM");
  // Copied at once, because changing TERM below may invalidate the pointer that getenv returned.
  const std::string keep = saved == nullptr ? "" : saved;
  struct Case
  {
    const char* term;
    bool colours;
  };
  const std::vector<Case> cases = {
    {"xterm-256color", true}, {"screen.xterm-256color", true}, {"linux", true}, {"vt100", false}, {nullptr, false},
  };
  for (const Case& c : cases)
  {
    if (c.term == nullptr)
      ::unsetenv("TERM");
    else
      ::setenv("TERM", c.term, 1);
    EXPECT_EQ(Platform::terminalHasColours(), c.colours) << (c.term ? c.term : "unset");
  }
  // If TERM was unset at the start, nothing needs restoring: the last case has already removed it.
  if (saved != nullptr)
    ::setenv("TERM", keep.c_str(), 1);
  ::setenv("KAVREL_TEST_EMPTY", "", 1);
  // A variable that is set but empty counts as missing, so the default is returned.
  EXPECT_EQ(Platform::environmentValue("KAVREL_TEST_EMPTY", "dflt"), "dflt");
}

TEST(logging_args, keeps_first_named_value_and_lists_each_argument_once)
{
  const char* argv[] = {"prog", "a=1", "a=2", "b", "b", "c=x=y"};
  el::base::utils::CommandLineArgs args;
  args.storeArguments(6, argv);
  EXPECT_STREQ(args.namedValue("a"), "1");
  // The split is at the first equals sign; later ones belong to the value.
  EXPECT_STREQ(args.namedValue("c"), "x=y");
  EXPECT_TRUE(args.hasArgument("b"));
  // The distinct entries are a, c and b. Printing still lists the five arguments as given, without
  // the program name.
  EXPECT_EQ(args.size(), 3u);
  std::ostringstream os;
  os << args;
  EXPECT_EQ(os.str(), "[a=1] [a=2] [b] [b] [c=x=y]");
  args.storeArguments(0, nullptr);
  // Storing again replaces the earlier arguments instead of adding to them.
  EXPECT_TRUE(args.empty());
}

TEST(logging_console, sanitizes_console_text)
{
  struct Case
  {
    std::string in;
    std::string out;
  };
  // Control characters become question marks, except tab and line end. The two bytes c2 85 form
  // one character and so give one question mark; valid multi-byte text passes unchanged.
  const std::vector<Case> cases = {
    {std::string("a\x01" "b\x7f" "\tc\n", 7), "a?b?\tc\n"},
    {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    {"\xc2\x85", "?"},                 // C1 control
    {"\xc0\xa1", "!"},                 // over-long form of "!" is shortened
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"", ""},
  };
  for (const Case& c : cases)
  {
    std::string text = c.in;
    el::base::utils::sanitizeUtf8InPlace(text);
    EXPECT_EQ(text, c.out) << kavrel_test::to_hex(c.in);
  }
  // A lead byte at the end of the text, a continuation byte without a lead, a lead byte for a
  // five-byte form, and a lead byte followed by something that is no continuation.
  for (const std::string& bad : {std::string("ab\xc3"), std::string("\x80"), std::string("\xf8\x80\x80\x80"),
                               std::string("\xc3\n")})
  {
    std::string text = bad;
    EXPECT_THROW(el::base::utils::sanitizeUtf8InPlace(text), std::runtime_error) << kavrel_test::to_hex(bad);
  }
  // Well formed as four bytes but decodes to 1FFFFF hex, beyond the last Unicode code point
  // 10FFFF.
  std::string tooHigh = "\xf7\xbf\xbf\xbf";
  try
  {
    el::base::utils::sanitizeUtf8InPlace(tooHigh);
    FAIL();
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Invalid code point UTF-8 transformation");
  }
}

TEST(logging_console, wraps_lines_in_level_or_site_colour)
{
  el::base::DefaultLogBuilder builder;
  std::string plain = "x";
  // Colour has not been switched on yet, so the line must stay untouched.
  builder.wrapInColour(plain, el::Level::Info);
  EXPECT_EQ(plain, "x");
  builder.setColourCapable(true);
  struct Case
  {
    el::Level level;
    el::ConsoleColor color;
    std::string expected;
  };
  // Default selects the colour of the level, and Verbose has none, so no escape codes are added at
  // all. A colour given at the call site wins over the level's: Info with Blue uses 1;34 and not
  // 36.
  const std::vector<Case> cases = {
    {el::Level::Info, el::ConsoleColor::Default, "\33[36mx\33[0m"},
    {el::Level::Error, el::ConsoleColor::Default, "\33[31mx\33[0m"},
    {el::Level::Verbose, el::ConsoleColor::Default, "x"},
    {el::Level::Info, el::ConsoleColor::Blue, "\33[1;34mx\33[0m"},
  };
  for (const Case& c : cases)
  {
    std::string line = "x";
    builder.wrapInColour(line, c.level, c.color);
    EXPECT_EQ(line, c.expected);
  }
}
