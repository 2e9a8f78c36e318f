/*
 * Serves HTTP requests by looking up the path or JSON-RPC method in a static table, running the
 * back end member named there and packing the filled response record as JSON or binary.
 * handle_http_request is the way in: it works out the target names, updates the counters and picks
 * the fault and handler under the steering lock, then releases the lock before respond, answer and
 * json_rpc build the reply. Tests change the same steering data from their own threads through the
 * daemon_front members. The steering data must exist before the server starts and stay until it
 * has been destroyed, since requests use it by reference.
 */
#include "daemon_front.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "byte_slice.h"
#include "quillstone_basic/address_text.h"
#include "net/http_server_impl_base.h"
#include "net/jsonrpc_structs.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

namespace kavrel_test
{
  // The checks run in sequence and the first that fails gives the text, so a request with both a
  // bad address and zero threads reports the address. The output `address` is written only when
  // nothing is refused.
  std::optional<std::string> start_mining_refusal(const quillstone::COMMAND_RPC_START_MINING::request_t& req,
                                                  quillstone::network_type net,
                                                  quillstone::account_public_address& address)
  {
    quillstone::address_parse_info info;
    if (!quillstone::get_account_address_from_str(info, net, req.miner_address))
      return std::string("Failed, wrong address");
    if (info.is_subaddress)
      return std::string("Mining to subaddress isn't supported yet");
    // hardware_concurrency() may return 0 when the count is unknown; the floor of 1 then still
    // lets a one-thread request pass. With 8 cores, 1 to 8 are accepted, and 0 and 9 are refused.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (req.threads_count == 0 || req.threads_count > cores)
      return std::string("Failed, bad thread count");
    address = info.address;
    return std::nullopt;
  }

  // The default for back ends that do not override it. The code is the one json_rpc gives for a
  // name missing from the method table, so a caller sees the same error in both cases. The
  // response is left untouched, because method_row drops it on a refusal.
  std::optional<rpc_refusal> daemon_back::test_submit_block(const COMMAND_TEST_SUBMIT_BLOCK::request_t&,
                                                            COMMAND_TEST_SUBMIT_BLOCK::response_t&)
  {
    return rpc_refusal{-32601, "Method not found"};
  }

  namespace
  {
    namespace http = quex::net_utils::http;
    namespace kv = quex::serialization;
    using namespace quillstone;

    // The order of the fields matters: daemon_front::fail fills them by position as {fault, delay,
    // after}. A default-made setting means no fault, which is what a request starts from.
    struct fault_setting
    {
      daemon_fault fault = daemon_fault::none;
      std::chrono::milliseconds delay{0};
      std::size_t spare = 0;  // calls still answered as usual
    };

    // The front's answer to one request.
    struct reply
    {
      int code = 200;
      std::string body;
      std::string mime = "application/json";
    };

    reply plain_text(int code, const char* text)
    {
      reply r;
      r.code = code;
      r.body = text;
      r.mime = "text/plain";
      return r;
    }

    // An exception from the parser becomes false, so a malformed body ends as a 400 from
    // endpoint_row and does not escape into the server. The record may be partly filled after a
    // failure and must not be used then.
    template <class t_record>
    bool load_json(const std::string& body, t_record& record)
    {
      try
      {
        return kv::load_t_from_json(record, body);
      }
      catch (const std::exception&)
      {
        return false;
      }
    }

    template <class t_record>
    bool load_bin(const std::string& body, t_record& record)
    {
      try
      {
        return kv::load_t_from_binary(record, quex::strspan(body));
      }
      catch (const std::exception&)
      {
        return false;
      }
    }

    template <class t_record>
    reply json_reply(const t_record& record)
    {
      reply r;
      kv::store_t_to_json(record, r.body);
      return r;
    }

    // The mime type is more than a label here: answer reads it back to tell which form the body
    // has when it must rewrite the status.
    template <class t_record>
    reply bin_reply(const t_record& record)
    {
      reply r;
      quex::byte_slice bytes;
      kv::store_t_to_binary(record, bytes);
      r.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      r.mime = "application/octet-stream";
      return r;
    }

