// The JSON text form as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "storages/portable_storage.h"
#include "test_support.h"

using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::harray;
using quex::serialization::hsection;
using quex::serialization::portable_storage;
using quex::serialization::section;
using quex::serialization::storage_entry;

namespace
{
  std::string dump(portable_storage& ps, std::size_t indent = 0, bool newlines = true)
  {
    std::string out = "previous";
    EXPECT_TRUE(ps.dump_as_json(out, indent, newlines));
    return out;
  }

  // The text of a document holding one entry "k".
  std::string value_text(storage_entry value)
  {
    portable_storage ps;
    EXPECT_TRUE(ps.set_value("k", std::move(value), nullptr));
    const std::string text = dump(ps, 0, false);
    const std::string prefix = "{  \"k\": ";
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
  }
}

TEST(storage_json_writer, lays_out_sections)
{
  portable_storage empty;
  EXPECT_EQ(dump(empty), "{\r\n}");
  EXPECT_EQ(dump(empty, 0, false), "{}");
  EXPECT_EQ(dump(empty, 1), "{\r\n  }");

  portable_storage ps;
  ps.set_value("a", std::uint64_t(1), nullptr);
  hsection c = ps.open_section("c", nullptr, true);
  ps.set_value("d", std::string("x/y"), c);
  EXPECT_EQ(dump(ps), "{\r\n  \"a\": 1,\r\n  \"c\": {\r\n    \"d\": \"x\\/y\"\r\n  }\r\n}");
  EXPECT_EQ(dump(ps, 0, false), "{  \"a\": 1,  \"c\": {    \"d\": \"x\\/y\"  }}");
  EXPECT_EQ(dump(ps, 2), "{\r\n      \"a\": 1,\r\n      \"c\": {\r\n        \"d\": \"x\\/y\"\r\n      }\r\n    }");
}

