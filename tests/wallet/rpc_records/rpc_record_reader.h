// Reading one request record as the dispatcher does, and writing a record or
// an envelope as compact JSON text, for the record tests.
#pragma once

#include <string>

#include "net/jsonrpc_structs.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

namespace rpc_test
{
  // Whitespace outside strings removed: the writer's layout is its own
  // business, the keys, their order and the values are the records'.
  inline std::string compact(const std::string& json)
  {
    std::string out;
    bool in_string = false, escaped = false;
    for (char c : json)
    {
      if (in_string)
      {
        out += c;
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          in_string = false;
      }
      else if (c == '"')
      {
        in_string = true;
        out += c;
      }
      else if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
        out += c;
    }
    return out;
  }

  // The entry's assignment, compiled once for the unit: inlined into the code
  // of every command it costs far more compile time than the rest of that code.
  [[gnu::noinline]] inline void copy_id(quex::serialization::storage_entry& to,
                                         const quex::serialization::storage_entry& from)
  {
    to = from;
  }

  template <class t_command>
  struct read_result
  {
    bool loaded = false;
    typename t_command::request params{};
  };

  // Loads {"jsonrpc": "2.0", "id": 1, "method": "m", "params": <params>} into
  // the command's request envelope as the server does. Without params
  // (null), the call has no "params" key, which the server reads as {}.
  template <class t_command>
  read_result<t_command> read_request(const char* params)
  {
    read_result<t_command> r;
    std::string text = R"({"jsonrpc": "2.0", "id": 1, "method": "m")";
    if (params)
      text += std::string(", \"params\": ") + params;
    text += "}";
    quex::serialization::portable_storage doc;
    if (!doc.load_from_json(text))
      return r;
    quex::json_rpc::request<typename t_command::request> envelope{};
    r.loaded = tools::wallet_rpc::load_call(doc, envelope);
    r.params = envelope.params;
    return r;
  }

  template <class t_record>
  std::string write_result(const t_record& record)
  {
    std::string json;
    quex::serialization::store_t_to_json(record, json, 0, false);
    return compact(json);
  }
}
