// Asking the daemon again which owned outputs are spent. The wallet's flags
// can go wrong when a spend happened elsewhere (a copy of the wallet, an
// imported key image) or a spend it recorded never made it into a block.
// The pool's rule for transfers that never got mined asks the same question
// before it frees an input.
#include "wallet/engine/wallet2.h"

#include <algorithm>

#include "hex.h"
#include "log.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Bounds each request (and the daemon's work for it).
    constexpr std::size_t key_images_per_request = 1000;
  }

  std::vector<std::uint64_t> wallet2::key_images_spent_status(const std::vector<crypto::key_image>& key_images)
  {
    std::vector<std::uint64_t> spent_status;
    spent_status.reserve(key_images.size());
    for (std::size_t start = 0; start < key_images.size(); start += key_images_per_request)
    {
      const std::size_t n = std::min(key_images_per_request, key_images.size() - start);
      MDEBUG("Calling is_key_image_spent on " << start << " - " << (start + n - 1) << ", out of "
                                              << key_images.size());
      quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::request req{};
      quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response daemon_resp{};
      req.key_images.reserve(n);
      for (std::size_t i = start; i < start + n; ++i)
        req.key_images.push_back(quex::hex_of(key_images[i]));

      daemon_call::json(
        make_daemon_link(), "/is_key_image_spent", "is_key_image_spent", req, daemon_resp,
        [&](const auto&) {
          RAISE_WALLET_ERROR_IF(daemon_resp.status != CORE_RPC_STATUS_OK, error::is_key_image_spent_error,
                                get_rpc_status(daemon_resp.status));
          RAISE_WALLET_ERROR_IF(daemon_resp.spent_status.size() != n, error::wallet_internal_error,
                                "daemon returned wrong response for is_key_image_spent, wrong amounts count = " +
                                  std::to_string(daemon_resp.spent_status.size()) + ", expected " +
                                  std::to_string(n));
        },
        [&](const auto&) { return 0.01 * static_cast<double>(n); }, "/is_key_image_spent");
      spent_status.insert(spent_status.end(), daemon_resp.spent_status.begin(), daemon_resp.spent_status.end());
    }
    return spent_status;
  }

  void wallet2::rescan_spent()
  {
    const std::vector<transfer_details>& transfers = m_cache.m_transfers;
    std::vector<crypto::key_image> key_images;
    key_images.reserve(transfers.size());
    for (const transfer_details& td : transfers)
      key_images.push_back(td.m_key_image);
    // Every batch is answered before any flag changes: a failure half-way
    // leaves the wallet as it was.
    const std::vector<std::uint64_t> spent_status = key_images_spent_status(key_images);

    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      const transfer_details& td = transfers[i];
      // An unknown or partial key image says nothing about this output.
      if (!td.m_key_image_known || td.m_key_image_partial)
        continue;
      const bool spent = spent_status[i] != 0;
      if (spent == td.m_spent)
        continue;
      if (td.m_spent)
      {
        MWARNING("Marking output " << i << "(<" << quex::hex_of(td.m_key_image)
                                   << ">) as unspent, it was marked as spent");
        set_unspent(i);
      }
      else
      {
        MWARNING("Marking output " << i << "(<" << quex::hex_of(td.m_key_image)
                                   << ">) as spent, it was marked as unspent");
        // The daemon gives no height: the output keeps the one it had.
        set_spent(i, td.m_spent_height);
      }
    }
  }
}
