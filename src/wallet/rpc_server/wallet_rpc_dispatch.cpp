// The HTTP entry and the JSON-RPC dispatcher: "/json_rpc" only; the body is
// read as a JSON-RPC 2.0 request envelope, the method looked up in the table
// of wallet_rpc_commands.h, its request record loaded from "params", its
// handler called and the result or error envelope written. Every JSON-RPC
// answer has HTTP status 200; the dispatcher's own codes are -32700 (no
// single JSON text), -32600 (a batch, a lone value, a key given twice, no
// "method" or one that is not text, or "params" that is a lone value),
// -32601 (unknown method) and -32602 (params that do not fit the record,
// given as a list, with a key given twice, a lone surrogate escape, or a
// value the JSON reader cannot keep). Every answer is UTF-8 and carries the
// call's id as sent: 0 for a call without one, null when none can be read.
//
// A call that needs the wallet goes through the wallet gate; one that came
// over a connection is run on the server's workers and answered from there.
//
// Bodies and documents may carry a password, seed or key: each request
// body and request document is zeroed before it goes. An answer is written
// from its record straight into the body made to measure for it, so no
// copy of it is left behind (through a document only where the writer
// refuses a record, and that document is zeroed too).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include <boost/variant/get.hpp>
#include <boost/variant/static_visitor.hpp>

