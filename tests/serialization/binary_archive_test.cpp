#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "serialization/binary_archive.h"
#include "serialization/binary_fields.h"
#include "test_support.h"

using serialization::binary_archive;

namespace
{
  std::vector<unsigned char> bytes(const std::string& hex) { return kavrel_test::from_hex(hex); }

  binary_archive<false> reader(const std::vector<unsigned char>& b) { return binary_archive<false>(b.data(), b.size()); }

  template <class T>
  std::string written_varint(T v)
  {
    std::ostringstream ss;
    binary_archive<true> ar(ss);
    EXPECT_TRUE(ar.varint(v));
    return kavrel_test::to_hex(ss.str());
  }

  struct varint_case
  {
    const char* hex;
    unsigned bits;
    bool ok;
    std::uint64_t value;
    std::int64_t consumed;
  };

  template <class T>
  bool read_as(binary_archive<false>& ar, std::uint64_t& out)
  {
    T v = 0;
    const bool ok = ar.varint(v);
    out = v;
    return ok;
  }
}

TEST(binary_archive, writes_shortest_varints)
{
  const std::pair<std::uint64_t, const char*> cases[] = {
    {0, "00"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {16384, "808001"},
    {std::numeric_limits<std::uint64_t>::max(), "ffffffffffffffffff01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(written_varint(c.first), c.second) << c.first;
  EXPECT_EQ(written_varint(std::uint8_t(200)), "c801");
}

TEST(binary_archive, reads_only_canonical_varints_that_fit_their_width)
{
  const varint_case cases[] = {
    {"00", 64, true, 0, 1},
    {"7f", 64, true, 127, 1},
    {"ac02", 64, true, 300, 2},
    {"ffffffffffffffffff01", 64, true, std::numeric_limits<std::uint64_t>::max(), 10},
    {"ffffffffffffffffff02", 64, false, 0, 10},   // an 11th bit past 64
    {"8000", 64, false, 0, 2},                    // zero group after the first
    {"ff00", 64, false, 0, 2},
    {"ffffffff0f", 32, true, 0xffffffffu, 5},
    {"ffffffff10", 32, false, 0, 5},
    {"8101", 8, true, 129, 2},
    {"8102", 8, false, 0, 2},
    {"ff01", 8, true, 255, 2},
    {"8001ff", 8, true, 128, 2},                  // stops at the first clear bit 7
    // Cut short by the end of the input: never a partial value.
    {"80", 64, false, 0, 1},
    {"ffff", 32, false, 0, 2},
    {"", 64, false, 0, 0},
  };
  for (const auto& c : cases)
  {
    const auto b = bytes(c.hex);
    auto ar = reader(b);
    std::uint64_t v = 0;
    const bool ok = c.bits == 64 ? read_as<std::uint64_t>(ar, v)
                    : c.bits == 32 ? read_as<std::uint32_t>(ar, v)
                                   : read_as<std::uint8_t>(ar, v);
    EXPECT_EQ(ok, c.ok) << c.hex;
    EXPECT_EQ(ar.good(), c.ok) << c.hex;
    EXPECT_EQ(ar.position(), c.consumed) << c.hex;
    if (c.ok)
    {
      EXPECT_EQ(v, c.value) << c.hex;
    }
  }
}

TEST(binary_archive, varints_round_trip_at_every_length)
{
  for (unsigned shift = 0; shift < 64; ++shift)
    for (const std::uint64_t v : {std::uint64_t(1) << shift, (std::uint64_t(1) << shift) - 1,
                                  (std::uint64_t(1) << shift) | 0x5a})
    {
      std::ostringstream ss;
      binary_archive<true> w(ss);
      ASSERT_TRUE(w.varint(v));
      const std::string s = ss.str();
      binary_archive<false> r(s.data(), s.size());
      std::uint64_t back = 0;
      ASSERT_TRUE(r.varint(back)) << v;
      EXPECT_EQ(back, v);
      EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(binary_archive, failure_is_permanent_and_hides_the_bytes_left)
{
  const auto b = bytes("8000" "05");
  auto ar = reader(b);
  std::uint64_t v;
  EXPECT_FALSE(ar.varint(v));
  EXPECT_EQ(ar.remaining(), 0u);
  EXPECT_FALSE(ar.varint(v));  // the 05 that follows is never read
  EXPECT_EQ(ar.position(), 2);
  std::uint8_t t;
  EXPECT_FALSE(ar.tag(t));
}

TEST(binary_archive, short_fixed_width_and_blob_reads_consume_the_rest_and_fail)
{
  {
    const auto b = bytes("0102030405060708");
    auto ar = reader(b);
    std::uint32_t v = 0;
    ASSERT_TRUE(ar.fixed(v));
    EXPECT_EQ(v, 0x04030201u);
    std::uint64_t w = 7;
    EXPECT_FALSE(ar.fixed(w));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(ar.position(), 8);
  }
  {
    const auto b = bytes("00112233445566778899");
    auto ar = reader(b);
    unsigned char key[32] = {};
    EXPECT_FALSE(ar.raw(key, sizeof(key)));
    EXPECT_EQ(ar.position(), 10);
    EXPECT_EQ(kavrel_test::to_hex(key, 10), "00112233445566778899");
  }
}

TEST(binary_archive, writes_fixed_width_little_endian)
{
  std::ostringstream ss;
  binary_archive<true> ar(ss);
  ASSERT_TRUE(ar.fixed(std::uint32_t(0x01020304)));
  ASSERT_TRUE(ar.fixed(std::uint64_t(0x1122334455667788ull)));
  EXPECT_EQ(kavrel_test::to_hex(ss.str()), "04030201" "8877665544332211");
  EXPECT_EQ(ar.position(), 12);
}

TEST(binary_archive, container_counts_are_checked_against_the_bytes_left_before_reserving)
{
  auto elem = [](binary_archive<false>& a, std::uint64_t& x) { return a.varint(x); };
  {
    const auto b = bytes("05" "01020304");
    auto ar = reader(b);
    std::vector<std::uint64_t> v;
    EXPECT_FALSE(serialization::vector_field(ar, v, elem));
    EXPECT_EQ(v.capacity(), 0u);
  }
  {
    // A count the input could never fill, at 32 bytes an element.
    const auto b = bytes("ffffffffffffffff7f" "00");
    auto ar = reader(b);
    std::vector<std::uint64_t> v;
    EXPECT_FALSE(serialization::vector_field(ar, v, elem, 32));
    EXPECT_EQ(v.capacity(), 0u);
  }
  {
    const auto b = bytes("00");
    auto ar = reader(b);
    std::vector<std::uint64_t> v{1, 2};
    EXPECT_TRUE(serialization::vector_field(ar, v, elem));
    EXPECT_TRUE(v.empty());
  }
  {
    const auto b = bytes("03" "01" "8001" "7f");
    auto ar = reader(b);
    std::vector<std::uint64_t> v;
    EXPECT_TRUE(serialization::vector_field(ar, v, elem));
    EXPECT_EQ(v, (std::vector<std::uint64_t>{1, 128, 127}));
  }
}

TEST(binary_archive, known_count_sequences_carry_no_count_and_must_match)
{
  std::ostringstream ss;
  binary_archive<true> w(ss);
  const std::vector<std::uint64_t> v{5, 300};
  auto welem = [](binary_archive<true>& a, std::uint64_t x) { return a.varint(x); };
  EXPECT_FALSE(serialization::fixed_count_field(w, v, 3, welem));
  EXPECT_TRUE(ss.str().empty());
  ASSERT_TRUE(serialization::fixed_count_field(w, v, 2, welem));
  EXPECT_EQ(kavrel_test::to_hex(ss.str()), "05ac02");

  const std::string s = ss.str();
  binary_archive<false> r(s.data(), s.size());
  std::vector<std::uint64_t> back;
  auto relem = [](binary_archive<false>& a, std::uint64_t& x) { return a.varint(x); };
  ASSERT_TRUE(serialization::fixed_count_field(r, back, 2, relem));
  EXPECT_EQ(back, v);

  binary_archive<false> short_input(s.data(), s.size());
  EXPECT_FALSE(serialization::fixed_count_field(short_input, back, 2, relem, 32));
}

TEST(binary_archive, whole_object_read_must_consume_every_byte)
{
  const auto b = bytes("2a" "00");
  std::uint64_t v = 0;
  auto read = [&v](binary_archive<false>& ar) { return ar.varint(v); };
  EXPECT_FALSE(serialization::read_whole_blob({b.data(), b.size()}, read));
  EXPECT_TRUE(serialization::read_whole_blob({b.data(), 1}, read));
  EXPECT_EQ(v, 42u);
}

TEST(binary_archive, object_to_blob_keeps_the_bytes_of_a_failed_write)
{
  std::string blob;
  const bool ok = serialization::write_to_blob(blob, [](binary_archive<true>& ar) {
    ar.varint(std::uint64_t(300));
    return false;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(kavrel_test::to_hex(blob), "ac02");
}

TEST(binary_archive, failed_writer_reports_no_position)
{
  std::ostringstream ss;
  binary_archive<true> ar(ss);
  ar.tag(1);
  EXPECT_EQ(ar.position(), 1);
  ar.set_fail();
  EXPECT_FALSE(ar.good());
  EXPECT_EQ(ar.position(), -1);
  EXPECT_FALSE(ar.tag(2));
}

TEST(binary_archive, cursor_and_counting_writers_give_the_stream_bytes_and_positions)
{
  // Every primitive, each alone and all in a row: the stream's bytes are
  // what the cursor writes and what the counter counts.
  const std::string text = "abcdefghij";
  const std::vector<std::function<bool(binary_archive<true>&)>> fields = {
    [](binary_archive<true>& ar) { return ar.varint(std::uint64_t(0)); },
    [](binary_archive<true>& ar) { return ar.varint(std::uint64_t(300)); },
    [](binary_archive<true>& ar) { return ar.varint(std::numeric_limits<std::uint64_t>::max()); },
    [](binary_archive<true>& ar) { return ar.fixed(std::uint16_t(0x1234)); },
    [](binary_archive<true>& ar) { return ar.fixed(std::uint64_t(0x0102030405060708)); },
    [&](binary_archive<true>& ar) { return ar.raw(text.data(), text.size()); },
    [](binary_archive<true>& ar) { return ar.raw(nullptr, 0); },
    [](binary_archive<true>& ar) { return ar.tag(0x8c); },
    [](binary_archive<true>& ar) {
      const std::uint64_t run[] = {0, 127, 128, 300, std::numeric_limits<std::uint64_t>::max(), 5};
      return ar.varints(run, 6) && ar.varints(run, 0);
    },
  };
  std::vector<std::function<bool(binary_archive<true>&)>> cases = fields;
  cases.push_back([&](binary_archive<true>& ar) {
    for (const auto& field : fields)
      if (!field(ar))
        return false;
    return true;
  });
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    SCOPED_TRACE(i);
    std::ostringstream ss;
    binary_archive<true> stream(ss);
    ASSERT_TRUE(cases[i](stream));
    const std::string expected = ss.str();

    binary_archive<true> counter = binary_archive<true>::counting();
    ASSERT_TRUE(cases[i](counter));
    EXPECT_EQ(counter.written(), expected.size());
    EXPECT_EQ(counter.position(), static_cast<std::int64_t>(expected.size()));

    // Exactly the room needed, with a guard byte after it.
    std::string buffer(expected.size() + 1, '\x5a');
    binary_archive<true> cursor(&buffer[0], &buffer[0] + expected.size());
    ASSERT_TRUE(cases[i](cursor));
    EXPECT_TRUE(cursor.good());
    EXPECT_EQ(cursor.position(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    EXPECT_EQ(buffer.back(), '\x5a');

    // And with room to spare (where a run of varints is written in place).
    std::string roomy(expected.size() + 128, '\x5a');
    binary_archive<true> spare(&roomy[0], &roomy[0] + roomy.size());
    ASSERT_TRUE(cases[i](spare));
    EXPECT_EQ(spare.written(), expected.size());
    EXPECT_EQ(roomy.substr(0, expected.size()), expected);
    EXPECT_EQ(roomy[expected.size()], '\x5a');

    // A byte short: the field that does not fit fails whole, writes
    // nothing past the end, and the archive says why it failed.
    if (expected.empty())
      continue;
    std::string short_buffer(expected.size(), '\x5a');
    binary_archive<true> tight(&short_buffer[0], &short_buffer[0] + expected.size() - 1);
    EXPECT_FALSE(cases[i](tight));
    EXPECT_FALSE(tight.good());
    EXPECT_TRUE(tight.overflowed());
    EXPECT_EQ(tight.position(), -1);
    EXPECT_LT(tight.written(), expected.size());
    EXPECT_EQ(short_buffer.back(), '\x5a');
    EXPECT_EQ(short_buffer.substr(0, tight.written()), expected.substr(0, tight.written()));
    EXPECT_FALSE(tight.tag(1));
  }

  // A failure of the writer's own is no want of room, and nothing is
  // written or counted after it.
  char room[4];
  binary_archive<true> cursor(room, room + sizeof(room));
  cursor.set_fail();
  EXPECT_FALSE(cursor.tag(1));
  EXPECT_FALSE(cursor.overflowed());
  EXPECT_EQ(cursor.written(), 0u);
  binary_archive<true> counter = binary_archive<true>::counting();
  counter.tag(1);
  counter.set_fail();
  EXPECT_FALSE(counter.tag(2));
  EXPECT_EQ(counter.written(), 1u);
  EXPECT_EQ(counter.position(), -1);
}

namespace
{
  // Counts what a vector allocates: the bytes held now and at the peak.
  struct allocation_meter
  {
    std::size_t held = 0;
    std::size_t peak = 0;
  };

  template <class T>
  struct metered_allocator
  {
    using value_type = T;
    allocation_meter* meter;

    explicit metered_allocator(allocation_meter* m) noexcept : meter(m) {}
    template <class U>
    metered_allocator(const metered_allocator<U>& other) noexcept : meter(other.meter)
    {
    }
    T* allocate(std::size_t n)
    {
      meter->held += n * sizeof(T);
      if (meter->held > meter->peak)
        meter->peak = meter->held;
      return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
      meter->held -= n * sizeof(T);
      std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const metered_allocator<U>& other) const noexcept
    {
      return meter == other.meter;
    }
    template <class U>
    bool operator!=(const metered_allocator<U>& other) const noexcept
    {
      return meter != other.meter;
    }
  };

  // 128 bytes in memory, one varint on the wire: the worst kind of element
  // for memory per byte read.
  struct wide_element
  {
    std::uint64_t value = 0;
    unsigned char padding[120] = {};
  };
  using wide_vector = std::vector<wide_element, metered_allocator<wide_element>>;

  bool read_wide(binary_archive<false>& a, wide_element& e) { return a.varint(e.value); }

  // A varint count, then `real` one-byte elements, then bytes that fail the
  // element read (a zero after a continuation byte) up to `total` bytes.
  std::vector<unsigned char> counted_input(std::uint64_t count, std::size_t real, std::size_t total)
  {
    std::ostringstream ss;
    binary_archive<true> w(ss);
    w.varint(count);
    std::string s = ss.str();
    s.append(real, '\x01');
    std::vector<unsigned char> out(s.begin(), s.end());
    if (out.size() < total)
    {
      const std::size_t start = out.size();
      out.resize(start + (total - start) / 2 * 2);
      for (std::size_t i = start; i < out.size(); i += 2)
      {
        out[i] = 0x80;
        out[i + 1] = 0x00;
      }
    }
    return out;
  }
}

TEST(binary_archive, forged_counts_reserve_a_bounded_amount_before_the_elements_arrive)
{
  // 16 MB claiming 16 million elements of 128 bytes (2 GB), the first of
  // which fails: counted and fixed-count containers alike.
  const std::size_t total = 16 << 20;
  const auto b = counted_input(total - 4, 0, total);
  constexpr std::size_t bound = serialization::max_reserve_bytes;
  {
    allocation_meter meter;
    wide_vector v{metered_allocator<wide_element>(&meter)};
    auto ar = reader(b);
    EXPECT_FALSE(serialization::vector_field(ar, v, read_wide));
    EXPECT_LE(meter.peak, bound);
  }
  {
    allocation_meter meter;
    wide_vector v{metered_allocator<wide_element>(&meter)};
    binary_archive<false> ar(b.data() + 4, b.size() - 4);
    EXPECT_FALSE(serialization::fixed_count_field(ar, v, b.size() - 4, read_wide));
    EXPECT_LE(meter.peak, bound);
  }
}

TEST(binary_archive, genuine_elements_cost_their_size_and_grow_without_overshooting_the_count)
{
  // Elements that really arrive, from fewer than fit the first reservation
  // to many times it; in every case the vector ends holding exactly the
  // count, and its peak (old and new buffer during the last growth) stays
  // below twice that.
  for (const std::size_t count : {std::size_t(3), std::size_t(512), std::size_t(513), std::size_t(100000)})
  {
    SCOPED_TRACE(count);
    const auto b = counted_input(count, count, 0);
    allocation_meter meter;
    wide_vector v{metered_allocator<wide_element>(&meter)};
    auto ar = reader(b);
    ASSERT_TRUE(serialization::vector_field(ar, v, read_wide));
    ASSERT_EQ(v.size(), count);
    EXPECT_EQ(v.capacity(), count);
    EXPECT_EQ(meter.held, count * sizeof(wide_element));
    EXPECT_LT(meter.peak, 2 * count * sizeof(wide_element) + serialization::max_reserve_bytes);

    binary_archive<false> fixed(b.data() + b.size() - count, count);
    allocation_meter fixed_meter;
    wide_vector w{metered_allocator<wide_element>(&fixed_meter)};
    ASSERT_TRUE(serialization::fixed_count_field(fixed, w, count, read_wide));
    EXPECT_EQ(w.capacity(), count);
    EXPECT_LT(fixed_meter.peak, 2 * count * sizeof(wide_element) + serialization::max_reserve_bytes);
  }
}

TEST(binary_archive, sized_blob_is_written_once_into_exactly_its_size)
{
  auto write = [](binary_archive<true>& ar) {
    for (std::uint64_t i = 0; i < 50000; ++i)
      if (!ar.varint(i) || ar.position() < 0)
        return false;
    return true;
  };
  std::string expected;
  ASSERT_TRUE(serialization::write_to_blob(expected, write));
  std::string blob = "left over";
  ASSERT_TRUE(serialization::write_to_sized_blob(blob, write));
  EXPECT_EQ(blob, expected);
  EXPECT_EQ(blob.capacity(), blob.size());

  // While the bytes go in, the buffer never moves or grows.
  std::set<std::pair<const char*, std::size_t>> buffers_seen;
  int passes = 0;
  ASSERT_TRUE(serialization::write_to_sized_blob(blob, [&](binary_archive<true>& ar) {
    ++passes;
    for (std::uint64_t i = 0; i < 50000; ++i)
    {
      if (!ar.varint(i))
        return false;
      if (passes == 2)
        buffers_seen.insert({blob.data(), blob.capacity()});
    }
    return true;
  }));
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(buffers_seen.size(), 1u);

  // A wrong size hint still gives the same bytes.
  ASSERT_TRUE(serialization::write_to_sized_blob(blob, write, 10));
  EXPECT_EQ(blob, expected);

  // Positions are those of the bytes written, and a failed write keeps its
  // bytes as write_to_blob does.
  std::vector<std::int64_t> positions;
  const bool ok = serialization::write_to_sized_blob(blob, [&](binary_archive<true>& ar) {
    positions.push_back(ar.position());
    ar.varint(std::uint64_t(300));
    positions.push_back(ar.position());
    return false;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(kavrel_test::to_hex(blob), "ac02");
  EXPECT_EQ(positions, (std::vector<std::int64_t>{0, 2, 0, 2}));
}

namespace
{
  // Bytes that arrive in steps, copied into the archive's view only as they
  // do: what has not arrived reads as 0xee, so a reader that looked past
  // what it waited for would read something else. `stop_at` ends the
  // arrival short.
  class stepwise_arrival final : public serialization::byte_arrival
  {
  public:
    stepwise_arrival(const std::vector<unsigned char>& source, std::size_t step, std::size_t stop_at)
      : m_source(source), m_view(source.size(), 0xee), m_step(step), m_stop_at(std::min(stop_at, source.size()))
    {
    }
    std::uint64_t wait_for(std::uint64_t wanted) const noexcept override
    {
      while (m_arrived < wanted && m_arrived < m_stop_at)
      {
        const std::size_t next = std::min(m_arrived + m_step, m_stop_at);
        std::copy(m_source.begin() + m_arrived, m_source.begin() + next, m_view.begin() + m_arrived);
        m_arrived = next;
      }
      ++m_waits;
      return m_arrived;
    }
    quex::span<const std::uint8_t> view() const { return {m_view.data(), m_view.size()}; }
    std::size_t waits() const { return m_waits; }

  private:
    const std::vector<unsigned char>& m_source;
    mutable std::vector<unsigned char> m_view;
    const std::size_t m_step;
    const std::size_t m_stop_at;
    mutable std::size_t m_arrived = 0;
    mutable std::size_t m_waits = 0;
  };
}

TEST(binary_archive, arriving_bytes_read_as_the_whole_bytes_do_and_input_that_stops_short_ends_there)
{
  // Every primitive and a string, its bytes read through data(), each
  // across the arrival's edges at every step size.
  std::ostringstream ss;
  binary_archive<true> w(ss);
  const std::string text(300, 't');
  std::uint32_t fixed = 0x01020304;
  crypto::hash h{};
  h.data[0] = 7;
  h.data[31] = 9;
  ASSERT_TRUE(w.varint(std::uint64_t(1) << 40) && w.fixed(fixed) && w.blob(h) && serialization::write_string(w, text) &&
              w.varint(std::uint64_t(5)) && w.raw("end", 3));
  const std::string written = ss.str();
  const std::vector<unsigned char> all(written.begin(), written.end());
  const auto read_all = [&](binary_archive<false>& ar) {
    std::uint64_t big = 0, small = 0;
    std::uint32_t f = 0;
    crypto::hash back{};
    std::string s;
    char end[3];
    const bool ok = ar.varint(big) && ar.fixed(f) && ar.blob(back) && serialization::read_string(ar, s) &&
                    ar.can_hold(4, 1) && !ar.has(5) && ar.varint(small) && ar.raw(end, 3) && ar.remaining() == 0;
    return ok && big == std::uint64_t(1) << 40 && f == fixed && back == h && s == text && small == 5 &&
           std::string(end, 3) == "end";
  };
  for (const std::size_t step : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(64), all.size()})
  {
    stepwise_arrival arrival(all, step, all.size());
    binary_archive<false> ar(arrival.view(), arrival);
    EXPECT_TRUE(read_all(ar)) << step;
    EXPECT_TRUE(ar.good()) << step;
    // Stopped anywhere short, the input ends there: the read fails and
    // nothing past the stop is taken.
    for (const std::size_t stop : {std::size_t(0), std::size_t(3), std::size_t(40), all.size() - 1})
    {
      stepwise_arrival cut(all, step, stop);
      binary_archive<false> short_ar(cut.view(), cut);
      EXPECT_FALSE(read_all(short_ar)) << step << " " << stop;
      EXPECT_LE(short_ar.position(), static_cast<std::int64_t>(stop)) << step << " " << stop;
    }
  }
  // A count is checked against the whole input, arrived or not, and a
  // reader waits only at the edge: a step the size of the input is one
  // wait.
  stepwise_arrival once(all, all.size(), all.size());
  binary_archive<false> ar(once.view(), once);
  EXPECT_TRUE(ar.can_hold(all.size(), 1));
  EXPECT_EQ(once.waits(), 0u);
  EXPECT_TRUE(read_all(ar));
  EXPECT_EQ(once.waits(), 1u);
}
