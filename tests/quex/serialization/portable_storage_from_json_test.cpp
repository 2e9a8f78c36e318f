// The JSON text form as read.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>
#include <rapidjson/document.h>

#include "log_capture.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_from_json.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"

using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::harray;
using quex::serialization::hsection;
using quex::serialization::portable_storage;
using quex::serialization::section;
using quex::serialization::storage_entry;
using kavrel_test::log_capture;

namespace
{
  // A compact description of a stored tree: kinds and values, for comparing.
  struct describer : boost::static_visitor<void>
  {
    // Holds a reference, so the string must outlive the visitor. The operators are const and can
    // still append through it.
    explicit describer(std::string& o) : out(o) {}
    std::string& out;
    // The letter in front records the stored type: 1 gives u1 as unsigned, i1 as signed and d1 as
    // a double, which plain digits would not tell apart.
    void operator()(std::uint64_t v) const { out += "u" + std::to_string(v); }
    void operator()(std::int64_t v) const { out += "i" + std::to_string(v); }
    void operator()(double v) const
    {
      char buf[40];
      // Seventeen significant digits tell any two different doubles apart, so a rounding error in
      // the last bit shows. The longest such text is well below 40 characters.
      std::snprintf(buf, sizeof(buf), "d%.17g", v);
      out += buf;
    }
    void operator()(bool v) const { out += v ? "true" : "false"; }
    // In hex, so that quotes, braces or control bytes inside a string can't be mistaken for the
    // marks of the description itself.
    void operator()(const std::string& v) const { out += "'" + kavrel_test::to_hex(v) + "'"; }
    // Recurses through apply_visitor, so nested sections and arrays are written in place. Each
    // entry ends in a semicolon, the last one too.
    void operator()(const section& s) const
    {
      out += "{";
      for (const auto& e : s.m_entries)
      {
        out += kavrel_test::to_hex(e.first) + ":";
        boost::apply_visitor(*this, e.second);
        out += ";";
      }
      out += "}";
    }
    // An array is a variant of its own inside the entry's variant and needs a second visit to
    // reach the typed array.
    void operator()(const array_entry& a) const { boost::apply_visitor(*this, a); }
    template <class t_value>
    void operator()(const array_entry_t<t_value>& a) const
    {
      out += "[";
      // The cast picks the overload by the array's declared element type, whatever type its
      // container hands out.
      for (const auto& v : a.m_array)
      {
        (*this)(static_cast<const t_value&>(v));
        out += ",";
      }
      out += "]";
    }
    // Catches the stored types without an overload above. For an int32, say, the template is an
    // exact match and beats the conversion to int64, so an unexpected width comes out as "?"
    // instead of passing for a wider number.
    template <class t_other>
    void operator()(const t_other&) const
    {
      out += "?";
    }
  };

  std::string describe(portable_storage& ps)
  {
    std::string out;
    describer{out}(*ps.root_section());
    return out;
  }

  // The outcome of one parse; the tree is filled in for refused texts as well.
  struct parse_result
  {
    bool ok;
    std::string tree;
    std::string error;  // the text after "Failed to parse json, what: "
  };

  parse_result parse(const std::string& text)
  {
    // Created ahead of the load, so that the refusal is on record when the loop below looks for
    // it.
    log_capture logs("*:ERROR");
    portable_storage ps;
    parse_result r;
    r.ok = ps.load_from_json(text);
    // Taken whether or not the load succeeded, since a refused text leaves behind what was read up
    // to the error.
    r.tree = describe(ps);
    const std::string prefix = "Failed to parse json, what: ";
    // Records with another beginning are passed over; the error stays empty if none matches.
    for (const auto& l : logs.records())
      if (l.message.compare(0, prefix.size(), prefix) == 0)
        r.error = l.message.substr(prefix.size());
    return r;
  }

  // Keys appear in hex in a described tree, so expected trees need them that way: h("a") is 61.
  std::string h(const std::string& s) { return kavrel_test::to_hex(s); }
}

