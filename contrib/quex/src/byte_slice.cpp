/*
 * Keeps bytes in reference-counted storage that several slices can view at once, and grows the raw
 * buffers a stream writes into. A byte_buffer points owner_room bytes past the start of its malloc
 * block; that gap stays unused until a slice is made from the stream and an owner is placed there,
 * so the bytes need not move. Slices made by get_slice and take_slice share the owner through
 * ref_count, and the last release destroys it and frees the block. A new owner is adopted without
 * an increment, so its count has to start at one.
 */
#include "byte_slice.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "byte_stream.h"
#include "memwipe.h"

// Slices carry whatever is sent, answers with keys and seeds among them:
// each owner wipes its whole room, not only the bytes in view, before its
// block goes back.
namespace
{
  // Owner whose bytes follow it in the same block: `room` of them.
  struct raw_byte_slice final : quex::byte_slice_data
  {
    explicit raw_byte_slice(std::size_t room) noexcept : room(room) {}
    ~raw_byte_slice() noexcept override { memwipe(reinterpret_cast<std::uint8_t*>(this + 1), room); }
    std::size_t room;
  };

  // A container's whole room wiped. A text's storage is its capacity and
  // the terminator, written in place.
  void wipe_room(std::string& text) noexcept
  {
    memwipe(text.data(), text.capacity());
  }

  // A vector is lengthened to its room first, so that every byte written is
  // an element; no allocation happens within the room.
  void wipe_room(std::vector<std::uint8_t>& bytes) noexcept
  {
    bytes.resize(bytes.capacity());
    memwipe(bytes.data(), bytes.size());
  }

  // Owner of a container moved in from the caller.
  template <typename T>
  struct adapted_byte_slice final : quex::byte_slice_data
  {
    explicit adapted_byte_slice(T&& source) : buffer(std::move(source)) {}
    ~adapted_byte_slice() noexcept override { wipe_room(buffer); }
    T buffer;
  };

  // Distance from the start of a block to its first byte. The allocations, block_of and the `this
  // + 1` in the owner's destructor have to agree on it, or a wrong address is wiped or freed.
  constexpr std::size_t owner_room = sizeof(raw_byte_slice);

  // The memory comes from malloc because release_byte_slice ends with free. The source is moved
  // from after the allocation has succeeded, so a bad_alloc leaves the caller's container as it
  // was.
  template <typename T>
  std::unique_ptr<quex::byte_slice_data, quex::release_byte_slice> adapt(T&& source)
  {
    void* block = std::malloc(sizeof(adapted_byte_slice<T>));
    if (!block)
      throw std::bad_alloc{};
    return std::unique_ptr<quex::byte_slice_data, quex::release_byte_slice>{
      new (block) adapted_byte_slice<T>{std::move(source)}};
  }

  std::uint8_t* block_of(std::uint8_t* data) noexcept
  {
    return data - owner_room;
  }
}

namespace quex
{
  byte_slice_data::~byte_slice_data() noexcept {}

  // fetch_sub returns the count before the decrement, so 1 marks the last holder. The
  // acquire-release order makes what other threads did with the bytes visible before they are
  // wiped. The explicit destructor call is virtual and reaches the derived owner, whose wipe must
  // precede the free.
  void release_byte_slice::call(byte_slice_data* ptr) noexcept
  {
    if (ptr && ptr->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
      ptr->~byte_slice_data();
      std::free(ptr);
    }
  }

  void release_byte_buffer::call(std::uint8_t* ptr) noexcept
  {
    if (ptr)
      std::free(block_of(ptr));
  }

  // A null `buf` makes realloc act as malloc. On overflow or a failed allocation the result is
  // null and `buf` still owns its old, untouched block.
  byte_buffer byte_buffer_resize(byte_buffer&& buf, std::size_t length) noexcept
  {
    if (std::numeric_limits<std::size_t>::max() - owner_room < length)
      return nullptr;
    void* old_block = buf ? static_cast<void*>(block_of(buf.get())) : nullptr;
    void* block = std::realloc(old_block, owner_room + length);
    if (!block)
      return nullptr;
    // realloc has already disposed of the old block, so `buf` must let go of it without freeing it
    // a second time.
    buf.release();
    return byte_buffer{static_cast<std::uint8_t*>(block) + owner_room};
  }