#include "log.h"
#include "mlog.h"
#include "mnemonics/electrum-words.h"
#include "serialization/keyvalue_json_writer.h"
#include "storages/portable_storage.h"
#include "utf8_text.h"
#include "version.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_browser_guard.h"
#include "wallet/rpc_server/wallet_rpc_envelope.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  namespace
  {
    namespace kv = quex::serialization;
    namespace http = quex::net_utils::http;

    using wallet_rpc::wipe_secret_text;

    void wipe_section(kv::section& s);

    // Zeroes every text of an entry, inside sections and arrays too.
    struct wipe_visitor : boost::static_visitor<void>
    {
      void operator()(std::string& text) const { wipe_secret_text(text); }
      void operator()(kv::section& s) const { wipe_section(s); }
      void operator()(kv::array_entry& a) const { boost::apply_visitor(*this, a); }
      void operator()(kv::array_entry_t<std::string>& a) const
      {
        for (std::string& text : a.m_array)
          wipe_secret_text(text);
      }
      void operator()(kv::array_entry_t<kv::section>& a) const
      {
        for (kv::section& s : a.m_array)
          wipe_section(s);
      }
      void operator()(kv::array_entry_t<kv::array_entry>& a) const
      {
        for (kv::array_entry& e : a.m_array)
          boost::apply_visitor(*this, e);
      }
      template <class t_value>
      void operator()(t_value&) const
      {
      }
    };

    void wipe_section(kv::section& s)
    {
      for (auto& entry : s.m_entries)
        boost::apply_visitor(wipe_visitor(), entry.second);
    }

    void wipe_document(kv::portable_storage& doc) { wipe_section(*doc.root_section()); }

    // Writes an envelope through a document: JSON, indent 0, line breaks.
    // Only what the direct writer refuses goes this way.
    template <class t_envelope>
    void write_through_document(const t_envelope& envelope, std::string& body)
    {
      kv::portable_storage doc;
      envelope.store(doc);
      doc.dump_as_json(body, 0, true);
      wipe_document(doc);
    }

    // An answer is JSON, which is UTF-8: text the wallet kept from before
    // that was checked at the door, or read from a file, a URI or a daemon,
    // may not be, and a strict client would refuse the whole answer for it.
    // Its bad bytes go out as U+FFFD (JSON's own bytes are ASCII, so only
    // text values change); the body they were in is wiped.
    void make_utf8(std::string& body)
    {
      if (quex::utf8::valid(body))
        return;
      std::string mended = quex::utf8::replaced(body);
      wipe_secret_text(body);
      body.swap(mended);
    }

    // Writes a result as the response body, the same text straight from its
    // record: measured, then written once into a body made to measure, so a
    // large answer is neither built twice nor grown by copies (the writer is
    // compiled once per command, with the envelopes).
    template <class t_result>
    void write_result(const quex::json_rpc::response<t_result>& result, std::string& body)
    {
      body.clear();
      if (!result.write_json(body))
        write_through_document(result, body);
      make_utf8(body);
    }

    // The same for an error envelope.
    void write_failure(const quex::json_rpc::error_response& failure, std::string& body)
    {
      body.clear();
      if (!kv::write_json(failure, body))
        write_through_document(failure, body);
      make_utf8(body);
    }

    // Every envelope is written with the id 0 in its place; the call's id
    // as sent is put there afterwards (rpc_envelope::put_id).
    void write_error(std::string& body, std::int64_t code, std::string message)
    {
      quex::json_rpc::error_response answer{};
      answer.jsonrpc = "2.0";
      answer.error.code = code;
      answer.error.message = std::move(message);
      write_failure(answer, body);
    }

    // An answer the dispatcher gives itself.
    struct refusal
    {
      std::int64_t code;
      std::string message;
    };

    // Params are named, in an object. A list of them (JSON-RPC's form by
    // position) fits no method here, and a lone value is no request at all;
    // either was once read as no params, which runs the call with every
    // default: for a call that changes the wallet, not what was asked. An
    // empty list and null still stand for no params (the reader keeps no
    // entry for them).
    std::optional<refusal> refusal_of_params(kv::portable_storage& doc)
    {
      const kv::storage_entry* params = doc.find_storage_entry("params", doc.root_section());
      if (!params || boost::get<kv::section>(params))
        return std::nullopt;
      if (boost::get<kv::array_entry>(params))
        return refusal{JSON_RPC_ERROR_CODE_INVALID_PARAMS, "Invalid params: give them by name, in an object"};
      return refusal{JSON_RPC_ERROR_CODE_INVALID_REQUEST, "Invalid Request: params must be an object"};
    }

    // What the body is, before its document is read: one JSON object, with
    // no key given twice at the top.
    std::optional<refusal> refusal_of_body(const rpc_envelope::reading& envelope)
    {
      switch (envelope.form)
      {
      case rpc_envelope::body_form::blank:
        return refusal{JSON_RPC_ERROR_CODE_INVALID_REQUEST, "Invalid Request"};
      case rpc_envelope::body_form::not_json:
        return refusal{JSON_RPC_ERROR_CODE_PARSE_ERROR, "Parse error"};
      case rpc_envelope::body_form::batch:
        return refusal{JSON_RPC_ERROR_CODE_INVALID_REQUEST,
                       "Invalid Request: batches are not served, send each call in a request of its own"};
      case rpc_envelope::body_form::lone_value:
        return refusal{JSON_RPC_ERROR_CODE_INVALID_REQUEST, "Invalid Request: a call is one JSON object"};
      case rpc_envelope::body_form::object:
        break;
      }
      if (!envelope.repeated_key.empty())
        return refusal{JSON_RPC_ERROR_CODE_INVALID_REQUEST,
                       "Invalid Request: \"" + envelope.repeated_key + "\" is given more than once"};
      return std::nullopt;
    }

    // What "params" holds that its document no longer shows.
    std::optional<refusal> refusal_of_params_text(const rpc_envelope::reading& envelope)
    {
      using fault = rpc_envelope::reading::params_fault;
      switch (envelope.fault)
      {
      case fault::none:
        return std::nullopt;
      case fault::repeated_key:
        return refusal{JSON_RPC_ERROR_CODE_INVALID_PARAMS,
                       "Invalid params: \"" + envelope.fault_name + "\" is given more than once"};
      case fault::lone_surrogate:
        // A surrogate alone is no character: the text is not UTF-8, however
        // it was written.
        return refusal{JSON_RPC_ERROR_CODE_INVALID_PARAMS,
                       "Invalid params: \"" + envelope.fault_name + "\" is not UTF-8 text"};
      }
      return std::nullopt;
    }

    // Reads the body into `doc`. The id is answered from its text, so one
    // the reader cannot keep (a number past 64 bits, a list of lists) is
    // left out of a second reading rather than failing the call.
    bool load_document(kv::portable_storage& doc, const std::string& body, const rpc_envelope::reading& envelope)
    {
      if (doc.load_from_json(body))
        return true;
      if (envelope.id_length == 0)
        return false;
      // The reader adds to what a document holds: it starts empty again.
      wipe_document(doc);
      doc.root_section()->m_entries.clear();
      std::string without_id = body;
      without_id.replace(envelope.id_offset, envelope.id_length, envelope.id_length, ' ');
      without_id[envelope.id_offset] = '0';
      const bool loaded = doc.load_from_json(without_id);
      wipe_secret_text(without_id);
      return loaded;
    }

    // A wiped request document, on every way out, with what was read of
    // its body.
    struct request_document
    {
      kv::portable_storage doc;
      rpc_envelope::reading envelope;
      ~request_document() { wipe_document(doc); }
    };
  }

  struct wallet_rpc_dispatch
  {
    // One call in flight.
    struct call
    {
      wallet_rpc_server& server;
      const std::string& uri;
      std::string& body;
      const wallet_rpc_server::connection_context& context;
      kv::portable_storage& doc;
      const std::string& method;
      const char* handler_name;
      std::chrono::steady_clock::time_point start;
    };

    struct entry
    {
      const char* name;
      std::size_t length;
      void (*run)(call&);
      const char* handler_name;
    };

    // A call handed to the workers: what it needs of its request, copied
    // before the connection's thread goes on.
    struct taken_call
    {
      std::shared_ptr<request_document> request;
      std::string method;
      const entry* found = nullptr;
      wallet_rpc_server::wallet_use use = wallet_rpc_server::wallet_use::write;
      std::string uri;
      wallet_rpc_server::connection_context context;
      std::chrono::steady_clock::time_point start;
      http::later_answer answer;
    };

    static std::uint64_t ms_since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
    {
      using std::chrono::duration_cast;
      using std::chrono::milliseconds;
      return static_cast<std::uint64_t>(duration_cast<milliseconds>(to.time_since_epoch()).count() -
                                        duration_cast<milliseconds>(from.time_since_epoch()).count());
    }

    // Loads the request record, calls the handler, writes the answer.
    template <class command,
              bool (wallet_rpc_server::*handler)(const typename command::request&, typename command::response&,
                                                 quex::json_rpc::error&, const wallet_rpc_server::connection_context*)>
    static void run(call& c)
    {
      quex::json_rpc::request<typename command::request> request;
      if (!wallet_rpc::load_call(c.doc, request))
      {
        write_error(c.body, JSON_RPC_ERROR_CODE_INVALID_PARAMS, "Invalid params");
        return;
      }
      const auto loaded = c.server.m_services.clock();
      // Both envelopes keep the id 0, the call's own is put in the answer.
      quex::json_rpc::response<typename command::response> result;
      result.jsonrpc = "2.0";
      quex::json_rpc::error_response failure{};
      failure.jsonrpc = "2.0";
      failure.error.code = 0;

      MINFO("[" << quex::net_utils::print_connection_context(c.context) << "] Calling RPC method " << c.method);
      bool answered = false;
      try
      {
        answered = (c.server.*handler)(request.params, result.result, failure.error, nullptr);
      }
      catch (const std::exception& e)
      {
        MERROR("[" << quex::net_utils::print_connection_context(c.context) << "] Failed to " << c.handler_name
                   << "(): " << e.what());
        // A throw that left the record untouched still says what failed.
        if (failure.error.code == 0 && failure.error.message.empty())
        {
          failure.error.code = WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR;
          failure.error.message = std::string("Failed to ") + c.handler_name;
        }
        answered = false;
      }
      if (!answered)
      {
        // A client takes code 0 for success.
        if (failure.error.code == 0)
          failure.error.code = WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR;
        failure.error.message = c.server.relative_to_wallet_directory(std::move(failure.error.message));
        write_failure(failure, c.body);
        return;
      }
      const auto answered_at = c.server.m_services.clock();
      write_result(result, c.body);
      const auto written = c.server.m_services.clock();
      MDEBUG(c.uri << "[" << c.method << "] processed with " << ms_since(c.start, loaded) << "/"
                   << ms_since(loaded, answered_at) << "/" << ms_since(answered_at, written) << "ms");
    }

    // The call through the wallet gate: held as `use` asks, or the busy
    // answer when the wallet is not free in time.
    static void run_in_gate(call& c, const entry& found, wallet_rpc_server::wallet_use use)
    {
      if (use == wallet_rpc_server::wallet_use::none)
      {
        found.run(c);
        return;
      }
      const bool reads = use == wallet_rpc_server::wallet_use::read;
      wallet_gate::pass pass = c.server.m_gate.enter(reads ? wallet_gate::use::read : wallet_gate::use::write,
                                                     wallet_gate::party::client);
      if (!pass)
      {
        MINFO("[" << quex::net_utils::print_connection_context(c.context) << "] " << c.method
                  << ": the wallet is busy");
        write_error(c.body, WALLET_RPC_ERROR_CODE_WALLET_BUSY,
                    "The wallet is busy with another call or a refresh; try again");
        return;
      }
      if (reads)
      {
        found.run(c);
        return;
      }
      // A refresh or a send this call makes lets reads go on while it waits
      // for its daemon.
      const wallet_rpc_server::refresh_sharing_scope sharing(c.server, pass, false);
      found.run(c);
    }

    // A taken call on a worker: answered whatever happens (an escaped
    // exception is the 500 its dropped answer gives).
    static void run_taken(wallet_rpc_server& server, taken_call& t)
    {
      http::http_response_info response;
      response.m_response_code = 200;
      response.m_response_comment = "Ok";
      response.m_mime_type = "application/json";
      {
        call c{server, t.uri, response.m_body, t.context, t.request->doc, t.method, t.found->handler_name, t.start};
        run_in_gate(c, *t.found, t.use);
      }
      rpc_envelope::put_id(response.m_body, t.request->envelope.id);
      // What the call read and wrote goes before its answer leaves.
      t.request.reset();
      if (response.m_body.size() >= wallet_rpc_server::trim_after_answer_bytes)
        server.m_large_answer = true;
      t.answer.give(std::move(response));
    }

    static const entry* find(const std::string& name);

    // Runs a call whose request document is ready: answered at once when
    // it may be, handed to the workers when it came over a connection,
    // otherwise answered here.
    static void serve(wallet_rpc_server& server, const http::http_request_info& query_info,
                      http::http_response_info& response_info, const wallet_rpc_server::connection_context& context,
                      const http::answer_deferral* defer, std::shared_ptr<request_document> request,
                      const entry& found, std::chrono::steady_clock::time_point start);
  };

  namespace
  {
#define KAVREL_WALLET_RPC_ROUTE(name, command, handler)                                          \
  {name, sizeof(name) - 1, &wallet_rpc_dispatch::run<wallet_rpc::command, &wallet_rpc_server::handler>, \
   #handler},
    const wallet_rpc_dispatch::entry method_table[] = {KAVREL_WALLET_RPC_METHODS(KAVREL_WALLET_RPC_ROUTE)};
#undef KAVREL_WALLET_RPC_ROUTE

    // Methods that never touch the wallet, answered on the thread that read
    // them; and methods that only read it, answered side by side. The
    // others change it (or the server's wallet), one at a time.
    const char* const methods_without_wallet[] = {"get_version", "get_languages", "set_log_level",
                                                  "set_log_categories"};
    const char* const methods_reading_wallet[] = {
      "get_balance", "get_address", "get_address_index", "get_height", "make_integrated_address",
      "split_integrated_address", "validate_address", "frozen", "get_payments", "get_bulk_payments",
      "incoming_transfers", "get_transfers", "get_transfer_by_txid", "get_tx_notes", "get_attribute",
      "get_address_book", "make_uri", "parse_uri", "is_multisig", "verify"};

    // Reads answered on the connection's thread when the wallet is free
    // and the handler can finish without waiting.
    const char* const methods_answered_at_once[] = {"get_balance"};

    bool listed(const std::string& method, const char* const* begin, const char* const* end)
    {
      return std::any_of(begin, end, [&method](const char* name) { return method == name; });
    }

    thread_local bool t_answering_at_once = false;

    struct at_once_scope
    {
      at_once_scope() { t_answering_at_once = true; }
      ~at_once_scope() { t_answering_at_once = false; }
      at_once_scope(const at_once_scope&) = delete;
      at_once_scope& operator=(const at_once_scope&) = delete;
    };
  }

  bool wallet_rpc_server::answering_at_once() { return t_answering_at_once; }

  wallet_rpc_server::wallet_use wallet_rpc_server::wallet_use_of(const std::string& method) const
  {
    if (listed(method, std::begin(methods_without_wallet), std::end(methods_without_wallet)))
      return wallet_use::none;
    if (listed(method, std::begin(methods_reading_wallet), std::end(methods_reading_wallet)))
    {
      // Bringing the pool up to date changes the wallet.
      const bool pool_updated = m_services.pool_update && (method == "get_transfers" || method == "get_transfer_by_txid");
      return pool_updated ? wallet_use::write : wallet_use::read;
    }
    return wallet_use::write;
  }

  const wallet_rpc_dispatch::entry* wallet_rpc_dispatch::find(const std::string& name)
  {
    // Exact, case-sensitive; lengths are compared first.
    for (const entry& e : method_table)
      if (e.length == name.size() && std::memcmp(e.name, name.data(), e.length) == 0)
        return &e;
    return nullptr;
  }

  void wallet_rpc_dispatch::serve(wallet_rpc_server& server, const http::http_request_info& query_info,
                                  http::http_response_info& response_info,
                                  const wallet_rpc_server::connection_context& context,
                                  const http::answer_deferral* defer, std::shared_ptr<request_document> request,
                                  const entry& found, std::chrono::steady_clock::time_point start)
  {
    using wallet_use = wallet_rpc_server::wallet_use;
    const std::string method(found.name, found.length);
    const wallet_use use = server.wallet_use_of(method);
    // Handing a call to a worker and its answer back costs two thread
    // wake-ups, more than a balance from the kept totals does.
    if (use == wallet_use::read && defer && *defer &&
        listed(method, std::begin(methods_answered_at_once), std::end(methods_answered_at_once)))
      if (wallet_gate::pass pass = server.m_gate.try_enter_read())
        try
        {
          const at_once_scope scope;
          call c{server, query_info.m_URI, response_info.m_body, context, request->doc, method, found.handler_name,
                 start};
          found.run(c);
          ++server.m_answered_at_once;
          rpc_envelope::put_id(response_info.m_body, request->envelope.id);
          return;
        }
        catch (const wallet_rpc_server::call_handed_over&)
        {
          // Handed over before anything was written.
          response_info.m_body.clear();
        }
    if (use != wallet_use::none && defer && *defer)
    {
      auto taken = std::make_shared<taken_call>();
      taken->method = method;
      taken->request = std::move(request);
      taken->found = &found;
      taken->use = use;
      taken->uri = query_info.m_URI;
      taken->context = context;
      taken->start = start;
      taken->answer = (*defer)();
      const auto task = [&server, taken] { run_taken(server, *taken); };
      // Not serving (yet, or any more): answered here.
      if (!server.m_workers.submit(task))
        task();
      return;
    }
    call c{server, query_info.m_URI, response_info.m_body, context, request->doc, method, found.handler_name, start};
    run_in_gate(c, found, use);
    rpc_envelope::put_id(response_info.m_body, request->envelope.id);
  }

  bool wallet_rpc_server::handle_http_request(const http::http_request_info& query_info,
                                              http::http_response_info& response_info, connection_context& context)
  {
    const http::answer_deferral none;
    return handle_http_request(query_info, response_info, context, none);
  }

  bool wallet_rpc_server::handle_http_request(const http::http_request_info& query_info,
                                              http::http_response_info& response_info, connection_context& context,
                                              const http::answer_deferral& defer)
  {
    MINFO("HTTP [" << context.m_peer_address.host_str() << "] " << query_info.m_http_method_str << " "
                   << query_info.m_URI);
    response_info.m_response_code = 200;
    response_info.m_response_comment = "Ok";
    const std::string refusal =
      m_browser_guard ? browser_request_refusal(query_info, m_bound_addresses, m_allowed_origins) : std::string();
    try
    {
      if (!refusal.empty())
      {
        MWARNING("[" << quex::net_utils::print_connection_context(context) << "] Refused " << refusal
                     << ": without a login, only clients on this machine that are no web pages are served");
        response_info.m_response_code = 403;
        response_info.m_response_comment = "Forbidden";
      }
      else if (!handle_http_request_map(query_info, response_info, context, defer ? &defer : nullptr))
      {
        response_info.m_response_code = 404;
        response_info.m_response_comment = "Not found";
      }
    }
    catch (const std::exception& e)
    {
      MERROR("[" << quex::net_utils::print_connection_context(context)
                 << "] Exception in handle_http_request_map: " << e.what());
      response_info.m_response_code = 500;
      response_info.m_response_comment = "Internal Server Error";
    }
    catch (...)
    {
      MERROR("[" << quex::net_utils::print_connection_context(context)
                 << "] Exception in handle_http_request_map: unknown exception");
      response_info.m_response_code = 500;
      response_info.m_response_comment = "Internal Server Error";
    }
    // The body is the transport's, kept until its next request; the
    // request object itself is not const, only our view of it. A call taken
    // over has its own parsed copy.
    wipe_secret_text(const_cast<std::string&>(query_info.m_body));
    if (response_info.m_body.size() >= trim_after_answer_bytes)
      m_large_answer = true;
    return true;
  }

  bool wallet_rpc_server::handle_http_request_map(const http::http_request_info& query_info,
                                                  http::http_response_info& response_info,
                                                  connection_context& context, const http::answer_deferral* defer)
  {
    if (query_info.m_URI != "/json_rpc")
      return false;
    const auto start = m_services.clock();
    response_info.m_mime_type = "application/json";

    auto request = std::make_shared<request_document>();
    request->envelope = rpc_envelope::read(query_info.m_body);
    const rpc_envelope::reading& envelope = request->envelope;
    kv::portable_storage& doc = request->doc;
    const auto refuse = [&](std::int64_t code, std::string message) {
      write_error(response_info.m_body, code, std::move(message));
      rpc_envelope::put_id(response_info.m_body, envelope.id);
      return true;
    };
    if (std::optional<refusal> r = refusal_of_body(envelope))
      return refuse(r->code, std::move(r->message));
    // JSON the reader cannot keep (an amount past 64 bits, say) is a call
    // whose params do not fit, not one that could not be read.
    if (!load_document(doc, query_info.m_body, envelope))
      return refuse(JSON_RPC_ERROR_CODE_INVALID_PARAMS, "Invalid params");
    const kv::storage_entry* method_entry = doc.find_storage_entry("method", doc.root_section());
    const std::string* method = method_entry ? boost::get<std::string>(method_entry) : nullptr;
    if (!method)
      return refuse(JSON_RPC_ERROR_CODE_INVALID_REQUEST, "Invalid Request");
    const wallet_rpc_dispatch::entry* found = wallet_rpc_dispatch::find(*method);
    if (!found)
      return refuse(JSON_RPC_ERROR_CODE_METHOD_NOT_FOUND, "Method not found");
    std::optional<refusal> r = refusal_of_params(doc);
    if (!r)
      r = refusal_of_params_text(envelope);
    if (r)
      return refuse(r->code, std::move(r->message));
    wallet_rpc::insert_missing_params(doc);
    wallet_rpc_dispatch::serve(*this, query_info, response_info, context, defer, std::move(request), *found, start);
    return true;
  }
}