    // Reads the "params" out of an envelope that json_rpc has already parsed, by loading it again
    // as this command's typed request. `params` is assigned only on success.
    template <class t_command>
    bool load_params(kv::portable_storage& envelope, typename t_command::request& params)
    {
      quex::json_rpc::request<typename t_command::request> call;
      if (!call.load(envelope))
        return false;
      params = call.params;
      return true;
    }

    template <class t_result>
    reply rpc_result(const kv::storage_entry& id, const t_result& result)
    {
      quex::json_rpc::response<t_result> envelope;
      envelope.jsonrpc = "2.0";
      envelope.id = id;
      envelope.result = result;
      return json_reply(envelope);
    }

    // The HTTP code stays at its default of 200: a JSON-RPC error is carried in the body, not in
    // the HTTP status. The caller's id is echoed so that it can match the error to its call.
    reply rpc_error(const kv::storage_entry& id, std::int64_t code, const std::string& message)
    {
      quex::json_rpc::error_response envelope;
      envelope.jsonrpc = "2.0";
      envelope.id = id;
      envelope.error.code = code;
      envelope.error.message = message;
      return json_reply(envelope);
    }

    // How a request is read: a binary key-value body (the ".bin" endpoints),
    // a JSON body (for a JSON-RPC method, its "params"), or not at all.
    enum class request_form
    {
      binary,
      json,
      unread,
    };

    // An endpoint's answer to a request body and a JSON-RPC method's answer
    // to the request read as JSON.
    using endpoint_answer = std::function<reply(daemon_back&, const std::string& body)>;
    using method_answer =
      std::function<reply(daemon_back&, kv::portable_storage& envelope, const kv::storage_entry& id)>;

    // A row of the endpoint table. The work is a member function of the back
    // end or a callable taking it, with the command's request and response;
    // a request that does not read answers 400. The answer is in the
    // request's form (JSON for an unread request).
    template <class t_command, class t_work>
    std::pair<const std::string, endpoint_answer> endpoint_row(std::string path, request_form form, t_work work)
    {
      // The lambda keeps its own copies of `form` and `work`, as it lives in the static table long
      // after this call returns.
      return {std::move(path), [form, work](daemon_back& back, const std::string& body) {
                typename t_command::request req;
                // With the unread form neither test applies, so the body is ignored, even a
                // malformed one, and the work gets a default-made request.
                if ((form == request_form::binary && !load_bin(body, req)) ||
                    (form == request_form::json && !load_json(body, req)))
                  return plain_text(400, "Bad request");
                typename t_command::response res;
                // std::invoke lets one row type take both a member pointer such as
                // &back::get_height and a lambda whose first parameter is the back end.
                std::invoke(work, back, req, res);
                return form == request_form::binary ? bin_reply(res) : json_reply(res);
              }};
    }

    // A row of the method table: as an endpoint row, with params that do
    // not read answered by error -32602, and a work that may refuse with an
    // error object of its own (when it returns an optional rpc_refusal).
    template <class t_command, class t_work>
    std::pair<const std::string, method_answer> method_row(std::string name, request_form form, t_work work)
    {
      return {std::move(name),
              [form, work](daemon_back& back, kv::portable_storage& envelope, const kv::storage_entry& id) {
                typename t_command::request req;
                if (form == request_form::json && !load_params<t_command>(envelope, req))
                  return rpc_error(id, -32602, "Invalid params");
                typename t_command::response res;
                using outcome = std::invoke_result_t<const t_work&, daemon_back&, typename t_command::request&,
                                                     typename t_command::response&>;
                // The choice is made at compile time from the return type of the work. get_version
                // returns void and always leads to a result; header_by_height returns an optional,
                // which is tested first. Without `constexpr` the void works would not compile in
                // this branch.
                if constexpr (!std::is_void_v<outcome>)
                {
                  // A filled optional means refusal: its code and message are sent and whatever
                  // the work put in `res` is dropped. An empty one falls through to the result.
                  if (const std::optional<rpc_refusal> refusal = std::invoke(work, back, req, res))
                    return rpc_error(id, refusal->code, refusal->message);
                }
                else
                  std::invoke(work, back, req, res);
                return rpc_result(id, res);
              }};
    }

