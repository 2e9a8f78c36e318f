/*
 * Joins the in-memory chain and the server front into one daemon whose state can be kept and
 * restored as a pair. A process-wide, mutex-guarded list remembers which daemons kept a state, so
 * one static call can restore them together.
 */
#include "loopback_daemon.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kavrel_test
{
  namespace
  {
    // The daemons that keep a pristine state, for all_back_to_pristine().
    std::mutex pristine_daemons_lock;
    std::vector<loopback_daemon*>& pristine_daemons()
    {
      static std::vector<loopback_daemon*> list;
      return list;
    }
  }

  loopback_daemon::loopback_daemon(quillstone::network_type net, std::uint8_t hard_fork_version,
                                   const std::string& port)
    : memory_chain(net, hard_fork_version), m_front(*this, port)
  {
  }

  loopback_daemon::~loopback_daemon()
  {
    // Leaves the list before the members go, so all_back_to_pristine() meets no dead pointer.
    std::lock_guard<std::mutex> guard(pristine_daemons_lock);
    auto& list = pristine_daemons();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }

  void loopback_daemon::keep_pristine()
  {
    keep_pristine_chain();
    m_front.keep_pristine();
    std::lock_guard<std::mutex> guard(pristine_daemons_lock);
    auto& list = pristine_daemons();
    if (std::find(list.begin(), list.end(), this) == list.end())
      list.push_back(this);
  }

  void loopback_daemon::back_to_pristine()
  {
    chain_back_to_pristine();
    m_front.back_to_pristine();
  }

  void loopback_daemon::all_back_to_pristine()
  {
    // Held through the whole loop: a listed daemon destroyed on another thread waits in its
    // destructor until the restoring is over.
    std::lock_guard<std::mutex> guard(pristine_daemons_lock);
    for (loopback_daemon* daemon : pristine_daemons())
      daemon->back_to_pristine();
  }
}
