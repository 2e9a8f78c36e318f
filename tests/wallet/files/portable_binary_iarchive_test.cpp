/*
 * Feeds byte strings to two archive readers and checks what comes out, or which exception does.
 * Bytes pass through read(), which stacks a stream buffer, a stream and an archive over them and
 * hands the archive to the caller's lambda; failure() wraps read() and turns an archive exception
 * into its code. The portable tests spell their input in hex, as header_hex, then a flag byte,
 * then data, or take it from legacy_writer::portable. The native tests take theirs from
 * legacy_writer::native and hold the reader against Boost's own binary_iarchive.
 */
#include "wallet/files/portable_binary_iarchive.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include <boost/archive/binary_iarchive.hpp>

#include "file_fixtures.h"
#include "legacy_archive_writer.h"
#include "wallet/files/legacy_binary_iarchive.h"
#include "wallet/files/legacy_tx_layouts.h"

using namespace file_fixtures;
using boost::archive::archive_exception;
using tools::wallet2_records::span_streambuf;

namespace
{
  // Two integers around the signature: 01 16 is one size byte and the length 22, 01 11 is library
  // version 17. The flag byte is left out, so a caller appends 80 (little-endian) or 40
  // (big-endian) before any data.
  const std::string header_hex = "0116" + kavrel_test::to_hex(std::string("serialization::archive")) + "0111";

  // The archive reads its header while being constructed, so a bad header throws before body runs.
  // The archive is gone when read() returns; results must leave through what body captures by
  // reference.
  template <class Archive = boost::archive::portable_binary_iarchive, class Read>
  void read(const std::string& bytes, Read&& body)
  {
    span_streambuf buffer(span_of(bytes));
    std::istream stream(&buffer);
    Archive ar(stream);
    body(ar);
  }

  // The archive exception code a read throws, or no_exception.
  template <class Archive = boost::archive::portable_binary_iarchive, class Read>
  archive_exception::exception_code failure(const std::string& bytes, Read&& body)
  {
    // An exception of any type other than archive_exception escapes from here and fails the test,
    // so a std::bad_alloc or std::length_error cannot pass for a refusal.
    try
    {
      read<Archive>(bytes, body);
    }
    catch (const archive_exception& e)
    {
      return e.code;
    }
    return archive_exception::no_exception;
  }
}

TEST(portable_binary_iarchive, integers_are_a_size_byte_and_magnitude_bytes)
{
  struct integer_case
  {
    const char* what;
    // Written as two adjacent literals, the flag byte first and then the integer.
    std::string flags_and_value_hex;  // after the header
    std::uint64_t expected;
  };
  // The size byte is signed and its sign is the value's. 02 2c 01 is two bytes, 0x012c = 300; ff
  // 05 is size -1, so one byte and the value -5, which an unsigned 64-bit target holds as 2^64 -
  // 5.
  const std::vector<integer_case> cases = {
    {"size byte 0 is the value 0", "80" "00", 0},
    {"little-endian magnitude", "80" "022c01", 300},
    {"big-endian magnitude", "40" "02012c", 300},
    {"negative value", "80" "ff05", 0xfffffffffffffffbull},
    {"full width", "80" "08ffffffffffffffff", 0xffffffffffffffffull},
  };
  for (const auto& c : cases)
  {
    // Starts at 1 so that the zero case shows the reader storing a value, not leaving the old one.
    std::uint64_t v = 1;
    std::uint32_t next = 0;
    read(unhex(header_hex + c.flags_and_value_hex + "0107"), [&](auto& ar) { ar >> v >> next; });
    EXPECT_EQ(v, c.expected) << c.what;
    EXPECT_EQ(next, 7u) << c.what;  // nothing more was consumed
  }

  std::uint32_t narrowed = 0;
  // The same -5 wraps to the target's width: 2^32 - 5 = 4294967291.
  read(unhex(header_hex + "80" "ff05"), [&](auto& ar) { ar >> narrowed; });
  EXPECT_EQ(narrowed, 4294967291u);
}

