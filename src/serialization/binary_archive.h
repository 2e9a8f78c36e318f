// The binary archive: the serializer of every consensus byte format
// (transactions, blocks, RingCT signatures, the extra field) and of the
// wallet records that travel in transaction sets.
//
// binary_archive<true> writes onto a byte output stream, binary_archive<false>
// reads from a span of bytes in place (or from bytes still arriving, see
// byte_arrival). A record is described once, as an
// ordered list of fields, and the description runs in both directions; the
// wire carries no framing, names or types, so a reader must know what comes
// next.
//
// Encodings:
// - varint: 7 bits a byte, least significant group first, 0x80 on every byte
//   but the last. Only the shortest form is accepted, a value must fit the
//   target's width, and a varint cut short by the end of the input fails.
// - fixed-width integers: exactly their width, little-endian.
// - fixed-size blobs (keys, hashes, signatures): the raw bytes.
// - containers: a varint element count, then the elements.
//
// A failed primitive clears the reading archive's good flag for good, or
// sets the writing stream's fail bit; record functions stop at the first
// failure and leave the destination partly filled.
//
// Memory held while reading: a count is first checked against the bytes
// left (at the element's smallest wire size), so no container is sized
// beyond what the input could fill. A container of elements read one by one
// then reserves at most max_reserve_bytes ahead and grows only as elements
// actually arrive (by doubling, never past the count), so a forged count
// costs no more than that reserve. What a genuine blob costs is bounded by the ratio of an
// element's size in memory to its smallest wire size: a container of n
// elements of type E takes at most n * sizeof(E) bytes (plus what each
// element owns, under the same rule), and while it grows its old and new
// buffers live together: less than 2 * n * sizeof(E) at the peak. Plain-byte
// containers (strings, keys, hashes) are filled at once from the input and
// take no more than the bytes they are read from. Each record format states
// its worst ratio next to its reader, so that a cap on the size of a blob
// bounds the memory its reader can be made to hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>

#include "span.h"

namespace serialization
{
  template <bool W>
  class binary_archive;

  // Input that is still arriving while it is read (a file read on another
  // thread): a reading archive over it reads what has arrived and waits at
  // its edge for more, so the reader follows close behind the bytes.
  class byte_arrival
  {
  public:
    // Blocks until at least `wanted` bytes from the start have arrived, or
    // no more will arrive; returns how many have (fewer than wanted only in
    // the second case). The bytes it counts are final: written before the
    // call returned, never changed after.
    virtual std::uint64_t wait_for(std::uint64_t wanted) const noexcept = 0;

  protected:
    ~byte_arrival() = default;
  };

  // Reading form: a view of the caller's bytes, which must outlive it.
  template <>
  class binary_archive<false>
  {
  public:
    static constexpr bool is_saving = false;

    explicit binary_archive(quex::span<const std::uint8_t> bytes) noexcept
      : m_data(bytes.data()), m_remaining(bytes.size()), m_begin(bytes.data()), m_good(true)
    {
    }
    binary_archive(const void* bytes, std::size_t size) noexcept
      : binary_archive(quex::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size))
    {
    }
    // `bytes` as they arrive (counted from bytes.data()): every read waits
    // until what it reads has arrived. Input that stops arriving short of
    // bytes.size() ends where it stopped.
    binary_archive(quex::span<const std::uint8_t> bytes, const byte_arrival& arrival) noexcept
      : m_data(bytes.data()), m_remaining(0), m_begin(bytes.data()), m_good(true), m_pending(bytes.size()),
        m_arrival(&arrival)
    {
    }

    bool good() const noexcept { return m_good; }
    void set_fail() noexcept { m_good = false; }
    std::int64_t position() const noexcept { return m_data - m_begin; }
    // Unread bytes (arrived or not); none once the archive has failed, so
    // that sanity checks made after a failure refuse whatever they are
    // asked.
    std::uint64_t remaining() const noexcept { return m_good ? m_remaining + m_pending : 0; }
    // Where reading stands; the bytes from here on may be looked at directly
    // only as far as has() said they are there.
    const std::uint8_t* data() const noexcept { return m_data; }

    // Whether `size` more bytes are there to be looked at through data(),
    // waiting for them while they are still arriving. A false changes
    // nothing.
    bool has(std::uint64_t size) noexcept { return m_good && (size <= m_remaining || arrive(size)); }

