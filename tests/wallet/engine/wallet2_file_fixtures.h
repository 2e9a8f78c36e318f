// Wallets with fixed keys for the file tests, made in memory: the account
// comes from a fixed seed set through the test access (creating wallets is
// not the file code's business), then the keys are set up for a password.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

namespace file_test
{
  using peek = tools::wallet2_test_access;

  inline const quex::wipeable_string& password()
  {
    static const quex::wipeable_string p("correct horse");
    return p;
  }

  inline crypto::secret_key seed()
  {
    crypto::secret_key s = kavrel_test::filled<crypto::secret_key>(0x07);
    s.data[31] = 0;  // a reduced scalar
    return s;
  }

  // A wallet with the fixed account and its primary account, keys set up
  // for password(). Unattended unless asked otherwise, as the server makes
  // its wallets; a small subaddress window keeps opening cheap.
  inline std::unique_ptr<tools::wallet2> seeded_wallet(bool unattended = true,
                                                       quillstone::network_type net = quillstone::MAINNET)
  {
    auto w = std::make_unique<tools::wallet2>(net, 1, unattended);
    peek::identity(*w).m_account.generate(seed(), true);
    peek::settings(*w).m_subaddress_lookahead_major = 2;
    peek::settings(*w).m_subaddress_lookahead_minor = 3;
    // What creating a wallet records in its cache: the address it belongs to.
    peek::cache(*w).m_account_public_address = peek::identity(*w).m_account.get_keys().m_account_address;
    peek::setup_keys(*w, password());
    w->add_subaddress_account("Primary account");
    return w;
  }

  inline std::unique_ptr<tools::wallet2> opened(const std::string& path,
                                                const quex::wipeable_string& pw = password(), bool unattended = true)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, unattended);
    peek::load(*w, path, pw);
    return w;
  }

  inline std::string read_file(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  inline void write_file(const std::string& path, const std::string& bytes)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

  // Whether a second program would get the lock on `path` now: a process of
  // its own takes it the way a wallet does.
  inline bool lockable_from_another_process(const std::string& path)
  {
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      tools::file_locker lock(path);
      ::_exit(lock.locked() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
}
