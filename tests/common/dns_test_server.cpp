/*
 * Runs a small DNS hierarchy on the loopback address: it generates keys, writes zone files, signs
 * some of them and launches an nsd process that serves them all. The stages run in that order
 * because each reads files that the one before left in m_dir, and failures are described in
 * m_error. The resolver settings handed out point at this server and trust the root key made for
 * the run. Two further helpers imitate awkward peers: one holds a port open without answering, the
 * other forwards TCP connections to a loopback port on a thread and counts them.
 */
#include "dns_test_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace kavrel_test
{
  namespace
  {
    // File names are built by appending to these, trailing dot included, so "valid.kvrtest." is
    // stored in valid.kvrtest.zone. make_zones() signs the first two by their full names and
    // start() picks out the plain one by name, so a new entry needs changes in both.
    const char* const zone_names[] = {"valid.kvrtest.", "bogus.kvrtest.", "plain.kvrtest."};

    // Runs the commands at once, each in `dir` with its standard output in
    // `dir`/<i>.out, and waits for all; true when every one exits with 0.
    bool run_all(const std::string& dir, const std::vector<std::vector<std::string>>& commands)
    {
      std::vector<pid_t> pids;
      for (std::size_t i = 0; i < commands.size(); ++i)
      {
        std::vector<char*> argv;
        for (const auto& a : commands[i])
          argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null. The pointers borrow from commands,
        // which outlives the fork. Everything that allocates is done before the fork, since the
        // child of a process with several threads may only make async-signal-safe calls.
        argv.push_back(nullptr);
        const std::string out = dir + "/" + std::to_string(i) + ".out";
        const pid_t pid = ::fork();
        if (pid == 0)
        {
          // Opened before chdir, so a relative dir still resolves from the parent's working
          // directory. _exit skips the exit handlers and buffered output copied from the parent.
          const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (fd < 0 || ::dup2(fd, 1) < 0 || ::chdir(dir.c_str()) != 0)
            ::_exit(126);
          ::execv(argv[0], argv.data());
          ::_exit(127);
        }
        pids.push_back(pid);
      }
      bool ok = true;
      for (const pid_t pid : pids)
      {
        int status = 0;
        // A failed fork left -1 in the list, and waitpid(-1) would collect any child of this
        // process, so the entry only counts as a failure.
        if (pid < 0)
        {
          ok = false;
          continue;
        }
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        // A failure does not end the loop: the remaining children are still collected, so none is
        // writing files after the return.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      return ok;
    }

    // Looks in fixed directories, not in PATH, and takes the first executable match. An empty
    // string means not found.
    std::string find_tool(const std::string& name)
    {
      for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/", "/usr/local/bin/"})
      {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0)
          return path;
      }
      return {};
    }

    bool write_file(const std::string& path, const std::string& text)
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << text;
      return bool(out);
    }

    // A file that cannot be opened reads as an empty string, which make_zones() uses to notice a
    // missing key name.
    std::string read_file(const std::string& path)
    {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }

    // A port free for both TCP and UDP on 127.0.0.1 right now.
    std::uint16_t free_port()
    {
      const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
      if (tcp < 0)
        return 0;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof(addr);
      std::uint16_t port = 0;
      // Port 0 in addr lets the kernel choose. getsockname writes the choice back into addr, so
      // the UDP bind below tries the same number; 0 is returned if either bind fails.
      if (::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
          ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      {
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
          port = ntohs(addr.sin_port);
        if (udp >= 0)
          ::close(udp);
      }
      ::close(tcp);
      return port;
    }

    // The connection succeeds once the port is listening, even before the server has accepted
    // anything.
    bool accepts_tcp(std::uint16_t port)
    {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0)
        return false;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
      ::close(fd);
      return ok;
    }

    // write may take only part of the data: if 600 of 1000 bytes go out, the next call offers the
    // remaining 400.
    void write_all(int fd, const char* data, std::size_t size)
    {
      while (size > 0)
      {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          return;
        data += n;
        size -= static_cast<std::size_t>(n);
      }
    }
  }

  // Returns an empty string when every tool is found, otherwise text such as "not installed: nsd,
  // ldns-signzone (...)".
  std::string dns_test_server::missing_tools()
  {
    std::string missing;
    for (const char* tool : {"nsd", "ldns-keygen", "ldns-signzone"})
      if (find_tool(tool).empty())
        missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing.empty() ? missing : "not installed: " + missing + " (Debian packages nsd, ldnsutils)";
  }

  dns_test_server::dns_test_server(const std::string& zone_records, const std::string& root_records)
  {
    m_error = missing_tools();
    if (m_error.empty() && make_zones(zone_records, root_records))
      start();
  }

  dns_test_server::~dns_test_server()
  {
    // Members are destroyed after this body, so the server has ended before m_dir goes away.
    stop();
  }

  tools::dns_utils::detail::resolver_setup dns_test_server::setup() const
  {
    tools::dns_utils::detail::resolver_setup setup;
    setup.system_forwarders = {address()};
    // Should a probe fail, the "public" servers are this one too: nothing
    // leaves the machine.
    setup.fallback_resolvers = {address()};
    // The root zone is signed with a key made for this run, so validation must start from that
    // key's DS record.
    setup.trust_anchors = {m_root_anchor};
    // make_zones() puts a TXT record named probe in each child zone, so this name exists in a
    // correctly signed one.
    setup.probe_name = "probe.valid.kvrtest.";
    return setup;
  }

  tools::dns_utils::detail::test_upstream dns_test_server::upstream() const
  {
    return {address(), {m_root_anchor}};
  }

  bool dns_test_server::make_zones(const std::string& zone_records, const std::string& root_records)
  {
    // Keys for the root and the two signed zones. ldns-keygen prints the
    // common prefix of the files it writes and, for a key-signing key, also
    // writes its DS record (<prefix>.ds).
    const std::string keygen = find_tool("ldns-keygen");
    // The order is relied on below: position 0, 1 or 2 selects both the <i>.out file and the key
    // used for signing. The plain zone is left out because it stays unsigned.
    const std::vector<std::string> key_zones = {".", "valid.kvrtest.", "bogus.kvrtest."};
    std::vector<std::vector<std::string>> commands;
    for (const std::string& zone : key_zones)
      commands.push_back({keygen, "-a", "ECDSAP256SHA256", "-k", zone});
    if (!run_all(m_dir.path(), commands))
    {
      m_error = "ldns-keygen failed";
      return false;
    }
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < key_zones.size(); ++i)
    {
      const std::string out = read_file(m_dir.file(std::to_string(i) + ".out"));
      const std::string prefix = out.substr(0, out.find('\n'));
      if (prefix.empty())
      {
        m_error = "ldns-keygen printed no key name for " + key_zones[i];
        return false;
      }
      // The tool ran inside m_dir and printed a bare name, so the directory is put in front. The
      // result has no extension: ".ds" is added to read the DS record, and the signer takes it as
      // it is.
      keys.push_back(m_dir.file(prefix));
    }
    // Keeps the record itself, cutting at the first ';' or line end, and turns tabs into spaces.
    const auto first_line = [](const std::string& text) {
      std::string line = text.substr(0, text.find_first_of(";\n"));
      for (char& c : line)
        if (c == '\t')
          c = ' ';
      return line;
    };
    m_root_anchor = first_line(read_file(keys[0] + ".ds"));

    std::string root = "$ORIGIN .\n$TTL 300\n"
                       ". IN SOA ns.kvrtest. hostmaster.kvrtest. 1 3600 900 604800 300\n"
                       ". IN NS ns.kvrtest.\nns.kvrtest. IN A 127.0.0.1\n";
    for (const char* zone : zone_names)
      root += std::string(zone) + " IN NS ns." + zone + "\nns." + zone + " IN A 127.0.0.1\n";
    // The DS records must be in the root before it is signed. They tell a validator that valid and
    // bogus are signed, so the expired signatures in bogus count as a failure, while plain, with
    // no DS, is merely insecure.
    root += first_line(read_file(keys[1] + ".ds")) + "\n" + first_line(read_file(keys[2] + ".ds")) + "\n";
    root += root_records + "\n";
    if (!write_file(m_dir.file("root.zone"), root))
    {
      m_error = "cannot write the root zone";
      return false;
    }
    for (const char* zone : zone_names)
    {
      // Names such as @, ns and probe are relative and completed by $ORIGIN, so the same text,
      // zone_records included, fits all three zones.
      const std::string text = std::string("$ORIGIN ") + zone + "\n$TTL 300\n" +
                               "@ IN SOA ns hostmaster 1 3600 900 604800 300\n@ IN NS ns\nns IN A 127.0.0.1\n" +
                               "probe IN TXT \"probe\"\n" + zone_records + "\n";
      if (!write_file(m_dir.file(std::string(zone) + "zone"), text))
      {
        m_error = "cannot write the zone " + std::string(zone);
        return false;
      }
    }

    const std::string signzone = find_tool("ldns-signzone");
    // The signer writes its result next to the input with ".signed" added, the name start() puts
    // in the configuration. The jobs can run at once because each has its own zone and key.
    commands = {
      {signzone, m_dir.file("root.zone"), keys[0]},
      {signzone, m_dir.file("valid.kvrtest.zone"), keys[1]},
      // Signatures valid for one day in 2020 only.
      {signzone, "-i", "20200101000000", "-e", "20200102000000", m_dir.file("bogus.kvrtest.zone"), keys[2]},
    };
    if (!run_all(m_dir.path(), commands))
    {
      m_error = "ldns-signzone failed";
      return false;
    }
    return true;
  }

  bool dns_test_server::start()
  {
    const std::string nsd = find_tool("nsd");
    for (int attempt = 0; attempt < 5; ++attempt)
    {
      m_port = free_port();
      if (m_port == 0)
        continue;
      // State and log files go into m_dir, and the empty username and chroot let nsd run as the
      // user running the tests, without root rights.
      std::string conf = "server:\n  ip-address: 127.0.0.1@" + std::to_string(m_port) +
                         "\n  do-ip6: no\n  server-count: 1\n  username: \"\"\n  chroot: \"\"\n  database: \"\"\n"
                         "  zonesdir: \"" + m_dir.path() + "\"\n  zonelistfile: \"" + m_dir.file("zone.list") +
                         "\"\n  xfrdfile: \"" + m_dir.file("xfrd.state") + "\"\n  xfrdir: \"" + m_dir.path() +
                         "\"\n  pidfile: \"\"\n  logfile: \"" + m_dir.file("nsd.log") + "\"\n  verbosity: 1\n"
                         "remote-control:\n  control-enable: no\n";
      conf += "zone:\n  name: .\n  zonefile: \"" + m_dir.file("root.zone.signed") + "\"\n";
      for (const char* zone : zone_names)
        conf += std::string("zone:\n  name: ") + zone + "\n  zonefile: \"" + m_dir.file(std::string(zone) + "zone") +
                (std::string(zone) == "plain.kvrtest." ? "" : ".signed") + "\"\n";
      const std::string conf_file = m_dir.file("nsd.conf");
      if (!write_file(conf_file, conf))
      {
        m_error = "cannot write " + conf_file;
        return false;
      }

      // With -d nsd stays in the foreground, so m_pid is the server itself and can be waited for
      // and signalled.
      const std::vector<std::string> args = {nsd, "-d", "-c", conf_file};
      std::vector<char*> argv;
      for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // O_CLOEXEC closes this descriptor in nsd after exec; the copies dup2 makes on 1 and 2 stay
      // open.
      const int log_fd = ::open(m_dir.file("nsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

      m_pid = ::fork();
      if (m_pid == 0)
      {
        // The server goes down with the test process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (log_fd >= 0)
        {
          ::dup2(log_fd, 1);
          ::dup2(log_fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      if (log_fd >= 0)
        ::close(log_fd);
      if (m_pid < 0)
      {
        m_error = std::string("fork: ") + std::strerror(errno);
        return false;
      }

      // The listening sockets exist before the zones are read; queries that
      // arrive meanwhile wait in their queues. A loaded machine may take
      // long to start the server; one that exits (its port taken, say) is
      // tried again on another port.
      bool exited = false, listening = false;
      kavrel_test::poll_until([&] {
        int status;
        // WNOHANG returns 0 while the child runs and its pid once it has ended. The latter also
        // reaps it, and the port is then not tried.
        exited = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        listening = !exited && accepts_tcp(m_port);
        return exited || listening;
      });
      if (listening)
      {
        // Drops the message left by an earlier failed attempt.
        m_error.clear();
        return true;
      }
      m_error = "nsd did not start: " + read_file(m_dir.file("nsd.out")) + read_file(m_dir.file("nsd.log"));
      // An exited child is already reaped and its pid may be reused, so only a live one is
      // signalled.
      if (!exited)
        stop();
      m_pid = -1;
    }
    return false;
  }

  void dns_test_server::stop()
  {
    // kill takes 0 as the caller's process group and -1 as every process it may signal, so this
    // check must come first. It also makes a second call harmless.
    if (m_pid <= 0)
      return;
    ::kill(m_pid, SIGTERM);
    int status;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_pid = -1;
  }

  shared_resolver_on::shared_resolver_on(const dns_test_server& server)
  {
    // Never the public resolvers that DNS_PUBLIC=tcp would name.
    ::unsetenv("DNS_PUBLIC");
    const tools::dns_utils::detail::test_upstream upstream = server.upstream();
    tools::dns_utils::detail::set_test_upstream(&upstream);
  }

  shared_resolver_on::~shared_resolver_on()
  {
    tools::dns_utils::detail::set_test_upstream(nullptr);
  }

  // Nothing here accepts or reads: the kernel completes TCP handshakes up to the backlog and
  // queues datagrams, so a client connects or sends and then waits for a reply. With port 0 the
  // kernel picks the TCP port, and UDP is bound to the same one.
  silent_dns_server::silent_dns_server(const std::string& ip, std::uint16_t port) : m_ip(ip)
  {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    socklen_t len = sizeof(addr);
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1)
      return;
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (tcp < 0 || ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(tcp, 64) != 0 ||
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
      if (tcp >= 0)
        ::close(tcp);
      return;
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0 || ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
      ::close(tcp);
      if (udp >= 0)
        ::close(udp);
      return;
    }
    // Set only when both sockets are ready; the earlier returns close whatever they had opened.
    m_port = ntohs(addr.sin_port);
    m_tcp = tcp;
    m_udp = udp;
  }

  silent_dns_server::~silent_dns_server()
  {
    for (int fd : {m_udp, m_tcp})
      if (fd >= 0)
        ::close(fd);
  }

  tcp_relay::tcp_relay(const std::string& listen_ip, std::uint16_t listen_port, std::uint16_t target_port)
    : m_ip(listen_ip), m_target(target_port)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listen_port);
    socklen_t len = sizeof(addr);
    // The pipe is created last, so a failure at any step leaves only fd to close.
    if (::inet_pton(AF_INET, listen_ip.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(m_stop_pipe, O_CLOEXEC) != 0)
    {
      ::close(fd);
      return;
    }
    m_port = ntohs(addr.sin_port);
    // Must be set before the thread starts, because run() polls it.
    m_listen_fd = fd;
    m_thread = std::thread([this] { run(); });
  }

  tcp_relay::~tcp_relay()
  {
    if (m_thread.joinable())
    {
      // run() polls without a timeout, so this byte is what wakes it. The descriptors are closed
      // only after the join, when the thread no longer uses them.
      write_all(m_stop_pipe[1], "x", 1);
      m_thread.join();
    }
    for (int fd : {m_listen_fd, m_stop_pipe[0], m_stop_pipe[1]})
      if (fd >= 0)
        ::close(fd);
  }

  void tcp_relay::run()
  {
    // Each accepted client is paired with its own connection to the target.
    std::vector<std::pair<int, int>> pairs;
    const auto drop = [&pairs](std::size_t i) {
      ::close(pairs[i].first);
      ::close(pairs[i].second);
      pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (true)
    {
      // Rebuilt every round because pairs come and go. Slot 0 is the stop pipe, 1 the listener,
      // and pair i has its client at 2 + 2i and its target at 3 + 2i.
      std::vector<pollfd> fds = {{m_stop_pipe[0], POLLIN, 0}, {m_listen_fd, POLLIN, 0}};
      for (const auto& p : pairs)
      {
        fds.push_back({p.first, POLLIN, 0});
        fds.push_back({p.second, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0)
      {
        if (errno == EINTR)
          continue;
        break;
      }
      if (fds[0].revents)
        break;
      if (fds[1].revents & POLLIN)
      {
        const int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
        {
          // Counted on accept, so a client counts even if the target then refuses the connection.
          ++m_connections;
          const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          addr.sin_port = htons(m_target);
          if (upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
          {
            pairs.emplace_back(client, upstream);
          }
          else
          {
            ::close(client);
            if (upstream >= 0)
              ::close(upstream);
          }
        }
        // After an accept pairs may be longer than fds: with one old pair fds has 4 entries, but a
        // second pair would be looked up at 4 and 5. Data already waiting is reported again by the
        // next poll.
        continue;
      }
      // Copy whatever arrived; a closed side ends its pair.
      for (std::size_t i = pairs.size(); i-- > 0;)
      {
        const pollfd& from_client = fds[2 + 2 * i];
        const pollfd& from_target = fds[3 + 2 * i];
        bool closed = false;
        for (const auto& [in, out] : {std::make_pair(&from_client, pairs[i].second),
                                      std::make_pair(&from_target, pairs[i].first)})
        {
          // Any event leads to a read, including a hang-up or error, which shows as a result of 0
          // or less. Once one direction has closed, the other is not read.
          if (!in->revents || closed)
            continue;
          char buffer[65536];
          const ssize_t n = ::read(in->fd, buffer, sizeof(buffer));
          if (n <= 0)
            closed = true;
          else
            write_all(out, buffer, static_cast<std::size_t>(n));
        }
        if (closed)
          drop(i);
      }
    }
    for (std::size_t i = pairs.size(); i-- > 0;)
      drop(i);
  }
}
