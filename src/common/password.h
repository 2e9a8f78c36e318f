// Secrets typed by a person: a password held in a wipeable buffer, read from
// the terminal without echo (or from redirected standard input), and a login
// made of a user name and such a password.
#pragma once

#include <boost/optional/optional.hpp>
#include <functional>
#include <string>

#include "wipeable_string.h"

namespace tools
{
  class password_container
  {
  public:
    // A prompted password holds at most this many characters.
    static constexpr size_t max_password_size = 1024;

    password_container() noexcept;
    // Takes the text; the source is wiped and left empty.
    explicit password_container(std::string&& password);
    explicit password_container(const quex::wipeable_string& password);
    password_container(password_container&&) noexcept = default;
    password_container& operator=(password_container&&) noexcept = default;
    password_container(const password_container&) = delete;
    password_container& operator=(const password_container&) = delete;
    ~password_container() noexcept;

    const quex::wipeable_string& password() const noexcept { return m_password; }

    // On a terminal: writes `message` and ": ", reads a line (without echo
    // when `hide_input`), and with `verify` asks again until both entries
    // match. From redirected input: reads one line silently. Nothing when
    // reading fails (end of input, Ctrl-D).
    static boost::optional<password_container> prompt(bool verify, const char* message = "Password",
                                                      bool hide_input = true);

  private:
    quex::wipeable_string m_password;
  };

  struct login
  {
    login() = default;
    login(std::string&& username_, password_container&& password_)
      : username(std::move(username_)), password(std::move(password_))
    {}

    // "user:password" (the password may be empty or hold colons). Without a
    // colon the whole text is the user name and `prompt(verify)` is asked for
    // the password; nothing when it gives nothing. The input is wiped.
    static boost::optional<login> parse(std::string&& userpass, bool verify,
                                        const std::function<boost::optional<password_container>(bool)>& prompt);

    std::string username;
    password_container password;
  };
}
