/*
 * Adds one block to a seeded base chain and hands out wallets that stand on it. The constructor
 * builds a transaction paying the owner and one paying the cheat, alters the cheat's encrypted
 * amount, mines both, and records the resulting outputs by scanning or by derivation. The owner's
 * spend is built later from those records and kept, so its id stays the same between calls. The
 * wallet makers and the pool guard all go through shared_proof_chain(), so they work against one
 * daemon and one set of outputs.
 */
#include "wallet2_proof_test_support.h"

#include <algorithm>
#include <stdexcept>

#include "device/device.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "wallet2_test_access.h"

namespace kavrel_test
{
  namespace
  {
    // Rewrites the encrypted amount of output `i` (compact form: the first
    // 8 bytes are the amount XORed with a pad) to say `claim` instead of
    // `truth`. The commitment is left as it was.
    void inflate(quillstone::transaction& tx, std::size_t i, std::uint64_t truth, std::uint64_t claim)
    {
      // The stored bytes are truth ^ pad, so XORing in truth ^ claim leaves claim ^ pad without
      // the pad being known. For 1000 and 1000000 the difference is 0xf41a8: bytes 0 to 2 change
      // by a8, 41 and 0f, the other five by nothing.
      for (unsigned b = 0; b < 8; ++b)
        tx.rct_signatures.ecdhInfo[i].amount.bytes[b] ^=
          static_cast<unsigned char>(((truth ^ claim) >> (8 * b)) & 0xff);
      // Drops hashes cached before the edit; the id taken afterwards must be that of the altered
      // transaction.
      tx.invalidate_hashes();
    }
  }

  constexpr std::uint64_t proof_chain::small_amounts[];

  namespace
  {
    // Three mined blocks; the block paying the owner and the cheat is the
    // proof chain's own.
    chain_recipe proof_recipe()
    {
      chain_recipe r;
      r.name = "proof";
      // The constructor picks these by position: 0 the miner, 1 the owner with subaddresses 0/1
      // and 1/0, 2 the cheat.
      r.accounts = {{}, {std::nullopt, {{0, 1}, {1, 0}}}, {}};
      r.steps = {{0, 3, {}}};
      return r;
    }
  }

  // The struct declares base first, so it is bound before the references taken from it.
  proof_chain::proof_chain()
    : base(seeded_chain_for(proof_recipe())),
      miner(base.account(0)),
      owner(base.account(1)),
      cheat(base.account(2)),
      daemon(base.daemon)
  {
    const quillstone::account_public_address sub01 = owner.subaddress({0, 1});
    const quillstone::account_public_address sub10 = owner.subaddress({1, 0});

    std::vector<chain_output> mined = base.outputs_of(0);
    // Largest first: each of the two transactions spends its own mined output, so they can share a
    // block without spending the same one twice.
    std::sort(mined.begin(), mined.end(),
              [](const chain_output& a, const chain_output& b) { return a.amount > b.amount; });

    std::vector<quillstone::tx_destination_entry> to_owner;
    for (std::size_t i = 0; i < std::size(small_amounts); ++i)
      to_owner.emplace_back(small_amounts[i], i < 2 ? owner.address() : sub01, i >= 2);
    to_owner.emplace_back(large, sub10, true);
    to_owner.emplace_back(large, sub10, true);
    fund_tx = daemon->build_transfer(miner.keys.get_keys(), miner.subaddresses, {mined[0]}, to_owner,
                                     miner.address());

    quillstone::transaction cheat_tx = daemon->build_transfer(
      miner.keys.get_keys(), miner.subaddresses, {mined[1]},
      {quillstone::tx_destination_entry(inflated_true, cheat.address(), false)}, miner.address());
    const quillstone::account_keys& cheat_keys = cheat.keys.get_keys();
    const crypto::public_key R = quillstone::get_tx_pub_key_from_extra(cheat_tx);
    crypto::key_derivation derivation;
    if (!crypto::generate_key_derivation(R, cheat_keys.m_view_secret_key, derivation))
      throw std::runtime_error("no derivation for the cheat's output");
    // The position of the cheat's output is not assumed: each output key is compared with the key
    // derived for that index.
    for (std::size_t i = 0; i < cheat_tx.vout.size(); ++i)
    {
      crypto::public_key expected, key;
      crypto::derive_public_key(derivation, i, cheat_keys.m_account_address.m_spend_public_key, expected);
      if (quillstone::get_output_public_key(cheat_tx.vout[i], key) && key == expected)
      {
        crypto::ec_scalar amount_key;
        crypto::derivation_to_scalar(derivation, i, amount_key);
        inflated.key = key;
        inflated.index_in_tx = i;
        inflated.amount = inflated_true;
        // The mask comes from the shared secret and the index, not from the encrypted amount, so
        // together with the true amount it still opens the commitment after the edit below.
        inflated.mask = rct::genCommitmentMask(quillstone::to_rct(amount_key));
        inflated.commitment = cheat_tx.rct_signatures.outPk[i].mask;
        inflated.rct = true;
        inflated.tx_pub_key = R;
      }
    }
    // Must come before the id is taken and the block is mined, or the record would name another
    // transaction.
    inflate(cheat_tx, inflated.index_in_tx, inflated_true, inflated_claim);
    inflated.txid = quillstone::get_transaction_hash(cheat_tx);
    inflated.height = daemon->add_block(miner.address(), {fund_tx, cheat_tx});
    // A global index exists once the block is in the chain, hence the lookup after add_block.
    inflated.global_index = daemon->output_indices(inflated.txid).at(inflated.index_in_tx);

    owned = daemon->find_outputs(owner.keys.get_keys(), owner.subaddresses);
    // Four small outputs and two large ones: six.
    if (owned.size() != std::size(small_amounts) + 2)
      throw std::runtime_error("the owner does not hold its outputs");
    daemon->keep_pristine();
  }

