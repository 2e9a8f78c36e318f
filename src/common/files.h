// File-system utilities: owner-only files removed again when their owner
// object ends (the generated RPC login), exclusive file locks held for an
// object's life (a wallet's keys file), copying and atomically replacing
// files, creating directories on demand, and the default data directory.
#pragma once

#include <cstdio>
#include <string>
#include <system_error>

namespace tools
{
  // An open, exclusively locked file that its owner can only read on disk
  // while this process holds the one writable handle. The file is removed
  // when the object ends.
  class private_file
  {
  public:
    private_file() noexcept;
    private_file(std::FILE* handle, std::string filename) noexcept;
    private_file(private_file&& rhs) noexcept;
    // Closes the handle held so far. Its file is removed unless the new
    // object names the same file (a recreated file replaces it on disk).
    private_file& operator=(private_file&& rhs) noexcept;
    ~private_file() noexcept;

    // Removes any file of that name, then creates it afresh; an empty object
    // on any failure (callers test handle()).
    static private_file drop_and_recreate(const std::string& filename);

    // The creation step, with extra open flags (O_EXCL from
    // drop_and_recreate).
    static private_file create(const std::string& filename, int extra_flags = 0);

    std::FILE* handle() const noexcept { return m_handle; }
    const std::string& filename() const noexcept { return m_filename; }

    // Gives the file another name (replacing whatever that name held, a
    // link itself and not its target) and keeps the handle; false, with
    // errno set and nothing changed, when the rename fails.
    bool rename_to(const std::string& filename) noexcept;

  private:
    void close_handle() noexcept;

    std::FILE* m_handle;
    std::string m_filename;
  };

  // Opens (creating when missing) and locks a file for the object's life.
  // The lock belongs to this object's open file, not to the process: a second
  // locker on the same file is refused, in this process or another, and
  // closing some other descriptor of the file does not release it.
  class file_locker
  {
  public:
    explicit file_locker(const std::string& filename);
    ~file_locker();
    file_locker(const file_locker&) = delete;
    file_locker& operator=(const file_locker&) = delete;

    bool locked() const noexcept { return m_fd != -1; }
    // Why the file could not be opened to be locked (an errno value); 0
    // when it is locked, or when another holder kept the lock.
    int open_error() const noexcept { return m_open_error; }

  private:
    int m_fd;
    int m_open_error = 0;
  };

  // Copies `from` over `to` through a temporary file in the destination's
  // directory, so that `to` is never seen half-written. The permission bits
  // of `from` are kept. Throws boost::filesystem::filesystem_error.
  void copy_file(const std::string& from, const std::string& to);

  // Renames `old_name` over `new_name` in one step.
  std::error_code replace_file(const std::string& old_name, const std::string& new_name);

  // True when `path` is a directory afterwards.
  bool create_directories_if_necessary(const std::string& path);

  // $HOME/.bitkavrel (//.bitkavrel without a home).
  std::string get_default_data_dir();
}

// A non-blocking exclusive lock on the whole open file `fd`; 0 on success,
// -1 (logged, errno kept) on failure.
int flock_exnb(int fd);
