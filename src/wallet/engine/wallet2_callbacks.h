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

#include "device/device.h"
#include "wipeable_string.h"

namespace tools
{
  class wallet2;

  // The receiver of a wallet's events. The device requests are the only
  // events this program raises; each has the no-callback answer as default.
  class i_wallet2_callback
  {
  public:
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
