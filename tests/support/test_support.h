// Helpers shared by the unit tests: paths of the tree, temporary directories,
// running an outside reference tool (python3, openssl) on some input, hex,
// patterned messages, known-answer tables and the text of an exception.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "source_tree.h"

namespace kavrel_test
{
  // A key, hash or other fixed-size byte value (a secret key included)
  // whose every byte is `b`.
  template <class T>
  T filled(std::uint8_t b)
  {
    T value;
    std::memset(static_cast<void*>(&value), b, sizeof(value));
    return value;
  }

  // Python of the system, which has the Debian reference modules
  // (Cryptodome, nacl).
  const char* python3();

  struct command_result
  {
    int exit_code = -1;
    std::string out;
  };

  // Runs argv[0] with its arguments (no shell), writes `input` to its standard
  // input and collects its standard output. Standard error passes through. A
  // program that is not installed fails the test with the name of its
  // package, and gives exit code 127.
  command_result run_command(const std::vector<std::string>& argv, const std::string& input = {});
  // The same without the check for the program.
  command_result run_command_unchecked(const std::vector<std::string>& argv, const std::string& input = {});

  // Runs `body` in a child process (its own LMDB environments and locks, as
  // a second program would have) and answers its exit code: 0 when the body
  // returned 0, 100 when it threw, 128 + n when signal n ended it.
  int run_in_child(const std::function<int()>& body);
  // The same in two halves, so that several children can run side by side:
  // start_in_child forks and returns at once, wait_for_child answers the
  // exit code as run_in_child does.
  pid_t start_in_child(const std::function<int()>& body);
  int wait_for_child(pid_t pid);

  // Whether a sanitizer's allocator serves the program. It ends a process
  // that runs out of memory, by design: a test of a real lack of memory
  // skips under it.
  bool sanitizer_allocator();
  // Whether the system has huge pages free: a slow-hash scratchpad takes
  // them before the heap, where an allocation probe's ceiling cannot refuse
  // it.
  bool huge_pages_free();
  // Holds this process's address space to what it maps when made and
  // `headroom` bytes more, until lifted or gone. In a fresh process (see
  // run_case_alone), whose heap holds no large free blocks, the next large
  // allocation then meets the system's own lack of memory.
  class address_space_limit
  {
  public:
    explicit address_space_limit(std::size_t headroom);
    ~address_space_limit() { lift(); }
    address_space_limit(const address_space_limit&) = delete;
    address_space_limit& operator=(const address_space_limit&) = delete;
    bool held() const { return m_held; }
    void lift();

  private:
    bool m_held = false;
    unsigned long long m_before_soft = 0;
  };
  // Runs this test program again as a process of its own with the one
  // case `test_case` ("suite.name") and the environment variable `name`
  // set to `value`: its output and exit code.
  command_result run_case_alone(const std::string& test_case, const std::string& name, const std::string& value);

  // Asks `done` every 10 ms until it answers true or `limit` has passed,
  // and answers what it said last. A test waits this way for what another
  // thread or process is to do: a shared machine or a busy disk may take
  // long, and the wait ends as soon as the condition holds.
  bool poll_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Runs a python script text with /usr/bin/python3, with `args` as its
  // sys.argv[1:]. A module it imports that is not installed fails the test
  // with the name of its package, and gives exit code 127.
  command_result run_python(const std::string& script, const std::string& input = {},
                            const std::vector<std::string>& args = {});

  std::string to_hex(const void* data, size_t size);
  std::string to_hex(const std::string& bytes);
  std::vector<unsigned char> from_hex(const std::string& hex);
  // The hex of the bytes of a plain value (a key, a hash).
  template <class T>
  std::string hex_of(const T& v)
  {
    return to_hex(&v, sizeof(v));
  }

  // n bytes, byte i being (first + i * step) mod 256: the messages several
  // known-answer tables were taken over (7i + 3 unless they say otherwise).
  std::vector<std::uint8_t> patterned_bytes(std::size_t n, unsigned first = 3, unsigned step = 7);

  // A known answer: a message and the hex of what the function under test
  // must make of it.
  struct known_answer
  {
    std::vector<std::uint8_t> message;
    std::string expected_hex;
  };

  // Checks `f` (message in, output bytes out) against each known answer; a
  // failure names the message length and the place in the table.
  void expect_known_answers(const std::vector<known_answer>& answers,
                            const std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>& f);

  // The text of the exception of type E that `f` throws; "" when it throws
  // none. An exception of another type passes through.
  template <class E = std::exception, class F>
  std::string what_of(F&& f)
  {
    try
    {
      f();
    }
    catch (const E& e)
    {
      return e.what();
    }
    return {};
  }

  // An environment variable set to `value` (or unset, for null) while the
  // object lives; the old value, or its absence, comes back at `restore` or
  // at the end.
  class scoped_env
  {
  public:
    scoped_env(const char* name, const char* value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;
    void restore();

  private:
    std::string m_name;
    bool m_had = false;
    bool m_restored = false;
    std::string m_old;
  };

  // Bytes the process holds allocated on its heap now: the sanitizers' own
  // count in their builds (their allocators keep freed memory in quarantine,
  // so resident memory tells nothing there), the C library's otherwise.
  std::size_t heap_bytes_in_use();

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
