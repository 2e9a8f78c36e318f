/*
 * Drives a json_archive through short call sequences and compares the text it writes to a string
 * stream. Each row brings its own build function, and the loop gives it a new stream and archive,
 * so nesting and error state cannot carry over from one row to the next.
 */
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/json_archive.h"

using serialization::json_archive;

TEST(json_archive, lays_out_tags_objects_and_arrays)
{
  struct case_t
  {
    const char* what;
    bool indent;
    std::function<void(json_archive&)> build;
    std::string expected;
  };
  const std::uint8_t bytes[] = {1, 2, 250};
  const std::vector<case_t> cases = {
    {"two tags", true,
     [](json_archive& ar) {
       ar.begin_object();
       ar.write_tag("a");
       ar.write_number(1);
       // The caller asks for no delimiter between tags: the second write_tag puts the comma
       // itself, with a space after it even before a line break.
       ar.write_tag("b");
       // 2^64-1 would come out as -1 if it passed through a signed type.
       ar.write_number(18446744073709551615ull);
       ar.end_object();
     },
     "{\n  \"a\": 1, \n  \"b\": 18446744073709551615\n}"},
    {"two tags without indent", false,
     [](json_archive& ar) {
       ar.begin_object();
       ar.write_tag("a");
       ar.write_number(0);
       ar.write_tag("b");
       ar.begin_object();
       ar.end_object();
       ar.end_object();
     },
     "{\"a\": 0, \"b\": {}}"},
    {"empty byte array", true,
     [](json_archive& ar) {
       ar.begin_object();
       ar.write_tag("extra");
       ar.write_byte_array(nullptr, 0);
       ar.end_object();
     },
     "{\n  \"extra\": [ ]\n}"},
    {"byte array closes on its own line", true,
     [&bytes](json_archive& ar) {
       ar.begin_object();
       ar.write_tag("extra");
       // The bytes print as decimal numbers, not characters, and the bracket returns to the
       // object's indent of two spaces.
       ar.write_byte_array(bytes, sizeof(bytes));
       ar.end_object();
     },
     "{\n  \"extra\": [ 1, 2, 250\n  ]\n}"},
    {"hex digits are lower case in memory order", true,
     [](json_archive& ar) {
       // 00 must keep both digits, and 7f and 80 lie on either side of the sign bit.
       const std::uint8_t b[] = {0x00, 0x7f, 0x80, 0xff, 0xab};
       ar.write_hex(b, sizeof(b));
     },
     "\"007f80ffab\""},
    // The closing bracket asks the array opened last, not its own.
    {"counted array around an uncounted one", true,
     [](json_archive& ar) {
       ar.begin_array(1);
       ar.begin_array();
       ar.write_number(7);
       // Between array elements, unlike tags, the caller asks for the comma.
       ar.delimit_array();
       ar.write_number(8);
       ar.end_array();
       ar.end_array();
     },
     "[ [ 7, 8]]"},
    {"uncounted array around a counted one", true,
     [](json_archive& ar) {
       ar.begin_array();
       ar.begin_object();
       ar.write_tag("k");
       ar.begin_array(1);
       ar.write_number(3);
       ar.end_array();
       ar.end_object();
       // This bracket gets its own line although its array was begun without a count, because the
       // array opened last had one.
       ar.end_array();
     },
     "[ {\n    \"k\": [ 3\n    ]\n  }\n]"},
  };
  for (const auto& c : cases)
  {
    std::ostringstream ss;
    json_archive ar(ss, c.indent);
    c.build(ar);
    EXPECT_TRUE(ar.good()) << c.what;
    EXPECT_EQ(ss.str(), c.expected) << c.what;
  }
}
