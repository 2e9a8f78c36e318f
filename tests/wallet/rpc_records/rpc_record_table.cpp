/*
 * Runs tables of commands through their read and write callbacks and checks the JSON that comes
 * back. Each field's key, kind and optional texts give a sample, an absent and a refused value,
 * and these are joined into whole "params" and "result" objects as text. check_commands compares
 * the dumps in process with rapidjson, while python_answers only collects complete answers with
 * their expected text. The test at the end joins those answers with the error envelopes, and
 * check_with_python passes them to one Python run, whose exit code and printed count decide the
 * result.
 */
#include "rpc_record_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "log_capture.h"
#include "test_support.h"

namespace rpc_table
{
  namespace
  {
    typedef std::vector<std::pair<std::string, std::string>> members;

    // Keys and values are pasted in as they are: a value must already be JSON text and a key must
    // need no escaping. {"a", "1"} and {"b", "[]"} give {"a": 1, "b": []}; no members give {}.
    std::string json_object(const members& m)
    {
      std::string out = "{";
      for (std::size_t i = 0; i < m.size(); ++i)
        out += (i ? ", \"" : "\"") + m[i].first + "\": " + m[i].second;
      return out + "}";
    }

    // The params text goes in verbatim, so check_commands can also put null, 5 or an array where
    // an object belongs.
    std::string envelope(const std::string& params)
    {
      return "{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"m\", \"params\": " + params + "}";
    }

    // Kinds whose empty value is expected to be left out of a written response; both builders of
    // the empty answer skip them.
    bool is_list(kind k)
    {
      return k == kind::strs || k == kind::u32s || k == kind::u32set || k == kind::u64s || k == kind::objects;
    }

    std::string zero_of(const field& f)
    {
      switch (f.k)
      {
        case kind::str: return "\"\"";
        case kind::boolean: return "false";
        case kind::u64: case kind::u32: case kind::i8: return "0";
        case kind::object: return f.absent ? f.absent : "{}";
        // The list kinds land here. A new scalar kind needs its own case, or its absent value
        // would become an empty array.
        default: return "[]";
      }
    }

    // The field's own absent text wins over the zero of its kind, so a default other than zero,
    // such as true, is stated in the table.
    std::string absent_of(const field& f) { return f.absent ? f.absent : zero_of(f); }

    // A value unlike the absent one and unlike every other key's (so a field
    // read into its neighbour shows). `as_written` gives a set's sorted form.
    std::string sample_of(const field& f, std::size_t position, bool as_written)
    {
      // Object and record-list kinds depend on this text: without it the switch below gives them
      // null.
      if (f.sample)
        return f.sample;
      switch (f.k)
      {
        case kind::str: return std::string("\"") + f.key + " text\"";
        // Counting down from the maximum tests the full width and keeps the keys apart: position 2
        // gives 18446744073709551613.
        case kind::u64: return std::to_string(UINT64_MAX - position);
        case kind::u32: return std::to_string(UINT32_MAX - position);
        // Two booleans cannot differ from every other key, so this one only differs from its own
        // absent value.
        case kind::boolean: return absent_of(f) == "true" ? "false" : "true";
        case kind::i8: return "-128";
        // Unsorted and with a repeat, so a list that was sorted or stripped of duplicates on the
        // way would show.
        case kind::strs: return std::string("[\"") + f.key + " b\", \"" + f.key + " a\", \"" + f.key + " b\"]";
        case kind::u32s: return "[3, 1, 4294967295, 3]";
        // The set is sent with 3 twice and out of order, and is expected back as three ascending
        // numbers.
        case kind::u32set: return as_written ? "[1, 3, 4294967295]" : "[3, 1, 4294967295, 3]";
        case kind::u64s: return "[18446744073709551615, 0, 7]";
        default: return "null";
      }
    }

    // A value of a kind the field refuses; null for records, whose keys are
    // checked through their own samples.
    const char* wrong_of(kind k)
    {
      switch (k)
      {
        // Each refused text is either another JSON type or a number just out of range: 128 is one
        // above the largest signed 8-bit value, 4294967296 one above the largest 32-bit one.
        case kind::str: return "5";
        case kind::u64: return "true";
        case kind::u32: return "\"5\"";
        case kind::boolean: return "1";
        case kind::i8: return "128";
        case kind::strs: return "[5]";
        case kind::u32s: return "[-1]";
        case kind::u32set: return "[4294967296]";
        case kind::u64s: return "[\"x\"]";
        default: return nullptr;
      }
    }

    // Quotes and escapes a text for the array sent to Python. Bytes from 0x80 up pass unchanged,
    // so UTF-8 text stays UTF-8.
    std::string json_string(const std::string& s)
    {
      std::string out = "\"";
      // The unsigned type matters: as a negative char, a byte such as 0xc3 would pass the test for
      // control characters below.
      for (unsigned char c : s)
      {
        if (c == '"' || c == '\\')
          out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20)
        {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        }
        else
          out += static_cast<char>(c);
      }
      return out + "\"";
    }

