#include "wallet/mms/bitmessage_xml.h"

#include <cstring>

#include "log.h"
#include "storages/portable_storage.h"
#include "string_encoding.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.mms"

namespace mms
{
  namespace bitmessage_xml
  {
    namespace
    {
      // Addresses are base58 without 0, O, I and l.
      constexpr const char bitmessage_alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
      constexpr std::size_t min_address_body = 20;
      constexpr std::size_t max_address_body = 40;

      struct entity
      {
        const char* text;
        char c;
      };
      constexpr entity entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

      std::string unescape(const std::string& text)
      {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();)
        {
          bool replaced = false;
          if (text[i] == '&')
            for (const entity& e : entities)
              if (text.compare(i, std::strlen(e.text), e.text) == 0)
              {
                out += e.c;
                i += std::strlen(e.text);
                replaced = true;
                break;
              }
          if (!replaced)
            out += text[i++];
        }
        return out;
      }
    }

    std::string escape(const std::string& text)
    {
      std::string out;
      out.reserve(text.size());
      for (const char c : text)
      {
        const entity* match = nullptr;
        for (const entity& e : entities)
          if (e.c == c)
            match = &e;
        if (match)
          out += match->text;
        else
          out += c;
      }
      return out;
    }

    void open_call(std::string& request, const std::string& method)
    {
      request = "<?xml version=\"1.0\"?><methodCall><methodName>" + escape(method) + "</methodName><params>";
    }

    void append_string_param(std::string& request, const std::string& value)
    {
      request += "<param><value><string>" + escape(value) + "</string></value></param>";
    }

    void append_base64_param(std::string& request, const std::string& value)
    {
      append_string_param(request, quex::string_encoding::base64_encode(
                                     reinterpret_cast<const unsigned char*>(value.data()), value.size()));
    }

    void append_int_param(std::string& request, std::int32_t value)
    {
      request += "<param><value><int>" + std::to_string(value) + "</int></value></param>";
    }

    void close_call(std::string& request) { request += "</params></methodCall>"; }

    std::string text_between_tags(const std::string& text, const std::string& start, const std::string& end)
    {
      const std::size_t begin = text.find(start);
      if (begin == std::string::npos)
        return {};
      const std::size_t from = begin + start.size();
      const std::size_t stop = text.find(end, from);
      if (stop == std::string::npos)
        return {};
      return text.substr(from, stop - from);
    }

    answer read_answer(const std::string& body)
    {
      answer a;
      const std::size_t response = body.find("<methodResponse>");
      if (response == std::string::npos)
        return a;
      const std::string rest = body.substr(response);
      const std::size_t fault = rest.find("<fault>");
      const std::size_t value = rest.find("<string>");
      if (fault != std::string::npos && (value == std::string::npos || fault < value))
      {
        a.kind = answer_kind::fault;
        a.text = unescape(text_between_tags(rest.substr(fault), "<string>", "</string>"));
        if (a.text.empty())
          a.text = "an XML-RPC fault";
        return a;
      }
      if (value == std::string::npos || rest.find("</string>", value) == std::string::npos)
        return a;
      a.kind = answer_kind::result;
      a.text = unescape(text_between_tags(rest, "<string>", "</string>"));
      return a;
    }

    bool is_api_error(const std::string& result)
    {
      return result.compare(0, 9, "API Error") == 0 || result.compare(0, 4, "RPC ") == 0;
    }

    bool is_bitmessage_address(const std::string& text)
    {
      if (text.compare(0, 3, "BM-") != 0)
        return false;
      const std::size_t body = text.size() - 3;
      if (body < min_address_body || body > max_address_body)
        return false;
      return text.find_first_not_of(bitmessage_alphabet, 3) == std::string::npos;
    }

    bool decode_inbox_message(const std::string& text, transport_message& message)
    {
      try
      {
        const std::string json = quex::string_encoding::base64_decode(quex::string_encoding::base64_decode(text));
        quex::serialization::portable_storage stg;
        if (!stg.load_from_json(json) || !message.load(stg))
        {
          MERROR("Failed to deserialize message");
          return false;
        }
        return true;
      }
      catch (const std::exception&)
      {
        return false;
      }
    }

    bool parse_inbox(const std::string& json, bitmessage_rpc::inbox_messages_response_t& inbox)
    {
      try
      {
        quex::serialization::portable_storage stg;
        if (stg.load_from_json(json) && inbox.load(stg))
          return true;
      }
      catch (const std::exception&)
      {
      }
      MERROR("Failed to deserialize messages");
      return false;
    }
  }
}
