// Rings and transfers over a chain's own outputs, shared by the loopback
// daemon and the node fixture: an owned output with what spending it needs,
// the ring around it drawn from the outputs of its amount, and a signed
// RingCT transfer (CLSAG, Bulletproofs+, view tags) by the project's
// transaction construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_source_entry.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/tx_construction.h"
#include "ringct/rct_types.h"

namespace kavrel_test
{
  // An output of the chain as its owner knows it, with what spending it needs.
  struct chain_output
  {
    std::uint64_t amount = 0;
    std::uint64_t global_index = 0;  // among the outputs of its index amount
    std::uint64_t index_amount = 0;  // 0 for RingCT and version-2 coinbase outputs
    crypto::public_key key{};
    rct::key commitment{};
    rct::key mask{};  // the identity for a clear amount
    bool rct = false;  // spent as a RingCT output: every output of a version-2 transaction
    crypto::hash txid{};
    std::uint64_t height = 0;
    std::size_t index_in_tx = 0;
    crypto::public_key tx_pub_key{};
    std::vector<crypto::public_key> additional_tx_keys;
    quillstone::subaddress_index subaddress{};
  };

  // An output of one index amount as a ring may take it.
  struct ring_candidate
  {
    crypto::public_key key{};
    rct::key commitment{};
    std::uint64_t height = 0;
    std::uint64_t unlock_time = 0;
  };

  // Blocks an output lies under before a ring may use it.
  constexpr std::uint64_t ring_spendable_age = 10;

  // The source that spends `in` in a ring of `ring_size` outputs of its
  // amount (`candidates`, by index among them) on a chain of `chain_height`
  // blocks. The decoys are outputs a node lets a ring use now (unlocked, 10
  // blocks deep) while there are enough of them, else any, picked by a
  // generator seeded from the output so that a test builds the same rings
  // each run. Throws std::runtime_error when the amount has too few outputs.
  inline quillstone::tx_source_entry ring_source(const chain_output& in, const std::vector<ring_candidate>& candidates,
                                                 std::uint64_t chain_height, std::size_t ring_size)
  {
    if (candidates.size() < ring_size)
      throw std::runtime_error("too few outputs for a ring");
    std::vector<std::uint64_t> usable;
    for (std::uint64_t i = 0; i < candidates.size(); ++i)
    {
      const ring_candidate& o = candidates[i];
      if (i != in.global_index && o.unlock_time <= chain_height && o.height + ring_spendable_age <= chain_height)
        usable.push_back(i);
    }
    std::mt19937_64 pick(static_cast<std::uint64_t>(in.key.data[0]) << 8 | in.key.data[1]);
    const bool young_too = usable.size() + 1 < ring_size;
    std::set<std::uint64_t> members{in.global_index};
    while (members.size() < ring_size)
      members.insert(young_too ? pick() % candidates.size() : usable[pick() % usable.size()]);
    quillstone::tx_source_entry src;
    for (std::uint64_t index : members)
    {
      if (index == in.global_index)
        src.real_output = src.outputs.size();
      src.outputs.emplace_back(index, rct::ctkey{quillstone::to_rct(candidates[index].key), candidates[index].commitment});
    }
    src.real_out_tx_key = in.tx_pub_key;
    src.real_out_additional_tx_keys = in.additional_tx_keys;
    src.real_output_in_tx_index = in.index_in_tx;
    src.amount = in.amount;
    src.rct = in.rct;
    src.mask = in.mask;
    return src;
  }

  // A signed transfer of `sources` (worth `in_sum`) paying `destinations`
  // and `fee`, what is left going back to `change`; its outputs carry view
  // tags unless its range proofs are Borromean ones, which belong to fork
  // versions before view tags. Throws
  // std::runtime_error when the inputs do not cover the payments or the
  // construction fails.
  inline quillstone::transaction ring_transfer(const quillstone::account_keys& keys,
                                               const quillstone::subaddress_map& subaddresses,
                                               std::vector<quillstone::tx_source_entry> sources, std::uint64_t in_sum,
                                               const std::vector<quillstone::tx_destination_entry>& destinations,
                                               const quillstone::account_public_address& change, std::uint64_t fee,
                                               rct::RCTConfig config = {3, 4})
  {
    std::uint64_t out_sum = 0;
    for (const auto& d : destinations)
      out_sum += d.amount;
    if (in_sum < out_sum + fee)
      throw std::runtime_error("the inputs do not cover the payments and the fee");
    std::vector<quillstone::tx_destination_entry> dsts = destinations;
    if (in_sum > out_sum + fee)
      dsts.emplace_back(in_sum - out_sum - fee, change, false);
    quillstone::transaction tx;
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional_keys;
    if (!quillstone::construct_tx_and_get_tx_key(keys, subaddresses, sources, dsts, change, {}, tx, tx_key,
                                                 additional_keys, true, config, config.range_proof_type > 0))
      throw std::runtime_error("the transfer was not built");
    return tx;
  }
}
