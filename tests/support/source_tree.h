// Where the tests find the source tree: test data, reference scripts and
// the files a cached fixture's key follows from. Apart from test_support.h
// so that the fixtures built without GoogleTest (those the fuzz targets
// share) reach it too.
#pragma once

#include <string>

namespace kavrel_test
{
  // Root of the source tree: $KAVREL_SOURCE_DIR when set, else the folder
  // the build was configured from.
  std::string source_dir();
}
