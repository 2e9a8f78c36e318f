/*
 * Keeps the process-wide table of devices by name and controls its lifetime. The first call of
 * device_registry_instance builds the registry, whose constructor enters the software device and
 * schedules the release at exit; the free look-up and add functions go through that call. After
 * the release the pointer stays null, because the once flag does not fire again, so look-ups throw
 * and additions are refused.
 */
#include "device/device.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "device/device_default.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "default"

namespace hw
{
  namespace
  {
    // A plain pointer, not a static object: nothing is left to destroy in
    // an unknown order at exit, and a look-up after the release sees null.
    std::atomic<device_registry*> registry{nullptr};
    std::once_flag registry_once;
  }

  device_registry::device_registry()
  {
    core::register_software_device(devices);
    std::atexit(release_device_registry);
  }

  bool device_registry::add_device(const std::string& device_name, device* hw_device)
  {
    // Checked before a unique_ptr is made: one built for a name already taken would destroy the
    // caller's device.
    if (devices.count(device_name))
      return false;
    devices.emplace(device_name, std::unique_ptr<device>(hw_device));
    return true;
  }

  device& device_registry::get_device(const std::string& device_descriptor)
  {
    // Without a colon, find gives npos and substr keeps the whole text; "default:1" looks up
    // "default".
    const std::string device_name = device_descriptor.substr(0, device_descriptor.find(':'));
    const auto it = devices.find(device_name);
    if (it == devices.end())
    {
      MERROR("Device not found in registry: '" << device_descriptor << "'. Known devices: ");
      for (const auto& entry : devices)
        MERROR(" - " << entry.first);
      throw std::runtime_error("device not found: " + device_descriptor);
    }
    return *it->second;
  }

  device_registry* device_registry_instance(bool clear)
  {
    std::call_once(registry_once, [] { registry.store(new device_registry()); });
    if (clear)
    {
      // The exchange gives the old pointer to one caller only, so a second release, such as the
      // one at exit after an explicit one, deletes null and does nothing.
      delete registry.exchange(nullptr);
      return nullptr;
    }
    return registry.load();
  }

  void release_device_registry()
  {
    device_registry_instance(true);
  }

  device& get_device(const std::string& device_descriptor)
  {
    device_registry* r = device_registry_instance();
    if (!r)
      throw std::runtime_error("device registry already released: " + device_descriptor);
    return r->get_device(device_descriptor);
  }

  bool add_device(const std::string& device_name, device* hw_device)
  {
    device_registry* r = device_registry_instance();
    if (!r)
    {
      MERROR("Device registry already released, not adding " << device_name);
      return false;
    }
    return r->add_device(device_name, hw_device);
  }

  void register_all()
  {
    static std::once_flag registered;
    std::call_once(registered, [] {});
  }
}
