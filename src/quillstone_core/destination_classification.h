// Looking at the payments of a transaction before it is built: how many
// distinct standard addresses and subaddresses it pays (the change left
// out), which decides the transaction public key and whether every output
// needs a key of its own; and the view key of the single address it pays,
// under which a short payment id is encrypted.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/tx_destination_entry.h"

namespace quillstone
{
  // Two destinations pay the same address when both keys are equal; the
  // flags take no part. single_dest_subaddress is written only when a
  // subaddress is counted (so it holds the last distinct one).
  void classify_addresses(const std::vector<tx_destination_entry>& destinations,
                          const std::optional<account_public_address>& change_addr, std::size_t& num_stdaddresses,
                          std::size_t& num_subaddresses, account_public_address& single_dest_subaddress);

  // The view key of the one distinct address paid a non-zero amount (the
  // change left out); null_pkey when two different addresses are paid; the
  // change address's view key when none is, and null_pkey without change.
  crypto::public_key get_destination_view_key_pub(const std::vector<tx_destination_entry>& destinations,
                                                  const std::optional<account_public_address>& change_addr);
}
