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