// The accepted dialect is wider than JSON: keywords in any letter case, a comma before the closing
// brace, leading zeros, and text after the root object, which is left unread.
TEST(storage_json_reader, reads_the_dialect)
{
  struct json_case
  {
    std::string text;
    bool ok;
    std::string tree;
  };
  const std::string a = h("a"), b = h("b");
  // The form of a number decides its type: a point or an exponent makes a double, a leading minus
  // a signed integer, anything else an unsigned one. So 1.0 is d1, -0 is i0 and 007 is u7. Null
  // and an empty array store no entry.
  const std::vector<json_case> cases = {
    {"{}", true, "{}"},
    {" \t\r\n\v\f{}", true, "{}"},
    {"{\"a\": 1}garbage]", true, "{" + a + ":u1;}"},
    {"{\"a\": null}", true, "{}"},
    {"{\"a\": TRUE, \"b\": False}", true, "{" + a + ":true;" + b + ":false;}"},
    {"{\"a\": nULL}", true, "{}"},
    {"{\"a\": 1,}", true, "{" + a + ":u1;}"},
    {"{\"a\": []}", true, "{}"},
    {"{\"a\": [1, 2, 3]}", true, "{" + a + ":[u1,u2,u3,];}"},
    {"{\"a\": [-1, -2]}", true, "{" + a + ":[i-1,i-2,];}"},
    {"{\"a\": [1.5, 2e0]}", true, "{" + a + ":[d1.5,d2,];}"},
    {"{\"a\": [true, FALSE]}", true, "{" + a + ":[true,false,];}"},
    {"{\"a\": [\"x\", \"y\"]}", true, "{" + a + ":['78','79',];}"},
    {"{\"a\": [{\"b\": 1}, {}]}", true, "{" + a + ":[{" + b + ":u1;},{},];}"},
    {"{\"a\": 007, \"b\": -0}", true, "{" + a + ":u7;" + b + ":i0;}"},
    {"{\"a\": 18446744073709551615}", true, "{" + a + ":u18446744073709551615;}"},
    {"{\"a\": -9223372036854775808}", true, "{" + a + ":i-9223372036854775808;}"},
    {"{\"a\": 1.0, \"b\": -2.5E-3}", true, "{" + a + ":d1;" + b + ":d-0.0025000000000000001;}"},
    {"{\"a\": 1e3}", true, "{" + a + ":d1000;}"},
    {"{\"a\": 1-2, \"b\": 1.2.3}", true, "{" + a + ":u1;" + b + ":d1.2;}"},
    {"{\"a\": -}", true, "{" + a + ":i0;}"},
    {"{\"a\": \"\\u00e9\"}", true, "{" + a + ":'c3a9';}"},
    {"{\"\\u0061\": 2}", true, "{" + a + ":u2;}"},
    // A repeated key: a value replaces, two objects merge, an array restarts,
    // null and an empty array leave the entry alone.
    {"{\"a\": 1, \"a\": \"x\"}", true, "{" + a + ":'78';}"},
    {"{\"a\": {\"x\": 1}, \"a\": {\"y\": 2}}", true, "{" + a + ":{78:u1;79:u2;};}"},
    {"{\"a\": [1, 2], \"a\": [3]}", true, "{" + a + ":[u3,];}"},
    {"{\"a\": 5, \"a\": null, \"a\": []}", true, "{" + a + ":u5;}"},
    {"{\"a\": 1, \"a\": {\"x\": 1}}", true, "{" + a + ":{78:u1;};}"},
  };
  for (const auto& c : cases)
  {
    const parse_result r = parse(c.text);
    // The reader's error is printed along, since a case that should load gives no other hint of
    // why it did not.
    EXPECT_EQ(r.ok, c.ok) << c.text << " " << r.error;
    EXPECT_EQ(r.tree, c.tree) << c.text;
  }
}

