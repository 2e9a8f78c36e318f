// A transaction's source entries hold the real outputs' masks and the
// signer's multisig nonces in plain keys: whatever a list of them does as a
// transaction is built, signed, kept and dropped, no room it gives back may
// still hold one.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "quillstone_basic/tx_source_entry.h"
#include "test_support.h"

using quillstone::tx_source_entry;

namespace
{
  const rct::key secret_mask = kavrel_test::filled<rct::key>(0xd9);
  const rct::key secret_nonce = kavrel_test::filled<rct::key>(0xda);

  std::string bytes_of(const rct::key& k) { return std::string(reinterpret_cast<const char*>(k.bytes), sizeof(k.bytes)); }

  // An input of `amount` with a ring of four, holding both secrets.
  tx_source_entry source(std::uint64_t amount)
  {
    tx_source_entry src;
    src.amount = amount;
    for (std::uint64_t m = 0; m < 4; ++m)
      src.outputs.push_back({amount * 4 + m, rct::ctkey{}});
    src.mask = secret_mask;
    src.multisig_kLRki.k = secret_nonce;
    return src;
  }

  std::vector<tx_source_entry> sources(std::size_t count)
  {
    std::vector<tx_source_entry> v;
    v.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      v.push_back(source(i + 1));
    return v;
  }
}

TEST(tx_source_entry, no_list_of_entries_leaves_a_mask_or_nonce_in_freed_memory)
{
  const std::vector<kavrel_test::probed_step> uses = {
    {"grown one by one as a build picks its inputs",
     [] {
       std::vector<tx_source_entry> v;
       for (std::uint64_t i = 0; i < 20; ++i)
         v.push_back(source(i + 1));
     }},
    {"sorted as construction orders its inputs",
     [] {
       std::vector<tx_source_entry> v = sources(20);
       std::sort(v.begin(), v.end(), [](const tx_source_entry& a, const tx_source_entry& b) { return a.amount > b.amount; });
     }},
    {"copied into a pending record, then a set that grows",
     [] {
       const std::vector<tx_source_entry> built = sources(3);
       std::vector<std::vector<tx_source_entry>> set;
       for (int n = 0; n < 5; ++n)
         set.push_back(built);
     }},
    {"assigned over a longer and a shorter list",
     [] {
       std::vector<tx_source_entry> held = sources(20);
       held = sources(5);
       held = sources(30);
     }},
    {"an entry erased from the middle",
     [] {
       std::vector<tx_source_entry> v = sources(10);
       v.erase(v.begin() + 3);
     }},
  };
  kavrel_test::expect_no_step_frees({{"a mask", bytes_of(secret_mask)}, {"a nonce", bytes_of(secret_nonce)}}, uses);
}
