#include "quillstone_basic/nonce_search.h"

#include <limits>

#include "common/process_settings.h"
#include "quillstone_basic/difficulty.h"

namespace quillstone
{
  bool find_nonce_for_given_block(const get_pow_hash_t& gethash, block& bl, const difficulty_type& diffic,
                                  std::uint64_t height, const crypto::hash* seed_hash)
  {
    constexpr std::uint32_t last_nonce = std::numeric_limits<std::uint32_t>::max();
    while (bl.nonce != last_nonce)
    {
      // Re-read every round: the concurrency setting may change meanwhile.
      const unsigned int threads = diffic > 100 ? tools::get_max_concurrency() : 0;
      crypto::hash h{};
      gethash(bl, height, seed_hash, threads, h);
      if (check_hash(h, diffic))
      {
        bl.invalidate_hashes();
        return true;
      }
      ++bl.nonce;
    }
    bl.invalidate_hashes();
    return false;
  }
}
