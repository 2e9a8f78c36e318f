// A wallet built from options opens the shared ring database in the home
// directory: the engine's test programs run with HOME in a directory of
// their own, removed when they end, so that no test writes outside it.
#include <gtest/gtest.h>

#include <memory>

#include "test_support.h"

namespace
{
  class temporary_home : public ::testing::Environment
  {
  public:
    void SetUp() override
    {
      m_dir = std::make_unique<kavrel_test::temp_dir>();
      m_home = std::make_unique<kavrel_test::scoped_env>("HOME", m_dir->path().c_str());
    }
    void TearDown() override
    {
      m_home.reset();
      m_dir.reset();
    }

  private:
    std::unique_ptr<kavrel_test::temp_dir> m_dir;
    std::unique_ptr<kavrel_test::scoped_env> m_home;
  };

  ::testing::Environment* const temporary_home_environment = ::testing::AddGlobalTestEnvironment(new temporary_home);
}
