/*
 * Takes the source root from the environment, else from a build-time macro, else the current
 * folder.
 */
#include "source_tree.h"

#include <cstdlib>

namespace kavrel_test
{
  std::string source_dir()
  {
    if (const char* s = std::getenv("KAVREL_SOURCE_DIR"))
      return s;
#ifdef KAVREL_SOURCE_ROOT
    std::string root = KAVREL_SOURCE_ROOT;
    if (!root.empty() && root.back() == '/')
      root.pop_back();
    return root;
#else
    return ".";
#endif
  }
}
