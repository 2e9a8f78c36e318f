// Reading stored values into fields of other types.
#include <gtest/gtest.h>

#include <locale>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "log_capture.h"
#include "storages/portable_storage_val_converters.h"
#include "test_support.h"

using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::get_value_visitor;
using quex::serialization::section;
using quex::serialization::storage_entry;
using kavrel_test::log_capture;

namespace
{
  // The field's value after the read, or the refusal's text.
  template <class t_field>
  std::string read_as(const storage_entry& entry, t_field initial = t_field())
  {
    t_field field = initial;
    try
    {
      get_value_visitor<t_field>::apply(entry, field);
    }
    catch (const std::runtime_error& e)
    {
      // A refused read leaves the field as it was.
      EXPECT_TRUE(field == initial);
      return std::string("refused: ") + e.what();
    }
    catch (const boost::bad_lexical_cast&)
    {
      EXPECT_TRUE(field == initial);
      return "bad_lexical_cast";
    }
    std::ostringstream ss;
    if constexpr (std::is_integral<t_field>::value && !std::is_same<t_field, bool>::value)
      ss << static_cast<typename std::conditional<std::is_signed<t_field>::value, std::int64_t, std::uint64_t>::type>(field);
    else
      ss << field;
    return ss.str();
  }

  // The expected outcome of an integer read, from 128-bit arithmetic.
  template <class t_from, class t_to>
  std::string expected_integer_read(t_from v)
  {
    const __int128 value = v;
    const __int128 lo = std::numeric_limits<t_to>::min();
    const __int128 hi = std::numeric_limits<t_to>::max();
    std::ostringstream ss;
    if (value >= lo && value <= hi)
    {
      ss << static_cast<std::int64_t>(value);
      if (value > std::numeric_limits<std::int64_t>::max())
      {
        ss.str("");
        ss << static_cast<std::uint64_t>(value);
      }
      return ss.str();
    }
    const char* to_name = typeid(t_to).name();
    if (value < 0 && lo == 0)
      return "refused: unexpected int value with signed storage value less than 0, and unsigned receiver value";
    if (std::is_signed<t_from>::value)
    {
      if (value < lo)
        ss << "refused: int value overhead: try to set value " << static_cast<std::int64_t>(v) << " to type " << to_name
           << " with lowest possible value = " << static_cast<std::int64_t>(lo);
      else
        ss << "refused: int value overhead: try to set value " << static_cast<std::int64_t>(v) << " to type " << to_name
           << " with max possible value = " << static_cast<std::uint64_t>(hi);
    }
    else
      ss << "refused: uint value overhead: try to set value " << static_cast<std::uint64_t>(v) << " to type "
         << to_name << " with max possible value = " << static_cast<std::uint64_t>(hi);
    return ss.str();
  }

  template <class t_from, class t_to>
  void check_integer_pair()
  {
    std::vector<__int128> probes = {0, 1, 127, 128, 200, 255, 256, 32767, 32768, 65535, 65536, 2147483647LL,
                                    2147483648LL, 4294967295LL, 4294967296LL, std::numeric_limits<std::int64_t>::max(),
                                    static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()),
                                    -1, -5, -128, -129, -32768, -32769, -2147483648LL, -2147483649LL,
                                    std::numeric_limits<std::int64_t>::min()};
    for (__int128 p : probes)
    {
      if (p < static_cast<__int128>(std::numeric_limits<t_from>::min()) ||
          p > static_cast<__int128>(std::numeric_limits<t_from>::max()))
        continue;
      const t_from v = static_cast<t_from>(p);
      SCOPED_TRACE(std::string(typeid(t_from).name()) + " -> " + typeid(t_to).name() + " of " +
                   std::to_string(static_cast<long long>(v)));
      EXPECT_EQ(read_as<t_to>(storage_entry(v)), (expected_integer_read<t_from, t_to>(v)));
    }
  }

  template <class t_from>
  void check_from()
  {
    check_integer_pair<t_from, std::uint64_t>();
    check_integer_pair<t_from, std::uint32_t>();
    check_integer_pair<t_from, std::uint16_t>();
    check_integer_pair<t_from, std::uint8_t>();
    check_integer_pair<t_from, std::int64_t>();
    check_integer_pair<t_from, std::int32_t>();
    check_integer_pair<t_from, std::int16_t>();
    check_integer_pair<t_from, std::int8_t>();
  }

  std::string wrong(const std::type_info& from, const std::type_info& to)
  {
    return std::string("refused: WRONG DATA CONVERSION: from type=") + from.name() + " to type " + to.name();
  }
}

