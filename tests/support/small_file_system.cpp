/*
 * Runs a test body in a forked child that first mounts a small file system, and measures or uses
 * up the space on it. An image, for the kinds that need one, is made and formatted in the parent;
 * the mount happens in the child once it has its own mount namespace, and the body runs only when
 * that mount worked. A refused mount or format prints its reason and yields small_fs_unavailable,
 * which the child passes up as its exit code. The space helpers act on whatever file system holds
 * their path, so a body must call them inside the child to reach the small one.
 */
#include "small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "test_support.h"

namespace kavrel_test
{
  namespace
  {
    // mke2fs lives in /usr/sbin, which a test's PATH may lack.
    std::string sbin_program(const char* name)
    {
      // The first folder with an executable of that name wins. With none, the bare name goes back,
      // which execvp in run_command_unchecked looks up on PATH.
      for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((std::string(folder) + name).c_str(), X_OK) == 0)
          return std::string(folder) + name;
      return name;
    }

    int unavailable(const std::string& why)
    {
      std::fprintf(stderr, "no small file system on this machine: %s\n", why.c_str());
      return small_fs_unavailable;
    }

    // In the child, over the tmpfs at `mount_point`: bindfs serves the
    // folder over itself through FUSE, as a process of the child's that
    // the kernel ends when the child ends (its mount goes with the child's
    // mount namespace).
    int serve_through_fuse(const std::string& mount_point)
    {
      const std::string bindfs = sbin_program("bindfs");
      // Taken before the fork, for the server to compare its parent with.
      const pid_t child = ::getpid();
      std::fflush(nullptr);
      const pid_t server = ::fork();
      if (server < 0)
        return unavailable(std::string("fork: ") + std::strerror(errno));
      if (server == 0)
      {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that ends after the prctl call. If it ended
        // earlier, getppid gives another process and the server exits instead of staying behind.
        // -f keeps bindfs in this very process, which the signal and the waitpid calls below rely
        // on.
        if (::getppid() == child)
          ::execl(bindfs.c_str(), bindfs.c_str(), "-f", mount_point.c_str(), mount_point.c_str(),
                  static_cast<char*>(nullptr));
        ::_exit(127);
      }
      // statfs succeeds on the bare tmpfs as well, so only the type it reports tells that bindfs
      // has taken over the folder.
      constexpr unsigned long fuse_magic = 0x65735546;
      bool ended = false;
      // True also when the server has ended, which stops the wait early; `ended` tells the two
      // outcomes apart.
      const bool mounted = poll_until([&] {
        struct statfs st;
        if (::statfs(mount_point.c_str(), &st) == 0 && static_cast<unsigned long>(st.f_type) == fuse_magic)
          return true;
        int status = 0;
        ended = ::waitpid(server, &status, WNOHANG) == server;
        return ended;
      });
      if (mounted && !ended)
        return 0;
      // A server that ended was already reaped by the waitpid above, and its process number may
      // belong to another process, so only a live one is killed.
      if (!ended)
      {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        return unavailable("bindfs mounted no FUSE file system within 60 s");
      }
      return unavailable("bindfs could not mount a FUSE file system (it needs /dev/fuse, and the program: "
                         "scripts/install-deps installs bindfs)");
    }

