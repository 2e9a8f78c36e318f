/*
 * Writes and reads payment request URIs and decodes payment ids from hex. The writer validates the
 * address first, then appends the optional parameters, escaping the free text so that it cannot
 * break the structure. The reader goes the other way: scheme, address, then parameter by
 * parameter, stopping at the first fault. Its outputs are filled as it goes, so they form a
 * complete answer only when it returns true.
 */
#include "wallet/rules/payment_uri.h"

#include <cstring>
#include <unordered_set>

#include "hex.h"
#include "percent_coding.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/amount_text.h"
#include "span.h"

namespace tools
{
namespace rules
{
  namespace
  {
    constexpr char scheme[] = "kavrel:";
    // sizeof counts the terminating zero, so one is taken off: 8 - 1 leaves the 7 characters the
    // reader compares and skips.
    constexpr std::size_t scheme_size = sizeof(scheme) - 1;

    // The bytes of the hex text, when it is an even number of hex digits
    // that make exactly `size` bytes.
    bool decode_hex_of_size(const std::string& text, std::size_t size, std::string& bytes)
    {
      // The length is tested first, so text of the wrong size is never decoded.
      return text.size() == 2 * size &&
             quex::from_hex::to_string(bytes, quex::span<const char>(text.data(), text.size()));
    }

    // An id of exactly its size in hex digits; written only on success.
    template <class Id>
    bool decode_id(const std::string& text, Id& id)
    {
      std::string bytes;
      if (!decode_hex_of_size(text, sizeof(id.data), bytes))
        return false;
      std::memcpy(id.data, bytes.data(), sizeof(id.data));
      return true;
    }

    // The pieces between "&", empty ones included.
    std::vector<std::string> split_parameters(const std::string& text)
    {
      // "a&&b" gives three pieces, the middle one empty. The reader refuses an empty piece because
      // it has no "=", so a trailing "&" makes a URI invalid.
      std::vector<std::string> pieces;
      std::string::size_type start = 0;
      for (;;)
      {
        const std::string::size_type amp = text.find('&', start);
        pieces.push_back(text.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
        if (amp == std::string::npos)
          return pieces;
        start = amp + 1;
      }
    }
  }

  std::string escape_uri_value(const std::string& value)
  {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value)
    {
      // char may be signed, and a byte such as 0xE9 would then reach the test as a negative
      // number.
      const unsigned char byte = static_cast<unsigned char>(c);
      // "=" is safe in a URI, but a raw one inside a value would make the
      // parameter ambiguous to strict readers; "#" would end the query.
      if (quex::net_utils::is_unsafe_url_char(byte) || c == '=' || c == '#')
        escaped += quex::net_utils::percent_escape_char(byte);
      else
        escaped += c;
    }
    return escaped;
  }

  std::string make_payment_uri(quillstone::network_type nettype, const std::string& address,
                               const std::string& payment_id, std::uint64_t amount, const std::string& tx_description,
                               const std::string& recipient_name, std::string& error)
  {
    quillstone::address_parse_info info;
    if (!quillstone::get_account_address_from_str(info, nettype, address))
    {
      error = std::string("wrong address: ") + address;
      return std::string();
    }
    // Any non-empty payment_id is refused; coming first, this test gives the more exact reason for
    // an integrated address.
    if (info.has_payment_id && !payment_id.empty())
    {
      error = "A single payment id is allowed";
      return std::string();
    }
    if (!payment_id.empty())
    {
      error = "Standalone payment id deprecated, use integrated address instead";
      return std::string();
    }

    std::string uri = std::string(scheme) + address;
    // append captures this by reference and switches it to "&" after use, so whichever optional
    // parameter comes first gets the "?". A recipient a&b alone gives "?recipient_name=a%26b".
    const char* separator = "?";
    const auto append = [&](const char* name, const std::string& value) {
      uri += separator;
      uri += name;
      uri += '=';
      uri += value;
      separator = "&";
    };
    // A zero amount is left out, so reading the URI back leaves the reader's amount as it was
    // passed in.
    if (amount > 0)
      append("tx_amount", quillstone::print_money(amount));
    if (!recipient_name.empty())
      append("recipient_name", escape_uri_value(recipient_name));
    if (!tx_description.empty())
      append("tx_description", escape_uri_value(tx_description));
    return uri;
  }

