/*
 * Walks the inputs and outputs of a transaction to answer the sum, overflow and structure
 * questions; a check stops at the first element that fails, and an empty list passes. The sums
 * wrap silently, so the matching overflow check has to pass before a sum can be taken as the true
 * total. Ids come from the hashing layer, and equality compares those ids instead of the fields.
 * An id needed for a log message is computed inside the message expression, so a message that is
 * not written costs no hash.
 */
#include "quillstone_account/tx_checks.h"

#include <algorithm>
#include <array>
#include <limits>

#include "device/device.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    // Only evaluated inside log statements.
    const char* txin_to_key_name() { return type_name(txin_v{txin_to_key{}}); }
    const char* txin_gen_name() { return type_name(txin_v{txin_gen{}}); }

    // Only ever evaluated inside a log statement, so that the id is computed
    // (and cached on the transaction) only when the line is written.
    std::string tx_id_text(const transaction& tx)
    {
      crypto::hash h{};
      get_transaction_hash(tx, h);
      return quex::hex_for_log(h);
    }

    // Every m * 10^k for m = 1..9 and k = 0..18, then 10^19: ascending.
    constexpr std::array<uint64_t, 172> make_decomposed_amounts()
    {
      std::array<uint64_t, 172> table{};
      std::size_t n = 0;
      uint64_t power = 1;
      for (int k = 0; k <= 18; ++k)
      {
        // Entry m * 10^k lands at index 9k + m - 1: 1 to 9 fill 0 to 8, 10 to 90 fill 9 to 17, and
        // 9 * 10^18 sits at 170. A row ends at 9 * 10^k, below the 10^(k+1) that starts the next,
        // so the table comes out ascending without a sort.
        for (uint64_t m = 1; m <= 9; ++m)
          table[n++] = m * power;
        power *= 10;
      }
      // Here power has reached 10^19, which still fits in 64 bits (the limit is about 1.8 *
      // 10^19). 2 * 10^19 would not, so the last row is this one entry.
      table[n] = power;
      return table;
    }
    constexpr std::array<uint64_t, 172> valid_decomposed_amounts = make_decomposed_amounts();
    // Index 171 is the last slot, 9 * 19 entries after the start; a loop that filled fewer would
    // leave a zero here and break the build.
    static_assert(valid_decomposed_amounts[171] == 10000000000000000000ull, "the table ends at 10^19");

  }

  bool get_inputs_money_amount(const transaction& tx, uint64_t& money)
  {
    money = 0;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key_in = std::get_if<txin_to_key>(&in);
      if (!key_in)
      {
        MERROR("wrong variant type: " << type_name(in) << ", expected " << txin_to_key_name());
        return false;
      }
      money += key_in->amount;
    }
    return true;
  }

  uint64_t get_outs_money_amount(const transaction& tx)
  {
    uint64_t outputs_amount = 0;
    for (const tx_out& o : tx.vout)
      outputs_amount += o.amount;
    return outputs_amount;
  }

  bool check_inputs_overflow(const transaction& tx)
  {
    // A running total of its own, kept apart from get_inputs_money_amount, because the test has to
    // come before each addition.
    uint64_t money = 0;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key_in = std::get_if<txin_to_key>(&in);
      if (!key_in)
      {
        MERROR("wrong variant type: " << type_name(in) << ", expected " << txin_to_key_name());
        return false;
      }
      // Testing money + amount directly would wrap and hide the overflow, so the amount is taken
      // from the limit instead. With money at 2^64 - 10, an amount of 9 passes (the total is 2^64
      // - 1) and an amount of 10 is refused.
      if (money > std::numeric_limits<uint64_t>::max() - key_in->amount)
        return false;
      money += key_in->amount;
    }
    return true;
  }

  bool check_outs_overflow(const transaction& tx)
  {
    uint64_t money = 0;
    for (const tx_out& o : tx.vout)
    {
      if (money > std::numeric_limits<uint64_t>::max() - o.amount)
        return false;
      money += o.amount;
    }
    return true;
  }

  bool check_money_overflow(const transaction& tx)
  {
    // False has two causes: a sum that overflows, or an input that is not txin_to_key. A miner
    // transaction, whose input is txin_gen, therefore does not pass whatever its amounts are.
    // Outputs are not looked at once the inputs fail.
    return check_inputs_overflow(tx) && check_outs_overflow(tx);
  }

  bool is_valid_decomposed_amount(uint64_t amount)
  {
    // The binary search relies on the table being ascending and gives the first entry not below
    // the amount. 20 finds 20 and matches; 25 finds 30 and does not; 0 finds 1 and is refused;
    // anything above 10^19 runs to the end, which must be tested before the iterator is read.
    const auto it = std::lower_bound(valid_decomposed_amounts.begin(), valid_decomposed_amounts.end(), amount);
    return it != valid_decomposed_amounts.end() && *it == amount;
  }

  bool check_inputs_types_supported(const transaction& tx)
  {
    for (const txin_v& in : tx.vin)
    {
      if (!std::holds_alternative<txin_to_key>(in))
      {
        MERROR("wrong variant type: " << type_name(in) << ", expected " << txin_to_key_name()
                                      << ", in transaction id=" << tx_id_text(tx));
        return false;
      }
    }
    return true;
  }

  bool check_outs_valid(const transaction& tx)
  {
    for (const tx_out& out : tx.vout)
    {
      crypto::public_key output_public_key;
      if (!get_output_public_key(out, output_public_key))
      {
        MERROR("Failed to get output public key (output type: " << type_name(out.target)
                                                                << "), in transaction id=" << tx_id_text(tx));
        return false;
      }
      // Only version 1 refuses a zero amount; in other versions an output of amount 0 goes on to
      // the key check.
      if (tx.version == 1 && out.amount == 0)
      {
        MWARNING("zero amount output in transaction id=" << tx_id_text(tx));
        return false;
      }
      // Extracting the key copies bytes without proving they are a point, so the curve test is
      // separate. It is the one failure here that writes no log line.
      if (!crypto::check_key(output_public_key))
        return false;
    }
    return true;
  }

  bool check_output_types(const transaction& tx, uint8_t hf_version)
  {
    for (const tx_out& o : tx.vout)
    {
      if (hf_version < 15)
      {
        if (!std::holds_alternative<txout_to_key>(o.target))
        {
          MERROR("wrong variant type: " << type_name(o.target)
                                        << ", expected txout_to_key in transaction id=" << tx_id_text(tx));
          return false;
        }
      }
      else if (hf_version == 15)
      {
        if (!std::holds_alternative<txout_to_key>(o.target) && !std::holds_alternative<txout_to_tagged_key>(o.target))
        {
          MERROR("wrong variant type: " << type_name(o.target)
                                        << ", expected txout_to_key or txout_to_tagged_key in transaction id="
                                        << tx_id_text(tx));
          return false;
        }
        // Either type was accepted above, so mixing is caught by comparing with the first output:
        // two tagged outputs pass, a tagged one followed by an untagged one fails at the second.
        // The first output compares with itself, and vout[0] exists because the loop body runs
        // only when there is an output.
        if (o.target.index() != tx.vout[0].target.index())
        {
          MERROR("non-matching variant types: " << type_name(o.target) << " and "
                                                << type_name(tx.vout[0].target) << ", "
                                                << "expected matching variant types in transaction id="
                                                << tx_id_text(tx));
          return false;
        }
      }
      else
      {
        if (!std::holds_alternative<txout_to_tagged_key>(o.target))
        {
          MERROR("wrong variant type: " << type_name(o.target)
                                        << ", expected txout_to_tagged_key in transaction id=" << tx_id_text(tx));
          return false;
        }
      }
    }
    return true;
  }

  uint64_t get_block_height(const block& b)
  {
    // The size test must come first, as vin[0] is read below. The 0 returned on failure is also a
    // possible height, so a caller cannot tell the two apart by the value.
    if (b.miner_tx.vin.size() != 1)
    {
      MERROR("wrong miner tx in block: " << quex::hex_for_log(get_block_hash(b)) << ", b.miner_tx.vin.size() != 1");
      return 0;
    }
    const txin_gen* coinbase_in = std::get_if<txin_gen>(&b.miner_tx.vin[0]);
    if (!coinbase_in)
    {
      MERROR("wrong variant type: " << type_name(b.miner_tx.vin[0]) << ", expected " << txin_gen_name());
      return 0;
    }
    return coinbase_in->height;
  }

  crypto::hash get_block_hash(const block& b)
  {
    // Zeroed because the result of the calculation is not passed on; the caller gets whatever p
    // holds afterwards.
    crypto::hash p{};
    get_block_hash(b, p);
    return p;
  }

  void get_hash_cache_counters(uint64_t& tx_hashes_calculated, uint64_t& tx_hashes_cached,
                               uint64_t& block_hashes_calculated, uint64_t& block_hashes_cached)
  {
    // A cache miss is what forces a calculation, hence misses are reported as calculated. The four
    // counters are loaded one after another, so they are not one consistent snapshot while other
    // threads hash.
    tx_hashes_calculated = tx_hash_cache_misses.load();
    tx_hashes_cached = tx_hash_cache_hits.load();
    block_hashes_calculated = block_hash_cache_misses.load();
    block_hashes_cached = block_hash_cache_hits.load();
  }

  std::string short_hash_str(const crypto::hash& h)
  {
    const std::string res = quex::hex_of(h);
    // Hex has two digits a byte, so a 32-byte hash gives 64 digits and the result is 8 + 4 + 8 =
    // 20 characters.
    return res.substr(0, 8) + "...." + res.substr(res.size() - 8);
  }

  void get_blob_hash(const blobdata_ref& blob, crypto::hash& res)
  {
    crypto::qs_fast_hash(blob.data(), blob.size(), res);
  }

  void get_blob_hash(const blobdata& blob, crypto::hash& res)
  {
    crypto::qs_fast_hash(blob.data(), blob.size(), res);
  }

  crypto::hash get_blob_hash(const blobdata_ref& blob)
  {
    crypto::hash h;
    get_blob_hash(blob, h);
    return h;
  }

  crypto::hash get_blob_hash(const blobdata& blob)
  {
    crypto::hash h;
    get_blob_hash(blob, h);
    return h;
  }

  void get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h, hw::device& hwdev)
  {
    hwdev.get_transaction_prefix_hash(tx, h);
  }

  crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx, hw::device& hwdev)
  {
    crypto::hash h{};
    get_transaction_prefix_hash(tx, h, hwdev);
    return h;
  }

  bool operator==(const transaction& a, const transaction& b)
  {
    crypto::hash ha, hb;
    // Both results are tested because ha and hb start uninitialised. A transaction whose id cannot
    // be calculated compares unequal, even to itself.
    if (!get_transaction_hash(a, ha) || !get_transaction_hash(b, hb))
      return false;
    return ha == hb;
  }

  bool operator==(const block& a, const block& b)
  {
    return get_block_hash(a) == get_block_hash(b);
  }
}