TEST(storage_json_reader, refuses_what_the_dialect_does_not_accept)
{
  struct bad_case
  {
    std::string text;
    std::string error;
    // What stays in the document after the refusal: entries and array elements completed before
    // the error.
    std::string tree_left;
  };
  const std::string a = h("a");
  // Offsets count bytes from zero. A bad number, word or string is reported at its first byte: in
  // {"a": 1e400} the value begins at 6. The first element fixes an array's type, so [1, -1] fails
  // on the signed value and [1.5, 2] on the integer. The message shows brackets, commas and
  // quotes, while a digit or a byte outside ASCII is given by offset alone.
  const std::vector<bad_case> cases = {
    {"[1]", "Wrong JSON character at offset 0: '['", "{}"},
    {"  \"x\"", "Wrong JSON character at offset 2: '\"'", "{}"},
    {"\xef\xbb\xbf{}", "Wrong JSON character at offset 0", "{}"},
    {"{\"a\": [1,]}", "Wrong JSON character at offset 9: ']'", "{" + a + ":[u1,];}"},
    {"{\"a\": 1,,}", "Wrong JSON character at offset 8: ','", "{" + a + ":u1;}"},
    {"{\"a\": [1, -1]}", "Failed to insert next value", "{" + a + ":[u1,];}"},
    {"{\"a\": [-1, 1]}", "Failed to insert next value", "{" + a + ":[i-1,];}"},
    {"{\"a\": [1.5, 2]}", "Failed to insert next value", "{" + a + ":[d1.5,];}"},
    {"{\"a\": [\"x\", 1]}", "Wrong JSON character at offset 12", "{" + a + ":['78',];}"},
    {"{\"a\": [1, \"x\"]}", "Wrong JSON character at offset 10: '\"'", "{" + a + ":[u1,];}"},
    {"{\"a\": [[1]]}", "array of array not suppoerted yet :( sorry", "{}"},
    {"{\"a\": [1, [1]]}", "Wrong JSON character at offset 10: '['", "{" + a + ":[u1,];}"},
    {"{\"a\": [null]}", "Unknown value keyword at offset 7", "{}"},
    {"{\"a\": truex}", "Unknown value keyword at offset 6", "{}"},
    {"{\"a\": true1}", "Wrong JSON character at offset 10", "{" + a + ":true;}"},
    {"{\"a\": 18446744073709551616}", "Invalid number at offset 6", "{}"},
    {"{\"a\": -9223372036854775809}", "Invalid number at offset 6", "{}"},
    {"{\"a\": 1e400}", "Invalid number at offset 6", "{}"},
    // Cut off inside or right after a token.
    {"{\"a\": 12", "wrong number in json entry at offset 6", "{}"},
    {"{\"a\": tru", "failed to match word in json entry at offset 6", "{}"},
    {"{\"a\": \"secret", "Failed to match string in json entry at offset 6", "{}"},
    {"{\"a\": \"ab\\\"", "Failed to match string in json entry at offset 6", "{}"},
    // Cut between tokens, or no object at all: what was read stays.
    {"", "Unexpected end of JSON text at offset 0", "{}"},
    {" \t\r\n\v\f", "Unexpected end of JSON text at offset 6", "{}"},
    {"{\"a\": \"x\"", "Unexpected end of JSON text at offset 9", "{" + a + ":'78';}"},
    {"{\"a\": {\"b\": 1}  ", "Unexpected end of JSON text at offset 16", "{" + a + ":{62:u1;};}"},
    {"{\"a\": {\"b\": 1, \"c\"", "Unexpected end of JSON text at offset 18", "{" + a + ":{62:u1;};}"},
  };
  for (const auto& c : cases)
  {
    const parse_result r = parse(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.tree, c.tree_left) << c.text;
  }
}

TEST(storage_json_reader, logs_one_record_for_a_number_out_of_range)
{
  log_capture logs("*:ERROR");
  portable_storage ps;
  EXPECT_FALSE(ps.load_from_json("{\"a\": 1e400}"));
  // Exactly one record: the failed conversion must not log a line of its own before the refusal is
  // logged.
  ASSERT_EQ(logs.records().size(), 1u) << logs.all_text();
  EXPECT_EQ(logs.records()[0].message, "Failed to parse json, what: Invalid number at offset 6");
  EXPECT_EQ(logs.records()[0].category, "serialization");
}

TEST(storage_json_reader, nests_objects_at_most_one_hundred_deep)
{
  // The first level is a bare brace and each further one hangs under the key "n": nested(3) is
  // {"n": {"n": {}}}.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += i == 0 ? "{" : "\"n\": {";
    text += std::string(depth, '}');
    return text;
  };
  // The root counts as one of the hundred, so 100 braces pass and the next one is refused.
  EXPECT_TRUE(parse(nested(100)).ok);
  const parse_result r = parse(nested(101));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Wrong JSON data: recursion limitation (100) exceeded");
}

