// Descriptors a process keeps back for writing its own files. A server's
// clients can take every descriptor the process may have (each connection
// holds one, and a listening socket accepts as long as there is room), and
// then the one write that must not fail, a wallet's store, finds none: the
// reserve gives its descriptors back to the process for a second try of such
// a write and takes them again after. Each is a descriptor of /dev/null,
// which costs nothing but its slot.
//
// Another thread that opens or accepts meanwhile may take what was given
// back: the second try is likely to find room, not sure to. Where nothing
// else opens any more (a server that no longer serves), it is sure to find
// what the reserve held.
#pragma once

#include <cstddef>
#include <mutex>
#include <system_error>
#include <vector>

namespace tools
{
  // Whether a failure says the process (EMFILE) or the whole system
  // (ENFILE) had no descriptor left.
  bool out_of_descriptors(const std::error_code& e);

  class descriptor_reserve
  {
  public:
    descriptor_reserve() = default;
    ~descriptor_reserve();
    descriptor_reserve(const descriptor_reserve&) = delete;
    descriptor_reserve& operator=(const descriptor_reserve&) = delete;

    // Holds `count` descriptors from now on, as far as the process has room
    // (fewer when it has not); answers how many it holds.
    std::size_t keep(std::size_t count);
    std::size_t held() const;

    // The reserve's descriptors given back to the process while the object
    // lives, and taken again (as far as there is room then) when it goes.
    class lending
    {
    public:
      explicit lending(descriptor_reserve& reserve);
      ~lending();
      lending(const lending&) = delete;
      lending& operator=(const lending&) = delete;

      // How many were given back.
      std::size_t count() const { return m_count; }

    private:
      descriptor_reserve& m_reserve;
      std::size_t m_count;
    };

  private:
    // Take descriptors until the wanted number are held or none is left,
    // and give them all back; the lock is held.
    void fill() noexcept;
    std::size_t give_back() noexcept;

    mutable std::mutex m_lock;
    std::vector<int> m_descriptors;
    std::size_t m_wanted = 0;
  };
}