TEST(storage_value_conversions, integers_convert_exactly_when_the_value_fits)
{
  check_from<std::uint64_t>();
  check_from<std::uint32_t>();
  check_from<std::uint16_t>();
  check_from<std::uint8_t>();
  check_from<std::int64_t>();
  check_from<std::int32_t>();
  check_from<std::int16_t>();
  check_from<std::int8_t>();
}

TEST(storage_value_conversions, known_integer_reads)
{
  struct probe
  {
    std::string got;
    std::string expected;
  };
  const std::string u32 = typeid(std::uint32_t).name();
  const std::vector<probe> probes = {
    {read_as<std::uint32_t>(storage_entry(std::uint64_t(4294967295u))), "4294967295"},
    {read_as<std::uint32_t>(storage_entry(std::uint64_t(4294967296u))),
     "refused: uint value overhead: try to set value 4294967296 to type " + u32 + " with max possible value = 4294967295"},
    {read_as<std::int64_t>(storage_entry(std::uint64_t(9223372036854775807u))), "9223372036854775807"},
    {read_as<std::int64_t>(storage_entry(std::uint64_t(9223372036854775808u))).substr(0, 29),
     "refused: uint value overhead:"},
    {read_as<std::uint32_t>(storage_entry(std::int64_t(4294967296))),
     "refused: int value overhead: try to set value 4294967296 to type " + u32 + " with max possible value = 4294967295"},
    {read_as<std::uint32_t>(storage_entry(std::int32_t(2147483647))), "2147483647"},
    {read_as<std::int8_t>(storage_entry(std::int64_t(-129))),
     std::string("refused: int value overhead: try to set value -129 to type ") + typeid(std::int8_t).name() +
       " with lowest possible value = -128"},
    {read_as<std::int8_t>(storage_entry(std::uint8_t(200))),
     std::string("refused: uint value overhead: try to set value 200 to type ") + typeid(std::int8_t).name() +
       " with max possible value = 127"},
    {read_as<std::int64_t>(storage_entry(std::int16_t(-5))), "-5"},
    {read_as<std::int64_t>(storage_entry(std::uint32_t(4294967295u))), "4294967295"},
  };
  for (const auto& p : probes)
    EXPECT_EQ(p.got, p.expected);
  for (auto v : {std::int64_t(-1)})
  {
    EXPECT_EQ(read_as<std::uint8_t>(storage_entry(v)),
              "refused: unexpected int value with signed storage value less than 0, and unsigned receiver value");
    EXPECT_EQ(read_as<std::uint64_t>(storage_entry(v)),
              "refused: unexpected int value with signed storage value less than 0, and unsigned receiver value");
  }
}

TEST(storage_value_conversions, refuses_every_pair_outside_the_integer_rules)
{
  section sec;
  array_entry arr = array_entry_t<std::uint64_t>();
  // Double, bool, section and array never convert; nothing but bool becomes bool.
  EXPECT_EQ(read_as<std::uint64_t>(storage_entry(1.0)), wrong(typeid(double), typeid(std::uint64_t)));
  EXPECT_EQ(read_as<std::int32_t>(storage_entry(true)), wrong(typeid(bool), typeid(std::int32_t)));
  EXPECT_EQ(read_as<bool>(storage_entry(std::uint64_t(1))), wrong(typeid(std::uint64_t), typeid(bool)));
  EXPECT_EQ(read_as<std::string>(storage_entry(std::uint64_t(1))), wrong(typeid(std::uint64_t), typeid(std::string)));
  EXPECT_EQ(read_as<std::string>(storage_entry(sec)), wrong(typeid(section), typeid(std::string)));
  EXPECT_EQ(read_as<std::uint8_t>(storage_entry(arr)), wrong(typeid(array_entry), typeid(std::uint8_t)));
  EXPECT_EQ(read_as<bool>(storage_entry(true)), "1");
  EXPECT_EQ(read_as<std::string>(storage_entry(std::string("abc"))), "abc");
  // Text converts into 64-bit unsigned fields only.
  EXPECT_EQ(read_as<std::uint32_t>(storage_entry(std::string("12"))), wrong(typeid(std::string), typeid(std::uint32_t)));
  EXPECT_EQ(read_as<std::int64_t>(storage_entry(std::string("12"))), wrong(typeid(std::string), typeid(std::int64_t)));
}

