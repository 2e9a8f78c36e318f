// A connection's HTTP handler driven without a socket: chunks go in through
// handle_recv, answers come out of a recording endpoint.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http_protocol_handler.h"
#include "net/net_utils_base.h"

namespace net_test
{
  namespace nu = quex::net_utils;
  namespace http = quex::net_utils::http;

  struct recording_endpoint : nu::i_service_endpoint
  {
    std::vector<std::string> sent;
    bool do_send(quex::byte_slice message) override
    {
      sent.emplace_back(reinterpret_cast<const char*>(message.data()), message.size());
      return true;
    }
    bool close() override { return true; }
    bool send_done() override { return true; }
    bool run_io_once() override { return false; }
    bool queue_callback() override { return false; }
    boost::asio::io_context& get_io_context() override { throw std::logic_error("no I/O context"); }
    bool add_reference() override { return true; }
    bool release_reference() override { return true; }
  };

  // The server object's side: records each request and fills the answer.
  struct recording_server : http::i_http_server_handler<nu::connection_context_base>
  {
    std::vector<http::http_request_info> requests;
    std::function<bool(const http::http_request_info&, http::http_response_info&)> answer =
      [](const http::http_request_info&, http::http_response_info& response) {
        response.m_body = "ok";
        return true;
      };

    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             nu::connection_context_base&) override
    {
      requests.push_back(request);
      return answer(request, response);
    }

    // Requests whose path is "/later" are taken over; their answers wait
    // here until the test gives them.
    std::vector<http::later_answer> taken;
    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             nu::connection_context_base& context, const http::answer_deferral& defer) override
    {
      if (request.m_uri_content.m_path != "/later")
        return handle_http_request(request, response, context);
      requests.push_back(request);
      taken.push_back(defer());
      return true;
    }
  };

  struct handler_harness
  {
    http::custom_handler_config<nu::connection_context_base> config;
    nu::connection_context_base context;
    recording_endpoint endpoint;
    recording_server server;
    std::unique_ptr<http::http_custom_handler<nu::connection_context_base>> handler;

    handler_harness()
    {
      config.m_phandler = &server;
      config.m_rng = [](std::size_t size, std::uint8_t* out) {
        for (std::size_t i = 0; i < size; ++i)
          out[i] = static_cast<std::uint8_t>(i);
      };
    }

    // Builds the handler once the configuration is final, as a connection
    // does.
    http::http_custom_handler<nu::connection_context_base>& get()
    {
      if (!handler)
        handler.reset(new http::http_custom_handler<nu::connection_context_base>(&endpoint, config, context));
      return *handler;
    }

    bool feed(const std::string& chunk) { return get().handle_recv(chunk.data(), chunk.size()); }

    // Results of feeding the chunks in order; stops after the first false.
    std::vector<bool> feed_all(const std::vector<std::string>& chunks)
    {
      std::vector<bool> results;
      for (const auto& chunk : chunks)
      {
        results.push_back(feed(chunk));
        if (!results.back())
          break;
      }
      return results;
    }
  };

  // The head of an answer (up to the empty line) and its body.
  struct parsed_answer
  {
    std::string status_line;
    std::vector<std::string> lines;  // header lines after the status line
    std::string body;

    bool has_line(const std::string& line) const
    {
      for (const auto& l : lines)
        if (l == line)
          return true;
      return false;
    }
    bool has_field(const std::string& name) const
    {
      for (const auto& l : lines)
        if (l.compare(0, name.size() + 1, name + ":") == 0)
          return true;
      return false;
    }
  };

  inline parsed_answer parse_answer(const std::string& text)
  {
    parsed_answer answer;
    const auto end = text.find("\r\n\r\n");
    const std::string head = text.substr(0, end);
    answer.body = end == std::string::npos ? std::string() : text.substr(end + 4);
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size())
    {
      const auto stop = std::min(head.find("\r\n", start), head.size());
      const std::string line = head.substr(start, stop - start);
      if (first)
        answer.status_line = line;
      else
        answer.lines.push_back(line);
      first = false;
      start = stop + 2;
    }
    return answer;
  }
}