    // The endpoints the daemon serves besides "/json_rpc"; adding one is a row.
    const std::map<std::string, endpoint_answer>& endpoints()
    {
      using form = request_form;
      using back = daemon_back;
      // Built once, on the first call, which the language makes safe across threads. The table is
      // const afterwards, so server threads look things up without a lock. Paths must be unique:
      // of two rows with the same path only one would be kept.
      static const std::map<std::string, endpoint_answer> table = {
        endpoint_row<COMMAND_RPC_GET_BLOCKS_FAST>("/getblocks.bin", form::binary, &back::get_blocks),
        endpoint_row<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>("/getblocks_by_height.bin", form::binary,
                                                       &back::get_blocks_by_height),
        endpoint_row<COMMAND_RPC_GET_HASHES_FAST>("/gethashes.bin", form::binary, &back::get_hashes),
        endpoint_row<COMMAND_RPC_GET_OUTPUTS_BIN>("/get_outs.bin", form::binary, &back::get_outs),
        endpoint_row<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>("/get_output_distribution.bin", form::binary,
                                                          &back::get_distribution),
        endpoint_row<COMMAND_RPC_GET_TRANSACTIONS>("/gettransactions", form::json, &back::get_transactions),
        // Answered in JSON, as the client asks for it.
        endpoint_row<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>("/get_transaction_pool_hashes.bin", form::json,
                                                                  &back::pool_hashes),
        endpoint_row<COMMAND_RPC_IS_KEY_IMAGE_SPENT>("/is_key_image_spent", form::json, &back::key_images_spent),
        endpoint_row<COMMAND_RPC_SEND_RAW_TX>("/sendrawtransaction", form::json, &back::send_raw_tx),
        endpoint_row<COMMAND_RPC_GET_HEIGHT>("/getheight", form::unread, &back::get_height),
        endpoint_row<COMMAND_RPC_MINING_STATUS>("/mining_status", form::unread, &back::mining_status),
        endpoint_row<COMMAND_RPC_START_MINING>("/start_mining", form::json, &back::start_mining),
        endpoint_row<COMMAND_RPC_STOP_MINING>("/stop_mining", form::unread, &back::stop_mining),
        // A test daemon knows no other nodes.
        endpoint_row<COMMAND_RPC_GET_PUBLIC_NODES>("/get_public_nodes", form::unread,
                                                   [](back&, const auto&, auto& res) { res.status = rpc_status_ok; }),
      };
      return table;
    }

    // The JSON-RPC methods of "/json_rpc"; adding one is a row.
    const std::map<std::string, method_answer>& methods()
    {
      using form = request_form;
      using back = daemon_back;
      // The keys are bare method names; the "json_rpc:" prefix belongs only to the names used for
      // steering.
      static const std::map<std::string, method_answer> table = {
        method_row<COMMAND_RPC_GET_VERSION>("get_version", form::unread, &back::get_version),
        method_row<COMMAND_RPC_GET_INFO>("get_info", form::unread, &back::get_info),
        method_row<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>("get_fee_estimate", form::json, &back::fee_estimate),
        method_row<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>("getblockheaderbyheight", form::json,
                                                           &back::header_by_height),
        method_row<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>("getblockheadersrange", form::json, &back::headers_range),
        method_row<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>("get_output_histogram", form::json, &back::output_histogram),
        method_row<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(
          "get_output_distribution", form::json,
          [](back& b, const auto& req, auto& res) -> std::optional<rpc_refusal> {
            // The same back end member also serves "/get_output_distribution.bin", where a bad
            // status goes out inside the record. Here that status has to become an error object,
            // which is why this row wraps the call.
            b.get_distribution(req, res);
            if (res.status != rpc_status_ok)
              return rpc_refusal{-1, "Failed to get output distribution"};
            return std::nullopt;
          }),
        method_row<COMMAND_RPC_HARD_FORK_INFO>("hard_fork_info", form::json, &back::hard_fork_info),
        method_row<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG>("get_txpool_backlog", form::unread, &back::pool_backlog),
        method_row<COMMAND_TEST_MINE>("test_mine", form::json, &back::test_mine),
        method_row<COMMAND_TEST_SUBMIT_BLOCK>("test_submit_block", form::json, &back::test_submit_block),
      };
      return table;
    }

