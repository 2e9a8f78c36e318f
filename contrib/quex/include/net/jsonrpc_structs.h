// JSON-RPC 2.0 envelopes: the request a client sends ("jsonrpc", "id",
// "method", "params"), the result envelope a server answers with ("jsonrpc",
// "id", "result"; a client's view of a daemon's answer may also carry
// "error") and the error envelope ("jsonrpc", "id", "error").
//
// "id" is kept as the raw document entry, so a server echoes it back in the
// kind the caller used (number, text, bool, object or array); a value-
// initialised entry is the number 0, which is what a request without "id"
// gets back. "jsonrpc" is carried, never checked.
//
// The members of the two templates, construction and destruction included,
// are defined out of line, so that a program with many commands can compile
// each envelope once (an explicit instantiation) and declare it `extern
// template` everywhere else: a dispatcher over a hundred commands then
// compiles in seconds instead of minutes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "log.h"
#include "serialization/keyvalue_json_writer.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage_base.h"

namespace quex
{
namespace json_rpc
{
  namespace detail
  {
    // One copy per unit rather than one per command.
    [[gnu::noinline]] inline void log_load_failure(const std::exception& e)
    {
      MCERROR("net.http", "Exception on unserializing: " << e.what());
    }
  }

  template <class t_param>
  struct request
  {
    std::string jsonrpc;
    std::string method;
    quex::serialization::storage_entry id;
    t_param params;

    request();
    ~request();

    // Reads "jsonrpc", "id", "method", then "params" by the record's own map.
    // No key is required: the caller has already looked at "method". A value
    // that cannot be converted ends the load with false (logged); the keys
    // read before it keep what was read, which is why "id" comes right after
    // "jsonrpc".
    bool load(quex::serialization::portable_storage& stg, quex::serialization::hsection hparent_section = nullptr);
    bool store(quex::serialization::portable_storage& stg,
               quex::serialization::hsection hparent_section = nullptr) const;
  };

  // The error object: a signed 64-bit code and a message.
  struct error
  {
    std::int64_t code;
    std::string message;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(code)
      KV_SERIALIZE(message)
    END_KV_SERIALIZE_MAP()
  };

  // Marks a result envelope that has no "error" member (every server-side one).
  struct dummy_error
  {};

  template <class t_param, class t_error = dummy_error>
  struct response
  {
    std::string jsonrpc;
    t_param result;
    quex::serialization::storage_entry id;
    t_error error;

    response();
    ~response();

    // Field-map operations: a value that cannot be converted throws.
    bool load(quex::serialization::portable_storage& stg, quex::serialization::hsection hparent_section = nullptr);
    bool store(quex::serialization::portable_storage& stg,
               quex::serialization::hsection hparent_section = nullptr) const;
    // Appends the text `store` and the document's dump (indent 0) would
    // give, written straight from the record; false, `text` as it was, when
    // the writer refuses the record (serialization/keyvalue_json_writer.h).
    bool write_json(std::string& text, bool insert_newlines = true) const;

    // The fields in order, for both directions and for the JSON writer.
    template <bool is_store, class this_type, class t_storage>
    static bool serialize_map(this_type& this_ref, t_storage& stg, quex::serialization::hsection hparent_section);
  };

  template <class t_param>
  struct response<t_param, dummy_error>
  {
    std::string jsonrpc;
    t_param result;
    quex::serialization::storage_entry id;

    response();
    ~response();

    bool load(quex::serialization::portable_storage& stg, quex::serialization::hsection hparent_section = nullptr);
    bool store(quex::serialization::portable_storage& stg,
               quex::serialization::hsection hparent_section = nullptr) const;
    bool write_json(std::string& text, bool insert_newlines = true) const;

    template <bool is_store, class this_type, class t_storage>
    static bool serialize_map(this_type& this_ref, t_storage& stg, quex::serialization::hsection hparent_section);
  };

  // Its construction, copies and moves are defined out of line, like the
  // templates' (jsonrpc_structs.cpp): left implicit, they would be
  // worked out in every unit that reads this header, through the document
  // entry's converting constructor template, seconds of template checks each.
  struct error_response
  {
    std::string jsonrpc;
    quex::json_rpc::error error;
    quex::serialization::storage_entry id;

    // Every member value-initialised: code 0, "id" the number 0.
    error_response();
    error_response(const error_response& other);
    error_response(error_response&& other);
    error_response& operator=(const error_response& other);
    error_response& operator=(error_response&& other);
    ~error_response();

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(jsonrpc)
      KV_SERIALIZE(error)
      KV_SERIALIZE(id)
    END_KV_SERIALIZE_MAP()
  };

