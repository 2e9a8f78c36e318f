/*
 * Keeps a transaction prefix in a reference-counted node as serialized bytes, as a parsed object,
 * or as both. node_of and from_bytes fill a node, get() parses the bytes on first use and
 * publishes the object through an atomic pointer, and edit() gives the record a node of its own
 * without bytes. While both forms are present they must describe the same prefix. A node in use
 * has at least one of them, and get() relies on that; a record with no node reads as an empty
 * prefix.
 */
#include "wallet/files/shared_tx_prefix.h"

#include <cstring>
#include <stdexcept>

#include "quillstone_basic/quillstone_serialization.h"
#include "serialization/binary_archive.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace
    {
      const quillstone::transaction_prefix& empty_prefix() noexcept
      {
        static const quillstone::transaction_prefix none;
        return none;
      }
    }

    std::shared_ptr<shared_tx_prefix::node> shared_tx_prefix::node_of(const quillstone::transaction_prefix& prefix)
    {
      // The writer runs twice: a counting pass finds the exact size, then a second pass fills a
      // buffer of that size and must come to the same count. If either pass fails, control falls
      // through to the parsed copy.
      auto made = std::make_shared<node>();
      // A prefix the format cannot hold (an unknown version, say) stays
      // parsed: a store refuses it as it always has.
      serialization::binary_archive<true> counter = serialization::binary_archive<true>::counting();
      if (serialization::write_transaction_prefix(counter, prefix) && counter.good())
      {
        const std::size_t size = static_cast<std::size_t>(counter.written());
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
        char* const at = reinterpret_cast<char*>(bytes.get());
        serialization::binary_archive<true> ar(at, at + size);
        if (serialization::write_transaction_prefix(ar, prefix) && ar.good() && ar.written() == size)
        {
          made->bytes = std::move(bytes);
          made->size = size;
          // Kept beside the bytes so that unlock_time() can answer without parsing.
          made->unlock_time = prefix.unlock_time;
          return made;
        }
      }
      made->parsed.store(new quillstone::transaction_prefix(prefix), std::memory_order_release);
      return made;
    }

    shared_tx_prefix::shared_tx_prefix(const quillstone::transaction_prefix& prefix) : m_node(node_of(prefix)) {}

    // Nothing is parsed here: bytes that do not form a prefix only show up as the logic_error in
    // get(). The unlock_time passed in must equal the one inside the bytes, because unlock_time()
    // returns it unchecked.
    shared_tx_prefix shared_tx_prefix::from_bytes(const std::uint8_t* bytes, std::size_t size,
                                                  std::uint64_t unlock_time)
    {
      shared_tx_prefix out;
      out.m_node = std::make_shared<node>();
      // A non-null bytes pointer is what marks a node as holding the serialized form, so an array
      // is allocated even for size 0.
      out.m_node->bytes.reset(new std::uint8_t[size == 0 ? 1 : size]);
      if (size != 0)
        std::memcpy(out.m_node->bytes.get(), bytes, size);
      out.m_node->size = size;
      out.m_node->unlock_time = unlock_time;
      return out;
    }

    const quillstone::transaction_prefix& shared_tx_prefix::get() const
    {
      if (!m_node)
        return empty_prefix();
      if (const quillstone::transaction_prefix* parsed = m_node->parsed.load(std::memory_order_acquire))
        return *parsed;
      // Readers that meet here each parse; the first to publish its parse
      // is the one kept.
      auto fresh = std::make_unique<quillstone::transaction_prefix>();
      serialization::binary_archive<false> ar(m_node->bytes.get(), m_node->size);
      // Bytes left over after the prefix count as a failure too.
      if (!serialization::read_transaction_prefix(ar, *fresh) || !ar.good() || ar.remaining() != 0)
        throw std::logic_error("a wallet record's transaction prefix does not read");
      quillstone::transaction_prefix* expected = nullptr;
      // On success the node takes over the object, and the release ordering makes its contents
      // visible to acquire loads. On failure expected receives the pointer already published, and
      // fresh deletes this thread's parse.
      if (m_node->parsed.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                                 std::memory_order_acquire))
        return *fresh.release();
      return *expected;
    }

    std::uint64_t shared_tx_prefix::unlock_time() const noexcept
    {
      if (!m_node)
        return 0;
      if (m_node->bytes)
        return m_node->unlock_time;
      // Without bytes the node's own unlock_time field is not kept up to date, since edit() lets
      // the caller change the parsed object directly; the value has to come from there.
      const quillstone::transaction_prefix* parsed = m_node->parsed.load(std::memory_order_acquire);
      return parsed ? parsed->unlock_time : 0;
    }

    // A null pointer means there is no serialized form, not that the prefix is empty. The array
    // belongs to the node, and edit() may free it.
    std::pair<const std::uint8_t*, std::size_t> shared_tx_prefix::bytes() const noexcept
    {
      if (!m_node || !m_node->bytes)
        return {nullptr, 0};
      return {m_node->bytes.get(), m_node->size};
    }

    // The figure grows once get() has added the parsed form. A node shared by several records is
    // counted in full for each of them.
    std::size_t shared_tx_prefix::heap_size() const noexcept
    {
      if (!m_node)
        return 0;
      std::size_t size = sizeof(node) + (m_node->bytes ? m_node->size : 0);
      if (const quillstone::transaction_prefix* p = m_node->parsed.load(std::memory_order_acquire))
      {
        size += sizeof(*p) + p->vin.capacity() * sizeof(quillstone::txin_v) +
                p->vout.capacity() * sizeof(quillstone::tx_out) + p->extra.capacity();
        for (const quillstone::txin_v& in : p->vin)
          if (const auto* to_key = std::get_if<quillstone::txin_to_key>(&in))
            size += to_key->key_offsets.capacity() * sizeof(to_key->key_offsets[0]);
      }
      return size;
    }

    quillstone::transaction_prefix& shared_tx_prefix::edit()
    {
      if (!m_node)
      {
        m_node = std::make_shared<node>();
        m_node->parsed.store(new quillstone::transaction_prefix(), std::memory_order_release);
        return *m_node->parsed.load(std::memory_order_relaxed);
      }
      // Other holders must not see the change, so this record moves to a deep copy and they keep
      // the old node. The copy is complete before m_node is replaced, so an exception from get()
      // leaves the record as it was.
      if (m_node.use_count() != 1)
      {
        auto own = std::make_shared<node>();
        own->parsed.store(new quillstone::transaction_prefix(get()), std::memory_order_release);
        m_node = std::move(own);
        return *m_node->parsed.load(std::memory_order_relaxed);
      }
      // This record's alone: the bytes would no longer match what it is
      // about to become.
      quillstone::transaction_prefix& prefix = const_cast<quillstone::transaction_prefix&>(get());
      // The bytes may go only after get() has returned, as it may have had to parse them. Casting
      // const away is allowed because a node's parsed object is created non-const, and the const
      // empty prefix is not reached with a node present.
      m_node->bytes.reset();
      m_node->size = 0;
      return prefix;
    }
  }
}