    // Methods that change the chain at a caller's word: answered to
    // loopback peers only.
    bool is_control_method(const std::string& method)
    {
      // These names must match the keys in methods(). A new method that changes the chain has to
      // be added here as well as in the table, or it is answered to every peer.
      return method == "test_mine" || method == "test_submit_block";
    }
  }

  // What a test steers, apart from the chain.
  struct daemon_front::steering
  {
    // Kept apart from the mutex so that the whole state can be copied in one assignment, which
    // keep_pristine and back_to_pristine rely on; a mutex cannot be copied. The maps are keyed by
    // target, either a path or "json_rpc:" and a method name.
    struct data
    {
      std::map<std::string, fault_setting> faults;
      std::map<std::string, std::size_t> counts;
      std::map<std::string, std::string> last_requests;
      std::map<std::string, daemon_front::handler> handlers;
    };
    // Guards both `now` and `pristine`. It is not held while a handler or the back end runs, so a
    // handler may call back into the front's members.
    mutable std::mutex lock;
    data now;
    // Null until keep_pristine has been called, and back_to_pristine does nothing while it is.
    std::unique_ptr<const data> pristine;
  };

  // Holds only references to the back end and the steering data, so both must outlive it.
  class daemon_front::server : public quex::http_server_impl_base<daemon_front::server>
  {
  public:
    server(daemon_back& back, daemon_front::steering& steering) : m_back(back), m_steering(steering) {}
    ~server() override
    {
      // The stop signal has to come before the wait, which is limited and would otherwise run to
      // its limit with the server still working.
      m_net_server.send_stop_signal();
      m_net_server.timed_wait_server_stop(10000);
    }

    void start(const std::string& port)
    {
      // A fixed sequence, the same on every run: 7, 36, 65 and so on. The cast wraps at 256, so
      // index 9 gives 268, stored as 12.
      const auto rng = [](std::size_t size, std::uint8_t* out) {
        for (std::size_t i = 0; i < size; ++i)
          out[i] = static_cast<std::uint8_t>(i * 29 + 7);
      };
      if (!init(rng, port, "127.0.0.1", "::1", false, true))
        throw std::runtime_error("test daemon: cannot bind 127.0.0.1:" + port);
      if (!run(3, false))
        throw std::runtime_error("test daemon: cannot start its threads");
    }

    // Asks the server for the port it really bound, so the answer is also right when "0" was
    // requested.
    std::string port() { return std::to_string(m_net_server.get_binded_port()); }

    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             quex::net_utils::connection_context_base& context) override
    {
      // The query is cut off before any lookup, so "/getheight?x=1" is counted, failed and
      // answered as "/getheight". Targets given to fail or set_handler must therefore have no
      // query.
      std::string target = request.m_URI;
      const std::size_t query = target.find('?');
      if (query != std::string::npos)
        target.resize(query);

      // A JSON-RPC call is also counted and made to fail by its method.
      std::string method;
      // The id used in errors when the request has none that can be read.
      kv::storage_entry id = std::string("0");
      if (target == "/json_rpc")
      {
        kv::portable_storage stg;
        // This first parse only finds the method and id for steering. A body that does not parse
        // is let through with an empty method; json_rpc parses it again and picks the error code.
        if (stg.load_from_json(request.m_body))
        {
          try
          {
            stg.get_value("method", method, nullptr);
            stg.get_value("id", id, nullptr);
          }
          catch (const std::exception&)
          {
          }
        }
      }

      fault_setting fault;
      daemon_front::handler own;
      {
        std::lock_guard<std::mutex> guard(m_steering.lock);
        auto& s = m_steering.now;
        // The path comes first and the method second, so the method's setting wins. With a slow
        // fault on "/json_rpc" and not_found on "json_rpc:get_info", get_info gets the 404 and
        // other methods are slow. The second name is empty, and skipped, when there is no method.
        for (const std::string& t : {target, method.empty() ? std::string() : "json_rpc:" + method})
        {
          if (t.empty())
            continue;
          // Counted before the fault, the handler and the loopback check, so failed and refused
          // calls are included.
          ++s.counts[t];
          s.last_requests[t] = request.m_body;
          const auto f = s.faults.find(t);
          if (f != s.faults.end())
          {
            // With after = 1 the first call finds spare at 1, lowers it to 0 and is answered as
            // usual; the second finds 0 and takes the fault, as does each later call until the
            // fault is changed or cleared.
            if (f->second.spare)
              --f->second.spare;
            else
              fault = f->second;
          }
          const auto h = s.handlers.find(t);
          // The handler is copied so that it can run after the lock is released, even if a test
          // replaces or removes it meanwhile.
          if (h != s.handlers.end())
            own = h->second;
        }
      }

      // The peer decides before any fault or handler.
      reply r = is_control_method(method) && !context.m_peer_address.is_loopback()
                        ? rpc_error(id, -1, method + " is answered to loopback peers only")
                        : respond(fault, own, target, method, id, request.m_body);
      // Only 200 and 404 have a comment of their own; any other code, such as the 400 for an
      // unreadable body, is sent as "Bad request".
      response.m_response_code = r.code;
      response.m_response_comment = r.code == 200 ? "OK" : r.code == 404 ? "Not found" : "Bad request";
      response.m_body = std::move(r.body);
      response.m_mime_type = r.mime;
      return true;
    }

