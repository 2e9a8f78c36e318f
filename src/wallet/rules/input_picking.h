// Choosing which owned outputs a transaction spends, one input at a time.
// Each candidate is scored by how related it is to the inputs already chosen
// for the same transaction (received in the same transaction, in the same or
// a nearby block), and one of the least related is taken, so that the inputs
// of one transaction tell an observer as little as possible about belonging
// together. Ties go to the smallest amount or to a uniform draw.
//
// Candidate lists hold indices into the wallet's list of owned outputs. Their
// order carries no meaning: removal moves the last entry into the gap, which
// keeps it constant time.
//
// The pickers read three facts of an owned output; the engine hands them over
// as a list parallel to its transfer list, built once per building call (the
// transfer list does not change while a transaction is built).
//
// Failures: pop_index never throws; it logs an Error record and returns a
// value-initialised element. Picking from an empty candidate list throws
// tools::error::wallet_internal_error; otherwise the pickers throw only what
// the random source throws. Records go to "wallet.wallet2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "crypto/hash.h"

namespace tools
{
namespace rules
{
  // What the pickers know of an owned output.
  struct output_facts
  {
    std::uint64_t block_height = 0;
    crypto::hash txid{};
    std::uint64_t amount = 0;
  };

  // Fills n bytes with uniformly random bytes: the engine's random source.
  using random_bytes_fn = std::function<void(std::size_t n, void* bytes)>;

  // 1.0 for outputs of one transaction (whatever their heights), else by the
  // distance d between their blocks: 0.9 for d = 0, 0.8 for d = 1, 0.2 for
  // 2 <= d <= 9 and 0.0 from 10 on. Symmetric; no other value can arise, so
  // scores compare exactly.
  float output_relatedness(const output_facts& a, const output_facts& b);

  // Removes and returns the entry at `position`, moving the last entry into
  // its place. An empty list or a position past the end leaves the list as it
  // is, logs an Error record and returns T{}. Instantiated for std::size_t
  // and quillstone::tx_destination_entry.
  template <class T>
  T pop_index(std::vector<T>& list, std::size_t position);

  // A uniform draw from 0 .. k - 1 (k >= 1): 8 bytes of the random source
  // read little-endian, masked to the bits that k - 1 needs, drawn again
  // while not below k. k = 1 draws nothing.
  std::size_t uniform_index(std::size_t k, const random_bytes_fn& random_bytes);

  // The strongest relation of each owned output to the inputs selected so
  // far for one transaction, kept between picks. A pick scores a candidate
  // only against the inputs selected since it last scored it, so choosing
  // among n candidates costs about n scores however many inputs are already
  // in. It follows one growing list of selected inputs and starts over by
  // itself when handed a list that is not that one grown (a new
  // transaction). `transfers` must outlive it; it may grow in between.
  class relatedness_memo
  {
  public:
    explicit relatedness_memo(const std::vector<output_facts>& transfers);

    // Takes in the inputs of `selected` added since the last call.
    void follow(const std::vector<std::size_t>& selected);
    // The strongest relation of the output at `index` to the followed
    // inputs; 0 when there are none. Throws std::out_of_range for an index
    // past `transfers`.
    float of(std::size_t index);
    const output_facts& facts(std::size_t index) const { return m_transfers.at(index); }

  private:
    struct score
    {
      float strongest = 0.0f;
      std::uint32_t round = 0;  // scores of an older round are stale
      std::size_t seen = 0;     // followed inputs folded into `strongest`
    };

    const std::vector<output_facts>& m_transfers;
    std::vector<std::size_t> m_selected;
    std::uint32_t m_round = 1;
    std::vector<score> m_scores;
  };

  // Removes from `candidates` and returns the transfer index whose strongest
  // relation to the outputs of `selected` is the weakest. Among equals:
  // with `smallest`, the smallest amount (the earliest of equal amounts in
  // candidate order); without, a uniform draw. Indices name entries of
  // `transfers`.
  std::size_t pop_least_related_input(const std::vector<output_facts>& transfers,
                                      std::vector<std::size_t>& candidates,
                                      const std::vector<std::size_t>& selected, bool smallest,
                                      const random_bytes_fn& random_bytes);
  // The same pick for loops that pick one input after another: `memo` keeps
  // the scores of earlier picks of the same transaction.
  std::size_t pop_least_related_input(relatedness_memo& memo, std::vector<std::size_t>& candidates,
                                      const std::vector<std::size_t>& selected, bool smallest,
                                      const random_bytes_fn& random_bytes);

  // Picks least related inputs (uniform tie-break) from a copy of
  // `candidates` into `selected` until their amounts reach `needed`, and
  // returns the amount picked: below `needed` when the candidates ran out,
  // 0 with nothing picked when `needed` is 0. The sum saturates.
  std::uint64_t pick_least_related_inputs(const std::vector<output_facts>& transfers, std::uint64_t needed,
                                          std::vector<std::size_t> candidates, std::vector<std::size_t>& selected,
                                          const random_bytes_fn& random_bytes);
}
}
