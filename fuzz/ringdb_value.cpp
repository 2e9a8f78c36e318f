// A stored ring value of the ring database read from any bytes, as a record
// left by another program or a damaged disk would be: the current form,
// then the older one. A ring it reads must read back from a value written
// now; a ring the varint reader takes must encode and decode to itself; and
// the rings table's key order must be an order on any two keys.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "mlog.h"
#include "wallet/ringdb/ring_record.h"
#include "wallet/errors/wallet_errors.h"

namespace
{
  using fuzz_support::check;
  namespace rr = tools::ring_record;

  // Most inputs are refused: keep their log records quiet.
  const bool quiet = [] {
    mlog_set_categories("*:FATAL");
    return true;
  }();

  template <class F>
  bool reads(F f, std::vector<std::uint64_t>& ring)
  {
    try
    {
      ring = f();
      return true;
    }
    catch (const tools::error::wallet_internal_error&)
    {
      return false;
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);
  crypto::key_image key_image;
  for (std::size_t i = 0; i < sizeof(key_image); ++i)
    reinterpret_cast<std::uint8_t*>(&key_image)[i] = static_cast<std::uint8_t>(i * 7 + 1);
  crypto::chacha_key ring_key;
  for (std::size_t i = 0; i < sizeof(ring_key.data); ++i)
    ring_key.data[i] = static_cast<std::uint8_t>(i * 3 + 5);

  std::vector<std::uint64_t> ring;
  if (reads([&] { return rr::decode_ring_value(input, key_image, ring_key); }, ring) && !ring.empty())
  {
    const std::string value = rr::encrypt(rr::compress_ring(ring), key_image, ring_key, rr::value_field);
    check(rr::decode_ring_value(value, key_image, ring_key) == ring);
  }

  for (const std::uint64_t tag : {std::uint64_t(0), rr::RING_FORMAT_TAG})
  {
    if (reads([&] { return rr::decompress_ring(input, tag); }, ring))
    {
      check(ring.size() <= size);
      check(rr::decompress_ring(rr::compress_ring(ring), rr::RING_FORMAT_TAG) == ring);
    }
  }

  const std::size_t half = size / 2;
  const std::uint8_t* a = data;
  const std::uint8_t* b = data + half;
  const std::size_t a_size = half, b_size = size - half;
  const int ab = rr::compare_ring_keys(a, a_size, b, b_size);
  check(ab >= -1 && ab <= 1);
  check(rr::compare_ring_keys(b, b_size, a, a_size) == -ab);
  check(rr::compare_ring_keys(a, a_size, a, a_size) == 0);
  return 0;
}
