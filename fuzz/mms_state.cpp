// The message store's state file read from any bytes, in both forms: the
// envelope and the store record of the binary archive, and the same two in
// the older portable binary archive. An accepted envelope writes back to the
// same bytes; an accepted record writes, reads back whole and writes again
// to the same bytes (a bool byte above 1 reads as true and writes as 1, so
// the input itself may differ). The older forms throw only std::exception,
// and what they accept writes in the current form.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_check.h"
#include "wallet/mms/message_store.h"

namespace
{
  using fuzz_support::check;

  void record_round_trip(const mms::message_store_record& first)
  {
    std::string once;
    check(mms::store_record_to_bytes(first, once));
    mms::message_store_record second;
    check(mms::parse_store_record(once, second));
    std::string twice;
    check(mms::store_record_to_bytes(second, twice));
    check(once == twice);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);

  mms::file_data envelope;
  if (mms::parse_file_data(input, envelope))
  {
    std::string bytes;
    check(mms::file_data_to_bytes(envelope, bytes));
    check(bytes == input);
  }

  mms::message_store_record record;
  if (mms::parse_store_record(input, record))
    record_round_trip(record);

  try
  {
    mms::file_data legacy;
    mms::load_legacy_file_data(input, legacy);
    std::string bytes;
    check(mms::file_data_to_bytes(legacy, bytes));
  }
  catch (const std::exception&)
  {
  }

  try
  {
    mms::message_store_record legacy;
    mms::load_legacy_store_record(input, legacy);
    record_round_trip(legacy);
  }
  catch (const std::exception&)
  {
  }
  return 0;
}
