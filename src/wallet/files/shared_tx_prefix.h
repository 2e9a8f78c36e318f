// One transaction prefix held by every owned-output record of that
// transaction. A coinbase pays a wallet ten outputs or so, and each output
// record used to carry its own copy of the same prefix: most of a record's
// memory. The records now hold a handle to one prefix that is never changed
// while shared: reading goes through get() (or ->, or the conversion to a
// const reference), and a record that must change its prefix calls edit(),
// which first gives it a copy of its own when others hold the same one.
//
// Copies of a handle (copies of a record) share the prefix; handles may be
// copied and read from several threads at once, as the records themselves
// may. edit() is a change of the record and needs the same exclusive access
// as any other change of it. An empty handle reads as an empty prefix.
#pragma once

#include <memory>
#include <utility>
#include <variant>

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
      shared_tx_prefix(const quillstone::transaction_prefix& prefix)
        : m_prefix(std::make_shared<quillstone::transaction_prefix>(prefix))
      {
      }
      shared_tx_prefix(quillstone::transaction_prefix&& prefix)
        : m_prefix(std::make_shared<quillstone::transaction_prefix>(std::move(prefix)))
      {
      }

      const quillstone::transaction_prefix& get() const noexcept { return m_prefix ? *m_prefix : empty(); }
      operator const quillstone::transaction_prefix&() const noexcept { return get(); }
      const quillstone::transaction_prefix& operator*() const noexcept { return get(); }
      const quillstone::transaction_prefix* operator->() const noexcept { return &get(); }

      // The prefix to change, this record's alone from now on.
      quillstone::transaction_prefix& edit()
      {
        if (!m_prefix)
          m_prefix = std::make_shared<quillstone::transaction_prefix>();
        else if (m_prefix.use_count() != 1)
          m_prefix = std::make_shared<quillstone::transaction_prefix>(*m_prefix);
        return *m_prefix;
      }

      // Hints for a pass over many records, whose prefixes lie apart in
      // memory: asked for some records ahead, the prefix (prefetch), then
      // its arrays once it has arrived (prefetch_arrays), then the ring
      // members of its inputs once those have (prefetch_rings) are there
      // when the pass reaches them. They change nothing and cost a stall at
      // most.
      void prefetch() const noexcept
      {
#if defined(__GNUC__)
        if (m_prefix)
        {
          __builtin_prefetch(&m_prefix->version);
          __builtin_prefetch(&m_prefix->extra);
        }
#endif
      }
      void prefetch_arrays() const noexcept
      {
#if defined(__GNUC__)
        if (m_prefix)
        {
          __builtin_prefetch(m_prefix->vin.data());
          __builtin_prefetch(m_prefix->vout.data());
          __builtin_prefetch(m_prefix->extra.data());
        }
#endif
      }
      void prefetch_rings() const noexcept
      {
#if defined(__GNUC__)
        if (m_prefix)
          for (const quillstone::txin_v& in : m_prefix->vin)
            if (const auto* to_key = std::get_if<quillstone::txin_to_key>(&in))
              __builtin_prefetch(to_key->key_offsets.data());
#endif
      }

      // Whether both hold the very same prefix (not merely equal ones).
      bool shares_with(const shared_tx_prefix& other) const noexcept
      {
        return m_prefix != nullptr && m_prefix == other.m_prefix;
      }

    private:
      static const quillstone::transaction_prefix& empty() noexcept
      {
        static const quillstone::transaction_prefix none;
        return none;
      }

      // Never shared with anything but other handles, which never change
      // it while it is shared.
      std::shared_ptr<quillstone::transaction_prefix> m_prefix;
    };
  }
}