// Loading JSON does not empty the document first, unlike load_from_binary. Keys missing from the
// text keep their values, and a key that is present may change type, here from a string to an
// integer.
TEST(storage_json_reader, merges_into_what_the_document_holds)
{
  portable_storage ps;
  ps.set_value("kept", std::uint64_t(1), nullptr);
  ps.set_value("replaced", std::string("old"), nullptr);
  ASSERT_TRUE(ps.load_from_json("{\"replaced\": 2}"));
  std::uint64_t kept = 0, replaced = 0;
  EXPECT_TRUE(ps.get_value("kept", kept, nullptr));
  EXPECT_TRUE(ps.get_value("replaced", replaced, nullptr));
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(replaced, 2u);
}

TEST(storage_json_reader, never_logs_or_reports_string_contents)
{
  const std::string secret = "hunter2-seed-words";
  // The value stands complete before a later error, is cut off, lacks its quotes, or serves as a
  // key, so that different refusals run with it close to the point of failure.
  const std::vector<std::string> texts = {
    "{\"password\": \"" + secret + "\" x}",
    "{\"password\": \"" + secret + "\", \"seed\": [\"" + secret + "\" 1]}",
    "{\"password\": \"" + secret,
    "{\"password\": \"" + secret + "\\",
    "{\"password\": \"" + secret + "\", \"x\": {\"y\": \"" + secret + "\" ]",
    "{\"password\": " + secret + "}",
    "{\"password\": [true, " + secret + "]}",
    "{\"a\": 1 \"" + secret + "\"}",
    "{\"k\": {\"a\": \"" + secret + "\"}, \"b\": [{\"" + secret + "\": 1} }",
  };
  for (const auto& text : texts)
  {
    // Captures down to trace level, so that detailed messages are checked and not only the errors.
    log_capture logs("*:TRACE");
    portable_storage ps;
    EXPECT_FALSE(ps.load_from_json(text)) << text;
    // Makes sure there are records to look at; an empty log would pass the loop without a check.
    ASSERT_FALSE(logs.empty());
    for (const auto& l : logs.records())
    {
      // Looks for two pieces instead of the whole value, so a message that quotes only its
      // beginning or only its end is caught too.
      EXPECT_EQ(l.message.find("hunter"), std::string::npos) << l.message;
      EXPECT_EQ(l.message.find("seed-words"), std::string::npos) << l.message;
    }
  }
}

namespace
{
  // A record with one field, used to check that load_t_from_json passes on the reader's refusal.
  struct stop_request
  {
    std::string method;
    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(method)
    END_KV_SERIALIZE_MAP()
  };

  // Whether `text` holds any two consecutive bytes of `secret`.
  bool holds_part_of(const std::string& text, const std::string& secret)
  {
    // Compares i + 2 with the size, because size() - 2 would wrap around for a shorter secret. For
    // "abc" the pairs are "ab" and "bc"; an empty or one-byte secret has none, and the answer is
    // false.
    for (std::size_t i = 0; i + 2 <= secret.size(); ++i)
      if (text.find(secret.substr(i, 2)) != std::string::npos)
        return true;
    return false;
  }
}

TEST(storage_json_reader, keeps_a_badly_quoted_password_out_of_logs_and_errors)
{
  // Chosen so that no two of its bytes in a row occur in the reader's own texts.
  const std::string secret = "9f3a1bXq7Zk2";
  // Each text puts the value where a different token rule meets it: as a number, a word or a
  // string, in arrays and around escapes.
  const std::vector<std::string> texts = {
    // Not quoted: a number that runs into letters, a bare word, in arrays.
    "{\"password\": " + secret + "}",
    "{\"password\": Xq7Zk2" + secret + "}",
    "{\"password\": -" + secret + "}",
    "{\"password\": [" + secret + "]}",
    "{\"password\": [true, " + secret + "]}",
    "{\"password\": [1, " + secret + "]}",
    "{\"password\": 99999999999999999999" + secret + "}",
    // A stray quote inside the value, or a second string after it.
    "{\"password\": \"9f3a\"1bXq7Zk2\"}",
    "{\"password\": \"9f3a1b\"Xq7Zk2\", \"a\": 1}",
    "{\"password\": \"" + secret + "\" \"" + secret + "\"}",
    "{\"password\": \"9f3a1bXq\\\"7Zk2}",
    "{\"password\": \"" + secret,
    // Bad escapes: unknown (a warning; the text loads), broken \\u, and a
    // backslash before the closing quote.
    "{\"password\": \"9f3a\\q1bXq7Zk2\"}",
    "{\"password\": \"9f3a\\u1bXq7Zk2\"}",
    "{\"password\": \"9f3a1bXq7Zk2\\u12\"}",
    "{\"password\": \"9f3a1bXq7Zk2\\\"}",
  };
  for (const auto& text : texts)
  {
    log_capture logs("*:TRACE");
    portable_storage ps;
    // The result is ignored on purpose: the text with the unknown escape \q loads with a warning,
    // and the others are refused.
    ps.load_from_json(text);
    // Each text must log something, a warning or an error, or the loop below would prove nothing.
    EXPECT_FALSE(logs.empty()) << text;
    for (const auto& l : logs.records())
      EXPECT_FALSE(holds_part_of(l.message, secret)) << text << "\nlogged: " << l.message;

    // Runs the parser a second time without load_from_json around it, since that call returns
    // false and would hide the text of the exception. A fresh document keeps the first run's
    // entries out.
    portable_storage direct;
    // A named iterator, because the handler moves it forward through the text.
    std::string::const_iterator it = text.begin();
    try
    {
      // Returning without a throw is fine here too; only the text of an exception is judged.
      quex::serialization::json::run_handler<portable_storage>(nullptr, it, text.end(), direct, 0);
    }
    catch (const std::exception& e)
    {
      EXPECT_FALSE(holds_part_of(e.what(), secret)) << text << "\nthrown: " << e.what();
    }
  }
}

