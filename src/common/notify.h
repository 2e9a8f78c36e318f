// A notification command named by the user (a program and its arguments,
// split at blanks, never given to a shell), run without waiting whenever an
// event happens, with event values put in place of tags such as "%s".
#pragma once

#include <string>
#include <vector>

namespace tools
{
  class Notify
  {
  public:
    // Throws std::runtime_error for a null or blank spec and for a program
    // that does not exist. Quotes and backslashes are kept as they are.
    explicit Notify(const char* spec);

    // Runs the command once with every occurrence of each tag replaced by its
    // value, pairs applied in order (a later pair also rewrites what earlier
    // values brought in), the list ended by a null tag:
    //   notify("%s", txid.c_str(), nullptr)
    // Returns what spawn returns (0 once started, -1 on failure).
    int notify(const char* tag, const char* value, ...) const;

  private:
    std::string m_filename;
    std::vector<std::string> m_args;  // the program's own name first
  };
}
