/*
 * Checks how amounts are printed, parsed and rounded, and how the decimal point picks the unit
 * name. Most tests are tables of inputs and exact results, with rows at the edges of 64 bits. The
 * decimal point is a process-wide setting that parsing and the text form of rounding read, so
 * tests that change it hold a guard that puts it back. Refusals are checked by return value,
 * exception text or log record, and for parsing also by the output staying unchanged.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/difficulty_type.h"
#include "test_support.h"

using kavrel_test::log_capture;

namespace
{
  // Restores the process-wide decimal point after a test changes it.
  struct decimal_point_guard
  {
    // Read when the guard is constructed, so the guard must be declared before the test sets a new
    // decimal point.
    unsigned int saved = quillstone::get_default_decimal_point();
    // Runs on each way out of the test, including the early return of a failed ASSERT.
    ~decimal_point_guard() { quillstone::set_default_decimal_point(saved); }
  };

  using kavrel_test::what_of;
}

TEST(amount_text, prints_amounts)
{
  struct print_case
  {
    uint64_t amount;
    unsigned int decimal_point;
    const char* text;
  };
  // Short numbers are padded with zeros on the left: 5 with 3 places gives "0.005". With 0 places
  // there is no dot. UINT64_MAX has 20 digits, so 12 places leave 8 before the dot.
  const std::vector<print_case> cases = {
    {0, quillstone::default_decimal_point_arg, "0.000000000000"},
    {1, quillstone::default_decimal_point_arg, "0.000000000001"},
    {1000000000000, quillstone::default_decimal_point_arg, "1.000000000000"},
    {100000000000002, quillstone::default_decimal_point_arg, "100.000000000002"},
    {UINT64_MAX, 12, "18446744.073709551615"},
    {5, 0, "5"},
    {5, 3, "0.005"},
    {12345, 3, "12.345"},
    {1, 20, "0.00000000000000000001"},
  };
  for (const print_case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quillstone::print_money(c.amount, c.decimal_point), c.text);
  }
  // 2^64 + 5 = 18446744073709551621 does not fit in 64 bits, so a cut to uint64_t on the way would
  // print 5 units.
  const quillstone::difficulty_type wide = (quillstone::difficulty_type(1) << 64) + 5;
  EXPECT_EQ(quillstone::print_money(wide), "18446744.073709551621");
  EXPECT_EQ(quillstone::print_money(quillstone::difficulty_type(7), 0), "7");
}

TEST(amount_text, parses_amounts_at_the_default_decimal_point)
{
  decimal_point_guard guard;
  struct parse_case
  {
    unsigned int decimal_point;
    const char* text;
    bool ok;
    uint64_t amount;
  };
  // An amount becomes whole units: "12.345" at 3 places is 12 * 1000 + 345 = 12345. Digits past
  // the last place are accepted if they are zeros, so "2.0" at 0 places gives 2 but "2.5" is
  // refused. The two rows at 18446744.0737... are UINT64_MAX and one more, which overflows.
  const std::vector<parse_case> cases = {
    {12, "1.5", true, 1500000000000},
    {12, " 1 ", true, 1000000000000},
    {12, "\t1\n", true, 1000000000000},
    {12, "1.", true, 1000000000000},
    {12, "1.0000000000000", true, 1000000000000},
    {12, ".5", true, 500000000000},
    {12, "18446744.073709551615", true, UINT64_MAX},
    {12, "18446744.073709551616", false, 0},
    {12, "", false, 0},
    {12, "   ", false, 0},
    {12, ".", false, 0},
    {12, "1.0000000000001", false, 0},
    {12, "1.2.3", false, 0},
    {12, "abc", false, 0},
    // A sign would go to the number converter, which negates modulo 2^64.
    {12, "-1", false, 0},
    {12, "+1", false, 0},
    {12, ".-5", false, 0},
    {12, "1.-5", false, 0},
    {12, "-0", false, 0},
    {0, "2.0", true, 2},
    {0, "2.5", false, 0},
    {3, "12.345", true, 12345},
  };
  for (const parse_case& c : cases)
  {
    SCOPED_TRACE(std::string("'") + c.text + "' at " + std::to_string(c.decimal_point));
    quillstone::set_default_decimal_point(c.decimal_point);
    // A marker value: a refused text must leave the caller's amount as it was.
    uint64_t amount = 424242;
    EXPECT_EQ(quillstone::parse_amount(amount, c.text), c.ok);
    EXPECT_EQ(amount, c.ok ? c.amount : 424242u);
  }
}

// The accepted decimal points go in steps of three from 12 down to 0, each with its own unit name.
// Other values, such as 4 and 13, throw.
TEST(amount_text, decimal_point_and_units)
{
  decimal_point_guard guard;
  const std::vector<std::pair<unsigned int, const char*>> units = {
    {12, "kavrel"}, {9, "millikavrel"}, {6, "microkavrel"}, {3, "nanokavrel"}, {0, "picokavrel"}};
  for (const auto& u : units)
  {
    EXPECT_EQ(quillstone::get_unit(u.first), u.second);
    quillstone::set_default_decimal_point(u.first);
    EXPECT_EQ(quillstone::get_default_decimal_point(), u.first);
    EXPECT_EQ(quillstone::get_unit(), u.second);
  }

  // A valid value different from the last one in the loop, so the checks after the refused 4 show
  // that the setting was kept.
  quillstone::set_default_decimal_point(9);
  log_capture capture;
  EXPECT_EQ(what_of<std::runtime_error>([] { quillstone::set_default_decimal_point(4); }),
            "Invalid decimal point specification: 4");
  EXPECT_EQ(quillstone::get_default_decimal_point(), 9u);
  EXPECT_EQ(quillstone::get_unit(), "millikavrel");
  EXPECT_EQ(what_of<std::runtime_error>([] { quillstone::get_unit(13); }), "Invalid decimal point specification: 13");
  // One record for the refused 4 and one for the refused 13. The capture starts after the loop, so
  // nothing else is counted.
  EXPECT_EQ(capture.count("Invalid decimal point specification: "), 2u);
}

TEST(amount_text, rounds_up_to_significant_digits)
{
  struct round_case
  {
    uint64_t amount;
    unsigned digits;
    uint64_t rounded;
  };
  // Digits after the kept ones become zeros, and the kept part goes up by one if any of them was
  // not zero: 123456 at 2 digits keeps 12 and gives 130000, while 120000 stays. A carry may add a
  // digit, as 999 at 1 gives 1000. Numbers with no more digits than asked for do not change.
  const std::vector<round_case> cases = {
    {123456, 2, 130000}, {120000, 2, 120000}, {999, 1, 1000},      {0, 1, 0},
    {1, 5, 1},           {199, 2, 200},       {9950, 3, 9950},     {9951, 3, 9960},
    {99999, 4, 100000},  {UINT64_MAX, 20, UINT64_MAX},             {10000000000000000001ull, 19, 10000000000000000010ull},
  };
  for (const round_case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.amount) + " to " + std::to_string(c.digits));
    EXPECT_EQ(quillstone::round_money_up(c.amount, c.digits), c.rounded);
  }

  log_capture capture;
  // Rounding up can leave the 64-bit range: one digit of UINT64_MAX gives 2 * 10^19, and 19 digits
  // give a number 5 above the maximum. Both must throw and not wrap.
  EXPECT_EQ(what_of<std::runtime_error>([] { quillstone::round_money_up(UINT64_MAX, 1); }),
            "Failed to parse rounded amount: 20000000000000000000");
  EXPECT_EQ(what_of<std::runtime_error>([] { quillstone::round_money_up(UINT64_MAX, 19); }),
            "Failed to parse rounded amount: 18446744073709551620");
  EXPECT_EQ(what_of<std::runtime_error>([] { quillstone::round_money_up(5, 0); }), "significant_digits must not be 0");
  EXPECT_TRUE(capture.has("significant_digits must not be 0"));
}

TEST(amount_text, rounds_amount_texts)
{
  decimal_point_guard guard;
  // The text form takes no decimal point argument, so the expected strings depend on this setting.
  quillstone::set_default_decimal_point(12);
  // 1.23456 is 1234560000000 units. Three digits round it to 1240000000000, printed with all 12
  // places.
  EXPECT_EQ(quillstone::round_money_up(std::string("1.23456"), 3), "1.240000000000");
  EXPECT_EQ(quillstone::round_money_up(std::string("0.000000000001"), 1), "0.000000000001");
  log_capture capture;
  EXPECT_EQ(what_of<std::runtime_error>([] { quillstone::round_money_up(std::string("-1"), 3); }),
            "Failed to parse amount: -1");
  EXPECT_EQ(what_of<std::runtime_error>([] { quillstone::round_money_up(std::string("x"), 3); }),
            "Failed to parse amount: x");
}

// Results are taken modulo 2^64. 10^19 still fits, 2^64 becomes 0, and 3^41 = 36472996377170786403
// passes the limit once, leaving 18026252303461234787.
TEST(amount_text, integer_power_wraps)
{
  EXPECT_EQ(quillstone::power_integral(7, 0), 1u);
  EXPECT_EQ(quillstone::power_integral(7, 1), 7u);
  EXPECT_EQ(quillstone::power_integral(10, 19), 10000000000000000000ull);
  EXPECT_EQ(quillstone::power_integral(10, 20), 10000000000000000000ull * 10);  // wraps
  EXPECT_EQ(quillstone::power_integral(2, 64), 0u);
  EXPECT_EQ(quillstone::power_integral(3, 41), 18026252303461234787ull);
}
