#include "wallet/rules/subaddress_window.h"

#include <limits>

namespace tools
{
namespace rules
{
  namespace
  {
    constexpr std::uint64_t index_max = std::numeric_limits<std::uint32_t>::max();

    // count + lookahead - 1, held at the top instead of wrapping to a small
    // bound (which would shut the window).
    std::uint64_t last_index(std::uint64_t count, std::uint64_t lookahead)
    {
      if (count == 0 || count - 1 > index_max || lookahead > index_max - (count - 1))
        return index_max;
      return count - 1 + lookahead;
    }
  }

  bool within_subaddress_window(std::uint64_t accounts, std::uint64_t subaddresses, std::uint64_t lookahead_major,
                                std::uint64_t lookahead_minor, const quillstone::subaddress_index& index)
  {
    return index.major <= last_index(accounts, lookahead_major) &&
           index.minor <= last_index(subaddresses, lookahead_minor);
  }
}
}
