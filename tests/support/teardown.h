// Shared fixtures that serve or run threads (a daemon, a node, the chains
// behind them) must go when a program's tests end, before its static
// objects (the logger among them) do. at_teardown registers what drops
// them as a global test environment's tear-down.
#pragma once

#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace kavrel_test
{
  class teardown_environment final : public ::testing::Environment
  {
  public:
    explicit teardown_environment(std::function<void()> drop) : m_drop(std::move(drop)) {}
    void TearDown() override { m_drop(); }

  private:
    std::function<void()> m_drop;
  };

  // Registered at static initialisation, as a namespace-scope constant:
  //   const auto* registered = kavrel_test::at_teardown([] { ... });
  inline ::testing::Environment* at_teardown(std::function<void()> drop)
  {
    return ::testing::AddGlobalTestEnvironment(new teardown_environment(std::move(drop)));
  }
}
