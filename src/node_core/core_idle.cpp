// The core's periodic duty, called by the node's idle loop: the start-up
// banner, due pool relays, five timed tasks (update check, free space,
// block rate, pruning catch-up, difficulty recomputation), the stored
// branches whose switch waited for the clock, then the miner's and the
// pool's own turns.
//
// One failing task must not starve the others: each runs under its own
// guard, its failure is logged, and its timer moves on as after a success,
// so a lasting failure (an unreadable data directory) is retried and
// logged once per interval rather than at every call.
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "log.h"
#include "node_core/block_rate.h"
#include "node_core/core.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Each idle call walks through on_idle on the caller's thread, in a fixed order: the banner once,
// then every task in turn. Two wrappers carry them: run_guarded stops exceptions, and run_when_due
// adds a timer in front of it. The checks' bool results are dropped by the lambdas, so a task
// reports trouble only through the log or a notification command, and on_idle returns true
// regardless.
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    // 2^30 = 1073741824 bytes. The comparison below is strict, so exactly this much free space
    // gives no warning.
    constexpr std::uint64_t low_space_threshold = 1ull << 30;

    // The second handler is needed for thrown values that do not derive from std::exception;
    // without it they would leave on_idle and skip the tasks after this one.
    template <class F>
    void run_guarded(const char* name, F&& task)
    {
      try
      {
        task();
      }
      catch (const std::exception& e)
      {
        MERROR("The idle task \"" << name << "\" failed: " << e.what());
      }
      catch (...)
      {
        MERROR("The idle task \"" << name << "\" failed with an unknown exception");
      }
    }
  }

  // The clock is read again once the task is over, so the time a long task takes is not counted
  // towards its next interval. The timer is stamped after a logged failure too, because
  // run_guarded returns normally then.
  template <class F>
  void core::run_when_due(interval_timer& timer, const char* name, F&& task)
  {
    if (!timer.due(now_us()))
      return;
    run_guarded(name, task);
    timer.last = now_us();
  }

  bool core::on_idle()
  {
    if (!m_startup_banner_shown.load())
    {
      const char* main_message =
          m_offline ? "The daemon is running offline and will not attempt to sync to the Kavrel network."
                    : "The daemon will start synchronizing with the network. This may take a long time to complete.";
      const std::string stars(70, '*');
      MCLOG_YELLOW(el::Level::Info, "global",
                   "\n"
                       << stars << "\n"
                       << main_message << "\n"
                       << "\n"
                       << "You can set the level of process detailization through \"set_log <level|categories>\" "
                          "command,\n"
                       << "where <level> is between 0 (no details) and 4 (very verbose), or custom category based "
                          "levels (eg, *:WARNING).\n"
                       << "\n"
                       << "Use the \"help\" command to see the list of available commands.\n"
                       << "Use \"help <command>\" to see a command's documentation.\n"
                       << stars << "\n");
      m_startup_banner_shown.store(true);
    }

    // The relay, the waiting switches, the miner and the pool have no timer here and get their
    // turn at every call.
    run_guarded("pool relay", [this] { relay_due_pool_transactions(); });
    run_when_due(m_check_updates_interval, "update check", [this] { check_updates(); });
    run_when_due(m_check_disk_space_interval, "free-space check", [this] { check_disk_space(); });
    run_when_due(m_block_rate_interval, "block-rate check", [this] { check_block_rate(); });
    run_when_due(m_blockchain_pruning_interval, "pruning", [this] { m_blockchain_storage.update_blockchain_pruning(); });
    run_when_due(m_diff_recalc_interval, "difficulty recomputation",
                 [this] { m_blockchain_storage.recalculate_difficulties(); });
    // The lock is the one the incoming transaction handlers hold, so a branch switch and the new
    // miner template cannot interleave with an admission. The template is rebuilt only when the
    // retry reports true.
    run_guarded("waiting switches", [this] {
      std::lock_guard<std::recursive_mutex> lock(m_incoming_tx_lock);
      if (m_blockchain_storage.retry_waiting_branches())
        update_miner_block_template();
    });
    run_guarded("miner", [this] { m_miner.on_idle(); });
    run_guarded("pool", [this] { m_mempool.on_idle(); });
    return true;
  }

  std::optional<std::uint64_t> core::get_available_space() const { return m_services.free_space(m_config_folder); }

  bool core::check_disk_space()
  {
    const std::optional<std::uint64_t> space = get_available_space();
    // An unknown amount is logged as an error and is not treated as low space.
    if (!space)
    {
      MERROR("Cannot tell the free space on " << m_config_folder);
      return true;
    }
    if (*space < low_space_threshold)
      MCLOG_RED(el::Level::Warning, "global", "Free space is below 1 GB on " << m_config_folder);
    return true;
  }

  bool core::check_block_rate()
  {
    // A target height of 0 or one above the current height counts as still syncing: with a target
    // of 1000 the check is skipped at height 999 and runs at 1000.
    if (m_offline || m_nettype == FAKECHAIN || m_target_blockchain_height == 0 ||
        m_target_blockchain_height > m_blockchain_storage.get_current_blockchain_height())
    {
      MDEBUG("Not checking block rate, offline or syncing");
      return true;
    }

    const std::int64_t now = static_cast<std::int64_t>(now_s());
    const std::vector<std::uint64_t> timestamps = m_blockchain_storage.get_last_block_timestamps(block_rate_timestamps);
    // The first window with an alarm ends the loop, so one check gives at most one warning and one
    // notification, even if later windows would alarm as well.
    for (const block_rate_window& w : test_block_rate(now, timestamps))
    {
      const std::uint64_t minutes = w.seconds / 60;
      MDEBUG("blocks in the last " << minutes << " minutes: " << w.blocks << " (probability " << w.probability
                                   << ")");
      if (!w.alarm)
        continue;
      MWARNING(block_rate_warning(w));
      // The local shared_ptr keeps the notifier alive for the whole call.
      const std::shared_ptr<tools::Notify> notify = m_block_rate_notify;
      if (notify)
      {
        // The strings are named because notify receives bare pointers into them. Its arguments are
        // pairs of placeholder and value, closed by the nullptr.
        const std::string t = std::to_string(minutes), b = std::to_string(w.blocks), e = std::to_string(w.expected);
        notify->notify("%t", t.c_str(), "%b", b.c_str(), "%e", e.c_str(), nullptr);
      }
      break;
    }
    return true;
  }
}
