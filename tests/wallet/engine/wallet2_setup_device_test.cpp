// The key-device link: looking a device up, rebinding the account to a
// configured device, and the device's requests reaching the wallet's event
// callback (or their no-callback answers).
#include <gtest/gtest.h>

#include <string>

#include "device/device_default.h"
#include "log_capture.h"
#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;

namespace
{
  // The software device, with a start-up that can fail and a record of how
  // it was configured.
  struct test_device : hw::core::device_default
  {
    // Both flags start as success, so a test turns one of them off to choose the step at which
    // start-up stops.
    bool init_ok = true;
    bool connect_ok = true;
    hw::i_device_callback* callback = nullptr;
    std::string derivation_path;
    quillstone::network_type network = quillstone::MAINNET;

    bool init() override { return init_ok; }
    bool connect() override { return connect_ok; }
    // The setters only store what they are given, so a test can compare it afterwards with what
    // the wallet was told to use.
    void set_callback(hw::i_device_callback* cb) override { callback = cb; }
    void set_derivation_path(const std::string& path) override { derivation_path = path; }
    void set_network_type(quillstone::network_type n) override { network = n; }
  };

  // The starting values 0, 0 and -1 differ from what the test sends (42, one press, 0.25), so an
  // event that never arrives shows up as a mismatch.
  struct recording_callback : tools::i_wallet2_callback
  {
    std::uint64_t button_code = 0;
    int pressed = 0;
    double progress = -1;
    void on_device_button_request(std::uint64_t code) override { button_code = code; }
    void on_device_button_pressed() override { ++pressed; }
    std::optional<quex::wipeable_string> on_device_pin_request() override { return quex::wipeable_string("1234"); }
    std::optional<quex::wipeable_string> on_device_passphrase_request(bool& on_device) override
    {
      // Written through the reference; the test sets its own variable to true first, so reading
      // false back proves this answer travelled through the wallet.
      on_device = false;
      return quex::wipeable_string("phrase");
    }
    void on_device_progress(const hw::device_progress& event) override { progress = event.progress; }
  };

  // Members are destroyed in reverse order, so the wallet goes before the device its account may
  // be bound to. The hooks capture `this`, so the object must stay where it was built.
  struct device_wallet
  {
    test_device device;
    int registrations = 0;
    std::unique_ptr<tools::wallet2> wallet;

    device_wallet()
    {
      tools::wallet2_services services;
      services.register_devices = [this] { ++registrations; };
      services.get_device = [this](const std::string& name) -> hw::device& {
        // Names other than "test" go to the real registry, which is how a test can later bind
        // "default" through the same hook.
        if (name == "test")
          return device;
        return hw::get_device(name);
      };
      // STAGENET differs from the MAINNET that test_device starts with, so the network check
      // passes only if the wallet passes its own network on.
      wallet = std::make_unique<tools::wallet2>(quillstone::STAGENET, 1, false, services);
    }
  };
}

TEST(wallet2_setup_device, an_unknown_device_name_is_refused_by_the_registry)
{
  tools::wallet2 w;
  EXPECT_EQ(kavrel_test::what_of<std::runtime_error>([&] { peek::find_device(w, "no-such-device"); }),
            "device not found: no-such-device");
  EXPECT_EQ(peek::find_device(w, "default").get_type(), hw::device::software);
}

