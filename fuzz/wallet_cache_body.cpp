// The cache body and the cache file envelope read from any bytes. A body
// the reader accepts whole must write, read back whole, and write again to
// as many bytes (hash containers write in their own iteration order); a
// body the file reader takes under its digest key must seal and read back,
// and the same bytes arriving in small steps must read as they do whole;
// an accepted envelope must write back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "span.h"
#include "wallet/files/wallet_cache_format.h"

namespace
{
  using fuzz_support::check;

  // The input arriving `step` bytes at a time, copied into the view as it
  // arrives: what has not arrived reads as 0xee.
  class stepwise final : public serialization::byte_arrival
  {
  public:
    stepwise(quex::span<const std::uint8_t> input, std::size_t step)
      : m_input(input), m_view(input.size(), 0xee), m_step(step)
    {
    }
    std::uint64_t wait_for(std::uint64_t wanted) const noexcept override
    {
      while (m_arrived < wanted && m_arrived < m_input.size())
      {
        const std::size_t next = std::min(m_arrived + m_step, m_input.size());
        std::copy(m_input.data() + m_arrived, m_input.data() + next, m_view.begin() + m_arrived);
        m_arrived = next;
      }
      return m_arrived;
    }
    quex::span<const std::uint8_t> view() const { return {m_view.data(), m_view.size()}; }

  private:
    const quex::span<const std::uint8_t> m_input;
    mutable std::vector<std::uint8_t> m_view;
    const std::size_t m_step;
    mutable std::size_t m_arrived = 0;
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using namespace tools::wallet2_records;
  const quex::span<const std::uint8_t> input(data, size);

  wallet_cache_state first;
  if (load_cache_from_str(input, first))
  {
    std::string once;
    check(dump_cache_to_str(first, once));
    wallet_cache_state second;
    check(load_cache_from_str(quex::strspan(once), second));
    std::string twice;
    check(dump_cache_to_str(second, twice));
    check(once.size() == twice.size());
  }

  // The reader of a file's body, under a fixed digest key: what it takes
  // seals again and reads back, without the digest's entry.
  static const crypto::chacha_key digest_key = [] {
    crypto::chacha_key key;
    std::memset(key.data, 0x5a, sizeof(key.data));
    return key;
  }();
  wallet_cache_state sealed;
  const cache_body_read whole = load_cache_file_body(input, digest_key, sealed);
  {
    const stepwise arriving(input, size == 0 ? 1 : 1 + data[0] % 61);
    wallet_cache_state state;
    check(load_cache_file_body(arriving.view(), digest_key, state, &arriving) == whole);
  }
  if (whole == cache_body_read::read)
  {
    check(sealed.m_attributes.count(cache_digest_attribute) == 0);
    std::string body;
    check(dump_cache_file_body(sealed, digest_key, body));
    wallet_cache_state again;
    check(load_cache_file_body(quex::strspan(body), digest_key, again) == cache_body_read::read);
  }

  cache_file_data envelope;
  if (parse_cache_file_data(input, envelope))
  {
    std::string bytes;
    check(dump_cache_file_data_to_str(envelope, bytes));
    check(bytes == std::string(reinterpret_cast<const char*>(data), size));
  }
  return 0;
}
