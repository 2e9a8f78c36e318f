#include "common/password.h"

#include <cerrno>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace tools
{
  namespace
  {
    constexpr char ctrl_d = 4;
    constexpr char del = 127;

    // Reads one byte from standard input; false at end of input or on error.
    bool read_byte(char& c)
    {
      for (;;)
      {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1)
          return true;
        if (n < 0 && errno == EINTR)
          continue;
        return false;
      }
    }

    // Switches the terminal to byte-wise input, and off echo when asked, for
    // the life of the object. Hidden input keeps echo off for the whole
    // entry, not per character: the terminal echoes a key as it arrives, so
    // a key typed between two short windows would show on screen.
    class terminal_mode
    {
    public:
      terminal_mode(bool active, bool hide_input)
        : m_saved_ok(active && ::tcgetattr(STDIN_FILENO, &m_saved) == 0)
      {
        if (!m_saved_ok)
          return;
        struct termios raw = m_saved;
        raw.c_lflag &= ~ICANON;
        if (hide_input)
          raw.c_lflag &= ~ECHO;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      }
      ~terminal_mode()
      {
        if (m_saved_ok)
          ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
      }
      terminal_mode(const terminal_mode&) = delete;
      terminal_mode& operator=(const terminal_mode&) = delete;

    private:
      struct termios m_saved;
      bool m_saved_ok;
    };

    bool read_from_tty(quex::wipeable_string& pass, bool hide_input)
    {
      pass.reserve(password_container::max_password_size);
      // Echoed input keeps the per-character windows: the terminal is then
      // in line mode between keys, as a person at a visible prompt expects.
      const terminal_mode whole_entry(hide_input, true);

      while (pass.size() < password_container::max_password_size)
      {
        char c;
        bool ok;
        if (hide_input)
        {
          ok = read_byte(c);
        }
        else
        {
          const terminal_mode one_key(true, false);
          ok = read_byte(c);
        }
        if (!ok || c == ctrl_d)
          return false;
        if (c == '\n' || c == '\r')
        {
          std::cout << std::endl;
          return true;
        }
        if (c == del)
        {
          const bool removed = !pass.empty();
          if (removed)
            pass.pop_back();
          if (!hide_input)
          {
            std::cout << (removed ? "\b\b\b   \b\b\b" : "\b\b  \b\b");
            std::cout.flush();
          }
          continue;
        }
        pass.push_back(c);
      }
      return true;
    }

    bool read_from_file(quex::wipeable_string& pass)
    {
      pass.reserve(password_container::max_password_size);
      for (size_t i = 0; i < password_container::max_password_size; ++i)
      {
        char c;
        const ssize_t n = [&] {
          for (;;)
          {
            const ssize_t r = ::read(STDIN_FILENO, &c, 1);
            if (r < 0 && errno == EINTR)
              continue;
            return r;
          }
        }();
        if (n == 0)
          return true;
        if (n < 0)
          return false;
        if (c == '\n' || c == '\r')
          return true;
        pass.push_back(c);
      }
      return true;
    }

    bool read_password(const char* message, bool verify, bool hide_input, quex::wipeable_string& first,
                       quex::wipeable_string& second)
    {
      if (!::isatty(STDIN_FILENO))
        return read_from_file(first);

      for (;;)
      {
        if (message)
        {
          std::cout << message << ": ";
          std::cout.flush();
        }
        if (!read_from_tty(first, hide_input))
          return false;
        if (!verify)
          return true;

        std::cout << "Confirm password: ";
        std::cout.flush();
        if (!read_from_tty(second, hide_input))
          return false;
        if (first == second)
          return true;

        std::cout << "Passwords do not match! Please try again." << std::endl;
        first.clear();
        second.clear();
      }
    }
  }

  password_container::password_container() noexcept : m_password() {}

  password_container::password_container(std::string&& password) : m_password(std::move(password)) {}

  password_container::password_container(const quex::wipeable_string& password) : m_password(password) {}

  password_container::~password_container() noexcept
  {
    m_password.clear();
  }

  boost::optional<password_container> password_container::prompt(bool verify, const char* message, bool hide_input)
  {
    quex::wipeable_string first;
    quex::wipeable_string second;
    // Both buffers wipe themselves on every exit path.
    if (!read_password(message, verify, hide_input, first, second))
      return boost::none;
    return password_container(first);
  }

  boost::optional<login> login::parse(std::string&& userpass, bool verify,
                                      const std::function<boost::optional<password_container>(bool)>& prompt)
  {
    login out;
    const size_t colon = userpass.find(':');
    if (colon == std::string::npos)
    {
      boost::optional<password_container> entered = prompt(verify);
      if (!entered)
      {
        const quex::wipeable_string wiped(std::move(userpass));
        return boost::none;
      }
      out.password = std::move(*entered);
      out.username = userpass;
    }
    else
    {
      // The password goes straight from the input into the wipeable buffer.
      out.password = password_container(quex::wipeable_string(userpass.data() + colon + 1, userpass.size() - colon - 1));
      out.username = userpass.substr(0, colon);
    }
    const quex::wipeable_string wiped(std::move(userpass));
    return {std::move(out)};
  }
}
