// The outside programs and Python modules the tests run, each with the Debian
// package that provides it. scripts/install-deps installs every one of these
// packages, and tools/deps_check.py (run by the tests) keeps this table, the
// tests' own uses and the install script in agreement. A test whose program or
// module is missing fails where it first needs it, with a message that names
// the package to install.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kavrel_test
{
  // The Debian package of an outside program or Python module the tests
  // use; empty for a name the table does not know.
  std::string package_of(const std::string& program_or_module);

  // True when `program` (a name looked up on PATH, or a path) can be run;
  // otherwise a failure naming its package.
  testing::AssertionResult have_program(const std::string& program);

  // True when every module a Python script imports can be imported by the
  // system's python3 (the standard library and modules kept with the tests
  // always can); otherwise a failure naming the missing modules' packages.
  testing::AssertionResult have_python_modules_of(const std::string& script);
}
