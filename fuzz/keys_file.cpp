// The keys file's envelope, account key record and public-key vector blob
// read from any bytes. What each reader accepts must write back: the
// envelope and the key vector to the same bytes, the account record to a
// record that reads back to the same keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "span.h"
#include "wallet/files/keys_file_format.h"

namespace
{
  using namespace tools::wallet2_records;

  using fuzz_support::check;

  bool same_keys(const account_key_record& a, const account_key_record& b)
  {
    const quillstone::account_keys& x = a.m_keys;
    const quillstone::account_keys& y = b.m_keys;
    if (x.m_multisig_keys.size() != y.m_multisig_keys.size())
      return false;
    for (std::size_t i = 0; i < x.m_multisig_keys.size(); ++i)
      if (!(x.m_multisig_keys[i] == y.m_multisig_keys[i]))
        return false;
    return x.m_account_address == y.m_account_address && x.m_spend_secret_key == y.m_spend_secret_key &&
           x.m_view_secret_key == y.m_view_secret_key &&
           std::memcmp(&x.m_encryption_iv, &y.m_encryption_iv, sizeof(x.m_encryption_iv)) == 0 &&
           a.m_creation_timestamp == b.m_creation_timestamp;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const quex::span<const std::uint8_t> input(data, size);
  const std::string original(reinterpret_cast<const char*>(data), size);

  keys_file_data envelope;
  if (parse_keys_file_data(input, envelope))
  {
    std::string bytes;
    check(dump_keys_file_data_to_str(envelope, bytes));
    check(bytes == original);
  }

  account_key_record record;
  if (load_account_record(input, record))
  {
    std::string blob;
    check(store_account_record(record, blob));
    account_key_record again;
    check(load_account_record(quex::strspan(blob), again));
    check(same_keys(record, again));
  }

  std::vector<crypto::public_key> keys;
  if (parse_key_vector(input, keys))
  {
    std::string blob;
    check(dump_key_vector_to_str(keys, blob));
    check(blob == original);
  }
  return 0;
}
