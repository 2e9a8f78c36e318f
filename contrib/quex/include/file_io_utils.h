// Whole-file routines: existence test, write a string to a file, read a file
// into a string with a size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quex
{
  namespace file_io_utils
  {
    // True for any existing object (file, directory, link target, device);
    // false when the path or a component is missing or not a directory.
    // Other failures throw boost::filesystem::filesystem_error.
    bool is_file_exist(const std::string& path);

    // Replaces the file's whole content. The data goes to a temporary file in
    // the same directory, which is synced and then renamed over the target,
    // so a crash leaves either the old or the new content, never a torn
    // file. An existing target keeps its permission bits; a new file gets
    // those the file-creation mask allows. False on any failure, with the
    // target untouched.
    bool save_string_to_file(const std::string& path_to_file, const std::string& str);
    // The same, with `before_rename` called on the complete, synced
    // temporary file just before it replaces the target: a caller can take
    // over the new file (lock it) before anyone can open it under the
    // target's name. False (or an exception) from it abandons the
    // replacement: the temporary file is removed and the target untouched.
    bool save_string_to_file(const std::string& path_to_file, const std::string& str,
                             const std::function<bool(const std::string& temp_path)>& before_rename);

    // save_string_to_file for content made in pieces: each piece goes to the
    // temporary file as soon as it is ready, while the rest is still being
    // made, and the disk starts on it at once (on Linux), so that commit()
    // waits only for what was written last. Nothing is visible under the
    // target's name before commit(); an object destroyed (or abandoned)
    // without a commit removes its temporary file and leaves the target
    // untouched. write_at() may be called from another thread than the one
    // that made the object, one call at a time, all of them before commit().
    class file_replacement
    {
    public:
      // False from opened() (errno telling why) when no temporary file
      // could be made.
      explicit file_replacement(const std::string& path_to_file);
      ~file_replacement();
      file_replacement(const file_replacement&) = delete;
      file_replacement& operator=(const file_replacement&) = delete;

      bool opened() const { return m_fd >= 0; }
      // `size` bytes at `offset` of the new content. A failure stays: every
      // later write and the commit fail too.
      bool write_at(std::uint64_t offset, const char* data, std::size_t size);
      // The new content is its first `size` bytes (what was written past
      // them is cut off): synced, offered to `before_rename` as
      // save_string_to_file offers it, and put in the target's place. False
      // (errno telling why) leaves the target untouched and no temporary.
      bool commit(std::uint64_t size, const std::function<bool(const std::string& temp_path)>& before_rename);
      // Closes and removes the temporary file (a second call does nothing).
      void abandon() noexcept;

    private:
      std::string m_target;
      std::string m_temp;
      int m_fd = -1;
      int m_error = 0;
      std::uint64_t m_extent = 0;  // the end of the furthest write
    };

    // The same for a name that must not be taken yet: the complete, synced
    // file is published under the name with a hard link, which fails when
    // the name exists (a link or a dangling link included), so of two
    // writers of one new name one fails and neither replaces what the other
    // wrote. On a file system without hard links the name is first taken by
    // an exclusive create and then replaced by the complete file. False,
    // with errno EEXIST when the name was taken, the target untouched.
    bool save_string_to_new_file(const std::string& path_to_file, const std::string& str,
                                 const std::function<bool(const std::string& temp_path)>& before_publish);

    // Removes what the saves above leave when their process dies before the
    // rename: "<path>.tmp<pid>-<n>" beside the file `path` (resolved as the
    // saves resolve it), whose process no longer runs, and only regular
    // files owned by this user (never a link, a directory or another
    // user's file). Returns how many it removed.
    std::size_t remove_stale_temporaries(const std::string& path);

    // False when the file cannot be opened or read or is larger than
    // `max_size` (the target is then not touched).
    bool load_file_to_string(const std::string& path_to_file, std::string& target_str,
                             std::size_t max_size = 1000000000);
  }
}
