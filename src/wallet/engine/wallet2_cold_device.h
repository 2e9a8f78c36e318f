// The half of a cold-signing device's interface that works on the wallet's
// own records: it signs unsigned transaction sets and signs the key images of
// the wallet's outputs. A device offering it implements hw::device and this
// class, whose base (the key-recovery half, device/device.h) needs no wallet
// record; the wallet finds either with a run-time type check from its
// account's device. No device of this build implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "device/device.h"
#include "quillstone_basic/address_text.h"
#include "wallet/files/tx_set_format.h"
#include "wallet/files/wallet_cache_records.h"

namespace hw
{
  // What the device asks of the wallet while it works.
  struct cold_wallet_link
  {
    // The transaction public key through which the wallet received an
    // output (tools::wallet2::get_tx_pub_key_from_received_outs).
    std::function<crypto::public_key(const tools::wallet2_records::transfer_details&)>
      get_tx_pub_key_from_received_outs;
  };

  struct cold_sign_extras
  {
    std::vector<std::string> device_aux;  // filled by the device: one per signed transaction
    std::vector<quillstone::address_parse_info> recipients;
    std::optional<int> proof_version;  // range-proof version 1 to 4
    std::optional<std::int32_t> reserved_version;
    std::optional<std::uint8_t> fork_version;
  };

  class device_cold_signing : public device_cold
  {
  public:
    // One signed key image per transfer, in transfer order from index 0.
    virtual void export_signed_key_images(const cold_wallet_link& link,
                                          const std::vector<tools::wallet2_records::transfer_details>& transfers,
                                          std::vector<std::pair<crypto::key_image, crypto::signature>>& ski) = 0;
    virtual void sign_transaction_set(const cold_wallet_link& link,
                                      const tools::wallet2_records::unsigned_tx_set& unsigned_tx,
                                      tools::wallet2_records::signed_tx_set& signed_tx, cold_sign_extras& extras) = 0;
  };
}
