// The link to the key device the account is bound to, and the device's
// requests to the user, passed on to the wallet's event callback.
#include "wallet/engine/wallet2.h"

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  // The device talks to this object, which forwards to the wallet if it has one; a request without
  // a wallet is dropped.
  void wallet_device_callback::on_button_request(std::uint64_t code)
  {
    if (wallet)
      wallet->on_device_button_request(code);
  }

  void wallet_device_callback::on_button_pressed()
  {
    if (wallet)
      wallet->on_device_button_pressed();
  }

  std::optional<quex::wipeable_string> wallet_device_callback::on_pin_request()
  {
    if (wallet)
      return wallet->on_device_pin_request();
    return std::nullopt;
  }

  std::optional<quex::wipeable_string> wallet_device_callback::on_passphrase_request(bool& on_device)
  {
    if (wallet)
      return wallet->on_device_passphrase_request(on_device);
    // With nobody to ask, the passphrase entry is left to the device itself.
    on_device = true;
    return std::nullopt;
  }

  void wallet_device_callback::on_progress(const hw::device_progress& event)
  {
    if (wallet)
      wallet->on_device_progress(event);
  }

  hw::device& wallet2::find_device(const std::string& device_name)
  {
    // The registry is filled at this wallet's first lookup, so a wallet that never needs a device
    // does not pay for it.
    if (!m_device.m_devices_registered)
    {
      m_device.m_devices_registered = true;
      m_services.register_devices();
    }
    return m_services.get_device(device_name);
  }

  // Made on first use and owned by the wallet. The device gets the raw pointer, which is valid
  // only as long as the wallet keeps it.
  wallet_device_callback* wallet2::get_device_callback()
  {
    if (!m_device.m_device_callback)
      m_device.m_device_callback = std::make_unique<wallet_device_callback>(this);
    return m_device.m_device_callback.get();
  }

  // Name, network, derivation path and callback are set before init. The account is bound to the
  // device only after both init and connect succeed, so a false result leaves the account's device
  // as it was. An unknown device name throws instead.
  bool wallet2::reconnect_device()
  {
    hw::device& device = find_device(m_device.m_device_name);
    device.set_name(m_device.m_device_name);
    device.set_network_type(m_identity.m_nettype);
    device.set_derivation_path(m_device.m_device_derivation_path);
    device.set_callback(get_device_callback());

    if (!device.init())
    {
      MERROR("Could not init device");
      return false;
    }
    if (!device.connect())
    {
      MERROR("Could not connect to the device");
      return false;
    }
    m_identity.m_account.set_device(device);
    return true;
  }

  // The key is made by the device that holds the account's keys. The same number of rounds is
  // needed to get the same key again.
  void wallet2::chacha_key_from_secret_keys(crypto::chacha_key& key) const
  {
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    keys.get_device().generate_chacha_key(keys, key, m_identity.m_kdf_rounds);
  }

  void wallet2::on_device_button_request(std::uint64_t code)
  {
    if (m_callback)
      m_callback->on_device_button_request(code);
  }

  void wallet2::on_device_button_pressed()
  {
    if (m_callback)
      m_callback->on_device_button_pressed();
  }

  std::optional<quex::wipeable_string> wallet2::on_device_pin_request()
  {
    if (m_callback)
      return m_callback->on_device_pin_request();
    return std::nullopt;
  }

  std::optional<quex::wipeable_string> wallet2::on_device_passphrase_request(bool& on_device)
  {
    if (m_callback)
      return m_callback->on_device_passphrase_request(on_device);
    // The same answer as in the forwarding object when no callback is set.
    on_device = true;
    return std::nullopt;
  }

  void wallet2::on_device_progress(const hw::device_progress& event)
  {
    if (m_callback)
      m_callback->on_device_progress(event);
  }
}
