#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/spawn.h"
#include "el/dispatch.h"
#include "el/log_record.h"
#include "el/storage.h"
#include "log.h"
#include "log_capture.h"

namespace
{
  const char* const hold_message = "holding the logger";
  std::atomic<bool> holding{false};

  // Sits inside the dispatch of one record, with the logger's lock held, for
  // a while: what another thread does to a forked child at a bad moment.
  class holding_callback : public el::LogDispatchCallback
  {
  protected:
    void handle(const el::LogDispatchData* data) override
    {
      if (data->logRecord()->message() != hold_message)
        return;
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
  };

  // Kills every child of this process (a child stuck forever would
  // otherwise hang the test).
  void kill_children()
  {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
      return;
    while (const dirent* task = ::readdir(tasks))
    {
      std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
      for (pid_t pid; in >> pid;)
        ::kill(pid, SIGKILL);
    }
    ::closedir(tasks);
  }

  TEST(spawn_threads, a_failing_child_never_touches_the_logger_another_thread_holds)
  {
    kavrel_test::log_capture logs("*:INFO");
    el::base::getStorage()->installLogDispatchCallback<holding_callback>("kavrel_test.holding");
    for (const bool wait : {true, false})
    {
      holding = false;
      std::thread holder([] { MCWARNING("spawn.test", hold_message); });
      while (!holding)
        std::this_thread::yield();

      // The fork happens while the holder is inside the logger.
      auto result = std::async(std::launch::async,
                               [wait] { return tools::spawn("/nonexistent/program", {"program"}, wait); });
      const bool finished = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      if (!finished)
        kill_children();
      EXPECT_TRUE(finished) << "the child hung on the logger's lock";
      EXPECT_EQ(result.get(), wait ? 127 : 0);
      holder.join();
    }
    el::base::getStorage()->uninstallLogDispatchCallback("kavrel_test.holding");
    EXPECT_EQ(logs.count("spawn", "Failed to execve: No such file or directory"), 2u) << logs.all_text();
  }
}
