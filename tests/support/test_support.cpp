/*
 * Gives tests child processes, outside commands, a memory limit, and small helpers for data,
 * environment and temporary folders. run_in_child runs a C++ body in a fork; the command functions
 * start another program and gather its output. run_python and run_command first check that what
 * they need is installed and turn a miss into a test failure with exit code 127, then the work
 * ends up in run_command_unchecked. scoped_env and temp_dir undo in their destructors what their
 * constructors did.
 */
#include "test_support.h"

#include "test_dependencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <stdexcept>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

// Present only in the sanitizer runtimes.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace kavrel_test
{
  int run_in_child(const std::function<int()>& body)
  {
    return wait_for_child(start_in_child(body));
  }

  pid_t start_in_child(const std::function<int()>& body)
  {
    // Text still buffered would exist in both processes and be printed twice, since the child
    // flushes before it ends.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
      throw std::runtime_error("fork failed");
    if (pid == 0)
    {
      // Stays the exit code when the body throws a std::exception.
      int code = 100;
      try
      {
        code = body();
      }
      catch (const std::exception& e)
      {
        std::fprintf(stderr, "child: %s\n", e.what());
      }
      // _exit skips static destructors and exit handlers, which are the parent's to run, but it
      // skips the stdio flush too.
      std::fflush(nullptr);
      ::_exit(code);
    }
    return pid;
  }

  int wait_for_child(pid_t pid)
  {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // As shells do: a child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status))
      return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  // The weak symbol has a null address unless a sanitizer runtime is linked in.
  bool sanitizer_allocator() { return __sanitizer_get_current_allocated_bytes != nullptr; }

  bool huge_pages_free()
  {
    std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
    if (!meminfo)
      return false;
    // Stays 0 when the line is not there, which then counts as no free pages.
    unsigned long long free_pages = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), meminfo))
      if (std::sscanf(line, "HugePages_Free: %llu", &free_pages) == 1)
        break;
    std::fclose(meminfo);
    return free_pages != 0;
  }

  address_space_limit::address_space_limit(std::size_t headroom)
  {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
      return;
    unsigned long long size_kib = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), status))
      if (std::sscanf(line, "VmSize: %llu kB", &size_kib) == 1)
        break;
    std::fclose(status);
    rlimit limit{};
    if (size_kib == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0)
      return;
    // RLIMIT_AS counts all mapped address space, so the headroom goes on top of what is mapped
    // now: a VmSize of 200000 kB and 1048576 bytes of headroom give 205848576.
    const rlim_t tight = static_cast<rlim_t>(size_kib) * 1024 + headroom;
    // A soft limit may not exceed the hard one, so no limit is set then.
    if (limit.rlim_max != RLIM_INFINITY && tight > limit.rlim_max)
      return;
    m_before_soft = limit.rlim_cur;
    limit.rlim_cur = tight;
    m_held = ::setrlimit(RLIMIT_AS, &limit) == 0;
  }

  void address_space_limit::lift()
  {
    if (!m_held)
      return;
    // Reads the limits again so that the hard one goes back as it stands and only the soft one
    // changes. If setrlimit fails, m_held stays set and a later call tries again.
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_before_soft);
    if (::setrlimit(RLIMIT_AS, &limit) == 0)
      m_held = false;
  }

  command_result run_case_alone(const std::string& test_case, const std::string& name, const std::string& value)
  {
    // Resolved in this process, because in the started command the link would name env, not the
    // test program.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return run_command_unchecked({"/usr/bin/env", name + "=" + value, self, "--gtest_filter=" + test_case});
  }

  bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
  {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
      // Asks once more after the deadline, so a condition that came true during the last sleep
      // still counts. `done` runs at least once, even with a limit of zero.
      if (std::chrono::steady_clock::now() >= deadline)
        return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::size_t heap_bytes_in_use()
  {
    if (__sanitizer_get_current_allocated_bytes)
      return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    // mallinfo2 counts blocks that malloc mapped on their own (hblkhd) apart from the rest in use.
    return info.uordblks + info.hblkhd;
  }

  const char* python3() { return "/usr/bin/python3"; }

  command_result run_command(const std::vector<std::string>& argv, const std::string& input)
  {
    if (argv.empty())
      throw std::invalid_argument("run_command: empty argv");
    if (const testing::AssertionResult found = have_program(argv[0]); !found)
    {
      ADD_FAILURE() << found.message();
      return {127, {}};
    }
    return run_command_unchecked(argv, input);
  }

  command_result run_command_unchecked(const std::vector<std::string>& argv, const std::string& input)
  {
    if (argv.empty())
      throw std::invalid_argument("run_command: empty argv");
    // Everything the child needs is made before the fork: a process with
    // other threads may be forked while one of them holds the allocator's
    // lock, and a child that allocated would wait for it forever. The pipes
    // are close-on-exec, so a command started at the same time by another
    // thread holds no end of them (which would keep this one's output open).
    std::vector<char*> args;
    // Holds pointers into argv's own strings, with the null pointer execvp needs at the end.
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
    {
      close(in_pipe[0]);
      close(in_pipe[1]);
      throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0)
      throw std::runtime_error("fork failed");
    if (pid == 0)
    {
      // dup2 leaves the copies open across exec.
      dup2(in_pipe[0], 0);
      // Standard error is left alone, so the command's error messages show up with the test's own
      // and are not in r.out.
      dup2(out_pipe[1], 1);
      execvp(args[0], args.data());
      _exit(127);
    }
    // The parent must drop its copy of the output's write end, or the read below would never see
    // the end of the output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    // Feeds the input while reading the output, so that neither side
    // blocks on a full pipe.
    command_result r;
    size_t written = 0;
    bool in_open = true;
    if (input.empty()) { close(in_pipe[1]); in_open = false; }
    char buf[65536];
    for (;;)
    {
      // poll ignores an entry whose descriptor is -1, which drops the input side once it is
      // closed.
      pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {in_open ? in_pipe[1] : -1, POLLOUT, 0}};
      if (poll(fds, 2, -1) < 0)
      {
        if (errno == EINTR) continue;
        break;
      }
      if (in_open && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)))
      {
        const ssize_t n = write(in_pipe[1], input.data() + written, std::min<size_t>(input.size() - written, 65536));
        if (n > 0) written += size_t(n);
        // Closing after the last byte gives the command its end of input. After a write error the
        // rest of the input is dropped, but the output is still read.
        if (n < 0 || written == input.size()) { close(in_pipe[1]); in_open = false; }
      }
      if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
      {
        const ssize_t n = read(out_pipe[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.out.append(buf, size_t(n));
      }
    }
    if (in_open) close(in_pipe[1]);
    close(out_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A command killed by a signal gives -1, unlike wait_for_child, which adds the signal to 128.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  command_result run_python(const std::string& script, const std::string& input, const std::vector<std::string>& args)
  {
    if (const testing::AssertionResult found = have_python_modules_of(script); !found)
    {
      ADD_FAILURE() << found.message();
      return {127, {}};
    }
    // With -c, Python finds `args` in sys.argv from index 1 on.
    std::vector<std::string> argv = {python3(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, input);
  }

  std::string to_hex(const void* data, size_t size)
  {
    static const char digits[] = "0123456789abcdef";
    // Unsigned, so that a byte above 127 does not turn into a negative index: 0xa5 gives 10 and 5,
    // written "a5".
    const auto* p = static_cast<const unsigned char*>(data);
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
      s.push_back(digits[p[i] >> 4]);
      s.push_back(digits[p[i] & 15]);
    }
    return s;
  }

  std::string to_hex(const std::string& bytes) { return to_hex(bytes.data(), bytes.size()); }

  std::vector<unsigned char> from_hex(const std::string& hex)
  {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw std::invalid_argument("bad hex digit");
    };
    // Checked first, as the loop below reads two digits for each byte. "1f" becomes 1 << 4 | 15,
    // which is 31.
    if (hex.size() % 2)
      throw std::invalid_argument("odd hex length");
    std::vector<unsigned char> v(hex.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<unsigned char>(nib(hex[2 * i]) << 4 | nib(hex[2 * i + 1]));
    return v;
  }

  std::vector<std::uint8_t> patterned_bytes(std::size_t n, unsigned first, unsigned step)
  {
    std::vector<std::uint8_t> v(n);
    // Values wrap at 256: first 250 and step 3 give 250, 253, 0, 3.
    for (std::size_t i = 0; i < n; ++i)
      v[i] = static_cast<std::uint8_t>(first + i * step);
    return v;
  }

  void expect_known_answers(const std::vector<known_answer>& answers,
                            const std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>& f)
  {
    for (std::size_t i = 0; i < answers.size(); ++i)
    {
      const known_answer& a = answers[i];
      const std::vector<std::uint8_t> out = f(a.message);
      // Compared as text, so expected_hex must be in lower case, as to_hex writes it. A mismatch
      // does not stop the remaining answers.
      EXPECT_EQ(to_hex(out.data(), out.size()), a.expected_hex)
        << "known answer " << i << ", message of " << a.message.size() << " bytes";
    }
  }

  scoped_env::scoped_env(const char* name, const char* value) : m_name(name)
  {
    // The old value is copied before setenv, which may invalidate getenv's pointer. m_had tells a
    // variable that was unset from one that was empty.
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had)
      m_old = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }

  scoped_env::~scoped_env()
  {
    restore();
  }

  void scoped_env::restore()
  {
    // The destructor calls this again after an explicit restore; a second run would undo changes
    // made since.
    if (m_restored)
      return;
    m_restored = true;
    if (m_had)
      ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }

  temp_dir::temp_dir()
  {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the final name over the X's in place, so the string must be writable. An
    // empty TMPDIR counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavrel-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_path = tmpl;
  }

  temp_dir::~temp_dir()
  {
    // A destructor must not throw, so errors of the removal are dropped.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
}
