// The XML-RPC texts spoken with PyBitmessage's API, as pure functions: the
// request builder, the reader of an answer and the reader of the inbox
// answer. No I/O; the transporter posts what these build.
//
// Requests: every text parameter is XML-escaped (& < > " '), so a crafted
// address, message id or chan address can never change the call itself.
// Answers: only a methodResponse whose first value is a <string> counts; a
// <fault> or a body without a result is an error, never an empty success.
// The five predefined entities of the result are decoded, since the daemon
// escapes what it sends back as any XML writer does.
//
// Bitmessage addresses: "BM-" and 20 to 40 characters of the Bitmessage
// alphabet (base58). Texts that are anything else are refused before they
// are stored or sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wallet/mms/transport_message.h"

namespace mms
{
  namespace bitmessage_xml
  {
    std::string escape(const std::string& text);

    // Replaces `request` by the head of a call of `method`.
    void open_call(std::string& request, const std::string& method);
    void append_string_param(std::string& request, const std::string& value);
    // The value's bytes in standard base64, as a string parameter.
    void append_base64_param(std::string& request, const std::string& value);
    void append_int_param(std::string& request, std::int32_t value);
    void close_call(std::string& request);

    // The text between the first `start` and the first `end` that follows
    // it; empty when either is missing.
    std::string text_between_tags(const std::string& text, const std::string& start, const std::string& end);

    enum class answer_kind
    {
      result,     // `text` is the decoded string result
      fault,      // `text` is the fault's string, decoded
      no_result   // no <string> value in a methodResponse
    };
    struct answer
    {
      answer_kind kind = answer_kind::no_result;
      std::string text;
    };
    answer read_answer(const std::string& body);

    // PyBitmessage reports API errors as a string result.
    bool is_api_error(const std::string& result);

    bool is_bitmessage_address(const std::string& text);

    // The transport messages of the inbox JSON (the result of
    // "getAllInboxMessages") that are addressed to one of `own_addresses`,
    // in inbox order, each with the entry's "msgid" as transport id.
    // `keep_going` is asked before each entry; false stops the walk and the
    // function returns false with the messages so far. Entries that do not
    // decode are skipped (logged). `parsed` tells whether the JSON itself
    // was read; when it was not, `out` is left untouched.
    template <class KeepGoing>
    bool read_inbox(const std::string& json, const std::vector<std::string>& own_addresses,
                    std::vector<transport_message>& out, bool& parsed, KeepGoing keep_going);

    // One inbox entry's "message" text decoded (twice base64, then JSON).
    bool decode_inbox_message(const std::string& text, transport_message& message);
    bool parse_inbox(const std::string& json, bitmessage_rpc::inbox_messages_response_t& inbox);

    template <class KeepGoing>
    bool read_inbox(const std::string& json, const std::vector<std::string>& own_addresses,
                    std::vector<transport_message>& out, bool& parsed, KeepGoing keep_going)
    {
      bitmessage_rpc::inbox_messages_response_t inbox;
      parsed = parse_inbox(json, inbox);
      if (!parsed)
        return true;
      out.clear();
      for (const bitmessage_rpc::inbox_message_t& entry : inbox.inboxMessages)
      {
        if (!keep_going())
          return false;
        bool own = false;
        for (const std::string& a : own_addresses)
          own = own || a == entry.toAddress;
        if (!own)
          continue;
        transport_message message{};
        if (!decode_inbox_message(entry.message, message))
          continue;
        message.transport_id = entry.msgid;
        out.push_back(std::move(message));
      }
      return true;
    }
  }
}