  bool parse_payment_uri(quillstone::network_type nettype, const std::string& uri, std::string& address,
                         std::string& payment_id, std::uint64_t& amount, std::string& tx_description,
                         std::string& recipient_name, std::vector<std::string>& unknown_parameters,
                         std::string& error)
  {
    // A URI shorter than the scheme compares unequal, so the substr below starts within the text.
    // The match is case-sensitive.
    if (uri.compare(0, scheme_size, scheme) != 0)
    {
      error = std::string("URI has wrong scheme (expected \"") + scheme + "\"): " + uri;
      return false;
    }

    const std::string remainder = uri.substr(scheme_size);
    const std::string::size_type question = remainder.find('?');
    // With no "?" the position is npos and substr takes the whole remainder.
    address = remainder.substr(0, question);

    quillstone::address_parse_info info;
    if (!quillstone::get_account_address_from_str(info, nettype, address))
    {
      error = std::string("URI has wrong address: ") + address;
      return false;
    }
    // Must come before question + 1, which would wrap npos to 0 and read the address as
    // parameters.
    if (question == std::string::npos)
      return true;
    const std::string parameters = remainder.substr(question + 1);
    // An address with a bare "?" is accepted; if split, the empty text would be refused as a piece
    // without "=".
    if (parameters.empty())
      return true;

    std::unordered_set<std::string> seen;
    for (const std::string& piece : split_parameters(parameters))
    {
      const std::string::size_type equals = piece.find('=');
      if (equals == std::string::npos)
      {
        error = std::string("URI has wrong parameter: ") + piece;
        return false;
      }
      const std::string name = piece.substr(0, equals);
      const std::string value = piece.substr(equals + 1);
      // Names are compared as written, without percent-decoding, and repeats of unknown names are
      // refused too.
      if (!seen.insert(name).second)
      {
        error = std::string("URI has more than one instance of " + name);
        return false;
      }

      if (name == "tx_amount")
      {
        amount = 0;
        if (!quillstone::parse_amount(amount, value))
        {
          error = std::string("URI has invalid amount: ") + value;
          return false;
        }
      }
      else if (name == "tx_payment_id")
      {
        if (info.has_payment_id)
        {
          error = "Separate payment id given with an integrated address";
          return false;
        }
        crypto::hash ignored;
        // Decoded only to check the form: the caller gets the text as written. A 16-digit id is
        // refused here.
        if (!parse_long_payment_id(value, ignored))
        {
          error = "Invalid payment id: " + value;
          return false;
        }
        payment_id = value;
      }
      else if (name == "recipient_name")
        recipient_name = quex::net_utils::convert_from_url_format(value);
      else if (name == "tx_description")
        tx_description = quex::net_utils::convert_from_url_format(value);
      else
        unknown_parameters.push_back(piece);
    }
    return true;
  }

  bool parse_long_payment_id(const std::string& text, crypto::hash& payment_id)
  {
    return decode_id(text, payment_id);
  }

  bool parse_short_payment_id(const std::string& text, crypto::hash8& payment_id)
  {
    return decode_id(text, payment_id);
  }

  bool parse_payment_id(const std::string& text, crypto::hash& payment_id)
  {
    // The two forms differ in length, so a text can match at most one of them.
    if (parse_long_payment_id(text, payment_id))
      return true;
    crypto::hash8 short_id;
    if (!parse_short_payment_id(text, short_id))
      return false;
    payment_id = crypto::hash{};
    std::memcpy(payment_id.data, short_id.data, sizeof(short_id.data));
    return true;
  }
}
}