  const quillstone::transaction& proof_chain::spend_tx()
  {
    // Kept after the first build, because a second build would draw new random keys and have
    // another id, and the pool guard removes by id what it added.
    if (!m_spend_tx)
    {
      std::vector<chain_output> larges;
      for (const chain_output& out : owned)
        if (out.amount == large)
          larges.push_back(out);
      m_spend_tx = daemon->build_transfer(owner.keys.get_keys(), owner.subaddresses, larges,
                                          {quillstone::tx_destination_entry(large / 2, miner.address(), false)},
                                          owner.address());
    }
    return *m_spend_tx;
  }

  crypto::hash proof_chain::spend_txid() { return quillstone::get_transaction_hash(spend_tx()); }

  proof_chain& shared_proof_chain()
  {
    // Built on the first call and then shared by the tests of the process; if the constructor
    // throws, the next call tries again.
    static proof_chain chain;
    return chain;
  }

  namespace
  {
    // Every account an owned output is in has its row in the label table,
    // as in a wallet that scanned them: the balances count by account.
    void add_accounts_of_outputs(tools::wallet2& w)
    {
      // Grows the table and never shrinks it: with one row and an output on 1/0, size 1 <= major
      // 1, so it becomes two rows, the new one holding a single empty label.
      auto& cache = tools::wallet2_test_access::cache(w);
      for (const auto& td : cache.m_transfers)
        if (cache.m_subaddress_labels.size() <= td.m_subaddr_index.major)
          cache.m_subaddress_labels.resize(td.m_subaddr_index.major + 1, {""});
    }
  }

  std::unique_ptr<tools::wallet2> proof_owner_wallet()
  {
    proof_chain& chain = shared_proof_chain();
    auto w = wallet_for(*chain.daemon);
    give_outputs(*w, *chain.daemon, chain.owner, chain.owned);
    // Reads m_transfers, so it has to follow give_outputs.
    add_accounts_of_outputs(*w);
    return w;
  }

  std::unique_ptr<tools::wallet2> proof_cheat_wallet()
  {
    proof_chain& chain = shared_proof_chain();
    auto w = wallet_for(*chain.daemon);
    // The record carries the true amount, 1000, while the mined transaction's encrypted amount
    // says 1000000.
    give_outputs(*w, *chain.daemon, chain.cheat, {chain.inflated});
    add_accounts_of_outputs(*w);
    return w;
  }

  spend_in_pool::spend_in_pool() { shared_proof_chain().daemon->add_to_pool(shared_proof_chain().spend_tx()); }
  spend_in_pool::~spend_in_pool() { shared_proof_chain().daemon->remove_from_pool(shared_proof_chain().spend_txid()); }
}
