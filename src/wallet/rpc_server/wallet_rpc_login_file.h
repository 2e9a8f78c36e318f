// The generated login's file: "kavrel-wallet-rpc.<port>.login" in the
// working directory, the port written as its number without leading zeros
// however the option wrote it, holding "kavrel:<password>" with no line end,
// readable and writable by its owner only. Clients wait for the name to
// appear and read the login from it, so the name must only ever lead to the
// login of a server that serves the port, or to nothing.
//
// Liveness is a lock: a server holds its file locked (flock, exclusive) from
// the moment it creates it until it has removed the name, and the kernel
// drops the lock when the process dies however it dies. A file of the name
// (or a temporary beside it) that this user owns, that is a plain file with
// no other name and on which a shared lock can be taken is therefore a dead
// server's, and is removed. Whoever only tests the lock takes a shared one,
// so that a client testing it as well never makes a dead file look live. A
// file of another user, a link or anything else is never touched.
//
// Every step that creates, judges, renames or removes one of these names
// holds the directory locked (flock on the directory) meanwhile, so no step
// sees another's half done: a new file is locked before another start can
// see its name, a judged file is removed or replaced before its state can
// change, and a server removes the name only while it still leads to its
// own file. Where the directory cannot be locked (a file system without
// flock), the steps run unserialised.
//
// The file is written before the server binds, under a temporary name
// ("<name>.XXXXXX"), and takes the login file's name once the port is bound:
// a start that fails before that leaves the name, and the file of a server
// serving there, as they were.
#pragma once

#include <string>

namespace tools
{
  class wallet_rpc_login_file
  {
  public:
    wallet_rpc_login_file() = default;
    // Removes the file while it is still this server's.
    ~wallet_rpc_login_file();
    wallet_rpc_login_file(const wallet_rpc_login_file&) = delete;
    wallet_rpc_login_file& operator=(const wallet_rpc_login_file&) = delete;

    static std::string name_for(const std::string& port);

    // Removes the login file of `port` and the temporaries beside it that
    // dead servers and starts left (see above). Never fails; logs what it
    // removed.
    static void remove_dead(const std::string& port);

    // Writes the login to a new temporary beside the login file of `port`
    // (after removing what dead servers left). False, logged, when the name
    // holds something that is not this user's plain file, when a live
    // server holds it (the message names `where`, the addresses this server
    // would serve, and the port), or when the file cannot be written.
    bool write(const std::string& port, const std::string& where, const std::string& password);
    // Gives the written file the login file's name, replacing a dead
    // server's; false, logged, as for write. Nothing written: true.
    bool publish();
    // Removes the file (or its temporary) while the name still leads to it,
    // and lets go of it. Idempotent.
    void remove();

    // The name the file has now: the temporary's until published; empty
    // when none is held.
    const std::string& current_name() const { return m_current; }

  private:
    // Whether the login file's name may be taken: nothing there, or a dead
    // server's file; logs the refusal. Within a directory step.
    bool may_take_name() const;
    // Removes the held file's name while it leads to it, then lets go of
    // the file. Within a directory step.
    void drop_within_step();

    int m_directory = -1;
    int m_fd = -1;
    std::string m_port;
    std::string m_where;
    std::string m_name;     // the login file's
    std::string m_current;  // the temporary's, then the login file's
  };
}