    // Whether `count` elements of at least `min_size` bytes each can still
    // follow. A forged count therefore never sizes a container beyond what
    // the input could fill; a refusal fails the archive.
    bool can_hold(std::uint64_t count, std::uint64_t min_size) noexcept
    {
      if (!m_good || (min_size != 0 && count > (m_remaining + m_pending) / min_size))
        m_good = false;
      return m_good;
    }

    template <class T>
    bool varint(T& out) noexcept
    {
      static_assert(std::is_unsigned<T>::value && !std::is_same<T, bool>::value, "varints are unsigned");
      constexpr unsigned bits = 8 * sizeof(T);
      if (!m_good)
        return false;
      // One byte below 0x80, the most common varint, fits every target.
      if (m_remaining != 0 && *m_data < 0x80)
      {
        out = static_cast<T>(*m_data++);
        --m_remaining;
        return true;
      }
      std::uint64_t value = 0;
      for (unsigned shift = 0;; shift += 7)
      {
        if (m_remaining == 0 && !arrive(1))
          return fail();
        const std::uint8_t byte = *m_data++;
        --m_remaining;
        // The last group that still fits must not carry bits beyond the
        // target, and a zero group after the first would make a longer
        // encoding of a shorter value.
        if (shift + 7 >= bits && byte >= (1u << (bits - shift)))
          return fail();
        if (byte == 0 && shift != 0)
          return fail();
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
          break;
      }
      out = static_cast<T>(value);
      return true;
    }

