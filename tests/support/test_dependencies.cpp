/*
 * Answers whether a program or the Python modules of a script are present, and on a miss names the
 * package to install. One table serves both checks: it supplies the package for the message, and
 * it decides which imports of a script are looked at. Programs are searched for at each call,
 * while module answers are kept for the life of the process, so a module installed meanwhile goes
 * unnoticed.
 */
#include "test_dependencies.h"

#include "test_support.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace kavrel_test
{
  namespace
  {
    // Name of a program or top-level Python module, and its package.
    const std::map<std::string, std::string>& packages()
    {
      // Built on first use, so a call during static initialisation finds it filled. Programs and
      // modules share one set of keys.
      static const std::map<std::string, std::string> table = {
        // Programs.
        {"base64", "coreutils"},
        {"bindfs", "bindfs"},
        {"chattr", "e2fsprogs"},
        {"lsattr", "e2fsprogs"},
        {"mke2fs", "e2fsprogs"},
        {"mkfs.btrfs", "btrfs-progs"},
        {"mkfs.xfs", "xfsprogs"},
        {"mount", "mount"},
        {"curl", "curl"},
        {"danted", "dante-server"},
        {"find", "findutils"},
        {"ldns-keygen", "ldnsutils"},
        {"ldns-signzone", "ldnsutils"},
        {"localedef", "locales"},  // the program is everywhere, its locale sources are not
        {"lrelease", "qttools5-dev-tools"},
        {"mdb_dump", "lmdb-utils"},
        {"mdb_stat", "lmdb-utils"},
        {"nginx", "nginx"},
        {"nsd", "nsd"},
        {"openssl", "openssl"},
        {"python3", "python3"},
        {"sha256sum", "coreutils"},
        {"timeout", "coreutils"},
        {"tmux", "tmux"},
        {"uname", "coreutils"},
        {"wrk", "wrk"},
        // Python modules.
        {"Cryptodome", "python3-pycryptodome"},
        {"nacl", "python3-nacl"},
        {"requests", "python3-requests"},
        {"scipy", "python3-scipy"},
        {"numpy", "python3-numpy"},
        {"lmdb", "python3-lmdb"},
      };
      return table;
    }

    std::string missing_message(const std::string& what, const std::string& kind)
    {
      const std::string package = package_of(what);
      std::string message = "the tests need the " + kind + " '" + what + "', which is missing: ";
      if (package.empty())
        return message + "no package is known for it (add it to tests/support/test_dependencies.cpp and "
                         "scripts/install-deps)";
      return message + "install the Debian package '" + package + "' (scripts/install-deps installs it)";
    }

    bool on_path(const std::string& program)
    {
      // As with execvp, a name with a slash is a path and is not searched for.
      if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
      const char* path = std::getenv("PATH");
      // An unset PATH falls back to the usual folders. Empty entries, which a shell would read as
      // the current folder, are skipped.
      std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
      for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
          return true;
      return false;
    }
  }

  std::string package_of(const std::string& name)
  {
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept; "/usr/bin/python3" becomes
    // "python3".
    const std::string base = name.substr(name.find_last_of('/') + 1);
    const auto it = packages().find(base);
    return it == packages().end() ? std::string{} : it->second;
  }

  testing::AssertionResult have_program(const std::string& program)
  {
    if (on_path(program))
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << missing_message(program, "program");
  }

  testing::AssertionResult have_python_modules_of(const std::string& script)
  {
    // Only modules of the table are asked after: the standard library always
    // comes with python3, and the tests' own models are found on their path.
    static const std::regex import_line(R"(^\s*(?:from\s+([A-Za-z_]\w*)[\w.]*\s+import\b|import\s+([\w., ]+)))");
    std::set<std::string> wanted;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);)
    {
      std::smatch m;
      if (!std::regex_search(line, m, import_line))
        continue;
      // Group 1 is the top-level package of a from-import, group 2 the list of a plain import.
      // "import Cryptodome, nacl, sys; ..." gives "Cryptodome, nacl, sys", of which sys is dropped
      // because the table lacks it.
      std::string names = m[1].matched ? m[1].str() : m[2].str();
      std::istringstream list(names);
      for (std::string item; std::getline(list, item, ',');)
      {
        item.erase(0, item.find_first_not_of(' '));
        // Cuts submodules and aliases: "numpy.linalg as la" becomes "numpy".
        item = item.substr(0, item.find_first_of(". "));
        if (!item.empty() && !package_of(item).empty())
          wanted.insert(item);
      }
    }

    static std::mutex lock;
    static std::map<std::string, bool> known;
    // Held while the interpreter runs too, so that a second thread waits for the answer instead of
    // asking again.
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> ask;
    for (const std::string& module : wanted)
      if (!known.count(module))
        ask.push_back(module);
    if (!ask.empty())
    {
      // One interpreter start answers for every module not asked about yet.
      std::vector<std::string> argv = {python3(), "-c",
                                       "import importlib.util, sys\n"
                                       "print(' '.join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))"};
      argv.insert(argv.end(), ask.begin(), ask.end());
      // A python3 that cannot be started shows as a non-zero exit code here.
      const command_result r = run_command_unchecked(argv);
      std::set<std::string> missing;
      std::istringstream out(r.out);
      for (std::string m; out >> m;)
        missing.insert(m);
      // When the interpreter fails, its output proves nothing, so every module asked about counts
      // as missing, and that answer is kept as well.
      for (const std::string& module : ask)
        known[module] = r.exit_code == 0 && !missing.count(module);
    }
    std::string failures;
    for (const std::string& module : wanted)
      if (!known[module])
        failures += (failures.empty() ? "" : "; ") + missing_message(module, "Python module");
    if (failures.empty())
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << failures;
  }
}