  byte_buffer byte_buffer_increase(byte_buffer buf, std::size_t current, std::size_t increase)
  {
    if (std::numeric_limits<std::size_t>::max() - current < increase)
      throw std::range_error{"byte_buffer_increase size_t overflow"};
    return byte_buffer_resize(std::move(buf), current + increase);
  }

  byte_slice::byte_slice(byte_slice_data* storage, span<const std::uint8_t> portion) noexcept
    : m_storage(storage), m_portion(portion)
  {
    if (storage)
      storage->ref_count.fetch_add(1, std::memory_order_acq_rel);
  }

  // Sums the sizes first so that one block holds everything: sources of 3 and 5 bytes give a total
  // of 8, copied to offsets 0 and 3. With nothing to store, the slice stays without storage.
  byte_slice::byte_slice(std::initializer_list<span<const std::uint8_t>> sources) : byte_slice()
  {
    std::size_t total = 0;
    for (const auto& source : sources)
    {
      if (std::numeric_limits<std::size_t>::max() - total < source.size())
        throw std::bad_alloc{};
      total += source.size();
    }
    if (total == 0)
      return;
    if (std::numeric_limits<std::size_t>::max() - owner_room < total)
      throw std::bad_alloc{};
    void* block = std::malloc(owner_room + total);
    if (!block)
      throw std::bad_alloc{};
    m_storage.reset(new (block) raw_byte_slice{total});
    std::uint8_t* const data = static_cast<std::uint8_t*>(block) + owner_room;
    std::uint8_t* out = data;
    for (const auto& source : sources)
    {
      if (!source.empty())
        std::memcpy(out, source.data(), source.size());
      out += source.size();
    }
    m_portion = {data, total};
  }

  byte_slice::byte_slice(std::string&& buffer) : byte_slice()
  {
    if (buffer.empty())
      return;
    auto owner = adapt(std::move(buffer));
    // The view has to come from the string inside the owner: a short string keeps its characters
    // in the object itself, so moving it changes their address.
    const std::string& held = static_cast<adapted_byte_slice<std::string>*>(owner.get())->buffer;
    m_portion = {reinterpret_cast<const std::uint8_t*>(held.data()), held.size()};
    m_storage = std::move(owner);
  }

  byte_slice::byte_slice(std::vector<std::uint8_t>&& buffer) : byte_slice()
  {
    if (buffer.empty())
      return;
    auto owner = adapt(std::move(buffer));
    const auto& held = static_cast<adapted_byte_slice<std::vector<std::uint8_t>>*>(owner.get())->buffer;
    m_portion = {held.data(), held.size()};
    m_storage = std::move(owner);
  }

  byte_slice::byte_slice(byte_stream&& stream, bool shrink) : byte_slice()
  {
    const std::size_t length = stream.size();
    if (length == 0)
      return;  // the stream keeps its buffer
    // Read before take_buffer, which resets the stream's pointers.
    std::size_t room = stream.capacity();
    byte_buffer buffer = stream.take_buffer();
    // With 100 bytes used, a capacity of 8192 leaves 8092 spare and is copied down, while 4096
    // leaves 3996 and is kept whole.
    if (shrink && room - length >= 4096)
    {
      // Copied to a block of its size rather than cut by realloc, which
      // may move the bytes and give the larger block back as it was.
      void* const block = std::malloc(owner_room + length);
      if (!block)
      {
        memwipe(buffer.get(), room);
        throw std::bad_alloc{};
      }
      std::memcpy(static_cast<std::uint8_t*>(block) + owner_room, buffer.get(), length);
      memwipe(buffer.get(), room);
      buffer.reset(static_cast<std::uint8_t*>(block) + owner_room);
      // The owner wipes `room` bytes, so the value must shrink with the block or the wipe would
      // run past its end.
      room = length;
    }
    std::uint8_t* const data = buffer.release();
    m_storage.reset(new (block_of(data)) raw_byte_slice{room});
    m_portion = {data, length};
  }

