// One payment destination of a transaction being built.
#pragma once

#include <cstdint>
#include <string>

#include "quillstone_basic/account_public_address.h"

namespace quillstone
{
  // Carries one payment's amount and address together with flags for the address kind, all
  // defaulting to zero or false.
  struct tx_destination_entry
  {
    std::string original;  // the address text as entered
    uint64_t amount = 0;
    account_public_address addr{};
    bool is_subaddress = false;
    bool is_integrated = false;

    tx_destination_entry() = default;
    // Neither this constructor nor the next takes is_integrated, so an integrated address has to
    // be marked after construction.
    tx_destination_entry(uint64_t a, const account_public_address& ad, bool is_sub)
      : amount(a), addr(ad), is_subaddress(is_sub)
    {
    }
    tx_destination_entry(const std::string& o, uint64_t a, const account_public_address& ad, bool is_sub)
      : original(o), amount(a), addr(ad), is_subaddress(is_sub)
    {
    }
  };
}