  private:
    // Runs without the steering lock, on copies of the fault and handler. A handler is used only
    // when there is no fault.
    reply respond(const fault_setting& fault, const daemon_front::handler& own, const std::string& target,
                  const std::string& method, const kv::storage_entry& id, const std::string& body)
    {
      reply r;
      switch (fault.fault)
      {
      case daemon_fault::not_found:
        r.code = 404;
        r.body = "Not found";
        r.mime = "text/plain";
        break;
      // The reply stays as made: code 200, JSON mime type and nothing in the body.
      case daemon_fault::empty_body:
        break;
      case daemon_fault::not_json:
        r.body = "<html>busy</html>";
        r.mime = "text/html";
        break;
      case daemon_fault::slow:
        // The sleep occupies one server thread but holds no lock, so tests can go on steering and
        // other threads can go on answering.
        std::this_thread::sleep_for(fault.delay);
        r = answer(target, method, id, body, false);
        break;
      case daemon_fault::rpc_error:
      case daemon_fault::none:
        // The built-in answer is computed only if the handler calls for it, so back end side
        // effects may not happen at all. That callable refers to locals of this call and must not
        // be kept after the handler returns. Only the body is taken from the handler; the code
        // stays 200 and the mime type JSON.
        if (own && fault.fault == daemon_fault::none)
          r.body = own(body, [&] { return answer(target, method, id, body, false).body; });
        else
          r = answer(target, method, id, body, fault.fault == daemon_fault::rpc_error);
        break;
      }
      return r;
    }

    // `failed` asks for a refusal in the shape the target uses: an error object for JSON-RPC, a
    // changed "status" for an endpoint.
    reply answer(const std::string& target, const std::string& method, const kv::storage_entry& id,
                 const std::string& body, bool failed)
    {
      if (target == "/json_rpc")
        return json_rpc(method, id, body, failed);
      const auto found = endpoints().find(target);
      if (found == endpoints().end())
        return plain_text(404, "Not found");
      // The back end is called even when `failed` is set, so its side effects happen although the
      // caller is told "Failed".
      reply r = found->second(m_back, body);
      // A 400 passes unchanged, as it has no record whose status could be set.
      if (failed && r.code == 200)
      {
        // The same answer with the daemon's refusal in "status".
        kv::portable_storage stg;
        // Judged by the reply and not by the path: "/get_transaction_pool_hashes.bin" answers in
        // JSON in spite of its name.
        const bool bin = r.mime == "application/octet-stream";
        if (bin ? stg.load_from_binary(quex::strspan(r.body)) : stg.load_from_json(r.body))
        {
          stg.set_value("status", std::string("Failed"), nullptr);
          if (bin)
          {
            quex::byte_slice bytes;
            stg.store_to_binary(bytes);
            r.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          }
          else
          {
            r.body.clear();
            stg.dump_as_json(r.body);
          }
        }
      }
      return r;
    }