    // Fixed width, little-endian. Too few bytes: consumes them, yields 0 and
    // fails.
    template <class T>
    bool fixed(T& out) noexcept
    {
      static_assert(std::is_unsigned<T>::value, "fixed-width fields are unsigned");
      if (!m_good)
        return false;
      if (m_remaining < sizeof(T) && !arrive(sizeof(T)))
      {
        skip_rest();
        out = 0;
        return fail();
      }
      T value = 0;
      for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(m_data[i]) << (8 * i));
      m_data += sizeof(T);
      m_remaining -= sizeof(T);
      out = value;
      return true;
    }

    // Too few bytes: copies what is left, consumes it and fails.
    bool raw(void* dest, std::size_t size) noexcept
    {
      if (!m_good)
        return false;
      if (size > m_remaining)
        arrive(size);
      const std::size_t n = size < m_remaining ? size : static_cast<std::size_t>(m_remaining);
      if (n)
        std::memcpy(dest, m_data, n);
      m_data += n;
      m_remaining -= n;
      if (n != size)
        return fail();
      return true;
    }

    // `count` varints into `out`, each as varint() reads it. The archive's
    // place is kept in locals across the run: stores into `out` could
    // otherwise be its own members for all the compiler knows.
    template <class T>
    bool varints(T* out, std::size_t count) noexcept
    {
      if (!m_good)
        return false;
      const std::uint8_t* at = m_data;
      std::uint64_t left = m_remaining;
      for (std::size_t i = 0; i < count; ++i)
      {
        if (left != 0 && *at < 0x80)
        {
          out[i] = static_cast<T>(*at++);
          --left;
          continue;
        }
        m_data = at;
        m_remaining = left;
        if (!varint(out[i]))
          return false;
        at = m_data;
        left = m_remaining;
      }
      m_data = at;
      m_remaining = left;
      return true;
    }

    // A plain fixed-size value (key, hash, signature) as its raw bytes.
    template <class T>
    bool blob(T& value) noexcept
    {
      static_assert(std::is_trivially_copyable<T>::value, "blobs are plain bytes");
      if (m_good && m_remaining >= sizeof(T))
      {
        std::memcpy(&value, m_data, sizeof(T));
        m_data += sizeof(T);
        m_remaining -= sizeof(T);
        return true;
      }
      return raw(&value, sizeof(T));
    }

    bool tag(std::uint8_t& t) noexcept { return raw(&t, 1); }

    // Moves past `size` bytes that the caller has looked at through data().
    bool skip(std::uint64_t size) noexcept
    {
      if (!m_good)
        return false;
      if (size > m_remaining && !arrive(size))
      {
        skip_rest();
        return fail();
      }
      m_data += size;
      m_remaining -= size;
      return true;
    }

  private:
    bool fail() noexcept
    {
      m_good = false;
      return false;
    }
    void skip_rest() noexcept
    {
      m_data += m_remaining;
      m_remaining = 0;
    }

    // Waits until `size` bytes past the reading place have arrived (or all
    // that will): whether they have. Input that stops short ends there.
    bool arrive(std::uint64_t size) noexcept
    {
      if (m_pending == 0)
        return false;
      const std::uint64_t arrived = static_cast<std::uint64_t>(m_data - m_begin) + m_remaining;
      const std::uint64_t wanted = arrived + (size - m_remaining < m_pending ? size - m_remaining : m_pending);
      std::uint64_t have = m_arrival->wait_for(wanted);
      if (have > arrived + m_pending)
        have = arrived + m_pending;
      if (have > arrived)
      {
        m_remaining += have - arrived;
        m_pending -= have - arrived;
      }
      if (have < wanted)
        m_pending = 0;  // stopped short: the input ends where it stopped
      return size <= m_remaining;
    }

    const std::uint8_t* m_data;
    std::uint64_t m_remaining;  // arrived and unread
    const std::uint8_t* m_begin;
    bool m_good;
    std::uint64_t m_pending = 0;  // not arrived yet
    const byte_arrival* m_arrival = nullptr;
  };

  // Writing form, onto one of three sinks:
  // - a byte output stream (in practice a string stream);
  // - a raw cursor over a buffer the caller sized beforehand: each field is
  //   copied where it goes, and a field that would pass the buffer's end
  //   fails the archive (overflowed()) and writes nothing;
  // - nothing at all: the archive only counts the bytes (position()), so
  //   that a writer can be run once to size a buffer and again to fill it.
  template <>
  class binary_archive<true>
  {
  public:
    static constexpr bool is_saving = true;

    explicit binary_archive(std::ostream& stream) noexcept : m_stream(&stream) {}
    // Writes into [begin, end); position() counts from `begin`.
    binary_archive(char* begin, char* end) noexcept : m_begin(begin), m_at(begin), m_end(end), m_cursor(true) {}
    static binary_archive counting() noexcept { return binary_archive(); }

    bool good() const { return m_stream ? m_stream->good() : m_good; }
    void set_fail()
    {
      if (m_stream)
        m_stream->setstate(std::ios::failbit);
      else
        m_good = false;
    }
    // The write position (the bytes written or counted so far), or -1 once
    // the archive has failed.
    std::int64_t position()
    {
      if (!good())
        return -1;
      if (m_stream)
        return static_cast<std::int64_t>(m_stream->tellp());
      return static_cast<std::int64_t>(written());
    }
    // The bytes a cursor archive wrote or a counting one counted, kept
    // after a failure: where a failed write stopped.
    std::uint64_t written() const noexcept
    {
      return m_cursor ? static_cast<std::uint64_t>(m_at - m_begin) : m_counted;
    }
    // Only for an archive on a stream.
    std::ostream& stream() noexcept { return *m_stream; }
    // Whether a cursor archive failed for want of room (and for no other
    // reason).
    bool overflowed() const noexcept { return m_overflowed; }

    // Mirrors the reader's check; a writer holds what it writes.
    bool can_hold(std::uint64_t, std::uint64_t) const { return good(); }

    // Told how far a cursor archive has written whenever its writer calls
    // report() (at the end of a part, or every so many elements of a long
    // one): how a reader on another thread keeps behind the writing. The
    // bytes before that point are not written again.
    class watcher
    {
    public:
      virtual void reached(std::uint64_t written) = 0;

    protected:
      ~watcher() = default;
    };
    void watch(watcher* w) noexcept { m_watcher = w; }
    void report()
    {
      if (m_watcher && m_cursor && m_good)
        m_watcher->reached(written());
    }

    template <class T>
    bool varint(const T& in)
    {
      static_assert(std::is_unsigned<T>::value && !std::is_same<T, bool>::value, "varints are unsigned");
      if (has_room(10))
      {
        std::uint64_t v = in;
        for (; v >= 0x80; v >>= 7)
          *m_at++ = static_cast<char>((v & 0x7f) | 0x80);
        *m_at++ = static_cast<char>(v);
        return true;
      }
      char buf[10];
      std::size_t n = 0;
      std::uint64_t v = in;
      while (v >= 0x80)
      {
        buf[n++] = static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
      }
      buf[n++] = static_cast<char>(v);
      return put(buf, n);
    }

    // `count` varints, each as varint() writes it; a cursor with room for
    // the longest of them writes them in place.
    template <class T>
    bool varints(const T* in, std::size_t count)
    {
      static_assert(std::is_unsigned<T>::value && !std::is_same<T, bool>::value, "varints are unsigned");
      constexpr std::size_t longest = (8 * sizeof(T) + 6) / 7;
      if (count <= SIZE_MAX / longest && has_room(longest * count))
      {
        char* at = m_at;
        for (std::size_t i = 0; i < count; ++i)
        {
          std::uint64_t v = in[i];
          for (; v >= 0x80; v >>= 7)
            *at++ = static_cast<char>((v & 0x7f) | 0x80);
          *at++ = static_cast<char>(v);
        }
        m_at = at;
        return true;
      }
      for (std::size_t i = 0; i < count; ++i)
        if (!varint(in[i]))
          return false;
      return true;
    }

    template <class T>
    bool fixed(const T& in)
    {
      static_assert(std::is_unsigned<T>::value, "fixed-width fields are unsigned");
      if (has_room(sizeof(T)))
      {
        for (std::size_t i = 0; i < sizeof(T); ++i)
          *m_at++ = static_cast<char>((in >> (8 * i)) & 0xff);
        return true;
      }
      char buf[sizeof(T)];
      for (std::size_t i = 0; i < sizeof(T); ++i)
        buf[i] = static_cast<char>((in >> (8 * i)) & 0xff);
      return put(buf, sizeof(T));
    }

    bool raw(const void* src, std::size_t size)
    {
      return put(static_cast<const char*>(src), size);
    }

    template <class T>
    bool blob(const T& value)
    {
      static_assert(std::is_trivially_copyable<T>::value, "blobs are plain bytes");
      if (has_room(sizeof(T)))
      {
        std::memcpy(m_at, &value, sizeof(T));
        m_at += sizeof(T);
        return true;
      }
      return raw(&value, sizeof(T));
    }

    bool tag(std::uint8_t t) { return raw(&t, 1); }

  private:
    binary_archive() noexcept = default;

    // Whether a cursor can take `size` more bytes: the fields of a known
    // width are then written in place, the rest go through put().
    bool has_room(std::size_t size) const noexcept
    {
      return m_cursor && m_good && static_cast<std::size_t>(m_end - m_at) >= size;
    }

    // The cursor's common case inline (a field's bytes copied where they
    // go), the rest out of line.
    bool put(const char* bytes, std::size_t size)
    {
      if (m_cursor && m_good && size <= static_cast<std::size_t>(m_end - m_at))
      {
        if (size)
          std::memcpy(m_at, bytes, size);
        m_at += size;
        return true;
      }
      return put_elsewhere(bytes, size);
    }

#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    bool put_elsewhere(const char* bytes, std::size_t size)
    {
      if (m_cursor)
      {
        if (m_good)
          m_overflowed = true;
        m_good = false;
        return false;
      }
      if (!m_stream)
      {
        if (!m_good)
          return false;
        m_counted += size;
        return true;
      }
      // The stream's write() without its sentry, which costs more than the
      // few bytes of a field: the archive's streams are never tied to
      // another.
      if (!m_stream->good())
        return false;
      if (m_stream->rdbuf()->sputn(bytes, static_cast<std::streamsize>(size)) != static_cast<std::streamsize>(size))
      {
        m_stream->setstate(std::ios::badbit);
        return false;
      }
      return true;
    }

    std::ostream* m_stream = nullptr;
    watcher* m_watcher = nullptr;
    char* m_begin = nullptr;
    char* m_at = nullptr;
    char* m_end = nullptr;
    std::uint64_t m_counted = 0;
    bool m_cursor = false;
    bool m_good = true;
    bool m_overflowed = false;
  };

  // The most a reader reserves for a container before its elements arrive.
  constexpr std::size_t max_reserve_bytes = 64 * 1024;

  // Reads elements onto the end of `v` until it holds `count` (already
  // checked against the bytes left): reserves up to max_reserve_bytes more,
  // then doubles the room as elements arrive, never beyond `count`.
  template <class Vec, class Elem>
  bool read_elements(binary_archive<false>& ar, Vec& v, std::uint64_t count, Elem&& elem)
  {
    using value_type = typename Vec::value_type;
    constexpr std::size_t first_room =
      max_reserve_bytes / sizeof(value_type) ? max_reserve_bytes / sizeof(value_type) : 1;
    const std::size_t n = static_cast<std::size_t>(count);
    if (v.size() < n)
      v.reserve(n - v.size() < first_room ? n : v.size() + first_room);
    while (v.size() < n)
    {
      if (v.size() == v.capacity())
        v.reserve(n - v.size() < v.size() ? n : 2 * v.size());
      v.emplace_back();
      if (!elem(ar, v.back()))
        return false;
    }
    return ar.good();
  }

  // Containers: a varint count, then the elements. The reader refuses a count
  // that the bytes left could not hold at `min_size` bytes an element before
  // it reserves anything.
  template <class Vec, class Elem>
  bool vector_field(binary_archive<false>& ar, Vec& v, Elem&& elem, std::uint64_t min_size = 1)
  {
    std::uint64_t count;
    if (!ar.varint(count))
      return false;
    v.clear();
    if (!ar.can_hold(count, min_size))
      return false;
    return read_elements(ar, v, count, elem);
  }

  template <class Vec, class Elem>
  bool vector_field(binary_archive<true>& ar, const Vec& v, Elem&& elem, std::uint64_t = 1)
  {
    if (!ar.varint(static_cast<std::uint64_t>(v.size())))
      return false;
    for (const auto& e : v)
      if (!elem(ar, e))
        return false;
    return ar.good();
  }

  // Sequences whose length the context fixes carry no count. The reader
  // checks the count against the bytes left, reads over the elements the
  // destination already holds (so that fields an encoding leaves out keep
  // their values, as after a resize) and appends the rest as they arrive;
  // the writer refuses a container of any other length.
  template <class Vec, class Elem>
  bool fixed_count_field(binary_archive<false>& ar, Vec& v, std::uint64_t count, Elem&& elem,
                         std::uint64_t min_size = 1)
  {
    if (!ar.can_hold(count, min_size))
      return false;
    const std::size_t n = static_cast<std::size_t>(count);
    if (v.size() > n)
      v.resize(n);
    for (auto& e : v)
      if (!elem(ar, e))
        return false;
    return read_elements(ar, v, count, elem);
  }

  template <class Vec, class Elem>
  bool fixed_count_field(binary_archive<true>& ar, const Vec& v, std::uint64_t count, Elem&& elem,
                         std::uint64_t = 1)
  {
    if (v.size() != count)
      return false;
    for (const auto& e : v)
      if (!elem(ar, e))
        return false;
    return ar.good();
  }

  // Object to blob: the bytes written land in `blob` even when the write
  // fails; the result says whether the writer and the stream both held.
  template <class Write>
  bool write_to_blob(std::string& blob, Write&& write)
  {
    std::ostringstream ss;
    binary_archive<true> ar(ss);
    const bool ok = write(ar) && ar.good();
    blob = std::move(ss).str();
    return ok;
  }

  // Object to blob for large records: the writer runs twice, first only to
  // count the bytes, then through a raw cursor into `blob` sized once, so
  // that a large object is not copied through a growing buffer (and, past
  // the allocator's mapping threshold, through fresh pages on every
  // growth). `write` must give the same bytes both times. The result is
  // that of write_to_blob, and a failed write leaves the bytes it wrote.
  // A size known beforehand (`size_hint`, not 0) spares the counting pass;
  // a wrong one only costs the pass it was meant to spare.
  template <class Write>
  bool write_to_sized_blob(std::string& blob, Write&& write, std::size_t size_hint = 0)
  {
    for (int pass = 0;; ++pass)
    {
      if (size_hint == 0 || pass != 0)
      {
        binary_archive<true> counter = binary_archive<true>::counting();
        // A failing writer is run again below only for the bytes it leaves.
        write(counter);
        size_hint = static_cast<std::size_t>(counter.written());
      }
      blob.clear();
      blob.reserve(size_hint);
      blob.resize(size_hint);
      binary_archive<true> ar(&blob[0], &blob[0] + blob.size());
      const bool ok = write(ar) && ar.good();
      if (!ok && ar.overflowed() && pass == 0)
        continue;
      blob.resize(static_cast<std::size_t>(ar.written()));
      return ok;
    }
  }

  // Blob to object: the reader must succeed and consume every byte.
  template <class Read>
  bool read_whole_blob(quex::span<const std::uint8_t> blob, Read&& read)
  {
    binary_archive<false> ar(blob);
    return read(ar) && ar.good() && ar.remaining() == 0;
  }
}