  // Every member value-initialised, so a plain record as `t_param` starts at
  // zero too.
  template <class t_param>
  request<t_param>::request() : jsonrpc(), method(), id(), params()
  {}
  template <class t_param>
  request<t_param>::~request() = default;

  template <class t_param>
  bool request<t_param>::load(quex::serialization::portable_storage& stg, quex::serialization::hsection hparent_section)
  {
    using quex::serialization::kv_field;
    try
    {
      kv_field<false>(jsonrpc, stg, hparent_section, "jsonrpc");
      kv_field<false>(id, stg, hparent_section, "id");
      kv_field<false>(method, stg, hparent_section, "method");
      kv_field<false>(params, stg, hparent_section, "params");
      return true;
    }
    catch (const std::exception& e)
    {
      detail::log_load_failure(e);
      return false;
    }
  }

  template <class t_param>
  bool request<t_param>::store(quex::serialization::portable_storage& stg,
                               quex::serialization::hsection hparent_section) const
  {
    using quex::serialization::kv_field;
    kv_field<true>(jsonrpc, stg, hparent_section, "jsonrpc");
    kv_field<true>(id, stg, hparent_section, "id");
    kv_field<true>(method, stg, hparent_section, "method");
    kv_field<true>(params, stg, hparent_section, "params");
    return true;
  }

  template <class t_param, class t_error>
  response<t_param, t_error>::response() : jsonrpc(), result(), id(), error()
  {}
  template <class t_param, class t_error>
  response<t_param, t_error>::~response() = default;

  template <class t_param, class t_error>
  template <bool is_store, class this_type, class t_storage>
  bool response<t_param, t_error>::serialize_map(this_type& this_ref, t_storage& stg,
                                                 quex::serialization::hsection hparent_section)
  {
    using quex::serialization::kv_field;
    kv_field<is_store>(this_ref.jsonrpc, stg, hparent_section, "jsonrpc");
    kv_field<is_store>(this_ref.id, stg, hparent_section, "id");
    kv_field<is_store>(this_ref.result, stg, hparent_section, "result");
    kv_field<is_store>(this_ref.error, stg, hparent_section, "error");
    return true;
  }

  template <class t_param, class t_error>
  bool response<t_param, t_error>::load(quex::serialization::portable_storage& stg,
                                        quex::serialization::hsection hparent_section)
  {
    return serialize_map<false>(*this, stg, hparent_section);
  }

  template <class t_param, class t_error>
  bool response<t_param, t_error>::store(quex::serialization::portable_storage& stg,
                                         quex::serialization::hsection hparent_section) const
  {
    return serialize_map<true>(*this, stg, hparent_section);
  }

  template <class t_param, class t_error>
  bool response<t_param, t_error>::write_json(std::string& text, bool insert_newlines) const
  {
    return quex::serialization::write_json(*this, text, insert_newlines);
  }

  template <class t_param>
  response<t_param, dummy_error>::response() : jsonrpc(), result(), id()
  {}
  template <class t_param>
  response<t_param, dummy_error>::~response() = default;

  template <class t_param>
  template <bool is_store, class this_type, class t_storage>
  bool response<t_param, dummy_error>::serialize_map(this_type& this_ref, t_storage& stg,
                                                     quex::serialization::hsection hparent_section)
  {
    using quex::serialization::kv_field;
    kv_field<is_store>(this_ref.jsonrpc, stg, hparent_section, "jsonrpc");
    kv_field<is_store>(this_ref.id, stg, hparent_section, "id");
    kv_field<is_store>(this_ref.result, stg, hparent_section, "result");
    return true;
  }

  template <class t_param>
  bool response<t_param, dummy_error>::load(quex::serialization::portable_storage& stg,
                                            quex::serialization::hsection hparent_section)
  {
    return serialize_map<false>(*this, stg, hparent_section);
  }

  template <class t_param>
  bool response<t_param, dummy_error>::store(quex::serialization::portable_storage& stg,
                                             quex::serialization::hsection hparent_section) const
  {
    return serialize_map<true>(*this, stg, hparent_section);
  }

  template <class t_param>
  bool response<t_param, dummy_error>::write_json(std::string& text, bool insert_newlines) const
  {
    return quex::serialization::write_json(*this, text, insert_newlines);
  }
}
}