TEST(portable_binary_iarchive, refuses_integers_it_cannot_hold)
{
  // Nine magnitude bytes for a 64-bit value, three for a 16-bit class id.
  try
  {
    std::uint64_t v;
    read(unhex(header_hex + "80" "09" + hex_rep(9, 1)), [&](auto& ar) { ar >> v; });
    FAIL() << "accepted";
  }
  catch (const boost::archive::portable_binary_iarchive_exception& e)
  {
    EXPECT_STREQ(e.what(), "integer cannot be represented");
    EXPECT_EQ(e.m_exception_code, boost::archive::portable_binary_iarchive_exception::incompatible_integer_size);
  }
  EXPECT_THROW(read(unhex(header_hex + "80" "03010203"),
                    [&](auto& ar) {
                      boost::intmax_t l;
                      // Called directly to set the limit of two bytes: the intmax_t target has
                      // room for three, so it is the limit that refuses them.
                      ar.load_impl(l, 2);
                    }),
               boost::archive::portable_binary_iarchive_exception);

  std::uint64_t v;
  // As a signed byte 80 is -128, and 128 has no place in a signed byte. It is reported as a stream
  // error, unlike the nine-byte size above.
  EXPECT_EQ(failure(unhex(header_hex + "80" "80"), [&](auto& ar) { ar >> v; }), archive_exception::input_stream_error)
    << "size byte -128";
  // Size 4 with a single byte after it.
  EXPECT_EQ(failure(unhex(header_hex + "80" "0401"), [&](auto& ar) { ar >> v; }), archive_exception::input_stream_error)
    << "magnitude cut short";
}

TEST(portable_binary_iarchive, header_is_checked_and_flag_byte_always_read)
{
  // Same length as the real signature with only the last letter changed, so the text has to be
  // compared, not just its length.
  std::string sig = "serialization::archivf";
  EXPECT_EQ(failure(unhex("0116" + kavrel_test::to_hex(sig) + "0111" "80"), [](auto&) {}),
            archive_exception::invalid_signature);
  // The first 21 characters equal the real signature's, so comparing only as many characters as
  // were read would let this one through.
  EXPECT_EQ(failure(unhex("0115" + kavrel_test::to_hex(sig.substr(0, 21)) + "0111" "80"), [](auto&) {}),
            archive_exception::invalid_signature);
  EXPECT_EQ(failure(unhex("0116" + kavrel_test::to_hex(std::string("serialization::archive")) + "01ff" "80"),
                    [](auto&) {}),
            archive_exception::no_exception)
    << "any library version";
  // The lambda reads nothing, so the error comes from the constructor looking for the flag byte.
  EXPECT_EQ(failure(unhex(header_hex), [](auto&) {}), archive_exception::input_stream_error) << "no flag byte";

  // Without a header only the flag byte leads.
  std::uint32_t v = 0;
  const std::string bytes = unhex("40" "02012c");
  span_streambuf buffer(span_of(bytes));
  std::istream stream(&buffer);
  // no_header drops the signature and version but not the flag byte: 40 selects big-endian, and 02
  // 01 2c then reads as 300. Built by hand because read() passes no flags.
  boost::archive::portable_binary_iarchive ar(stream, boost::archive::no_header);
  ar >> v;
  EXPECT_EQ(v, 300u);
}

TEST(portable_binary_iarchive, strings_and_counts_beyond_the_bytes_are_refused_before_sizing)
{
  // Not empty beforehand, so an empty result proves the string was overwritten.
  std::string s = "x";
  std::uint32_t next = 0;
  read(unhex(header_hex + "80" "00" "0109"), [&](auto& ar) { ar >> s >> next; });
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(next, 9u) << "an empty string has no payload";

  // Claims 2^63 - 1 characters and supplies one. Sizing the string first would throw something
  // failure() does not catch.
  EXPECT_EQ(failure(unhex(header_hex + "80" "08ffffffffffffff7f" "41"), [&](auto& ar) { ar >> s; }),
            archive_exception::input_stream_error);
  std::vector<std::uint64_t> values;
  // Claims 2^60 - 1 elements, with two bytes left in the input.
  EXPECT_EQ(failure(unhex(header_hex + "80" "08ffffffffffffff0f" "00" "01"), [&](auto& ar) { ar >> values; }),
            archive_exception::input_stream_error);
}

