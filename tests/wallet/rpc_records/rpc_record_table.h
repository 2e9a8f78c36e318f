// Table-driven checks of wallet RPC command records against their field
// tables: every request key with its kind and its value when absent, every
// response key with its kind and whether it shows in an empty answer.
//
// For each command the checker
// - reads a request holding a sample of every key and writes the record
//   back: the same keys and values must come out (sets sorted and
//   deduplicated), and nothing else;
// - reads "params": {}, a call without "params" and "params" holding every
//   key at its absent value: all three must give the same record (so each
//   default is the table's, and a call without "params" gets the defaults);
// - reads "params" that is not an object: the record must stay as
//   value-initialised, no default applied;
// - reads each scalar and list key with a value of the wrong kind: the load
//   must fail;
// - reads a full response and writes it back unchanged, and writes a
//   value-initialised response: scalars at zero, nested objects as given,
//   lists and optional-form keys absent.
// Written JSON is compared with the expected text value by value (true and
// 1 differ), and every written object's keys must come out in ascending
// byte order.
//
// Each Part's table is a function below, so that one test can also hand
// every answer of every command, as the server writes it, to a single
// Python process (`python_answers`).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/jsonrpc_structs.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

namespace rpc_table
{
  enum class kind
  {
    str,
    u64,
    u32,
    boolean,
    i8,
    strs,     // list of strings
    u32s,     // list of u32, order and repeats kept
    u32set,   // set of u32
    u64s,     // list of u64
    object,   // nested record: sample and empty form given
    objects,  // list of records: sample given
  };

  struct field
  {
    const char* key;
    kind k;
    // Request: value read when the key is absent (JSON; null: zero of the kind).
    // Response: value written by an empty record (JSON; null: zero of the kind).
    const char* absent = nullptr;
    // Value used in the full record (JSON; null: derived from the kind).
    const char* sample = nullptr;
    // Response only: the key is left out while it holds its default.
    bool omit_default = false;
  };

  // Reads an envelope text into the command's request envelope as the
  // server does; on success `dump` holds the params record written back
  // (with an empty text: the value-initialised record).
  using request_probe = std::function<bool(const std::string& envelope, std::string& dump)>;
  // Reads a "result" object into the command's response record and writes it
  // back (`dump`: the result alone; `answer`: the whole result envelope as
  // the server sends it, id 1 and line breaks on); with an empty text,
  // writes a value-initialised record.
  using response_probe = std::function<bool(const std::string& result, std::string& dump, std::string& answer)>;

  struct command
  {
    const char* method;
    request_probe read_request;
    response_probe write_response;
    std::vector<field> request;
    std::vector<field> response;
  };

  // The records are read and written through their envelopes, which the
  // wallet library compiles once; only the part under `key` is written out.
  std::string written_part(quex::serialization::portable_storage& doc, const char* key);
  // Reads the call as the server does (a missing "params" becomes {}).
  bool load_call_text(const std::string& text, const std::function<bool(quex::serialization::portable_storage&)>& load);
  void copy_id(quex::serialization::storage_entry& to, const quex::serialization::storage_entry& from);

  template <class t_command>
  bool probe_request(const std::string& envelope, std::string& dump)
  {
    quex::json_rpc::request<typename t_command::request> req;
    if (!envelope.empty() && !load_call_text(envelope, [&](quex::serialization::portable_storage& doc) {
          return tools::wallet_rpc::load_call(doc, req);
        }))
      return false;
    quex::serialization::portable_storage out;
    req.store(out);
    dump = written_part(out, "params");
    return true;
  }

  template <class t_command>
  bool probe_response(const std::string& result, std::string& dump, std::string& answer)
  {
    quex::json_rpc::response<typename t_command::response> res;
    if (!result.empty())
    {
      quex::serialization::portable_storage doc;
      if (!doc.load_from_json("{\"result\": " + result + "}"))
      {
        ADD_FAILURE() << "test text is not JSON: " << result;
        return false;
      }
      try
      {
        res.load(doc);
      }
      catch (const std::exception& e)
      {
        ADD_FAILURE() << "response sample refused: " << e.what();
        return false;
      }
    }
    quex::serialization::portable_storage out;
    res.store(out);
    dump = written_part(out, "result");
    res.jsonrpc = "2.0";
    copy_id(res.id, quex::serialization::storage_entry(std::uint64_t(1)));
    answer.clear();
    quex::serialization::store_t_to_json(res, answer, 0, true);
    return true;
  }

  template <class t_command>
  command make(const char* method, std::vector<field> request, std::vector<field> response)
  {
    return command{method, &probe_request<t_command>, &probe_response<t_command>, std::move(request),
                   std::move(response)};
  }

  // Runs every check on every command of the table (gtest failures name the
  // method and the check).
  void check_commands(const std::vector<command>& commands);

  // One answer text, as written, and the JSON value it must have.
  struct answer
  {
    std::string label;
    std::string written;
    std::string expected;
  };
  // The full and the empty answer of every command of the table.
  std::vector<answer> python_answers(const std::vector<command>& commands);
  // Parses every written text with Python's json module, in one process:
  // keys in ascending byte order, no repeated key, and the value expected.
  // Returns Python's report of the mismatches (empty when all hold).
  std::string check_with_python(const std::vector<answer>& answers, int& exit_code);

  // The tables of the Parts, one function per group of commands.
  std::vector<command> address_commands();
  std::vector<command> transfer_commands();
  std::vector<command> history_commands();
  std::vector<command> proof_commands();
  std::vector<command> data_commands();
  std::vector<command> lifecycle_commands();
  std::vector<command> txset_commands();
  std::vector<command> daemon_commands();
}
