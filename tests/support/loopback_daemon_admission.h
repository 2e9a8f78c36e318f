// The checks a node makes of a transaction handed to "/sendrawtransaction"
// before it lets it into its pool, in the node's order, over what the
// loopback daemon holds:
//   size (1000000 bytes) and parse;
//   the rings' plausibility, when the request asks for sanity checks;
//   the rules that need no chain: transaction version, weight (149400 from
//     fork 8), inputs and outputs well formed, key images distinct and in the
//     prime-order subgroup, ring members distinct, output kinds and RingCT
//     types of the fork, RingCT semantics with the range proofs;
//   the fee: the weight times the daemon's per-byte fee, rounded up to
//     10000, less 2%;
//   the extra field (1060 bytes), unlock time 0, key images unused in the pool;
//   and against the chain: two outputs or more (fork 12), ring sizes of the
//     fork, inputs in decreasing key-image order (fork 7), key images
//     unspent, ring members that exist, are unlocked and (fork 12) 10 blocks
//     deep, and the ring signatures over them (CLSAG or MLSAG with the
//     message, rings and key images filled in, or version-1 ring signatures).
//
// A refusal answers status "Failed", the flags a node sets for that check
// (a failed chain check adds "invalid_input"; several checks set no flag)
// and a reason naming the check. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "quillstone_basic/quillstone_basic.h"
#include "ringct/rct_types.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace kavrel_test
{
  enum class key_image_use
  {
    unspent,
    in_chain,
    in_pool,
  };

  // An output of the chain as a ring member: what the signature needs and
  // what decides whether it may be used.
  struct ring_member
  {
    crypto::public_key key{};
    rct::key commitment{};
    std::uint64_t unlock_time = 0;
    std::uint64_t height = 0;
  };

  // What the checks read of the daemon (under its lock).
  class admission_chain
  {
  public:
    virtual ~admission_chain() = default;
    virtual std::uint8_t hf_version() const = 0;
    virtual std::uint64_t height() const = 0;  // blocks, the genesis block included
    // The time that unlock times in seconds are compared with.
    virtual std::uint64_t adjusted_time() const = 0;
    virtual std::uint64_t fee_per_byte() const = 0;
    virtual key_image_use key_image(const crypto::key_image& image) const = 0;
    virtual std::uint64_t output_count(std::uint64_t amount) const = 0;
    // Outputs of the amount at least 10 blocks deep.
    virtual std::uint64_t mature_output_count(std::uint64_t amount) const = 0;
    virtual std::optional<ring_member> output(std::uint64_t amount, std::uint64_t index) const = 0;
  };

  // The fee the check asks of a transaction of `weight` bytes, before its
  // 2% tolerance: weight times the per-byte fee, rounded up to 10000.
  std::uint64_t needed_fee(std::uint64_t weight, std::uint64_t fee_per_byte);
  // Whether `fee` passes the check for `weight`.
  bool fee_is_enough(std::uint64_t fee, std::uint64_t weight, std::uint64_t fee_per_byte);

  // True when the transaction in `blob` may enter the pool: `tx` and `id`
  // then hold it. False with `res` filled as above.
  bool admit_transaction(const admission_chain& chain, const std::string& blob, bool sanity_checks,
                         quillstone::COMMAND_RPC_SEND_RAW_TX::response_t& res, quillstone::transaction& tx,
                         crypto::hash& id);
}