// Short answers shared by several groups of methods: height, attribute,
// multisig state, languages, version, finalize and log level.
namespace tools
{
  bool wallet_rpc_server::on_getheight(const wallet_rpc::COMMAND_RPC_GET_HEIGHT::request&,
                                       wallet_rpc::COMMAND_RPC_GET_HEIGHT::response& res, quex::json_rpc::error& er,
                                       const connection_context*)
  {
    if (refused(er, "get_height", {guard::wallet}))
      return false;
    const std::optional<wallet_rpc_engine_state> state = engine_state(er, "get_height");
    if (!state)
      return false;
    res.height = state->chain_height;
    return true;
  }

  bool wallet_rpc_server::on_get_attribute(const wallet_rpc::COMMAND_RPC_GET_ATTRIBUTE::request& req,
                                           wallet_rpc::COMMAND_RPC_GET_ATTRIBUTE::response& res,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_attribute", {guard::wallet, guard::restricted}))
      return false;
    if (!m_wallet->get_attribute(req.key, res.value))
      return fail(er, WALLET_RPC_ERROR_CODE_ATTRIBUTE_NOT_FOUND, "Attribute not found.");
    return true;
  }

  bool wallet_rpc_server::on_is_multisig(const wallet_rpc::COMMAND_RPC_IS_MULTISIG::request&,
                                         wallet_rpc::COMMAND_RPC_IS_MULTISIG::response& res,
                                         quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "is_multisig", {guard::wallet}))
      return false;
    const std::optional<wallet_rpc_engine_state> state = engine_state(er, "is_multisig");
    if (!state)
      return false;
    res.multisig = state->multisig;
    if (state->multisig)
    {
      res.ready = state->multisig_ready;
      res.threshold = state->multisig_threshold;
      res.total = state->multisig_total;
    }
    return true;
  }

  bool wallet_rpc_server::on_get_languages(const wallet_rpc::COMMAND_RPC_GET_LANGUAGES::request&,
                                           wallet_rpc::COMMAND_RPC_GET_LANGUAGES::response& res,
                                           quex::json_rpc::error&, const connection_context*)
  {
    crypto::ElectrumWords::get_language_list(res.languages, true);
    crypto::ElectrumWords::get_language_list(res.languages_local, false);
    return true;
  }

  bool wallet_rpc_server::on_get_version(const wallet_rpc::COMMAND_RPC_GET_VERSION::request&,
                                         wallet_rpc::COMMAND_RPC_GET_VERSION::response& res, quex::json_rpc::error&,
                                         const connection_context*)
  {
    res.version = rpc_version;
    res.release = KAVREL_VERSION_IS_RELEASE;
    return true;
  }

  // Never a result: the multisig-disabled refusal, or the reason there is
  // nothing to do.
  bool wallet_rpc_server::on_finalize_multisig(const wallet_rpc::COMMAND_RPC_FINALIZE_MULTISIG::request&,
                                               wallet_rpc::COMMAND_RPC_FINALIZE_MULTISIG::response&,
                                               quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "finalize_multisig", {guard::wallet, guard::multisig_enabled}))
      return false;
    return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                "finalize_multisig is no longer needed: the key exchange finishes with its last "
                "exchange_multisig_keys call");
  }

  bool wallet_rpc_server::on_set_log_level(const wallet_rpc::COMMAND_RPC_SET_LOG_LEVEL::request& req,
                                           wallet_rpc::COMMAND_RPC_SET_LOG_LEVEL::response&,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "set_log_level", {guard::restricted}))
      return false;
    if (req.level < 0 || req.level > 4)
    {
      er.code = WALLET_RPC_ERROR_CODE_BAD_LOG_LEVEL;
      er.message = "Error: log level not valid";
      return false;
    }
    mlog_set_log_level(req.level);
    return true;
  }
}