    // Where a written value departs from the expected one (rapidjson reads
    // both); empty when they are the same JSON value and every written
    // object lists its keys in ascending byte order.
    std::string difference(const rapidjson::Value& a, const rapidjson::Value& e, const std::string& at)
    {
      // rapidjson has separate types for true and false, so unequal booleans already end here.
      if (a.GetType() != e.GetType())
        return at + ": another kind of value";
      if (a.IsNumber())
      {
        // 1 and 1.0 count as different. Integers are compared unsigned where they fit, since
        // values above INT64_MAX have no signed form; only negative ones reach GetInt64.
        const bool same = a.IsDouble() == e.IsDouble() &&
                          (a.IsDouble() ? a.GetDouble() == e.GetDouble()
                                        : a.IsUint64() == e.IsUint64() &&
                                            (a.IsUint64() ? a.GetUint64() == e.GetUint64() : a.GetInt64() == e.GetInt64()));
        return same ? std::string() : at + ": another number";
      }
      if (a.IsString())
        return std::string(a.GetString(), a.GetStringLength()) == std::string(e.GetString(), e.GetStringLength())
                 ? std::string()
                 : at + ": another text";
      if (a.IsArray())
      {
        // Checked before the loop, which indexes both arrays with the same i.
        if (a.Size() != e.Size())
          return at + ": " + std::to_string(a.Size()) + " elements, expected " + std::to_string(e.Size());
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
        {
          // The first difference ends the search, and its path grows on the way down, as in
          // $.a[2].
          const std::string d = difference(a[i], e[i], at + "[" + std::to_string(i) + "]");
          if (!d.empty())
            return d;
        }
        return {};
      }
      if (a.IsObject())
      {
        std::string previous;
        bool first = true;
        for (auto m = a.MemberBegin(); m != a.MemberEnd(); ++m)
        {
          const std::string key(m->name.GetString(), m->name.GetStringLength());
          // The comparison is strict, so a repeated key fails as well. The flag is needed because
          // an empty first key would not be greater than the empty start value.
          if (!first && !(previous < key))
            return at + ": key \"" + key + "\" out of ascending order";
          first = false;
          previous = key;
          // Looked up by name: only the written object's order is checked, so a table may list its
          // keys in any order.
          const auto found = e.FindMember(m->name);
          if (found == e.MemberEnd())
            return at + ": unexpected key \"" + key + "\"";
          const std::string d = difference(m->value, found->value, at + "." + key);
          if (!d.empty())
            return d;
        }
        // The loop above has matched every written key; this pass finds the expected ones that
        // were never written.
        for (auto m = e.MemberBegin(); m != e.MemberEnd(); ++m)
          if (!a.HasMember(m->name))
            return at + ": missing key \"" + std::string(m->name.GetString(), m->name.GetStringLength()) + "\"";
        return {};
      }
      return a == e ? std::string() : at + ": another value";
    }

    // Fails the test, naming `label`, unless `written` is the JSON value `expected`.
    void expect_json(const std::string& label, const std::string& written, const std::string& expected)
    {
      rapidjson::Document a, e;
      a.Parse(written.c_str(), written.size());
      e.Parse(expected.c_str(), expected.size());
      // Ends only this helper, not the calling test, so the caller goes on to its next check.
      ASSERT_FALSE(e.HasParseError()) << label << ": expected text is not JSON: " << expected;
      if (a.HasParseError())
      {
        ADD_FAILURE() << label << ": written text is not JSON (" << rapidjson::GetParseError_En(a.GetParseError())
                      << "): " << written;
        return;
      }
      const std::string d = difference(a, e, "$");
      EXPECT_TRUE(d.empty()) << label << ": " << d << "\n  written  " << written << "\n  expected " << expected;
    }

