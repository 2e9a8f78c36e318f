// The balances of a wallet's owned outputs kept as they change, so that a
// balance costs the wallet's subaddresses, not its history: per (account,
// subaddress) the amount and count of the outputs that count, and an index
// of the outputs still locked, ordered by the chain height at which their
// height lock and spendable age have passed (outputs locked by a time stay
// in it until they are taken out). A balance adds the totals and takes
// away what the index says is still locked.
//
// Derived state: the owner sets each output's state whenever it changes
// (set), and rebuilds the book when outputs go or move (clear, then set
// each). Outputs are known by their index in the owner's list. An output
// counts for the balance unless it is frozen or spent; a strict balance
// counts it also while its spend is not mined (spent, spent height 0). A
// sum past the largest amount is kept exactly and refused when asked for.
//
// What the index leaves out was unlocked by height at the chain height the
// output was set (or the index pruned) at: the book answers for that chain
// height and above (covers); below it (after a reorganisation) the owner
// counts the outputs itself or builds the book again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "quillstone_basic/network_type.h"
#include "quillstone_basic/subaddress_index.h"
#include "wallet/rules/unlock_rules.h"

namespace tools
{
namespace rules
{
  // What the balances need of one owned output.
  struct output_state
  {
    quillstone::subaddress_index index{};
    std::uint64_t amount = 0;
    std::uint64_t block_height = 0;
    std::uint64_t unlock_time = 0;
    std::uint64_t spent_height = 0;
    bool spent = false;
    bool frozen = false;
  };

  // Whether the output counts for a balance of the kind.
  bool counts_for_balance(const output_state& o, bool strict);

  // A 128-bit sum of amounts: never wraps, read back only when it fits.
  struct amount_total
  {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    void add(std::uint64_t amount);
    void subtract(std::uint64_t amount);
    // False when the total is past the largest amount.
    bool get(std::uint64_t& out) const;
    bool zero() const { return low == 0 && high == 0; }
  };

  class balance_book
  {
  public:
    // One subaddress of an account: its balance, what of it is unlocked,
    // and the longest wait of its locked outputs (blocks, seconds).
    struct subaddress_balance
    {
      std::uint64_t balance = 0;
      std::uint64_t unlocked = 0;
      unlock_wait wait;
    };

    explicit balance_book(quillstone::network_type nettype = quillstone::MAINNET) : m_nettype(nettype) {}

    void clear(quillstone::network_type nettype);
    // The book made again from the whole list (output i's state at index
    // i), at `chain_height`: what clear() and a set() of each output in
    // turn give, in one pass that sorts the locked index once.
    void assign(std::vector<output_state> outputs, std::uint64_t chain_height);
    std::size_t size() const { return m_outputs.size(); }
    // The output's state from now on, at `chain_height`; `id` at most
    // size() (which appends).
    void set(std::size_t id, const output_state& state, std::uint64_t chain_height);
    const output_state& state(std::size_t id) const { return m_outputs.at(id); }
    // Forgets the locked entries that `chain_height` unlocked by height.
    void prune(std::uint64_t chain_height);
    // Whether the book answers at `chain_height`.
    bool covers(std::uint64_t chain_height) const { return chain_height >= m_floor; }

    // The balance of each subaddress of the account that has outputs that
    // count; false (`overflow` naming none) when a total does not fit.
    bool balances(std::uint32_t major, bool strict, std::map<std::uint32_t, std::uint64_t>& out) const;
    // The same with what is unlocked at `chain_height`, asking `now` (Unix
    // seconds) only for outputs locked by a time. covers(chain_height) must
    // hold.
    bool unlocked_balances(std::uint32_t major, bool strict, std::uint64_t chain_height,
                           const std::function<std::uint64_t()>& now, std::uint64_t wall_now,
                           std::map<std::uint32_t, subaddress_balance>& out) const;
    // Unspent outputs of each subaddress of the account (frozen ones too),
    // for the subaddresses that have any.
    std::map<std::uint32_t, std::uint64_t> unspent_counts(std::uint32_t major) const;
    // Entries of the locked index (a small number in a wallet at the top).
    std::size_t locked_entries() const { return m_locked.size() + m_time_locked.size(); }
    // Whether an output locked by a time is in the index: only then does a
    // balance ask for the time.
    bool time_locked() const { return !m_time_locked.empty(); }
    // The subaddresses of the account that have outputs in the book,
    // counted up to `stop_at`.
    std::size_t subaddresses_of(std::uint32_t major, std::size_t stop_at) const;

  private:
    struct totals
    {
      amount_total amount;        // unfrozen and unspent
      amount_total pool_amount;   // unfrozen, spent by an unmined transaction
      std::uint64_t outputs = 0;       // of `amount`
      std::uint64_t pool_outputs = 0;  // of `pool_amount`
      std::uint64_t unspent = 0;       // unspent, frozen or not
      bool empty() const { return outputs == 0 && pool_outputs == 0 && unspent == 0; }
    };
    using key = std::pair<std::uint32_t, std::uint32_t>;

    // Adds the output to the totals and the locked index (`in`), or takes
    // it out. `append` (a rebuild, ids rising) puts locked entries at the
    // index's end, to be sorted once at the end.
    void count(std::size_t id, const output_state& o, bool in, std::uint64_t chain_height, bool append = false);
    // The chain height at which the output's height lock and spendable age
    // have passed.
    static std::uint64_t unlock_height(const output_state& o);

    quillstone::network_type m_nettype;
    std::vector<output_state> m_outputs;
    std::map<key, totals> m_totals;
    // Sorted arrays rather than trees: a wallet at the chain's top has only
    // its last blocks' outputs locked, so an entry mostly goes in at the end
    // and out at the front, and a rebuild appends them all with no node to
    // allocate for each.
    std::vector<std::pair<std::uint64_t, std::size_t>> m_locked;  // (unlock height, id), ascending
    std::vector<std::size_t> m_time_locked;                        // ids, ascending
    std::uint64_t m_floor = 0;
  };
}
}