TEST(storage_value_conversions, decimal_text_into_uint64)
{
  const std::string refused = wrong(typeid(std::string), typeid(std::uint64_t));
  struct text_case
  {
    const char* text;
    std::string expected;
  };
  const std::vector<text_case> cases = {
    {"12345", "12345"},
    {"007", "7"},
    {"18446744073709551615", "18446744073709551615"},
    {"18446744073709551616", "bad_lexical_cast"},
    {"", "bad_lexical_cast"},
    {"+5", refused},
    {"-5", refused},
    {" 5", refused},
    {"5 ", refused},
    {"0x10", refused},
    {"1.5", refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_as<std::uint64_t>(storage_entry(std::string(c.text)), 99), c.expected) << c.text;
}

TEST(storage_value_conversions, utc_date_text_into_uint64)
{
  const std::string refused = wrong(typeid(std::string), typeid(std::uint64_t));
  struct date_case
  {
    const char* text;
    std::string expected;
  };
  const std::vector<date_case> cases = {
    {"1970-01-01T00:00:00Z", "0"},
    {"2000-01-01T00:00:00Z", "946684800"},
    {"2001-02-30T00:00:00Z", "983491200"},  // counts on into March
    {"2001-02-30T00:00:00", refused},
    {"2001-02-30 00:00:00Z", refused},
    {"2001-2-03T00:00:00Z", refused},
    {"2001-13-01T00:00:00Z", refused},
    {"2001-00-01T00:00:00Z", refused},
    {"2001-01-00T00:00:00Z", refused},
    {"2001-01-32T00:00:00Z", refused},
    {"2001-01-01T24:00:00Z", refused},
    {"2001-01-01t00:00:00Z", refused},
    {"2001-01-01T00:00:00z", refused},
    {"2001-01-01T00:00:00.5Z", refused},
    {"2001-01-01T00:00:00+01:00", refused},
    {"x2001-01-01T00:00:00Z", refused},
    // Before the epoch there is no unsigned count of seconds.
    {"1969-12-31T23:59:59Z", refused},
    {"0000-01-01T00:00:00Z", refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_as<std::uint64_t>(storage_entry(std::string(c.text)), 99), c.expected) << c.text;
}

TEST(storage_value_conversions, dates_agree_with_python_timegm)
{
  // Python's calendar.timegm also lets a day run on past its month's end.
  std::vector<std::string> dates;
  std::uint32_t x = 12345;
  for (int i = 0; i < 200; ++i)
  {
    x = x * 1103515245u + 12345u;
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04u-%02u-%02uT%02u:%02u:%02uZ", 1970 + (x >> 8) % 8030, 1 + (x >> 3) % 12,
                  1 + (x >> 5) % 31, (x >> 11) % 24, (x >> 13) % 60, (x >> 17) % 60);
    dates.push_back(buf);
  }
  dates.push_back("9999-12-31T23:59:59Z");
  dates.push_back("2000-02-29T12:00:00Z");
  dates.push_back("2100-02-29T12:00:00Z");
  std::string input;
  for (const auto& d : dates)
    input += d + "\n";
  const auto r = kavrel_test::run_python(
    "import sys, calendar\n"
    "for line in sys.stdin.read().split():\n"
    "    y, mo, d = int(line[0:4]), int(line[5:7]), int(line[8:10])\n"
    "    h, mi, s = int(line[11:13]), int(line[14:16]), int(line[17:19])\n"
    "    print(calendar.timegm((y, mo, 1, h, mi, s, 0, 0, 0)) + (d - 1) * 86400)\n",
    input);
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream expected(r.out);
  for (const auto& d : dates)
  {
    std::string want;
    ASSERT_TRUE(std::getline(expected, want));
    EXPECT_EQ(read_as<std::uint64_t>(storage_entry(d)), want) << d;
  }
}

TEST(storage_value_conversions, refusals_are_logged_in_net_http)
{
  log_capture logs("*:ERROR");
  EXPECT_EQ(read_as<bool>(storage_entry(std::uint64_t(1))), wrong(typeid(std::uint64_t), typeid(bool)));
  EXPECT_EQ(logs.count("net.http", wrong(typeid(std::uint64_t), typeid(bool)).substr(9)), 1u) << logs.all_text();
  // The empty text is a lexical failure, with no Error record.
  const size_t before = logs.records().size();
  EXPECT_EQ(read_as<std::uint64_t>(storage_entry(std::string())), "bad_lexical_cast");
  EXPECT_EQ(logs.records().size(), before);
}

TEST(storage_value_conversions, decimal_text_ignores_a_grouping_global_locale)
{
  struct grouping : std::numpunct<char>
  {
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  std::uint64_t field = 0;
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new grouping));
  EXPECT_NO_THROW(get_value_visitor<std::uint64_t>::apply(storage_entry(std::string("1234567")), field));
  EXPECT_THROW(get_value_visitor<std::uint64_t>::apply(storage_entry(std::string("1.234.567")), field),
               std::runtime_error);
  std::locale::global(saved);
  EXPECT_EQ(field, 1234567u);
}