    // Reports one line per mismatch: the label, then both canonical forms.
    const char* compare_script = R"PY(
import json, sys
def sorted_keys(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(set(keys), key=lambda k: k.encode()):
        raise ValueError("keys repeated or out of order: %r" % keys)
    return dict(pairs)
def no_constant(name):
    raise ValueError("not JSON: " + name)
bad = 0
answers = json.load(sys.stdin)
for label, written, expected in answers:
    try:
        a = json.dumps(json.loads(written, object_pairs_hook=sorted_keys, parse_constant=no_constant),
                       sort_keys=True)
    except ValueError as e:
        print("%s: %s in %r" % (label, e, written)); bad += 1; continue
    e = json.dumps(json.loads(expected), sort_keys=True)
    if a != e:
        print("%s:\n  written  %s\n  expected %s" % (label, a, e)); bad += 1
print("%d answers read" % len(answers))
sys.exit(1 if bad else 0)
)PY";
  }

  // Dumps one member of a document as a document of its own. The section is copied into the root
  // of a fresh storage because the dump covers a whole storage; if no section is found, the empty
  // storage is dumped.
  std::string written_part(quex::serialization::portable_storage& doc, const char* key)
  {
    quex::serialization::portable_storage part;
    if (quex::serialization::section* s = doc.open_section(key, nullptr, false))
      *part.root_section() = *s;
    std::string json;
    part.dump_as_json(json, 0, false);
    return json;
  }

  // False means either that the text did not parse or that `load` refused it. The first also
  // records a failure, so a check that expects a refusal cannot pass on malformed text. The
  // storage lives only for the call, so `load` must not keep references into it.
  bool load_call_text(const std::string& text, const std::function<bool(quex::serialization::portable_storage&)>& load)
  {
    quex::serialization::portable_storage doc;
    if (!doc.load_from_json(text))
    {
      ADD_FAILURE() << "test text is not JSON: " << text;
      return false;
    }
    return load(doc);
  }

  void copy_id(quex::serialization::storage_entry& to, const quex::serialization::storage_entry& from)
  {
    to = from;
  }

  // Checks requests first (every key, absent values, params of another type, refused values) and
  // then responses. Apart from the refused values, expectations are EXPECT, so one bad command
  // does not hide those after it.
  void check_commands(const std::vector<command>& commands)
  {
    // The refused values are meant; their Error records would only be noise.
    kavrel_test::log_capture quiet("*:FATAL");
    for (const command& c : commands)
    {
      const std::string method = c.method;
      std::string dump, answer;

      // Three views of the same fields: what is sent, what must come back, and every key at its
      // absent value. The first two differ for a set, whose repeats and order are not kept.
      members with_every_key, as_written, at_absent;
      for (std::size_t i = 0; i < c.request.size(); ++i)
      {
        const field& f = c.request[i];
        with_every_key.emplace_back(f.key, sample_of(f, i, false));
        as_written.emplace_back(f.key, sample_of(f, i, true));
        at_absent.emplace_back(f.key, absent_of(f));
      }
      EXPECT_TRUE(c.read_request(envelope(json_object(with_every_key)), dump)) << method;
      expect_json(method + ": request with every key", dump, json_object(as_written));

      // {}, no "params" at all and "params": null read as every key at its
      // absent value.
      std::string with_absent_values;
      // The expectation for the three calls below is this dump, not the text sent, so it does not
      // matter how the dump shows an empty list.
      EXPECT_TRUE(c.read_request(envelope(json_object(at_absent)), with_absent_values)) << method;
      for (const std::string& call : {envelope("{}"), std::string(R"({"jsonrpc": "2.0", "id": 1, "method": "m"})"),
                                      envelope("null")})
      {
        EXPECT_TRUE(c.read_request(call, dump)) << method << ": " << call;
        expect_json(method + ": " + call, dump, with_absent_values);
      }

      // "params" that is not an object is not read: the record keeps its
      // zeros, no default applied. (An empty array is no entry at all to the
      // JSON reader, so it reads as a call without "params".)
      std::string untouched;
      // The dump for an empty call text is the baseline that each odd "params" must match.
      EXPECT_TRUE(c.read_request("", untouched)) << method;
      for (const char* params : {"5", "\"text\"", "true", "[1, 2]", "[{\"a\": 1}]"})
      {
        EXPECT_TRUE(c.read_request(envelope(params), dump)) << method << " params " << params;
        expect_json(method + ": params " + params, dump, untouched);
      }

      // One key is sent at a time. A call with no keys was accepted above, so a refusal here comes
      // from this key's value.
      for (const field& f : c.request)
      {
        if (const char* wrong = wrong_of(f.k))
        {
          EXPECT_FALSE(c.read_request(envelope(json_object({{f.key, wrong}})), dump))
            << method << " read " << f.key << ": " << wrong;
        }
      }

      members full, empty;
      for (std::size_t i = 0; i < c.response.size(); ++i)
      {
        const field& f = c.response[i];
        full.emplace_back(f.key, sample_of(f, i, true));
        // The empty response keeps only fields written even at their default: a plain u64 shows as
        // 0, while lists and omit_default fields do not appear.
        if (!f.omit_default && !is_list(f.k))
          empty.emplace_back(f.key, absent_of(f));
      }
      EXPECT_TRUE(c.write_response(json_object(full), dump, answer)) << method;
      expect_json(method + ": response with every key", dump, json_object(full));
      // Empty text stands for a response with nothing filled in. `answer` is not examined here;
      // python_answers uses that output.
      EXPECT_TRUE(c.write_response("", dump, answer)) << method;
      expect_json(method + ": empty response", dump, json_object(empty));
    }
  }

  // Builds the same full and empty expectations as check_commands, but keeps the whole answer
  // instead of the dump and leaves the comparison to Python. Each command adds two entries, so
  // labels carry the method.
  std::vector<answer> python_answers(const std::vector<command>& commands)
  {
    std::vector<answer> answers;
    for (const command& c : commands)
    {
      members full, empty;
      for (std::size_t i = 0; i < c.response.size(); ++i)
      {
        const field& f = c.response[i];
        full.emplace_back(f.key, sample_of(f, i, true));
        if (!f.omit_default && !is_list(f.k))
          empty.emplace_back(f.key, absent_of(f));
      }
      const auto result_envelope = [](const members& result) {
        return "{\"id\": 1, \"jsonrpc\": \"2.0\", \"result\": " + json_object(result) + "}";
      };
      std::string dump, written;
      EXPECT_TRUE(c.write_response(json_object(full), dump, written)) << c.method;
      answers.push_back({std::string(c.method) + ": full answer", written, result_envelope(full)});
      EXPECT_TRUE(c.write_response("", dump, written)) << c.method;
      answers.push_back({std::string(c.method) + ": empty answer", written, result_envelope(empty)});
    }
    return answers;
  }

  // Sends an array of [label, written, expected] triples. Each part is a JSON string, so Python
  // receives the written answer as raw text, line breaks included, and parses it separately; a
  // malformed answer then spoils only its own entry. Returns the script's printed output.
  std::string check_with_python(const std::vector<answer>& answers, int& exit_code)
  {
    std::string input = "[";
    for (std::size_t i = 0; i < answers.size(); ++i)
    {
      const answer& a = answers[i];
      input += (i ? ",[" : "[") + json_string(a.label) + "," + json_string(a.written) + "," +
               json_string(a.expected) + "]";
    }
    input += "]";
    const kavrel_test::command_result r = kavrel_test::run_python(compare_script, input);
    exit_code = r.exit_code;
    return r.out;
  }
}