TEST(storage_json_writer, writes_numbers_in_the_classic_forms)
{
  struct number_case
  {
    storage_entry value;
    const char* text;
  };
  const std::vector<number_case> cases = {
    {std::uint8_t(65), "65"},
    {std::int8_t(-1), "-1"},
    {std::int8_t(-128), "-128"},
    {std::uint16_t(65535), "65535"},
    {std::int16_t(-32768), "-32768"},
    {std::uint32_t(4294967295u), "4294967295"},
    {std::int32_t(-2147483647 - 1), "-2147483648"},
    {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    {0.1, "0.1"},
    {100.0, "100"},
    {2.5, "2.5"},
    {-2.5, "-2.5"},
    {1234567.0, "1.23457e+06"},
    {0.0001, "0.0001"},
    {0.00001, "1e-05"},
    {123456.0, "123456"},
    {1e100, "1e+100"},
    {0.0, "0"},
    // JSON has no NaN or infinity.
    {std::numeric_limits<double>::quiet_NaN(), "null"},
    {std::numeric_limits<double>::infinity(), "null"},
    {-std::numeric_limits<double>::infinity(), "null"},
    {true, "true"},
    {false, "false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value_text(c.value), c.text);
}

TEST(storage_json_writer, escapes_names_and_strings)
{
  struct string_case
  {
    std::string value;
    std::string text;
  };
  const std::vector<string_case> cases = {
    {"a\"b/c\\d", "\"a\\\"b\\/c\\\\d\""},
    {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
    {std::string("\x01\x0b\x1f\x7f", 4), "\"\\u0001\\u000b\\u001f\\u007f\""},
    {std::string("\0", 1), "\"\\u0000\""},
    {"\xe2\x82\xac", "\"\xe2\x82\xac\""},
    {"\xff\x80", "\"\xff\x80\""},
    {"", "\"\""},
  };
  for (const auto& c : cases)
  {
    std::string got = value_text(c.value);
    // Accept either case of hex digits in \u escapes.
    for (auto& ch : got)
      if (ch >= 'A' && ch <= 'F')
        ch = static_cast<char>(ch - 'A' + 'a');
    EXPECT_EQ(got, c.text);
  }

  portable_storage ps;
  ps.root_section()->m_entries[""] = std::uint8_t(1);
  ps.root_section()->m_entries["q\""] = std::uint8_t(2);
  EXPECT_EQ(dump(ps, 0, false), "{  \"\": 1,  \"q\\\"\": 2}");
}

TEST(storage_json_writer, writes_arrays_on_one_line)
{
  portable_storage ps;
  ps.set_value("e", array_entry(array_entry_t<std::uint64_t>()), nullptr);
  harray h = ps.insert_first_value("s", std::string("x"), nullptr);
  ps.insert_next_value(h, std::string("y"));
  h = ps.insert_first_value("b", true, nullptr);
  ps.insert_next_value(h, false);
  h = ps.insert_first_value("u", std::uint8_t(200), nullptr);
  ps.insert_next_value(h, std::uint8_t(7));
  EXPECT_EQ(dump(ps), "{\r\n  \"b\": [true,false],\r\n  \"e\": [],\r\n  \"s\": [\"x\",\"y\"],\r\n  \"u\": [200,7]\r\n}");

  portable_storage sections;
  hsection child = nullptr;
  h = sections.insert_first_section("list", child, nullptr);
  sections.set_value("i", std::uint64_t(1), child);
  sections.insert_next_section(h, child);
  sections.set_value("i", std::uint64_t(2), child);
  EXPECT_EQ(dump(sections), "{\r\n  \"list\": [{\r\n    \"i\": 1\r\n  },{\r\n    \"i\": 2\r\n  }]\r\n}");
}

TEST(storage_json_writer, keeps_the_target_on_success_only_replaced)
{
  portable_storage ps;
  ps.set_value("B", std::uint64_t(1), nullptr);
  ps.set_value("a", std::uint64_t(2), nullptr);
  ps.set_value("ab", std::uint64_t(3), nullptr);
  std::string out = "junk that must go";
  ASSERT_TRUE(ps.dump_as_json(out, 0, false));
  EXPECT_EQ(out, "{  \"B\": 1,  \"a\": 2,  \"ab\": 3}");
}

namespace
{
  // Random documents over every kind, with UTF-8 text and control bytes.
  struct doc_generator
  {
    std::uint64_t state;

    std::uint64_t next()
    {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    }

    std::string text()
    {
      static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\b", "\t", "\n", "\x0b", "\f", "\r", "\x01",
                                     "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "0", "{", "]"};
      std::string s;
      const std::size_t n = next() % 8;
      for (std::size_t i = 0; i < n; ++i)
        s += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
      return s;
    }

    double real()
    {
      const double mant = static_cast<double>(static_cast<std::int64_t>(next() % 2000001) - 1000000);
      return std::ldexp(mant, static_cast<int>(next() % 120) - 60);
    }

    void fill(portable_storage& ps, hsection s, int depth)
    {
      const std::size_t n = 1 + next() % 6;
      for (std::size_t i = 0; i < n; ++i)
      {
        const std::string name = text() + std::to_string(i);
        switch (next() % (depth > 3 ? 11 : 13))
        {
        case 0: ps.set_value(name, std::uint64_t(next()), s); break;
        case 1: ps.set_value(name, std::uint32_t(next()), s); break;
        case 2: ps.set_value(name, std::uint8_t(next()), s); break;
        case 3: ps.set_value(name, std::int64_t(next()), s); break;
        case 4: ps.set_value(name, std::int32_t(next()), s); break;
        case 5: ps.set_value(name, std::int16_t(next()), s); break;
        case 6: ps.set_value(name, std::int8_t(next()), s); break;
        case 7: ps.set_value(name, real(), s); break;
        case 8: ps.set_value(name, bool(next() & 1), s); break;
        case 9: ps.set_value(name, text(), s); break;
        case 10:
        {
          harray h = ps.insert_first_value(name, std::int64_t(next()), s);
          for (std::size_t k = next() % 4; k > 0; --k)
            ps.insert_next_value(h, std::int64_t(next()));
          break;
        }
        case 11: fill(ps, ps.open_section(name, s, true), depth + 1); break;
        default:
        {
          hsection child = nullptr;
          harray h = ps.insert_first_section(name, child, s);
          fill(ps, child, depth + 1);
          for (std::size_t k = next() % 3; k > 0; --k)
          {
            ps.insert_next_section(h, child);
            fill(ps, child, depth + 1);
          }
        }
        }
      }
    }
  };

  // One line per leaf: path, kind, value, the way the Python side prints it.
  struct leaf_printer : boost::static_visitor<void>
  {
    leaf_printer(std::ostringstream& o, std::string p) : out(o), path(std::move(p)) {}
    std::ostringstream& out;
    std::string path;

    static std::string hex(const std::string& s) { return kavrel_test::to_hex(s); }

    template <class t_int>
    void operator()(t_int v) const
    {
      out << path << "\tint\t" << static_cast<typename std::conditional<std::is_signed<t_int>::value, long long,
                                                                          unsigned long long>::type>(v) << "\n";
    }
    void operator()(double v) const
    {
      // Six significant digits drop a whole number's point: it reads back as an integer.
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%g", v);
      const bool integral = std::string(buf).find_first_of(".e") == std::string::npos;
      out << path << (integral ? "\tint\t" : "\tfloat\t") << buf << "\n";
    }
    void operator()(bool v) const { out << path << "\tbool\t" << (v ? "True" : "False") << "\n"; }
    void operator()(const std::string& v) const { out << path << "\tstr\t" << hex(v) << "\n"; }
    void operator()(const section& s) const
    {
      out << path << "\tobject\t" << s.m_entries.size() << "\n";
      for (const auto& e : s.m_entries)
        boost::apply_visitor(leaf_printer{out, path + "/" + hex(e.first)}, e.second);
    }
    void operator()(const array_entry& a) const { boost::apply_visitor(*this, a); }
    template <class t_value>
    void operator()(const array_entry_t<t_value>& a) const
    {
      out << path << "\tarray\t" << a.m_array.size() << "\n";
      std::size_t i = 0;
      for (const auto& v : a.m_array)
        leaf_printer{out, path + "/" + std::to_string(i++)}(static_cast<const t_value&>(v));
    }
  };
}

TEST(storage_json_writer, every_text_parses_with_python_json)
{
  std::string input;
  std::ostringstream expected;
  doc_generator gen{0x9e3779b97f4a7c15ull};
  const int documents = 60;
  for (int i = 0; i < documents; ++i)
  {
    portable_storage ps;
    gen.fill(ps, nullptr, 0);
    const std::string text = dump(ps, i % 3, i % 2 == 0);
    input += kavrel_test::to_hex(text) + "\n";
    leaf_printer{expected, ""}(*ps.root_section());
    expected << "--\n";
  }
  const auto r = kavrel_test::run_python(
    "import sys, json\n"
    "def walk(path, v, out):\n"
    "    if isinstance(v, dict):\n"
    "        out.append('%s\\tobject\\t%d' % (path, len(v)))\n"
    "        for k in sorted(v, key=lambda k: k.encode('utf-8')):\n"
    "            walk(path + '/' + k.encode('utf-8').hex(), v[k], out)\n"
    "    elif isinstance(v, list):\n"
    "        out.append('%s\\tarray\\t%d' % (path, len(v)))\n"
    "        for i, e in enumerate(v):\n"
    "            walk('%s/%d' % (path, i), e, out)\n"
    "    elif isinstance(v, bool):\n"
    "        out.append('%s\\tbool\\t%s' % (path, v))\n"
    "    elif isinstance(v, int):\n"
    "        out.append('%s\\tint\\t%d' % (path, v))\n"
    "    elif isinstance(v, float):\n"
    "        out.append('%s\\tfloat\\t%g' % (path, v))\n"
    "    else:\n"
    "        out.append('%s\\tstr\\t%s' % (path, v.encode('utf-8').hex()))\n"
    "for line in sys.stdin.read().split():\n"
    "    text = bytes.fromhex(line).decode('utf-8')\n"
    "    out = []\n"
    "    walk('', json.loads(text), out)\n"
    "    print('\\n'.join(out))\n"
    "    print('--')\n",
    input);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, expected.str());
}
