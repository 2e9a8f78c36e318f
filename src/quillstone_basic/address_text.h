// Address text: standard addresses, subaddresses and integrated addresses
// (an address with an 8-byte payment id) in base58 with a per-network prefix,
// the older 132-digit hexadecimal form (read only), and alias names resolved
// through DNS.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"

namespace quillstone
{
  struct address_parse_info
  {
    account_public_address address;
    bool is_subaddress;
    bool has_payment_id;
    crypto::hash8 payment_id; // meaningful only when has_payment_id
  };

  // 95 characters for both kinds.
  std::string get_account_address_as_str(network_type nettype, bool subaddress, const account_public_address& adr);
  // 106 characters.
  std::string get_account_integrated_address_as_str(network_type nettype, const account_public_address& adr,
                                                     const crypto::hash8& payment_id);

  // True with `info` filled when the text is an address of that network
  // whose keys are both curve points; false with the reason logged ("qs")
  // otherwise, `info` then possibly half written. Throws only for an invalid
  // network type.
  bool get_account_address_from_str(address_parse_info& info, network_type nettype, const std::string& str);

  // Given the alias name, the address texts its records hold and whether
  // DNSSEC validated them, returns the text to use or "" to refuse. It is
  // where an unvalidated answer gets refused or put to the user.
  typedef std::function<std::string(const std::string& name, const std::vector<std::string>& addresses,
                                    bool dnssec_valid)>
    alias_confirm_fn;

  // An address text, or else an alias name whose DNS records yield one that
  // the confirmation accepts. Without a confirmation, or before a look-up was
  // handed in with set_alias_lookup, no alias is resolved.
  bool get_account_address_from_str_or_url(address_parse_info& info, network_type nettype,
                                           const std::string& str_or_url, const alias_confirm_fn& dns_confirm);

  // 64 hex digits into a hash; anything else logs "invalid hash format: ".
  bool parse_hash256(const std::string& str_hash, crypto::hash& hash);

  namespace detail
  {
    // The alias look-up: (name, DNSSEC flag out, confirmation) -> the text
    // the confirmation chose, or "".
    typedef std::function<std::string(const std::string& name, bool& dnssec_valid, const alias_confirm_fn& confirm)>
      alias_lookup_fn;

    // get_account_address_from_str_or_url over a given look-up.
    bool get_account_address_from_str_or_alias(address_parse_info& info, network_type nettype,
                                               const std::string& str_or_url, const alias_confirm_fn& dns_confirm,
                                               const alias_lookup_fn& lookup);
  }

  // Hands in the DNS alias look-up that get_account_address_from_str_or_url
  // uses; the program's set-up calls it with the look-up of the layer that
  // owns DNS (an empty function turns alias look-ups off again).
  void set_alias_lookup(detail::alias_lookup_fn lookup);
}
