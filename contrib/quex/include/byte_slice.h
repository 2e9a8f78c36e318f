// Shared read-only byte buffers. A slice is a view plus a reference-counted
// owner of the memory: any number of slices can share one block, which goes
// away with the last of them. Serialized messages travel as slices so that
// they are never copied on their way to a socket or a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "span.h"

namespace quex
{
  class byte_stream;

  // Owner of the bytes behind one or more slices. Owners live in blocks from
  // malloc/realloc and are released with free, never with delete.
  struct byte_slice_data
  {
    byte_slice_data() noexcept : ref_count(1) {}
    virtual ~byte_slice_data() noexcept;

    std::atomic<std::size_t> ref_count;
  };

  struct release_byte_slice
  {
    // Drops one reference; the last runs the owner's destructor and frees
    // its block.
    static void call(byte_slice_data* ptr) noexcept;
    void operator()(byte_slice_data* ptr) const noexcept { call(ptr); }
  };

  struct release_byte_buffer
  {
    // Frees the block that starts one owner object before `ptr`.
    static void call(std::uint8_t* ptr) noexcept;
    void operator()(std::uint8_t* ptr) const noexcept { call(ptr); }
  };

  // Data bytes of a block whose front has room for the owner object the
  // block gets when it becomes a slice.
  using byte_buffer = std::unique_ptr<std::uint8_t, release_byte_buffer>;

  // Reallocates for `length` data bytes. On success `buf` is emptied and the
  // new buffer returned; on failure a null buffer comes back and `buf` is
  // left as it was.
  byte_buffer byte_buffer_resize(byte_buffer&& buf, std::size_t length) noexcept;

  // Reallocates for `current + increase` data bytes. Always consumes `buf`:
  // on failure the old block is freed and a null buffer returned. Throws
  // std::range_error when the size arithmetic overflows.
  byte_buffer byte_buffer_increase(byte_buffer buf, std::size_t current, std::size_t increase);

  class byte_slice
  {
  public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using const_iterator = const std::uint8_t*;

    byte_slice() noexcept : m_storage(nullptr), m_portion() {}
    byte_slice(std::nullptr_t) noexcept : byte_slice() {}

    // A slice of an existing owner; takes one more reference on it.
    explicit byte_slice(byte_slice_data* storage, span<const std::uint8_t> portion) noexcept;
    // One new block holding the ranges one after another.
    explicit byte_slice(std::initializer_list<span<const std::uint8_t>> sources);
    // The container moves into a new owner; an empty one gives an empty
    // slice and is left alone.
    explicit byte_slice(std::string&& buffer);
    explicit byte_slice(std::vector<std::uint8_t>&& buffer);
    // Takes over the stream's buffer without copying. With `shrink`, a
    // buffer with 4096 or more free bytes is cut to its length.
    byte_slice(byte_stream&& stream, bool shrink = true);

    byte_slice(byte_slice&& source) noexcept;
    byte_slice& operator=(byte_slice&& source) noexcept;
    byte_slice(const byte_slice&) = delete;
    byte_slice& operator=(const byte_slice&) = delete;
    ~byte_slice() noexcept = default;

    const std::uint8_t* begin() const noexcept { return m_portion.begin(); }
    const std::uint8_t* end() const noexcept { return m_portion.end(); }
    const std::uint8_t* data() const noexcept { return m_portion.data(); }
    std::size_t size() const noexcept { return m_portion.size(); }
    bool empty() const noexcept { return m_portion.empty(); }

    // Drops up to `max_bytes` from the front; returns how many went.
    std::size_t remove_prefix(std::size_t max_bytes) noexcept;
    // Splits off up to `max_bytes` from the front as a new slice.
    byte_slice take_slice(std::size_t max_bytes) noexcept;
    // Bytes [begin, end) sharing the owner; throws std::out_of_range.
    byte_slice get_slice(std::size_t begin, std::size_t end) const;
    // The owner; the slice is left empty.
    std::unique_ptr<byte_slice_data, release_byte_slice> take_buffer() noexcept;

  private:
    std::unique_ptr<byte_slice_data, release_byte_slice> m_storage;
    span<const std::uint8_t> m_portion;
  };
}
