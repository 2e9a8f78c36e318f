// The cache body and the cache file envelope read from any bytes. A body
// the reader accepts whole must write, read back whole, and write again to
// as many bytes (hash containers write in their own iteration order); a
// body the file reader takes under its digest key must seal and read back;
// an accepted envelope must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "span.h"
#include "wallet/files/wallet_cache_format.h"

namespace
{
  using fuzz_support::check;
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
  if (load_cache_file_body(input, digest_key, sealed) == cache_body_read::read)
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
