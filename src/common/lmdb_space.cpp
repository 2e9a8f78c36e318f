#include "common/lmdb_space.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tools
{
  namespace lmdb_space
  {
    namespace
    {
      std::uint64_t page_size()
      {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
      }

      std::uint64_t round_up(std::uint64_t bytes, std::uint64_t unit) { return (bytes + unit - 1) / unit * unit; }

      // The length of the file and the bytes its allocated blocks hold
      // (st_blocks counts 512-byte units); false when it is missing.
      bool file_space(const std::string& path, std::uint64_t& length, std::uint64_t& held)
      {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
          return false;
        length = static_cast<std::uint64_t>(st.st_size);
        held = static_cast<std::uint64_t>(st.st_blocks) * 512;
        return true;
      }
    }

    std::uint64_t meta_pages_bytes() { return 2 * page_size(); }

    std::uint64_t lock_file_bytes(unsigned reader_slots)
    {
      constexpr std::uint64_t header = 256;
      constexpr std::uint64_t slot = 64;
      return round_up(header + slot * reader_slots, page_size());
    }

    std::uint64_t space_for_new_files(const std::string& folder, unsigned reader_slots, std::uint64_t new_data_bytes)
    {
      std::uint64_t length = 0, held = 0, needed = 0;
      if (!file_space(folder + "/lock.mdb", length, held) || length == 0)
        needed += lock_file_bytes(reader_slots);
      if (!file_space(folder + "/data.mdb", length, held))
        needed += new_data_bytes;
      return needed;
    }

    std::uint64_t unheld_map_bytes(const std::string& data_file, std::uint64_t map_size)
    {
      std::uint64_t length = 0, held = 0;
      if (!file_space(data_file, length, held))
        return map_size;
      return held < map_size ? map_size - held : 0;
    }

    std::string size_text(std::uint64_t bytes, bool round_up)
    {
      const struct
      {
        std::uint64_t size;
        const char* name;
      } units[] = {{1ull << 20, " MiB"}, {1ull << 10, " KiB"}};
      for (const auto& u : units)
        if (bytes >= u.size)
          return std::to_string(bytes / u.size + (round_up && bytes % u.size ? 1 : 0)) + u.name;
      return std::to_string(bytes) + " bytes";
    }
  }
}
