// The numbers of the map's growth and of a batch's size estimate. The
// single-precision values are part of the rule: the percentage threshold is
// 0.9f widened (0.8999999761581421), and the estimate is a float product.
#pragma once

#include <cstdint>

namespace quillstone
{
  namespace lmdb_detail
  {
    constexpr std::uint64_t default_growth = 1ull << 30;
    constexpr std::uint64_t min_map_size = 1ull << 30;
    constexpr float resize_percent = 0.9f;
    constexpr std::uint64_t min_batch_increase = 1ull << 29;
    constexpr std::uint64_t recent_blocks = 500;
    constexpr std::uint64_t min_block_size = 4096;
    constexpr float batch_safety_factor = 1.7f;
    constexpr float min_batch_factor = 5000;
    constexpr float storage_expansion_factor = 4.5f;
    // The most a batch grows the map by. The estimate makes room for
    // thousands of blocks like the batch's: for one block carrying 30 MB
    // (what a peer may send with a block) it comes to some 675 GB, more
    // address space than a process may have (many 64-bit ARM kernels give
    // one 512 GiB), while the batch writes some 4.5 times its bytes.
    constexpr std::uint64_t max_batch_growth = 8ull << 30;

    // Reader slots for a process of this many threads: 0 keeps LMDB's
    // default (126), enough up to 110 threads.
    constexpr unsigned reader_slots_for(unsigned threads) { return threads > 110 ? threads + 16 : 0; }

    std::uint64_t round_up_to_page(std::uint64_t size, std::uint64_t page_size);
    // The free disk space a map growth of `growth` bytes asks for without a
    // writable map: pages are written as commits use them and a full disk
    // fails a commit with an error, while a batch's growth is a deliberately
    // generous estimate: at most the default step is asked for. (A writable
    // map holds its pages ahead: its growth asks for the new map less what
    // the data file holds, as its open does.)
    std::uint64_t space_for_growth(std::uint64_t growth);
    // The map bytes a batch of this many blocks of this average size is
    // expected to need.
    std::uint64_t estimated_batch_bytes(std::uint64_t batch_num_blocks, std::uint64_t average_block_size);
    // The room a batch of that estimate has the map keep free (and grow by
    // when it does not): the estimate, at most max_batch_growth.
    std::uint64_t batch_growth(std::uint64_t estimate);
  }
}