TEST(storage_json_reader, refuses_every_truncation_of_a_document)
{
  // Holds each kind of value, nested objects and arrays, so that the cuts below fall inside and
  // between all sorts of tokens.
  const std::string whole =
    "{\"jsonrpc\": \"2.0\", \"id\": 7, \"method\": \"stop_wallet\", \"params\": {\"a\": [1, 2], "
    "\"b\": [{\"c\": true}, {}], \"d\": -1.5, \"e\": null, \"f\": [\"x\"], \"g\": {}}}";
  ASSERT_TRUE(parse(whole).ok);
  EXPECT_TRUE(parse(whole + " \n").ok);
  // The root's closing brace is the last byte, so each shorter prefix, from the empty one on, is
  // incomplete and must fail with a message.
  for (std::size_t n = 0; n < whole.size(); ++n)
  {
    const parse_result r = parse(whole.substr(0, n));
    EXPECT_FALSE(r.ok) << "cut after " << n << " bytes: " << whole.substr(0, n);
    EXPECT_FALSE(r.error.empty()) << n;
  }
  // The text is 23 bytes long, and the offset points just past its last byte.
  EXPECT_EQ(parse("{\"method\":\"stop_wallet\"").error, "Unexpected end of JSON text at offset 23");

  // A record read from a body cut short is refused as a whole.
  stop_request req;
  EXPECT_FALSE(quex::serialization::load_t_from_json(req, ""));
  // The method is complete in this text, but the missing brace still refuses the record, so a
  // caller can't act on half a request.
  EXPECT_FALSE(quex::serialization::load_t_from_json(req, "{\"method\":\"stop_wallet\""));
  EXPECT_TRUE(quex::serialization::load_t_from_json(req, "{\"method\":\"stop_wallet\"}"));
  EXPECT_EQ(req.method, "stop_wallet");
}

TEST(storage_json_reader, reads_numbers_whatever_the_process_locale)
{
  // A German locale, compiled into a private directory, has a decimal comma.
  kavrel_test::temp_dir dir;
  // Builds the locale into the temporary directory, so the test does not depend on which locales
  // the machine has installed. Without the tool's sources the test fails instead of being skipped.
  const auto built = kavrel_test::run_command({"localedef", "-i", "de_DE", "-f", "UTF-8", dir.file("de_DE.UTF-8")});
  if (built.exit_code != 0)
    GTEST_FAIL() << "localedef could not build de_DE.UTF-8 (its sources come with the Debian package 'locales')";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // With a null pointer setlocale only reports the current setting. The result is copied, because
  // a later call may overwrite the string it points to.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // Null means that the locale was not found under LOCPATH; going on would test the old locale.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  // The C library now reads "2.5" as 2.
  const double plain = std::strtod("2.5", nullptr);
  portable_storage ps;
  const bool ok = ps.load_from_json("{\"a\": 2.5, \"b\": [0.25, 1e-1]}");
  std::string text;
  ps.dump_as_json(text, 0, false);
  // Put back before the results are checked, so that a failing assertion can't leave the decimal
  // comma to the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ::unsetenv("LOCPATH");
  // Proves that the comma was in force: had strtod given 2.5, the reader's result would say
  // nothing about locales.
  EXPECT_EQ(plain, 2.0);
  ASSERT_TRUE(ok);
  // Covers the writer as well, which has to print a point while the locale asks for a comma.
  EXPECT_EQ(text, "{  \"a\": 2.5,  \"b\": [0.25,0.1]}");
}

