// The legacy loaders on hostile inputs: 2 MB files whose collection counts
// fit the bytes left (which is all the archives check), under a heap ceiling
// that the library's own loading, which sizes a container to its count
// first, would pass several times over: counts beyond what the bytes could
// hold at the element's least size, and counts within it whose elements do
// not follow. And a native cache that ends right after its signature.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/archive/archive_exception.hpp>

#include "allocation_probe.h"
#include "file_fixtures.h"
#include "legacy_archive_writer.h"
#include "wallet/files/legacy_loaders.h"

using namespace file_fixtures;
using namespace tools::wallet2_records;
using boost::archive::archive_exception;

namespace
{
  constexpr std::size_t hostile_size = 2 * 1024 * 1024;
  // Within the bytes left, beyond what they could hold of any element that
  // takes two bytes or more.
  constexpr std::uint64_t beyond = hostile_size - 4096;
  constexpr std::size_t heap_ceiling = 32 * 1024 * 1024;

  struct hostile_case
  {
    const char* what;
    bool native;
    // Writes what leads up to a collection count.
    std::function<void(legacy_writer::writer&)> lead;
    std::uint64_t count;
    std::function<void(const std::string&)> load;
  };

  // The bytes the case writes, the count, then up to 2 MB of bytes 09,
  // which no element can start with in the portable form (an integer of
  // nine bytes).
  std::string hostile_bytes(const hostile_case& c)
  {
    legacy_writer::portable p;
    legacy_writer::native n;
    legacy_writer::writer& w = c.native ? static_cast<legacy_writer::writer&>(n) : p;
    c.lead(w);
    w.collection(c.count);
    w.bytes.resize(hostile_size, '\x09');
    return w.bytes;
  }

  void cache(const std::string& bytes, legacy_archive kind)
  {
    wallet_cache_state state;
    load_legacy_cache(span_of(bytes), kind, state);
  }

  // A wallet object up to the count of its transfers.
  void wallet_to_transfers(legacy_writer::writer& w)
  {
    w.object("wallet", 31);
    w.object("hashchain");
    w.u64(0);
    w.key("hash", 0x11);
    w.key_vector("deque<hash>", "hash", {});
    w.object("vector<transfer_details>");
  }

  void pending_to_inputs(legacy_writer::writer& w)
  {
    w.object("pending_tx", 3);
    w.object("transaction");
    w.u64(2);
    w.u64(0);
    w.object("vector<txin_v>");
  }

  void load_pending(const std::string& b)
  {
    pending_tx ptx;
    load_legacy_pending_tx(span_of(b), ptx);
  }

  void load_proof(const std::string& b)
  {
    std::vector<reserve_proof_entry> entries;
    reserve_proof_signatures signatures;
    load_legacy_reserve_proof(span_of(b), entries, signatures);
  }
}

TEST(legacy_loaders, hostile_counts_allocate_nothing_ahead_of_the_elements)
{
  KAVREL_NEEDS_ALLOCATION_CEILING();
  const hostile_case cases[] = {
    {"unsigned set", false,
     [](legacy_writer::writer& w) {
       w.object("unsigned_tx_set", 0);
       w.object("vector<tx_construction_data>");
     },
     beyond,
     [](const std::string& b) {
       unsigned_tx_set set;
       load_legacy_unsigned_tx_set(span_of(b), set);
     }},
    {"signed set", false,
     [](legacy_writer::writer& w) {
       w.object("signed_tx_set", 1);
       w.object("vector<pending_tx>");
     },
     beyond,
     [](const std::string& b) {
       signed_tx_set set;
       load_legacy_signed_tx_set(span_of(b), set);
     }},
    {"multisig set", false,
     [](legacy_writer::writer& w) {
       w.object("multisig_tx_set", 1);
       w.object("vector<pending_tx>");
     },
     beyond,
     [](const std::string& b) {
       multisig_tx_set set;
       load_legacy_multisig_tx_set(span_of(b), set);
     }},
    {"output export", false,
     [](legacy_writer::writer& w) {
       w.object("tuple<u64,u64,vector<transfer_details>>");
       w.u64(0);
       w.u64(0);
       w.object("vector<transfer_details>");
     },
     beyond,
     [](const std::string& b) {
       legacy_exported_outputs outs;
       load_legacy_exported_outputs(span_of(b), outs);
     }},
    {"reserve proof", false, [](legacy_writer::writer& w) { w.object("vector<reserve_proof_entry>"); }, beyond,
     load_proof},
    {"multisig info", false, [](legacy_writer::writer& w) { w.object("vector<multisig_info>"); }, beyond,
     [](const std::string& b) {
       std::vector<multisig_info> infos;
       load_legacy_multisig_info(span_of(b), infos);
     }},
    {"inputs of a pending transaction", false, pending_to_inputs, beyond, load_pending},
    {"portable cache", false, wallet_to_transfers, beyond,
     [](const std::string& b) { cache(b, legacy_archive::portable); }},
    {"native cache", true, wallet_to_transfers, beyond,
     [](const std::string& b) { cache(b, legacy_archive::native); }},
    // Counts the bytes could hold, whose first element does not read.
    {"inputs of a pending transaction, within", false, pending_to_inputs, 900000, load_pending},
    {"reserve proof, within", false, [](legacy_writer::writer& w) { w.object("vector<reserve_proof_entry>"); },
     300000, load_proof},
  };
  for (const hostile_case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string bytes = hostile_bytes(c);
    ASSERT_EQ(bytes.size(), hostile_size);
    kavrel_test::allocation_probe probe(heap_ceiling);
    try
    {
      c.load(bytes);
      ADD_FAILURE() << "accepted";
    }
    catch (const archive_exception&)
    {
    }
    catch (const std::bad_alloc&)
    {
      ADD_FAILURE() << "allocated past " << heap_ceiling << " bytes";
    }
    EXPECT_FALSE(probe.refused());
    EXPECT_LT(probe.peak(), heap_ceiling);
  }
}

TEST(legacy_loaders, a_native_cache_cut_short_in_its_header_is_refused)
{
  // The signature's length and the signature, and nothing after them.
  const std::string cut = unhex("1600000000000000" + kavrel_test::to_hex(std::string("serialization::archive")));
  for (std::size_t length = 0; length <= cut.size(); ++length)
  {
    wallet_cache_state state;
    try
    {
      load_legacy_cache(span_of(cut.substr(0, length)), legacy_archive::native, state);
      ADD_FAILURE() << "accepted " << length << " bytes";
    }
    catch (const archive_exception& e)
    {
      EXPECT_EQ(e.code, archive_exception::input_stream_error) << length << ": " << e.what();
    }
  }
}
