// One transaction prefix held by every owned-output record of that
// transaction. A coinbase pays a wallet ten outputs or so, and each output
// record used to carry its own copy of the same prefix: most of a record's
// memory. The records now hold a handle to one prefix that is never changed
// while shared: reading goes through get() (or ->, or the conversion to a
// const reference), and a record that must change its prefix calls edit(),
// which first gives it a copy of its own when others hold the same one.
//
// The prefix is held as its serialized bytes (as the cache file holds them)
// with its unlock time beside them: a parsed prefix is five blocks of heap
// that the wallet hardly ever reads, where the bytes are one block about a
// third of the size, an open copies them out of the file unparsed but for
// the check that they read, and a store copies them back. The parsed form
// is made on the first get() and kept from then on; edit() drops the
// bytes, and the store then writes the parsed form.
//
// Copies of a handle (copies of a record) share the prefix; handles may be
// copied and read from several threads at once, as the records themselves
// may. edit() is a change of the record and needs the same exclusive access
// as any other change of it. An empty handle reads as an empty prefix.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "quillstone_basic/quillstone_basic.h"

namespace tools
{
  namespace wallet2_records
  {
    class shared_tx_prefix
    {
    public:
      shared_tx_prefix() noexcept = default;
      // Implicit, as a record's prefix was a plain transaction_prefix: a
      // prefix (or a whole transaction, cut to its prefix) assigned to a
      // record becomes its own new prefix.
      shared_tx_prefix(const quillstone::transaction_prefix& prefix);

      // A prefix from the bytes of one already read (a cache file's, which
      // read as `unlock_time`'s prefix): kept as they are.
      static shared_tx_prefix from_bytes(const std::uint8_t* bytes, std::size_t size, std::uint64_t unlock_time);

      // Parses the bytes on the first read. Throws std::logic_error for
      // bytes that do not read as a prefix (never those from_bytes was
      // handed by a reader that had just read them).
      const quillstone::transaction_prefix& get() const;
      operator const quillstone::transaction_prefix&() const { return get(); }
      const quillstone::transaction_prefix& operator*() const { return get(); }
      const quillstone::transaction_prefix* operator->() const { return &get(); }

      // What the wallet reads of every record, without parsing.
      std::uint64_t unlock_time() const noexcept;

      // The serialized prefix, when it is held as such (not after edit());
      // {nullptr, 0} otherwise.
      std::pair<const std::uint8_t*, std::size_t> bytes() const noexcept;

      // The heap this handle's prefix takes (the bytes, the parsed form
      // when there is one), for an account of a wallet's memory.
      std::size_t heap_size() const noexcept;

      // The prefix to change, this record's alone from now on.
      quillstone::transaction_prefix& edit();

      // Hints for a pass over many records, whose prefixes lie apart in
      // memory: asked for some records ahead, the prefix (prefetch, which
      // holds its unlock time), then its bytes once it has arrived
      // (prefetch_bytes) are there when the pass reaches them. They change
      // nothing and cost a stall at most.
      void prefetch() const noexcept
      {
#if defined(__GNUC__)
        if (m_node)
          __builtin_prefetch(m_node.get());
#endif
      }
      void prefetch_bytes() const noexcept
      {
#if defined(__GNUC__)
        if (m_node && m_node->bytes)
        {
          __builtin_prefetch(m_node->bytes.get());
          __builtin_prefetch(m_node->bytes.get() + 64);
          __builtin_prefetch(m_node->bytes.get() + 128);
        }
#endif
      }

      // Whether both hold the very same prefix (not merely equal ones).
      bool shares_with(const shared_tx_prefix& other) const noexcept
      {
        return m_node != nullptr && m_node == other.m_node;
      }

    private:
      struct node
      {
        node() = default;
        node(const node&) = delete;
        node& operator=(const node&) = delete;
        ~node() { delete parsed.load(std::memory_order_acquire); }

        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
        std::uint64_t unlock_time = 0;  // while the bytes are held
        // Set once (by whichever reader parses first), or by edit(); freed
        // with the node.
        mutable std::atomic<quillstone::transaction_prefix*> parsed{nullptr};
      };

      static std::shared_ptr<node> node_of(const quillstone::transaction_prefix& prefix);

      // Never shared with anything but other handles, which never change
      // it while it is shared.
      std::shared_ptr<node> m_node;
    };
  }
}
