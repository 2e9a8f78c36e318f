// Payment requests as URIs, and payment ids as hexadecimal text.
//
// A URI is "kavrel:" + address, then optional parameters after a "?",
// separated by "&", each written name "=" value:
//   "tx_amount"       amount in decimal units (default decimal point)
//   "recipient_name"  percent-escaped text
//   "tx_description"  percent-escaped text
//   "tx_payment_id"   64 hex digits; read for older requests, never written
// Any other parameter is handed back unchanged as "name=value".
//
// Values are written with every byte percent-escaped except letters, digits
// and ' ( ) * - . / ? _ , so that "&", "=", "#", "%", "+", blanks and
// non-ASCII bytes never reach the URI raw: a value cannot split a parameter
// or end the query. The reader splits a parameter at its first "=", so a
// value another program left with a raw "=" still reads.
//
// Nothing here throws for bad input: the reason goes to `error`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "quillstone_basic/network_type.h"

namespace tools
{
namespace rules
{
  // The URI, or "" with the reason in `error` (which is left alone on
  // success). A standalone payment id is refused: it belongs in an
  // integrated address.
  std::string make_payment_uri(quillstone::network_type nettype, const std::string& address,
                               const std::string& payment_id, std::uint64_t amount, const std::string& tx_description,
                               const std::string& recipient_name, std::string& error);

  // True when the URI was accepted. Outputs whose parameter does not occur
  // keep what the caller passed (unknown parameters are appended), and those
  // filled before a failure keep their new values.
  bool parse_payment_uri(quillstone::network_type nettype, const std::string& uri, std::string& address,
                         std::string& payment_id, std::uint64_t& amount, std::string& tx_description,
                         std::string& recipient_name, std::vector<std::string>& unknown_parameters,
                         std::string& error);

  // A value as the writer escapes it.
  std::string escape_uri_value(const std::string& value);

  // Hex digits of either case; the output is written only on success.
  bool parse_long_payment_id(const std::string& text, crypto::hash& payment_id);    // 64 digits
  bool parse_short_payment_id(const std::string& text, crypto::hash8& payment_id);  // 16 digits
  // Either form; a short id fills the first 8 bytes and zeroes the rest.
  bool parse_payment_id(const std::string& text, crypto::hash& payment_id);
}
}
