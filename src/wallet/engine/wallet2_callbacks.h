// The wallet's event callback, and the adapter through which a key device
// reaches the wallet.
//
// A device asks for a button press, a PIN or a passphrase and reports
// progress through hw::i_device_callback; the adapter hands each request to
// its wallet, which passes it on to the event callback when one is
// installed. Without one (or without a wallet) a notification does nothing,
// a PIN request gets no answer and a passphrase is to be entered on the
// device.
#pragma once

#include <cstdint>
#include <optional>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "device/device.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"
#include "wipeable_string.h"

namespace tools
{
  class wallet2;

  // The receiver of a wallet's events: what scanning finds, the password
  // it needs to compute key images, and the key device's requests. Each has
  // the no-callback answer as default.
  class i_wallet2_callback
  {
  public:
    // A mined output recorded for the wallet; `replaced_amount` is the
    // amount of an earlier output with the same key that it replaced (0 for
    // a new one); `spends_own` when the transaction also spends the
    // wallet's outputs.
    virtual void on_output_received(std::uint64_t height, const crypto::hash& txid, const quillstone::transaction& tx,
                                    std::uint64_t amount, std::uint64_t replaced_amount,
                                    const quillstone::subaddress_index& subaddr_index, bool spends_own,
                                    std::uint64_t unlock_time)
    {
    }
    virtual void on_pool_output_received(std::uint64_t height, const crypto::hash& txid,
                                         const quillstone::transaction& tx, std::uint64_t amount,
                                         const quillstone::subaddress_index& subaddr_index)
    {
    }
    virtual void on_output_spent(std::uint64_t height, const crypto::hash& txid, const quillstone::transaction& in_tx,
                                 std::uint64_t amount, const quillstone::transaction& spend_tx,
                                 const quillstone::subaddress_index& subaddr_index)
    {
    }
    // A transaction without a transaction public key, passed over.
    virtual void on_transaction_skipped(std::uint64_t height, const crypto::hash& txid,
                                        const quillstone::transaction& tx)
    {
    }
    // The wallet password, asked for with a reason; nothing when none is given.
    virtual std::optional<quex::wipeable_string> on_password_request(const char* reason) { return std::nullopt; }
    virtual void on_device_button_request(std::uint64_t code) {}
    virtual void on_device_button_pressed() {}
    virtual std::optional<quex::wipeable_string> on_device_pin_request() { return std::nullopt; }
    virtual std::optional<quex::wipeable_string> on_device_passphrase_request(bool& on_device)
    {
      on_device = true;
      return std::nullopt;
    }
    virtual void on_device_progress(const hw::device_progress& event) {}
    virtual ~i_wallet2_callback() = default;
  };

  class wallet_device_callback : public hw::i_device_callback
  {
  public:
    explicit wallet_device_callback(wallet2* wallet) : wallet(wallet) {}

    void on_button_request(std::uint64_t code = 0) override;
    void on_button_pressed() override;
    std::optional<quex::wipeable_string> on_pin_request() override;
    std::optional<quex::wipeable_string> on_passphrase_request(bool& on_device) override;
    void on_progress(const hw::device_progress& event) override;

  private:
    wallet2* wallet;
  };
}