TEST(wallet2_setup_device, reconnecting_configures_the_named_device_and_binds_the_account)
{
  device_wallet dw;
  tools::wallet2& w = *dw.wallet;
  peek::device(w).m_device_name = "test";
  peek::device(w).m_device_derivation_path = "m/44'/128'";
  ASSERT_TRUE(peek::reconnect_device(w));
  // Addresses are compared: the account must refer to this very object, not to another device that
  // looks like it.
  EXPECT_EQ(&peek::identity(w).m_account.get_device(), &dw.device);
  EXPECT_EQ(dw.device.get_name(), "test");
  EXPECT_EQ(dw.device.network, quillstone::STAGENET);
  EXPECT_EQ(dw.device.derivation_path, "m/44'/128'");
  EXPECT_EQ(dw.device.callback, peek::get_device_callback(w));

  // Registration runs once; the callback object is kept.
  tools::wallet_device_callback* callback = peek::get_device_callback(w);
  ASSERT_TRUE(peek::reconnect_device(w));
  EXPECT_EQ(dw.registrations, 1);
  EXPECT_EQ(peek::get_device_callback(w), callback);

  // The default device binds too.
  peek::device(w).m_device_name = "default";
  // The hook does not know "default", so this third reconnect moves the account from dw.device to
  // the registry's device.
  ASSERT_TRUE(peek::reconnect_device(w));
  EXPECT_EQ(&peek::identity(w).m_account.get_device(), &hw::get_device("default"));
}

TEST(wallet2_setup_device, a_device_that_does_not_start_leaves_the_account_on_its_device)
{
  // Each row breaks one step and leaves the other working, so the logged message identifies the
  // step that failed.
  const struct
  {
    bool init_ok, connect_ok;
    const char* message;
  } cases[] = {{false, true, "Could not init device"}, {true, false, "Could not connect to the device"}};
  for (const auto& c : cases)
  {
    device_wallet dw;
    dw.device.init_ok = c.init_ok;
    dw.device.connect_ok = c.connect_ok;
    peek::device(*dw.wallet).m_device_name = "test";
    // The address is taken before the attempt; a failed start must not have touched the binding.
    hw::device* before = &peek::identity(*dw.wallet).m_account.get_device();
    log_capture logs("wallet.wallet2:ERROR");
    EXPECT_FALSE(peek::reconnect_device(*dw.wallet));
    EXPECT_EQ(logs.count(c.message), 1u) << logs.all_text();
    EXPECT_EQ(&peek::identity(*dw.wallet).m_account.get_device(), before);
  }
}

TEST(wallet2_setup_device, device_requests_reach_the_event_callback_or_get_the_default_answers)
{
  tools::wallet2 w;
  // Fetched once, before an event callback is set, and used again after one is. The later events
  // arrive only if this object looks up the wallet's current callback at the time of a request.
  tools::wallet_device_callback* device_side = peek::get_device_callback(w);

  // No event callback: nothing to tell, the passphrase is for the device.
  bool on_device = false;
  EXPECT_FALSE(device_side->on_passphrase_request(on_device));
  EXPECT_TRUE(on_device);
  EXPECT_FALSE(device_side->on_pin_request());
  // These two have no answer to check; they only have to return with nobody listening.
  device_side->on_button_request(3);
  device_side->on_progress(hw::device_progress{0.5, false});

  // A device callback without a wallet must give the same passphrase answer as a wallet without an
  // event callback.
  tools::wallet_device_callback orphan(nullptr);
  on_device = false;
  EXPECT_FALSE(orphan.on_passphrase_request(on_device));
  EXPECT_TRUE(on_device);

  recording_callback events;
  peek::set_callback(w, &events);
  device_side->on_button_request(42);
  device_side->on_button_pressed();
  device_side->on_progress(hw::device_progress{0.25, false});
  EXPECT_EQ(events.button_code, 42u);
  EXPECT_EQ(events.pressed, 1);
  EXPECT_DOUBLE_EQ(events.progress, 0.25);
  const auto pin = device_side->on_pin_request();
  ASSERT_TRUE(pin);
  EXPECT_EQ(std::string(pin->data(), pin->size()), "1234");
  on_device = true;
  const auto phrase = device_side->on_passphrase_request(on_device);
  ASSERT_TRUE(phrase);
  EXPECT_FALSE(on_device);
  // `events` is declared after `w` and so destroyed before it; clearing the pointer keeps the
  // wallet from holding a dangling one while it is torn down.
  peek::set_callback(w, nullptr);
}