namespace
{
  // What rapidjson makes of the same text, in the reader's own typing.
  void describe_rapidjson(const rapidjson::Value& v, std::string& out, bool float_text)
  {
    if (v.IsObject())
    {
      // Pointers into the parsed document, which must stay alive and unchanged during the call.
      std::vector<std::pair<std::string, const rapidjson::Value*>> members;
      for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
        members.emplace_back(std::string(it->name.GetString(), it->name.GetStringLength()), &it->value);
      // rapidjson keeps members in the order of the text, while a described section lists its
      // entries by key, so they are sorted to match. The generator's keys are unique, so ties
      // don't arise.
      std::sort(members.begin(), members.end(),
                [](const auto& x, const auto& y) { return x.first < y.first; });
      out += "{";
      for (const auto& m : members)
      {
        // The reader stores no entry for a null or an empty array, so these are left out here for
        // the two descriptions to agree.
        if (m.second->IsNull() || (m.second->IsArray() && m.second->Empty()))
          continue;
        out += kavrel_test::to_hex(m.first) + ":";
        describe_rapidjson(*m.second, out, false);
        out += ";";
      }
      out += "}";
    }
    else if (v.IsArray())
    {
      out += "[";
      for (const auto& e : v.GetArray())
      {
        describe_rapidjson(e, out, false);
        out += ",";
      }
      out += "]";
    }
    else if (v.IsString())
      out += "'" + kavrel_test::to_hex(std::string(v.GetString(), v.GetStringLength())) + "'";
    else if (v.IsBool())
      out += v.GetBool() ? "true" : "false";
    else if (v.IsDouble())
    {
      // The same format as in describer; with another one equal doubles would compare as different
      // texts.
      char buf[40];
      std::snprintf(buf, sizeof(buf), "d%.17g", v.GetDouble());
      out += buf;
    }
    else if (v.IsUint64())
      out += "u" + std::to_string(v.GetUint64());
    else
      out += "i" + std::to_string(v.GetInt64());
  }

