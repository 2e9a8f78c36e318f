/*
 * Picks the proof-of-work hash for a block and computes it. The block overloads build the hashing
 * blob and pass it to the blob overload, which tests the fixed height first, then the version, and
 * looks up a seed only for RandomX. get_altblock_longhash skips these choices and uses the
 * caller's seed.
 */
#include "quillstone_core/block_pow.h"

#include <stdexcept>
#include <string>

#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "hex.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_core/pow_seed_source.h"

namespace quillstone
{
  namespace
  {
    // Variant 1 mixes bytes 35 to 42 of its input into the scratchpad walk.
    constexpr std::size_t variant_1_min_input = 43;

    const std::string& fixed_pow_hash_text()
    {
      static const std::string text = "ac3114ce1669293f9bdc3145a3d281e22f24753164fb94c82b112156f03fa17d";
      return text;
    }
  }

  bool get_block_longhash(const pow_seed_source* pbc, const blobdata& bd, crypto::hash& res, std::uint64_t height,
                          int major_version, const crypto::hash* seed_hash)
  {
    // Comes before the version test, so at this height neither the blob nor the seed affects the
    // result.
    if (height == fixed_pow_hash_height)
    {
      const std::string& text = fixed_pow_hash_text();
      quex::from_hex::to_buffer(quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(res.data), sizeof(res.data)),
                                quex::span<const char>(text.data(), text.size()));
      return true;
    }

    if (major_version < randomx_block_version)
    {
      // Version 7 gives variant 1 and version 8 variant 2; versions up to 6 give 0.
      const int variant = major_version > 6 ? major_version - 6 : 0;
      if (variant == 1 && bd.size() < variant_1_min_input)
        throw std::logic_error("Slow hash variant 1 is undefined for inputs of less than 43 bytes");
      qs_slow_hash(bd.data(), bd.size(), res.data, variant, 0, height);
      return true;
    }

    crypto::hash seed{};
    // A given seed hash saves the chain lookup, but it is used only when `pbc` is set.
    if (pbc)
      seed = seed_hash ? *seed_hash : pbc->get_pending_block_id_by_height(rx_seedheight(height));
    rx_slow_hash(seed.data, bd.data(), bd.size(), res.data);
    return true;
  }

  bool get_block_longhash(const pow_seed_source* pbc, const block& b, crypto::hash& res, std::uint64_t height,
                          const crypto::hash* seed_hash)
  {
    const blobdata bd = get_block_hashing_blob(b);
    return get_block_longhash(pbc, bd, res, height, b.major_version, seed_hash);
  }

  crypto::hash get_block_longhash(const pow_seed_source* pbc, const block& b, std::uint64_t height,
                                  const crypto::hash* seed_hash)
  {
    crypto::hash h{};
    get_block_longhash(pbc, b, h, height, seed_hash);
    return h;
  }

  void get_altblock_longhash(const block& b, crypto::hash& res, const crypto::hash& seed_hash)
  {
    const blobdata bd = get_block_hashing_blob(b);
    rx_slow_hash(seed_hash.data, bd.data(), bd.size(), res.data);
  }
}