TEST(portable_binary_iarchive, unordered_maps_keep_the_first_key_multimaps_keep_all)
{
  legacy_writer::portable w;
  w.object("map");
  w.u64(3);
  // Key 1 comes twice. The map keeps "a" and drops "c"; the multimap below reads the same bytes
  // and keeps both.
  for (const auto& kv : std::vector<std::pair<std::uint64_t, std::string>>{{1, "a"}, {2, "b"}, {1, "c"}})
  {
    w.u64(kv.first);
    w.string(kv.second);
  }
  // The old entry must be gone after the load, which replaces the content and does not merge into
  // it.
  std::unordered_map<std::uint64_t, std::string> map{{9, "old"}};
  read(w.bytes, [&](auto& ar) { ar >> map; });
  EXPECT_EQ(map, (std::unordered_map<std::uint64_t, std::string>{{1, "a"}, {2, "b"}}));

  std::unordered_multimap<std::uint64_t, std::string> multimap;
  read(w.bytes, [&](auto& ar) { ar >> multimap; });
  EXPECT_EQ(multimap.size(), 3u);
  EXPECT_EQ(multimap.count(1), 2u);

  // A count larger than the entries fails when the bytes run out.
  legacy_writer::portable big;
  big.object("set");
  big.u64(1000);
  std::unordered_set<std::uint64_t> set;
  EXPECT_EQ(failure(big.bytes, [&](auto& ar) { ar >> set; }), archive_exception::input_stream_error);
}

namespace
{
  // Byte arrays and collections in the native form of library versions
  // before and after counts became 64-bit.
  std::string native_keys(unsigned library_version)
  {
    legacy_writer::native w(library_version);
    w.key_vector("vector<hash>", "hash", {0x11, 0x22});
    w.u64_vector({7, 8});
    w.boolean(true);
    w.string("note");
    return w.bytes;
  }

  struct native_result
  {
    std::vector<crypto::hash> hashes;
    std::vector<std::uint64_t> values;
    bool flag = false;
    std::string note;
  };

  template <class Archive>
  native_result load_native(const std::string& bytes)
  {
    native_result r;
    // The order must match the order native_keys() writes in, since the native form has no names
    // to find a value by.
    read<Archive>(bytes, [&](auto& ar) { ar >> r.hashes >> r.values >> r.flag >> r.note; });
    return r;
  }
}

TEST(legacy_binary_iarchive, reads_what_the_library_reader_reads_for_each_library_version)
{
  for (unsigned lv : {5u, 6u, 7u, 17u, 18u})
  {
    const std::string bytes = native_keys(lv);
    const native_result ours = load_native<boost::archive::legacy_binary_iarchive>(bytes);
    // Boost's reader vouches for the fixture: a mistake shared by the test writer and our reader
    // would otherwise go unseen.
    const native_result library = load_native<boost::archive::binary_iarchive>(bytes);
    EXPECT_EQ(ours.hashes, (std::vector<crypto::hash>{H(0x11), H(0x22)})) << lv;
    EXPECT_EQ(ours.values, (std::vector<std::uint64_t>{7, 8})) << lv;
    EXPECT_TRUE(ours.flag) << lv;
    EXPECT_EQ(ours.note, "note") << lv;
    EXPECT_EQ(library.hashes, ours.hashes) << lv;
    EXPECT_EQ(library.values, ours.values) << lv;
    EXPECT_EQ(library.note, ours.note) << lv;
  }
}

TEST(legacy_binary_iarchive, damaged_files_fail_cleanly)
{
  legacy_writer::native w;
  w.fixed(0x0fffffffffffffffull, 8);  // a vector count no file could hold
  std::vector<std::uint64_t> values;
  EXPECT_EQ(failure<boost::archive::legacy_binary_iarchive>(w.bytes, [&](auto& ar) { ar >> values; }),
            archive_exception::input_stream_error);

  legacy_writer::native s;
  s.fixed(1ull << 40, 8);  // a string length beyond the bytes
  std::string text;
  EXPECT_EQ(failure<boost::archive::legacy_binary_iarchive>(s.bytes, [&](auto& ar) { ar >> text; }),
            archive_exception::input_stream_error);

  legacy_writer::native b;
  // Copying a raw 2 into a bool would leave it with no valid value, so the byte has to be turned
  // into true or false.
  b.byte(2);
  bool flag = false;
  read<boost::archive::legacy_binary_iarchive>(b.bytes, [&](auto& ar) { ar >> flag; });
  EXPECT_TRUE(flag) << "a byte other than 0 or 1 is true";

  crypto::hash h;
  legacy_writer::native long_array;
  long_array.object("hash");
  // One byte more than a hash holds; the array must be refused before it is copied over the end.
  long_array.array(std::string(33, 'x'));
  EXPECT_EQ(failure<boost::archive::legacy_binary_iarchive>(long_array.bytes, [&](auto& ar) { ar >> h; }),
            archive_exception::array_size_too_short);
}