  // Random texts within the dialect: unique keys, arrays of one kind,
  // numbers whose form decides their type the same way for both readers.
  struct json_generator
  {
    // Must not start at zero: the shifts and xors would then yield zero forever.
    std::uint64_t state;
    std::uint64_t next()
    {
      // An xorshift step. The same seed gives the same sequence, so a failing text turns up again
      // on the next run.
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    }
    // Empty three times out of four, otherwise the first one to four of the four blanks: a draw of
    // 1 gives a space and a newline.
    std::string ws() { return next() % 4 == 0 ? std::string(" \n\t\r").substr(0, next() % 4 + 1) : ""; }
    std::string str()
    {
      // Escapes, raw UTF-8 and characters that have a meaning outside strings. The two halves of
      // the surrogate pair are one piece, since a lone half is not valid text.
      static const char* pieces[] = {"a", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0041",
                                     "\\u00e9", "\\u20ac", "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac", " ", "{", "]"};
      std::string s = "\"";
      // Joins none to five pieces, so empty strings occur too.
      for (std::size_t n = next() % 6; n > 0; --n)
        s += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
      return s + "\"";
    }
    // Type 0 is an unsigned integer, 1 a negative one, and anything else a double.
    std::string number(int type)
    {
      // The random shift of 0 to 63 bits spreads the lengths; without it nearly all numbers would
      // have 19 or 20 digits.
      if (type == 0)
        return std::to_string(next() >> (next() % 64));
      // Adding 1 rules out -0, which this reader stores as signed. The largest value is 2^63 - 1 +
      // 1, and with the minus that is the lowest int64, so it still fits.
      if (type == 1)
        return "-" + std::to_string(((next() >> (next() % 64)) >> 1) + 1);
      char buf[48];
      // A number ending in .5 times a power of two from -100 to 99 stays far inside the range of a
      // double, so no text is refused for its size.
      std::snprintf(buf, sizeof(buf), next() % 2 ? "%.17g" : "%.6e",
                    std::ldexp(static_cast<double>(next() % 100000000) + 0.5, static_cast<int>(next() % 200) - 100) *
                      (next() % 2 ? -1 : 1));
      std::string t = buf;
      // A whole value can print without a point: 3.5 times 2 gives "7", which would read back as
      // an integer. Adding ".0" keeps it a double.
      if (t.find_first_of(".eE") == std::string::npos)
        t += ".0";
      return t;
    }
    std::string value(int depth)
    {
      // Past depth 4 only the six scalar cases remain, so the recursion ends and the texts stay
      // far from the reader's nesting limit.
      switch (next() % (depth > 4 ? 6 : 8))
      {
      case 0: return str();
      case 1: return number(0);
      case 2: return number(1);
      case 3: return number(2);
      case 4: return next() % 2 ? "true" : "false";
      case 5: return "null";
      case 6: return object(depth + 1);
      default:
      {
        // Drawn once for the whole array, because the reader takes the type from the first element
        // and refuses a change. Null and nested arrays are not among the kinds, since it refuses
        // those as elements.
        const int kind = static_cast<int>(next() % 6);
        std::string s = "[" + ws();
        // None to four elements; with none, the empty array tests the rule that no entry is
        // stored.
        const std::size_t n = next() % 5;
        for (std::size_t i = 0; i < n; ++i)
        {
          if (i)
            s += "," + ws();
          switch (kind)
          {
          case 0: s += str(); break;
          case 1: case 2: case 3: s += number(kind - 1); break;
          case 4: s += next() % 2 ? "true" : "false"; break;
          default: s += object(depth + 1);
          }
          s += ws();
        }
        return s + "]";
      }
      }
    }
    std::string object(int depth)
    {
      std::string s = "{" + ws();
      const std::size_t n = next() % 6;
      for (std::size_t i = 0; i < n; ++i)
      {
        if (i)
          s += "," + ws();
        // The counter, at most 4, makes the keys unique within the object, as the two readers need
        // not treat a repeated key alike. substr(1) drops the opening quote of the random string,
        // so it continues the key and its closing quote ends it.
        s += "\"k" + std::to_string(i) + str().substr(1) + ws() + ":" + ws() + value(depth) + ws();
      }
      return s + "}";
    }
  };
}

TEST(storage_json_reader, agrees_with_rapidjson_on_generated_texts)
{
  // A fixed seed, so each run checks the same 400 texts.
  json_generator gen{0x243f6a8885a308d3ull};
  for (int i = 0; i < 400; ++i)
  {
    const std::string text = gen.ws() + gen.object(0) + gen.ws();
    rapidjson::Document doc;
    // By default rapidjson may miss the nearest double by a little, and seventeen digits would
    // show that as a difference. The flag asks for exact conversion.
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
    // Checks the generator: a text rapidjson refuses is not plain JSON, and the comparison would
    // mean nothing.
    ASSERT_FALSE(doc.HasParseError()) << text;
    std::string expected;
    describe_rapidjson(doc, expected, false);

    portable_storage ps;
    ASSERT_TRUE(ps.load_from_json(text)) << text;
    EXPECT_EQ(describe(ps), expected) << text;

    // What the writer makes of it parses the same way again, with the
    // doubles cut to six digits. A double that comes out whole ("100")
    // reads back as an integer, so an array mixing such doubles with
    // others no longer reads back: that one refusal is expected.
    std::string written;
    // Even rounds write the indented form and odd ones the compact form, so both are read back.
    ASSERT_TRUE(ps.dump_as_json(written, 0, i % 2 == 0));
    rapidjson::Document again;
    again.Parse<rapidjson::kParseFullPrecisionFlag>(written.c_str(), written.size());
    ASSERT_FALSE(again.HasParseError()) << written;
    // Compared with rapidjson's reading of the written text, not with the first tree, since the
    // shortened doubles differ from the originals.
    const parse_result reread = parse(written);
    if (!reread.ok)
    {
      // Any other refusal would mean that the writer produced a text its own reader can't take.
      // The round ends here, as there is no full tree to compare.
      EXPECT_EQ(reread.error, "Failed to insert next value") << written;
      continue;
    }
    std::string from_writer;
    describe_rapidjson(again, from_writer, false);
    EXPECT_EQ(reread.tree, from_writer) << written;
  }
}
