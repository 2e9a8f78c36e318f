// The compiled-in block hashes: a 32-bit little-endian group count N, then
// per group of 512 blocks the Keccak hash of their 512 ids and the Keccak
// hash of their 512 little-endian 64-bit weights; exactly 4 + 64 N bytes.
// On mainnet the SHA-256 of the whole data must match the digest built in
// with the data set; this build ships no data set, so nothing loads there.
#include "blockchain/blockchain.h"

#include <cstring>

#include "common/sha256sum.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    constexpr std::uint64_t blocks_per_group = 512;
    // The largest count for which 4 + 32 N fits in 32 bits.
    constexpr std::uint32_t max_block_groups = 134217727;
    // The SHA-256 of the mainnet data set, which goes with that data set;
    // none is shipped, so no mainnet data can match.
    const char expected_block_hashes_hash[] = "";
  }

  void Blockchain::load_compiled_in_block_hashes(const GetCheckpointsCallback& get_checkpoints)
  {
    if (!get_checkpoints || !m_fast_sync)
      return;
    const quex::span<const std::uint8_t> data = get_checkpoints(m_nettype);
    if (data.size() == 0)
      return;
    MINFO("Loading precomputed blocks (" << data.size() << " bytes)");
    if (m_nettype == MAINNET)
    {
      crypto::hash digest;
      if (!tools::sha256sum(data.data(), data.size(), digest))
      {
        MERROR("Failed to hash precomputed blocks data");
        return;
      }
      MINFO("precomputed blocks hash: " << quex::hex_for_log(digest) << ", expected " << expected_block_hashes_hash);
      std::string expected;
      if (!quex::from_hex::to_string(expected, quex::span<const char>(expected_block_hashes_hash,
                                                                      sizeof(expected_block_hashes_hash) - 1)) ||
          expected.size() != sizeof(crypto::hash))
      {
        MERROR("Failed to parse expected block hashes hash");
        return;
      }
      if (std::memcmp(expected.data(), &digest, sizeof(digest)) != 0)
      {
        MERROR("Block hash data does not match expected hash");
        return;
      }
    }
    if (data.size() < 5)
      return;
    const std::uint8_t* p = data.data();
    const std::uint32_t groups = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                 std::uint32_t(p[3]) << 24;
    if (groups > max_block_groups)
    {
      MERROR("Block hash data is too large");
      return;
    }
    if (data.size() != 4 + 64 * static_cast<std::uint64_t>(groups))
    {
      MERROR("Failed to load hashes - unexpected data size");
      return;
    }
    const std::uint64_t filled = (m_db->height() + blocks_per_group - 1) / blocks_per_group;
    if (groups == 0 || groups <= filled)
      return;
    m_block_group_hashes.reserve(m_block_group_hashes.size() + groups);
    for (std::uint32_t i = 0; i < groups; ++i)
    {
      std::pair<crypto::hash, crypto::hash> pair;
      std::memcpy(&pair.first, p + 4 + 64 * std::size_t(i), 32);
      std::memcpy(&pair.second, p + 36 + 64 * std::size_t(i), 32);
      m_block_group_hashes.push_back(pair);
    }
    m_blocks_hash_check.resize(blocks_per_group * m_block_group_hashes.size(),
                               std::make_pair(crypto::hash{}, std::uint64_t(0)));
    MINFO(groups << " block hashes loaded");

    // Blocks verified by these hashes skip the checks the pool's
    // transactions were admitted against: the pool starts over.
    m_tx_pool.lock();
    try
    {
      std::vector<transaction> txs;
      m_tx_pool.get_transactions(txs, true);
      for (const transaction& tx : txs)
      {
        pool_tx_details taken;
        m_tx_pool.take_tx(get_transaction_hash(tx), taken);
      }
    }
    catch (...)
    {
      m_tx_pool.unlock();
      throw;
    }
    m_tx_pool.unlock();
  }

  bool Blockchain::is_within_compiled_block_hash_area(std::uint64_t height) const
  {
    return height < m_block_group_hashes.size() * blocks_per_group;
  }
}
