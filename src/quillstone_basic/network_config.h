// The constants that tell the networks apart: address prefixes, default
// ports, the network identifier and what the genesis block is built from.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quillstone_basic/network_type.h"

namespace quillstone
{
  struct config_t
  {
    // base58 tags of the three address kinds; all below 128, so each takes
    // one byte of the address text.
    uint64_t address_prefix;
    uint64_t integrated_address_prefix;
    uint64_t subaddress_prefix;
    uint16_t first_port;
    uint16_t rpc_port;
    uint16_t third_port;
    std::array<uint8_t, 16> network_id;
    // The serialized genesis coinbase transaction, as hex text.
    std::string genesis_tx;
    uint32_t genesis_nonce;
  };

  // The genesis transaction texts; mainnet and testnet share one and differ
  // only by the block nonce. Constant from static initialisation on.
  extern const char* const genesis_tx_main_and_test;
  extern const char* const genesis_tx_stage;

  // The network's record, built once on first use and never changed. Fakechain
  // answers the mainnet record itself. Throws std::runtime_error "Invalid
  // network type" for any other value.
  const config_t& get_config(network_type nettype);
}
