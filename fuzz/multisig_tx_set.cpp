// A multisig transaction set as a co-signer receives it: the input is the
// body as it stands once the seal is opened (the seal's key derivation is a
// memory-hard hash, paid once per input it would leave the reader a few
// inputs a second), through the set reader, the set checks and the signing.
//
// Whatever the set holds, signing either adds this signer to it or throws;
// the wallet keeps its transfers, and a nonce once taken is never given
// out again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ringct/rct_ops.h"
#include "span.h"
#include "wallet/engine/wallet2.h"
#include "wallet_access.h"

namespace
{
  using peek = tools::wallet2_test_access;
  using fuzz_support::check;

  // One signer of a 2-of-2 group holding two transfers with nonces.
  struct signer
  {
    std::vector<std::unique_ptr<tools::wallet2>> group;
    std::vector<tools::wallet2::transfer_details> transfers;

    signer()
    {
      for (int i = 0; i < 2; ++i)
      {
        group.push_back(std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true));
        peek::identity(*group.back()).m_account.generate();
        group.back()->set_subaddress_lookahead(1, 1);
        peek::set_offline(*group.back(), true);
      }
      const std::vector<std::string> first = {group[0]->get_multisig_first_kex_msg(),
                                              group[1]->get_multisig_first_kex_msg()};
      std::vector<std::string> next = {group[0]->make_multisig("", first, 2), group[1]->make_multisig("", first, 2)};
      group[0]->exchange_multisig_keys("", {next[1]});
      group[1]->exchange_multisig_keys("", {next[0]});
      transfers.resize(2);
      for (auto& td : transfers)
        for (int k = 0; k < 2; ++k)
          td.m_multisig_k.push_back(rct::skGen());
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static signer s;
  tools::wallet2& w = *s.group[0];
  peek::cache(w).m_transfers = s.transfers;
  tools::wallet2::multisig_tx_set set;
  if (!peek::read_multisig_tx_body(w, quex::span<const std::uint8_t>(data, size), set))
    return 0;
  for (const auto& ptx : set.m_ptx)
  {
    check(ptx.selected_transfers.size() == ptx.tx.vin.size());
    for (std::uint64_t idx : ptx.construction_data.selected_transfers)
      check(idx < peek::cache(w).m_transfers.size());
  }
  std::vector<crypto::hash> txids;
  try
  {
    check(w.sign_multisig_tx(set, txids));
    check(set.m_signers.count(peek::get_multisig_signer_public_key(w)) == 1);
  }
  catch (const std::exception&)
  {
  }
  check(peek::cache(w).m_transfers.size() == s.transfers.size());
  // Every nonce is either as it was or wiped; none is left to sign twice
  // in a set that was signed.
  for (std::size_t t = 0; t < s.transfers.size(); ++t)
  {
    const auto& now = peek::cache(w).m_transfers[t].m_multisig_k;
    for (std::size_t k = 0; k < now.size(); ++k)
      check(now[k] == s.transfers[t].m_multisig_k[k] || now[k] == rct::zero);
  }
  return 0;
}