    // The order of the checks decides the code. A body that does not parse gives -32700 even under
    // a fault, while an injected failure comes before the lookup, so an unknown method then gives
    // -1 and not -32601.
    reply json_rpc(const std::string& method, const kv::storage_entry& id, const std::string& body, bool failed)
    {
      kv::portable_storage envelope;
      if (!envelope.load_from_json(body))
        return rpc_error(id, -32700, "Parse error");
      if (method.empty())
        return rpc_error(id, -32600, "Invalid Request");
      if (failed)
        return rpc_error(id, -1, "injected failure");
      const auto found = methods().find(method);
      if (found == methods().end())
        return rpc_error(id, -32601, "Method not found");
      // The parsed envelope is handed on so that method_row can take the params from it without
      // parsing the text again.
      return found->second(m_back, envelope, id);
    }

    daemon_back& m_back;
    daemon_front::steering& m_steering;
  };

  // m_steering is declared before m_server, so it is ready when the server takes its reference. If
  // start throws, the members are destroyed in reverse order, server first.
  daemon_front::daemon_front(daemon_back& back, const std::string& port)
    : m_steering(std::make_unique<steering>()), m_server(std::make_unique<server>(back, *m_steering))
  {
    m_server->start(port);
  }

  // The server is stopped while the steering data still exists, since a request in progress may be
  // using it.
  daemon_front::~daemon_front() { m_server.reset(); }

  std::string daemon_front::port() const { return m_server->port(); }
  std::string daemon_front::url() const { return "http://" + host() + ":" + port(); }

  void daemon_front::fail(const std::string& target, daemon_fault fault, std::chrono::milliseconds delay,
                          std::size_t after)
  {
    std::lock_guard<std::mutex> guard(m_steering->lock);
    // Replaces any earlier fault of this target, including what was left of its spare calls.
    m_steering->now.faults[target] = {fault, delay, after};
  }

  void daemon_front::clear_faults()
  {
    std::lock_guard<std::mutex> guard(m_steering->lock);
    // Counts, last requests and handlers stay as they are.
    m_steering->now.faults.clear();
  }

  std::size_t daemon_front::calls(const std::string& target) const
  {
    std::lock_guard<std::mutex> guard(m_steering->lock);
    const auto& counts = m_steering->now.counts;
    const auto it = counts.find(target);
    // Looked up with find, so asking about a target that was never called gives 0 and adds no
    // entry.
    return it == counts.end() ? 0 : it->second;
  }

  std::string daemon_front::last_request(const std::string& target) const
  {
    std::lock_guard<std::mutex> guard(m_steering->lock);
    const auto& last = m_steering->now.last_requests;
    const auto it = last.find(target);
    // An empty string can mean no request or a request with an empty body; calls() tells the two
    // apart.
    return it == last.end() ? std::string() : it->second;
  }

  // Takes effect from the next request on; one that has already copied the old handler finishes
  // with it.
  void daemon_front::set_handler(const std::string& target, handler h)
  {
    std::lock_guard<std::mutex> guard(m_steering->lock);
    if (h)
      m_steering->now.handlers[target] = std::move(h);
    else
      m_steering->now.handlers.erase(target);
  }

  void daemon_front::keep_pristine()
  {
    std::lock_guard<std::mutex> guard(m_steering->lock);
    // Replaces any earlier snapshot. Handlers are copied as callables, so whatever they hold by
    // reference is shared with the live ones and not restored later.
    m_steering->pristine = std::make_unique<const steering::data>(m_steering->now);
  }

  void daemon_front::back_to_pristine()
  {
    std::lock_guard<std::mutex> guard(m_steering->lock);
    // Copies the snapshot and does not move it, so it can be restored again and again. The last
    // requests and the spare calls of the faults go back too: a fault kept with one spare call has
    // it again.
    if (m_steering->pristine)
      m_steering->now = *m_steering->pristine;
  }
}
