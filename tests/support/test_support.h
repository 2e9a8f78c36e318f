// Helpers shared by the unit tests: paths of the tree, temporary directories
// and running an outside reference tool (python3, openssl) on some input.
#pragma once

#include <string>
#include <vector>

namespace kavrel_test
{
  // Root of the source tree (for test data and reference scripts).
  std::string source_dir();

  // Python of the system, which has the Debian reference modules
  // (Cryptodome, nacl).
  const char* python3();

  struct command_result
  {
    int exit_code = -1;
    std::string out;
  };

  // Runs argv[0] with its arguments (no shell), writes `input` to its standard
  // input and collects its standard output. Standard error passes through.
  command_result run_command(const std::vector<std::string>& argv, const std::string& input = {});

  // Runs a python script text with /usr/bin/python3.
  command_result run_python(const std::string& script, const std::string& input = {});

  std::string to_hex(const void* data, size_t size);
  std::string to_hex(const std::string& bytes);
  std::vector<unsigned char> from_hex(const std::string& hex);

  // A fresh directory under the system temporary directory, removed with
  // everything in it when the object dies.
  class temp_dir
  {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
  private:
    std::string m_path;
  };
}
