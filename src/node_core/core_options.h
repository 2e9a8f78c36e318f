// The core's own options, which only the core's sources read (those other
// modules read are declared in core.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/command_line.h"

namespace quillstone
{
  namespace core_options
  {
    // A const object at namespace scope is private to its source file unless declared extern
    // first. core_options.cpp includes this header, and that is what makes its definitions visible
    // to other sources. Each type here must match the definition exactly, or that file stops
    // compiling.
    extern const command_line::arg_descriptor<bool> arg_test_drop_download;
    extern const command_line::arg_descriptor<std::uint64_t> arg_test_drop_download_height;
    extern const command_line::arg_descriptor<bool> arg_keep_fakechain;
    extern const command_line::arg_descriptor<bool> arg_dns_checkpoints;
    extern const command_line::arg_descriptor<std::uint64_t> arg_prep_blocks_threads;
    extern const command_line::arg_descriptor<std::uint64_t> arg_fast_block_sync;
    extern const command_line::arg_descriptor<std::uint64_t> arg_show_time_stats;
    extern const command_line::arg_descriptor<std::uint64_t> arg_block_sync_size;
    // Its default is a std::string, built at run time. Don't read it from another source's static
    // initialisers: the order between source files is not fixed, so it may not exist yet.
    extern const command_line::arg_descriptor<std::string> arg_check_updates;
    extern const command_line::arg_descriptor<bool> arg_fluffy_blocks;
    extern const command_line::arg_descriptor<int> arg_test_dbg_lock_sleep;
    extern const command_line::arg_descriptor<bool> arg_disable_dns_checkpoints;
    extern const command_line::arg_descriptor<std::uint64_t> arg_max_txpool_weight;
    extern const command_line::arg_descriptor<std::string> arg_block_notify;
    extern const command_line::arg_descriptor<bool> arg_prune_blockchain;
    extern const command_line::arg_descriptor<std::string> arg_reorg_notify;
    extern const command_line::arg_descriptor<std::string> arg_block_rate_notify;
    extern const command_line::arg_descriptor<bool> arg_keep_alt_blocks;
  }
}