// Every answer of every command, as the server writes it (line breaks on),
// and the error envelope, read by Python's json module in one process.
TEST(wallet_rpc_records, every_answer_reads_with_python_json)
{
  using namespace rpc_table;
  std::vector<answer> all;
  // A braced list gives one element type, so every table must be a function with the same
  // signature.
  for (auto table : {address_commands, transfer_commands, history_commands, proof_commands, data_commands,
                     lifecycle_commands, txset_commands, daemon_commands})
  {
    const std::vector<answer> part = python_answers(table());
    all.insert(all.end(), part.begin(), part.end());
  }

  // Messages with every character JSON must escape, and ids of each kind.
  struct
  {
    const char* id;  // JSON, as received
    std::int64_t code;
    const char* message;
    const char* expected_message;  // JSON
  } errors[] = {
    {"0", -32602, "Invalid params", R"("Invalid params")"},
    {R"("x\"y")", -1, "quote \" backslash \\ tab \t", R"("quote \" backslash \\ tab \t")"},
    {"[1, 2]", -13, "No wallet file", R"("No wallet file")"},
    {R"({"b": true, "a": null})", 0, "\x01\x1f line\r\nend", R"("\u0001\u001f line\r\nend")"},
    {"-7", INT64_MIN, "caf\xc3\xa9", R"("caf\u00e9")"},
  };
  for (const auto& e : errors)
  {
    // The id is parsed inside a small document and taken out as a storage entry, so numbers,
    // strings, arrays and objects all take the same path into the envelope.
    quex::serialization::portable_storage doc;
    ASSERT_TRUE(doc.load_from_json(std::string(R"({"id": )") + e.id + "}"));
    quex::json_rpc::error_response envelope{};
    envelope.jsonrpc = "2.0";
    doc.get_value("id", envelope.id, nullptr);
    envelope.error.code = e.code;
    envelope.error.message = e.message;
    std::string written;
    quex::serialization::store_t_to_json(envelope, written, 0, true);
    // What the id reads as: the reader drops null members.
    const std::string id = std::string(e.id) == R"({"b": true, "a": null})" ? R"({"b": true})" : e.id;
    all.push_back({std::string("error envelope ") + e.id, written,
                   R"({"error": {"code": )" + std::to_string(e.code) + R"(, "message": )" + e.expected_message +
                     R"(}, "id": )" + id + R"(, "jsonrpc": "2.0"})"});
  }

  int exit_code = -1;
  const std::string report = check_with_python(all, exit_code);
  EXPECT_EQ(exit_code, 0) << report;
  // An exit code of 0 alone would not show that the answers were read, so the printed count must
  // match too: two per command plus one per error envelope.
  EXPECT_NE(report.find(std::to_string(all.size()) + " answers read"), std::string::npos) << report;
}
