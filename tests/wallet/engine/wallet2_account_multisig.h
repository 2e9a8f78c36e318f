// A finished M-of-N multisig group made by the multisig key exchange, run
// in-process, and a wallet holding one signer's side of it as a wallet that
// finished the exchange does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "multisig/multisig_account.h"
#include "multisig/multisig_kex_msg.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

namespace account_test
{
  struct multisig_group
  {
    std::vector<multisig::multisig_account> accounts;

    multisig_group(std::uint32_t threshold, std::uint32_t total)
    {
      std::vector<crypto::public_key> signers;
      for (std::uint32_t i = 0; i < total; ++i)
      {
        crypto::public_key ignored;
        crypto::secret_key base, common;
        crypto::generate_keys(ignored, base);
        crypto::generate_keys(ignored, common);
        accounts.emplace_back(base, common);
        signers.push_back(accounts.back().get_base_pubkey());
      }
      auto next_round = [&] {
        std::vector<std::string> texts;
        for (const auto& a : accounts)
          texts.push_back(a.get_next_round_kex_message());
        return multisig::multisig_kex_msg::read_all(texts);
      };
      const auto first = next_round();
      for (auto& a : accounts)
        a.initialize_kex(threshold, signers, first);
      while (!accounts.front().multisig_is_ready())
      {
        const auto msgs = next_round();
        for (auto& a : accounts)
          a.kex_update(msgs);
      }
    }

    // The wallet's account and multisig state become signer `i`'s.
    void install(tools::wallet2& w, std::size_t i) const
    {
      const multisig::multisig_account& a = accounts[i];
      auto& identity = tools::wallet2_test_access::identity(w);
      identity.m_account.make_multisig(a.get_common_privkey(), a.get_base_privkey(), a.get_multisig_pubkey(),
                                       a.get_multisig_privkeys());
      identity.m_multisig = true;
      identity.m_multisig_threshold = a.get_threshold();
      identity.m_multisig_signers = a.get_signers();
      identity.m_multisig_rounds_passed = a.get_kex_rounds_complete();
    }
  };
}
