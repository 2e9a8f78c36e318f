// Whole-file routines: existence test, write a string to a file, read a file
// into a string with a size limit.
#pragma once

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

    // False when the file cannot be opened or read or is larger than
    // `max_size` (the target is then not touched).
    bool load_file_to_string(const std::string& path_to_file, std::string& target_str,
                             std::size_t max_size = 1000000000);
  }
}
