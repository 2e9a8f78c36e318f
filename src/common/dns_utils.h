// Two services over the DNS resolver: wallet addresses published as alias
// records (TXT records tagged "oa1:kvr" under a name written like a mail
// address), and TXT records accepted only when several mirror hosts give
// DNSSEC-valid answers and more than half of all of them agree.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/dns_resolver.h"

namespace tools
{
  namespace dns_utils
  {
    // The address that follows "recipient_address=" (after the "oa1:kvr"
    // tag) up to the next ";", when it is 95 or 106 characters long; "" when
    // the record carries none.
    std::string address_from_alias_record(const std::string& record);

    // The addresses of the alias's TXT records, in answer order.
    // `dnssec_valid` says whether the answer was DNSSEC-available and valid;
    // the addresses come back either way.
    std::vector<std::string> addresses_from_alias(const std::string& alias, bool& dnssec_valid);

    // Given the alias, the addresses found and whether DNSSEC validated them,
    // returns the address to use or "" to refuse.
    typedef std::function<std::string(const std::string& alias, const std::vector<std::string>& addresses,
                                      bool dnssec_valid)>
      alias_confirm_fn;

    // The confirmation for callers that ask nobody: the first address, only
    // when DNSSEC validated the answer; "" (with a Warning) otherwise.
    std::string default_alias_confirm(const std::string& alias, const std::vector<std::string>& addresses,
                                      bool dnssec_valid);

    // "" when the alias yields no address (the callback is then not called),
    // otherwise what the callback returns. The callback alone decides: it is
    // where an answer that did not validate gets refused or put to a user.
    // This is the alias look-up that the address text takes from above.
    std::string get_account_address_as_str_from_url(const std::string& alias, bool& dnssec_valid,
                                                    alias_confirm_fn dns_confirm);

    // Asks every host at once and, when at least two gave DNSSEC-valid
    // answers and more than half of all hosts gave the same set of records,
    // replaces `records` with that set (sorted, each text once) and returns
    // true. Otherwise false with `records` untouched.
    bool load_txt_records_from_dns(std::vector<std::string>& records, const std::vector<std::string>& hosts);

    namespace detail
    {
      // A TXT lookup with its two DNSSEC flags, as DNSResolver::lookup_txt.
      typedef std::function<std::vector<std::string>(const std::string& host, bool& dnssec_available,
                                                     bool& dnssec_valid)>
        txt_lookup;

      // The services above over a given lookup instead of the shared
      // resolver.
      std::vector<std::string> addresses_from_alias(const std::string& alias, bool& dnssec_valid,
                                                    const txt_lookup& lookup);
      std::string get_account_address_as_str_from_url(const std::string& alias, bool& dnssec_valid,
                                                      alias_confirm_fn dns_confirm, const txt_lookup& lookup);
      bool load_txt_records_from_dns(std::vector<std::string>& records, const std::vector<std::string>& hosts,
                                     const txt_lookup& lookup);
    }
  }
}
