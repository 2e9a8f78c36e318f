// The one way of the server's threads to the open wallet. Calls that only
// read it go in side by side; calls that change it, and the automatic
// refresh, go in alone. Nobody waits without a bound: behind a client's call
// a caller waits `client_wait` at most, then the wallet counts as busy;
// behind the automatic refresh it waits as long as the refresh's step
// lasts, `longest_wait` at most, the refresh being told that someone who
// changes the wallet waits (refresh_should_yield) so that it ends its step
// early. Time behind the refresh does not count against `client_wait`.
//
// Whoever holds the wallet alone may let readers in while it only waits
// (for its daemon) and changes nothing, and shuts them out again before it
// changes anything; shutting out waits for the readers inside to leave.
// Readers that come while someone waits to change the wallet wait too, so
// that a stream of reads never keeps a change out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tools
{
  class wallet_gate
  {
  public:
    enum class use
    {
      read,
      write,
    };
    enum class party
    {
      client,
      refresh,
    };
    struct limits
    {
      std::chrono::milliseconds client_wait{50};
      std::chrono::milliseconds longest_wait{60000};
    };

    // What a caller holds while it is inside; empty when it did not get in.
    class pass
    {
    public:
      pass() = default;
      pass(pass&& other) noexcept;
      pass& operator=(pass&& other) noexcept;
      pass(const pass&) = delete;
      pass& operator=(const pass&) = delete;
      ~pass();

      explicit operator bool() const noexcept { return m_gate != nullptr; }
      // For a pass that holds the wallet alone: readers may come in (true)
      // or must leave before this returns (false).
      void share_reads(bool shared);

    private:
      friend class wallet_gate;
      pass(wallet_gate& gate, use u) : m_gate(&gate), m_use(u) {}
      wallet_gate* m_gate = nullptr;
      use m_use = use::read;
      bool m_sharing = false;
    };

    wallet_gate() = default;
    explicit wallet_gate(limits l) : m_limits(l) {}
    wallet_gate(const wallet_gate&) = delete;
    wallet_gate& operator=(const wallet_gate&) = delete;

    pass enter(use u, party p);
    // A reader's pass when the gate admits one now; otherwise empty, with
    // no wait at all.
    pass try_enter_read();
    // The refresh holds the wallet and someone waits to change it.
    bool refresh_should_yield();
    const limits& bounds() const noexcept { return m_limits; }

  private:
    bool admits(use u) const;
    void leave(use u);
    void set_sharing(bool shared);

    limits m_limits;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_readers = 0;
    bool m_writer = false;
    party m_writer_party = party::client;
    bool m_readers_admitted = false;
    std::size_t m_waiting_writers = 0;
  };
}
