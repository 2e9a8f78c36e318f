// A block template's coinbase: the reward it may claim depends on the
// block's weight, its own weight included, and its weight on the amounts it
// pays. It is built at the transactions' weight, then rebuilt at the
// block's weight until the two agree (at most 10 rounds), padding the
// extra field with zero bytes when the coinbase came out lighter than the
// room left for it; when the padding lengthens the extra's length prefix,
// one filler byte goes again.
#include "blockchain/blockchain.h"

#include "blockchain/blockchain_template_state.h"
#include "log.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/miner_tx.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // Coinbase outputs a template may use: the reward split by digits
    // before the single-output fork, one output from it on.
    constexpr std::size_t split_coinbase_outputs = 11;
    constexpr std::uint8_t single_coinbase_output_version = 4;
    // Rounds of rebuilding the coinbase at the block's weight.
    constexpr unsigned coinbase_weight_rounds = 10;
  }

  bool Blockchain::fit_template_coinbase(template_build& t)
  {
    block& b = t.b;
    const std::size_t max_outs = b.major_version >= single_coinbase_output_version ? 1 : split_coinbase_outputs;
    const auto construct = [&](std::size_t block_weight) {
      return construct_miner_tx(t.height, t.median_weight, t.coins, block_weight, t.fee, t.address, b.miner_tx,
                                t.nonce, max_outs, b.major_version);
    };
    if (!construct(t.txs_weight))
    {
      MERROR("Failed to construct miner tx, first chance");
      return false;
    }
    std::size_t cumulative_weight = t.txs_weight + get_transaction_weight(b.miner_tx);
    for (unsigned try_count = 0;;)
    {
      if (!construct(cumulative_weight))
      {
        MERROR("Failed to construct miner tx, second chance");
        return false;
      }
      const std::size_t coinbase_weight = get_transaction_weight(b.miner_tx);
      const std::size_t room = cumulative_weight - t.txs_weight;
      if (coinbase_weight > room)
      {
        cumulative_weight = t.txs_weight + coinbase_weight;
      }
      else if (coinbase_weight == room)
      {
        break;
      }
      else
      {
        const std::size_t delta = room - coinbase_weight;
        b.miner_tx.extra.insert(b.miner_tx.extra.end(), delta, 0);
        b.miner_tx.invalidate_hashes();
        std::size_t padded_weight = get_transaction_weight(b.miner_tx);
        if (t.txs_weight + padded_weight == cumulative_weight)
          break;
        if (t.txs_weight + padded_weight != cumulative_weight + 1)
        {
          MERROR("unexpected case: cumulative_weight=" << cumulative_weight
                                                      << " + 1 is not equal txs_cumulative_weight=" << t.txs_weight
                                                      << " + get_transaction_weight(b.miner_tx)=" << padded_weight);
          return false;
        }
        b.miner_tx.extra.pop_back();
        b.miner_tx.invalidate_hashes();
        padded_weight = get_transaction_weight(b.miner_tx);
        if (t.txs_weight + padded_weight == cumulative_weight)
        {
          MDEBUG("Setting extra for block: " << b.miner_tx.extra.size() << ", try_count=" << try_count);
          break;
        }
        MDEBUG("Miner tx creation has no luck with delta_extra size = " << delta << " and " << delta - 1);
        cumulative_weight += delta - 1;
      }
      if (++try_count == coinbase_weight_rounds)
      {
        MERROR("Failed to create_block_template with " << coinbase_weight_rounds << " tries");
        return false;
      }
    }

    const std::size_t coinbase_weight = get_transaction_weight(b.miner_tx);
    if (t.txs_weight + coinbase_weight != cumulative_weight)
    {
      MERROR("unexpected case: cumulative_weight=" << cumulative_weight << " is not equal txs_cumulative_weight="
                                                   << t.txs_weight << " + get_transaction_weight(b.miner_tx)="
                                                   << coinbase_weight);
      return false;
    }
    return true;
  }
}