  byte_slice::byte_slice(byte_slice&& source) noexcept
    : m_storage(std::move(source.m_storage)), m_portion(source.m_portion)
  {
    source.m_portion = {};
  }

  byte_slice& byte_slice::operator=(byte_slice&& source) noexcept
  {
    if (this != &source)
    {
      m_storage = std::move(source.m_storage);
      m_portion = source.m_portion;
      source.m_portion = {};
    }
    return *this;
  }

  std::size_t byte_slice::remove_prefix(std::size_t max_bytes) noexcept
  {
    const std::size_t removed = m_portion.remove_prefix(max_bytes);
    if (m_portion.empty())
      m_storage.reset();
    return removed;
  }

  // Taking everything hands over this slice's own reference with the count unchanged; taking a
  // part adds one. Taking 4 of 10 bytes leaves 6 here, with both slices holding the same block.
  byte_slice byte_slice::take_slice(std::size_t max_bytes) noexcept
  {
    byte_slice out;
    if (max_bytes == 0)
      return out;
    const std::uint8_t* const start = m_portion.data();
    const std::size_t taken = m_portion.remove_prefix(max_bytes);
    out.m_portion = {start, taken};
    if (m_portion.empty())
      out.m_storage = std::move(m_storage);
    else if (m_storage)
    {
      m_storage->ref_count.fetch_add(1, std::memory_order_acq_rel);
      out.m_storage.reset(m_storage.get());
    }
    return out;
  }

  byte_slice byte_slice::get_slice(std::size_t begin, std::size_t end) const
  {
    if (end < begin || m_portion.size() < end)
      throw std::out_of_range{"bad slice range"};
    if (begin == end)
      return {};
    return byte_slice{m_storage.get(), {m_portion.data() + begin, end - begin}};
  }

  std::unique_ptr<byte_slice_data, release_byte_slice> byte_slice::take_buffer() noexcept
  {
    m_portion = {};
    return std::move(m_storage);
  }

  byte_stream::byte_stream(byte_stream&& other) noexcept
    : m_buffer(std::move(other.m_buffer)), m_next_write(other.m_next_write), m_end(other.m_end)
  {
    other.m_next_write = nullptr;
    other.m_end = nullptr;
  }

  byte_stream& byte_stream::operator=(byte_stream&& other) noexcept
  {
    if (this != &other)
    {
      m_buffer = std::move(other.m_buffer);
      m_next_write = other.m_next_write;
      m_end = other.m_end;
      other.m_next_write = nullptr;
      other.m_end = nullptr;
    }
    return *this;
  }

  byte_buffer byte_stream::take_buffer() noexcept
  {
    m_next_write = nullptr;
    m_end = nullptr;
    return std::move(m_buffer);
  }

  // Offsets are saved first, since take_buffer clears the pointers and the block may move. If the
  // growth throws, the stream is left without a buffer.
  void byte_stream::increase_capacity(std::size_t needed)
  {
    const std::size_t length = size();
    const std::size_t old_capacity = capacity();
    const std::size_t free_bytes = available();
    byte_buffer buffer = take_buffer();

    // Grows by the largest of 4096, the present capacity and the shortfall. With 8192 bytes of
    // capacity, 100 free and 20000 needed, the shortfall of 19900 wins and the new capacity is
    // 28092.
    std::size_t increase = 4096;
    if (increase < old_capacity)
      increase = old_capacity;
    // The first test matters because the unsigned subtraction would wrap when enough bytes are
    // already free.
    if (needed > free_bytes && increase < needed - free_bytes)
      increase = needed - free_bytes;

    buffer = byte_buffer_increase(std::move(buffer), old_capacity, increase);
    if (!buffer)
      throw std::bad_alloc{};

    const std::size_t new_capacity = old_capacity + increase;
    m_buffer = std::move(buffer);
    m_next_write = m_buffer.get() + length;
    m_end = m_buffer.get() + new_capacity;
  }
}
