/*
 * Keeps one set of counts under m_lock and one condition variable that every change notifies.
 * enter waits until admits agrees, then returns a pass; destroying or overwriting that pass calls
 * leave, which undoes the entry and wakes the waiters. A writer's pass can lend the gate to
 * readers through share_reads, which goes through set_sharing.
 */
#include "wallet/rpc_server/wallet_rpc_gate.h"

#include <algorithm>
#include <utility>

namespace tools
{
  wallet_gate::pass::pass(pass&& other) noexcept
    : m_gate(other.m_gate), m_use(other.m_use), m_sharing(other.m_sharing)
  {
    // Exactly one pass may owe the leave: were the source not emptied, one entry would be undone
    // twice.
    other.m_gate = nullptr;
    other.m_sharing = false;
  }

  wallet_gate::pass& wallet_gate::pass::operator=(pass&& other) noexcept
  {
    if (this != &other)
    {
      // The place held so far is given up before its gate pointer is overwritten.
      if (m_gate)
        m_gate->leave(m_use);
      m_gate = other.m_gate;
      m_use = other.m_use;
      m_sharing = other.m_sharing;
      other.m_gate = nullptr;
      other.m_sharing = false;
    }
    return *this;
  }

  wallet_gate::pass::~pass()
  {
    if (m_gate)
      m_gate->leave(m_use);
  }

  void wallet_gate::pass::share_reads(bool shared)
  {
    if (!m_gate || m_use != use::write || m_sharing == shared)
      return;
    m_sharing = shared;
    m_gate->set_sharing(shared);
  }

  bool wallet_gate::admits(use u) const
  {
    if (u == use::write)
      return !m_writer && m_readers == 0;
    // While a change waits, only the holder's own lending lets readers in.
    return m_writer ? m_readers_admitted : m_waiting_writers == 0;
  }

  wallet_gate::pass wallet_gate::enter(use u, party p)
  {
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_lock);
    if (u == use::write)
      ++m_waiting_writers;
    const auto start = clock::now();
    const auto last_chance = start + m_limits.longest_wait;
    auto now = start;
    clock::duration behind_clients{0};
    bool admitted = admits(u);
    while (!admitted)
    {
      // Judged anew on each turn, since the holder may have changed. With client_wait at 50 ms, 30
      // ms behind a client and then 5 s behind the refresh still leave 20 ms behind the next
      // client.
      const bool behind_refresh = m_writer && m_writer_party == party::refresh;
      if (!behind_refresh && behind_clients >= m_limits.client_wait)
        break;
      const auto until =
        behind_refresh ? last_chance : std::min(last_chance, now + (m_limits.client_wait - behind_clients));
      m_changed.wait_until(lock, until);
      const auto then = clock::now();
      if (!behind_refresh)
        behind_clients += then - now;
      now = then;
      // Asked before the deadline is looked at, so a place freed at the last moment is still
      // taken.
      admitted = admits(u);
      if (now >= last_chance)
        break;
    }
    if (u == use::write)
      --m_waiting_writers;
    if (!admitted)
    {
      // A writer that gives up may have held readers back.
      m_changed.notify_all();
      return pass();
    }
    if (u == use::write)
    {
      m_writer = true;
      m_writer_party = p;
      m_readers_admitted = false;
    }
    else
      ++m_readers;
    return pass(*this, u);
  }

  wallet_gate::pass wallet_gate::try_enter_read()
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!admits(use::read))
      return pass();
    ++m_readers;
    return pass(*this, use::read);
  }

  bool wallet_gate::refresh_should_yield()
  {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_writer && m_writer_party == party::refresh && m_waiting_writers > 0;
  }

  void wallet_gate::set_sharing(bool shared)
  {
    std::unique_lock<std::mutex> lock(m_lock);
    // Cleared before the wait below, so that no new reader enters while the last ones leave.
    m_readers_admitted = shared;
    if (shared)
    {
      m_changed.notify_all();
      return;
    }
    // The readers inside finish what they read; they are no writers and
    // never wait for this.
    m_changed.wait(lock, [this] { return m_readers == 0; });
  }

  void wallet_gate::leave(use u)
  {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (u == use::write)
      {
        // Readers let in by sharing may still be inside; m_readers keeps the next writer out until
        // they go.
        m_writer = false;
        m_readers_admitted = false;
      }
      else
        --m_readers;
    }
    m_changed.notify_all();
  }
}
