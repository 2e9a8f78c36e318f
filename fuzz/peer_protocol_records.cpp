// The peer records the chain answers with, read from any bytes: an objects
// request, its answer (blocks whole or pruned, missed ids) and a chain entry
// answer. A record that loads must write back into a document that loads
// again into a record that writes the same bytes. Refused documents are
// expected; a crash, a leak or an exception past the load is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "byte_slice.h"
#include "mlog.h"
#include "rpc/peer_protocol_records.h"
#include "storages/portable_storage_template_helper.h"

namespace
{
  const bool quiet = [] {
    mlog_set_categories("*:FATAL");
    return true;
  }();

  template <class t_record>
  std::string written(const t_record& r)
  {
    quex::byte_slice bytes;
    if (!quex::serialization::store_t_to_binary(r, bytes))
      std::abort();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  template <class t_record>
  bool read(const quex::span<const std::uint8_t>& bytes, t_record& r)
  {
    try
    {
      return quex::serialization::load_t_from_binary(r, bytes);
    }
    catch (const std::exception&)
    {
      return false;
    }
  }

  template <class t_record>
  void round_trip(const quex::span<const std::uint8_t>& bytes)
  {
    t_record first;
    if (!read(bytes, first))
      return;
    const std::string doc = written(first);
    t_record again;
    if (!read({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()}, again))
      std::abort();
    if (written(again) != doc)
      std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const quex::span<const std::uint8_t> bytes{data, size};
  round_trip<quillstone::NOTIFY_REQUEST_GET_OBJECTS::request>(bytes);
  round_trip<quillstone::NOTIFY_RESPONSE_GET_OBJECTS::request>(bytes);
  round_trip<quillstone::NOTIFY_RESPONSE_CHAIN_ENTRY::request>(bytes);
  return 0;
}