    // In the child: a private mount namespace, then the file system.
    int mount_in_child(small_fs_kind kind, std::uint64_t bytes, const std::string& mount_point,
                       const std::string& image)
    {
      if (::unshare(CLONE_NEWNS) != 0)
        return unavailable(std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno));
      // Nothing mounted here may reach the parent's namespace.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return unavailable(std::string("making / private: ") + std::strerror(errno));
      if (kind == small_fs_kind::tmpfs || kind == small_fs_kind::fuse)
      {
        // The tmpfs carries the size limit for both kinds: bindfs passes writes on to it and
        // reports its space.
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0)
          return unavailable(std::string("mounting a tmpfs: ") + std::strerror(errno));
        return kind == small_fs_kind::fuse ? serve_through_fuse(mount_point) : 0;
      }
      // Unchecked, so that a missing mount program comes back as exit code 127 and leads to
      // small_fs_unavailable, not to a test failure.
      const command_result r =
          run_command_unchecked({sbin_program("mount"), "-o", "loop", "-t", name_of(kind), image, mount_point});
      if (r.exit_code != 0)
        return unavailable(std::string("mounting an ") + name_of(kind) + " image on a loop device failed (exit " +
                           std::to_string(r.exit_code) + ")");
      return 0;
    }

    // The command that makes a file system of `kind` in `image`.
    std::vector<std::string> mkfs_of(small_fs_kind kind, const std::string& image)
    {
      // The default branch stands for ext4; the caller asks for image kinds only, so tmpfs and
      // fuse do not get here. -m 0 matters to free_bytes, which counts f_bavail: blocks reserved
      // for root would be missing there and yet usable by a test running as root.
      switch (kind)
      {
      case small_fs_kind::ext3:
        return {sbin_program("mke2fs"), "-q", "-F", "-t", "ext3", "-m", "0", "-E", "nodiscard", image};
      case small_fs_kind::xfs:
        return {sbin_program("mkfs.xfs"), "-q", "-f", "-K", image};
      case small_fs_kind::btrfs:
        return {sbin_program("mkfs.btrfs"), "-q", "-f", "--nodiscard", image};
      default:
        return {sbin_program("mke2fs"), "-q", "-F", "-t", "ext4", "-m", "0", "-E", "nodiscard", image};
      }
    }
  }

  // mount_in_child passes these names to mount -t for the image kinds, so they must stay the names
  // mount knows. The fuse text is no such name and is never passed there.
  const char* name_of(small_fs_kind kind)
  {
    switch (kind)
    {
    case small_fs_kind::tmpfs:
      return "tmpfs";
    case small_fs_kind::ext4:
      return "ext4";
    case small_fs_kind::ext3:
      return "ext3";
    case small_fs_kind::xfs:
      return "xfs";
    case small_fs_kind::btrfs:
      return "btrfs";
    case small_fs_kind::fuse:
      return "FUSE (bindfs over a tmpfs)";
    }
    return "?";
  }

  int run_on_small_file_system(small_fs_kind kind, std::uint64_t bytes, const std::string& mount_point,
                               const std::function<int()>& body)
  {
    std::filesystem::create_directories(mount_point);
    // Beside the mount point, not in it, where the mount would hide it.
    const std::string image = mount_point + ".img";
    const bool on_image = kind != small_fs_kind::tmpfs && kind != small_fs_kind::fuse;
    if (on_image)
    {
      {
        // resize_file needs a file that exists; "w" also empties one left by an earlier run, so
        // the image starts as zeros.
        std::FILE* f = std::fopen(image.c_str(), "w");
        if (!f)
          return unavailable("cannot make " + image);
        std::fclose(f);
      }
      std::filesystem::resize_file(image, bytes);
      const std::vector<std::string> mkfs = mkfs_of(kind, image);
      const command_result r = run_command_unchecked(mkfs);
      if (r.exit_code != 0)
      {
        std::error_code ec;
        std::filesystem::remove(image, ec);
        return unavailable(mkfs.front() + " failed (exit " + std::to_string(r.exit_code) +
                           "; scripts/install-deps installs e2fsprogs, xfsprogs and btrfs-progs)");
      }
    }
    // A failed mount skips the body. A body must not return small_fs_unavailable itself, as the
    // caller could not tell that from a refused mount.
    const int code = run_in_child([&] {
      if (const int mounted = mount_in_child(kind, bytes, mount_point, image))
        return mounted;
      return body();
    });
    if (on_image)
    {
      // The error code overload does not throw, so a failed removal cannot hide the child's
      // result.
      std::error_code ec;
      std::filesystem::remove(image, ec);
    }
    return code;
  }

  bool shown_in_place(const std::string& path)
  {
    // lsattr prints the attribute letters, a space and the path. Only the part before the first
    // space is searched, so a C in the path does not count.
    const command_result r = run_command({"lsattr", "-d", path});
    return r.exit_code == 0 && r.out.substr(0, r.out.find(' ')).find('C') != std::string::npos;
  }

  std::uint64_t free_bytes(const std::string& path)
  {
    struct statvfs st;
    // A failed call reads as nothing free, the same answer as for a full disk.
    if (::statvfs(path.c_str(), &st) != 0)
      return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  bool fill_disk_leaving(const std::string& path, std::uint64_t leave)
  {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0)
      return false;
    // A few steps: a file system's own records take blocks as the file
    // grows, so one allocation of the free space less `leave` overshoots.
    // Then page by page, to the last page when nothing is to be left.
    bool ok = true;
    for (int step = 0; step < 4 && ok; ++step)
    {
      const std::uint64_t free = free_bytes(path);
      // Rounded down to whole pages: with 1000000 free and 100000 to leave, 900000 becomes 897024,
      // or 219 pages. The comparison keeps the unsigned difference from wrapping when less than
      // `leave` is free.
      const std::uint64_t take = free > leave ? (free - leave) & ~std::uint64_t(4095) : 0;
      if (take == 0)
        break;
      // A refused step ends this loop only; the page loop below still goes on.
      ok = ::posix_fallocate(fd, ::lseek(fd, 0, SEEK_END), static_cast<off_t>(take)) == 0;
    }
    for (int page = 0; page < 1024 && free_bytes(path) > leave; ++page)
      if (::posix_fallocate(fd, ::lseek(fd, 0, SEEK_END), 4096) != 0)
        break;
    // btrfs tells its free space only roughly: with nothing to be left, the
    // disk is full once it refuses a page, by halving what is asked.
    bool refused = false;
    // Starts 1 MiB above the reported free space, in case that is too low. A size that succeeds is
    // asked again, and a refused one is halved to whole pages: 12288 becomes 4096. Only a refused
    // single page counts as full.
    if (leave == 0)
      for (std::uint64_t take = free_bytes(path) + (1u << 20); take >= 4096 && !refused;)
        if (::posix_fallocate(fd, ::lseek(fd, 0, SEEK_END), static_cast<off_t>(take)) != 0)
        {
          refused = take == 4096;
          take = take / 2 & ~std::uint64_t(4095);
        }
    ::close(fd);
    return refused || free_bytes(path) <= leave + 4096;
  }
}
