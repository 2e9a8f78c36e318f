// A chain of 200 blocks (version 1 at height 0, version 16 from height 1) in
// real LMDB, built once for all the programs of a run (the fixture cache
// keeps it) and read back by each, whose miner owns every output:
// the coinbase outputs (indexed under amount 0, commitment G + amount*H)
// and, in blocks 187 to 191, one transfer each made by the project's
// construction code, spending two early coinbase outputs in rings of 16
// drawn from the chain and paying the miner twice (unlock time 0). With the
// chain 200 high, a ring whose newest member is in block 190 is just old
// enough to spend and one reaching block 191 is not.
//
// New transfers over the chain's outputs come back as a node receives them
// (parsed from their blob), together with what their sender knows: the
// input secrets and rings, the output amounts, masks and amount keys, so
// that a test can make the RingCT signature again over changed data.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "device/device.h"
#include "fixture_cache.h"
#include "node_fixture.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/tx_construction.h"
#include "rct_sigs/clsag.h"
#include "rct_sigs/pre_mlsag_hash.h"
#include "rct_sigs/rct_decode.h"
#include "ring_building.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_types.h"

namespace kavrel_test
{
  // What the sender of a transfer knows besides the transaction, inputs and
  // outputs in the transaction's order.
  struct transfer_secrets
  {
    rct::ctkeyV in_sk;  // one-time secret key (dest) and commitment mask (mask)
    std::vector<rct::kvr_amount> in_amounts;
    rct::ctkeyM rings;  // members as the chain holds them, in offset order
    std::vector<unsigned int> real;
    rct::keyV destinations;  // output keys
    rct::keyV amount_keys;
    std::vector<rct::kvr_amount> out_amounts;
    rct::ctkeyV out_sk;  // mask: the output's commitment mask
  };

  struct built_transfer
  {
    quillstone::transaction tx;
    transfer_secrets secrets;

    // The transaction's blob and every secret, for the fixture cache.
    void save(fixture_writer& out) const
    {
      out.bytes(quillstone::tx_to_blob(tx)).pods(secrets.in_sk).pods(secrets.in_amounts);
      out.u64(secrets.rings.size());
      for (const rct::ctkeyV& ring : secrets.rings)
        out.pods(ring);
      out.pods(secrets.real).pods(secrets.destinations).pods(secrets.amount_keys).pods(secrets.out_amounts);
      out.pods(secrets.out_sk);
    }
    static built_transfer load(fixture_reader& in)
    {
      built_transfer t;
      if (!quillstone::parse_and_validate_tx_from_blob(in.bytes(), t.tx))
        throw std::runtime_error("a cached transfer that does not parse");
      transfer_secrets& s = t.secrets;
      s.in_sk = in.pods<rct::ctkey>();
      s.in_amounts = in.pods<rct::kvr_amount>();
      s.rings.resize(static_cast<std::size_t>(in.u64()));
      for (rct::ctkeyV& ring : s.rings)
        ring = in.pods<rct::ctkey>();
      s.real = in.pods<unsigned int>();
      s.destinations = in.pods<rct::key>();
      s.amount_keys = in.pods<rct::key>();
      s.out_amounts = in.pods<rct::kvr_amount>();
      s.out_sk = in.pods<rct::ctkey>();
      return t;
    }
  };

  class transfer_chain
  {
  public:
    static constexpr std::uint64_t blocks = 200;
    static constexpr std::uint64_t first_transfer = 187;
    static constexpr std::uint64_t last_transfer = 191;
    static constexpr std::uint64_t fee = 30000000;
    static constexpr std::uint64_t payment = 1000000000;

    // Made on first use and kept for the program's life: read back from
    // the fixture cache, where the first program of a run to need it put it.
    static transfer_chain& shared()
    {
      static transfer_chain chain(cached_fixture("transfer-chain", fixture_key(chain_fixture_sources(), "200 blocks"),
                                                 [](const std::filesystem::path& folder) {
                                                   transfer_chain built;
                                                   built.m_node.save(folder);
                                                 }));
      return chain;
    }

    node_fixture& node() { return m_node; }
    quillstone::Blockchain& chain() { return m_node.chain(); }
    std::uint64_t height() const { return m_node.height(); }

    // The outputs of the transfer stored in block `h` (187 to 191).
    const std::vector<chain_output>& transfer_outputs(std::uint64_t h) const
    {
      return m_transfer_outputs.at(h - first_transfer);
    }
    // Coinbase outputs that the stored transfers spent.
    const std::vector<chain_output>& spent() const { return m_spent; }
    // The largest output of the coinbase at `h`, unspent for h from 20 to
    // 120 (unlocked and out of the fixture's own rings' real members).
    const chain_output& coinbase_output(std::uint64_t h) const { return m_largest.at(h); }

    // A transfer from the miner spending `inputs` in rings of `ring_size`
    // members of the chain's own outputs (the real one among decoys that
    // are unlocked and 10 blocks deep, ascending global indices), paying
    // the miner `payment` with the change back to the miner, as a node
    // receives it. The stored transfers' `fee` is below what a pool asks
    // of a transfer on this chain: one for a pool pays more.
    built_transfer transfer(const std::vector<chain_output>& inputs, std::size_t ring_size = 16,
                            rct::RCTConfig config = {3, 4}, std::uint64_t fee_paid = fee)
    {
      return make_transfer(m_node, inputs, ring_size, config, fee_paid);
    }

    // The output `i` of a received transaction of the miner's, as the miner
    // knows it once the transaction is stored at `h`.
    chain_output owned_output(const quillstone::transaction& tx, std::size_t i, std::uint64_t h)
    {
      std::vector<std::uint64_t> indices;
      if (!chain().get_tx_outputs_gindexs(quillstone::get_transaction_hash(tx), indices) || indices.size() <= i)
        throw std::runtime_error("a stored transfer without output indices");
      const transfer_secrets out = output_secrets(m_node.miner(), tx);
      chain_output o;
      o.amount = out.out_amounts[i];
      o.global_index = indices[i];
      if (!quillstone::get_output_public_key(tx.vout[i], o.key))
        throw std::runtime_error("an output without a key");
      o.commitment = tx.rct_signatures.outPk[i].mask;
      o.mask = out.out_sk[i].mask;
      o.rct = true;
      o.txid = quillstone::get_transaction_hash(tx);
      o.height = h;
      o.index_in_tx = i;
      o.tx_pub_key = quillstone::get_tx_pub_key_from_extra(tx);
      return o;
    }

    // The transaction as a node receives it.
    static quillstone::transaction received(const quillstone::transaction& tx)
    {
      quillstone::transaction parsed;
      if (!quillstone::parse_and_validate_tx_from_blob(quillstone::tx_to_blob(tx), parsed))
        throw std::runtime_error("a transaction that does not parse back");
      return parsed;
    }

    // The RingCT signature of `tx` made again by its sender over the data
    // the transaction now holds: pseudo-outputs with fresh masks that add
    // up to the output masks (scalar sums by libsodium), then each CLSAG
    // over the new message. Each call gives another valid transaction.
    static void sign_again(quillstone::transaction& tx, const transfer_secrets& s)
    {
      hw::device& device = hw::get_device("default");
      rct::rctSig& rv = tx.rct_signatures;
      const std::size_t n = s.in_sk.size();
      rct::key out_sum{}, in_sum{};
      for (const auto& o : s.out_sk)
        crypto_core_ed25519_scalar_add(out_sum.bytes, out_sum.bytes, o.mask.bytes);
      rct::keyV a(n);
      for (std::size_t i = 0; i + 1 < n; ++i)
      {
        crypto_core_ed25519_scalar_random(a[i].bytes);
        crypto_core_ed25519_scalar_add(in_sum.bytes, in_sum.bytes, a[i].bytes);
      }
      crypto_core_ed25519_scalar_sub(a[n - 1].bytes, out_sum.bytes, in_sum.bytes);
      rv.p.pseudoOuts.resize(n);
      for (std::size_t i = 0; i < n; ++i)
        rv.p.pseudoOuts[i] = rct::commit(s.in_amounts[i], a[i]);
      rv.message = quillstone::to_rct(quillstone::get_transaction_prefix_hash(tx));
      rv.mixRing = s.rings;
      const rct::key message = rct::get_pre_mlsag_hash(rv, device);
      for (std::size_t i = 0; i < n; ++i)
        rv.p.CLSAGs[i] =
            rct::proveRctCLSAGSimple(message, s.rings[i], s.in_sk[i], a[i], rv.p.pseudoOuts[i], s.real[i], device);
      tx.invalidate_hashes();
    }

    // `t` with the ring of its input `n` made of the chain's outputs
    // `members` (global indices, in this order, repeats allowed, the real
    // one among them), written as relative offsets that wrap where the
    // order steps back, as a forger writes them; the RingCT signature made
    // again over the rings the chain resolves from them.
    built_transfer with_ring(const built_transfer& t, std::size_t n, const std::vector<std::uint64_t>& members)
    {
      built_transfer out = t;
      auto& in = std::get<quillstone::txin_to_key>(out.tx.vin.at(n));
      const std::uint64_t real = quillstone::relative_output_offsets_to_absolute(in.key_offsets).at(t.secrets.real.at(n));
      const quillstone::BlockchainDB& db = chain().get_db();
      rct::ctkeyV ring;
      std::size_t real_at = members.size();
      for (std::size_t i = 0; i < members.size(); ++i)
      {
        const quillstone::output_data_t d = db.get_output_key(0, members[i], true);
        ring.push_back({quillstone::to_rct(d.pubkey), d.commitment});
        if (members[i] == real && real_at == members.size())
          real_at = i;
      }
      if (real_at == members.size())
        throw std::runtime_error("a ring without its real member");
      in.key_offsets = members;
      for (std::size_t i = members.size(); i-- > 1;)
        in.key_offsets[i] -= members[i - 1];
      out.secrets.rings[n] = std::move(ring);
      out.secrets.real[n] = static_cast<unsigned int>(real_at);
      sign_again(out.tx, out.secrets);
      out.tx = received(out.tx);
      return out;
    }

  private:
    // The chain checks proof of work with the real hash: the node core's
    // benchmarks add blocks to it.
    explicit transfer_chain(const std::filesystem::path& saved)
        : m_node(saved_node{saved}, 1, nullptr, nullptr, nullptr)
    {
      m_largest.resize(first_transfer);
      for (const chain_output& o : m_node.coinbase_outputs())
        if (o.height < first_transfer && o.amount > m_largest[o.height].amount)
          m_largest[o.height] = o;
      for (std::uint64_t h = first_transfer; h <= last_transfer; ++h)
      {
        const std::uint64_t from = 1 + 2 * (h - first_transfer);
        m_spent.push_back(m_largest.at(from));
        m_spent.push_back(m_largest.at(from + 1));
        const quillstone::transaction& tx = m_node.block(h).txs.at(0).first;
        std::vector<chain_output> outs;
        for (std::size_t i = 0; i < tx.vout.size(); ++i)
          outs.push_back(owned_output(tx, i, h));
        m_transfer_outputs.push_back(std::move(outs));
      }
    }

    transfer_chain()
    {
      m_node.add_blocks(first_transfer - 1);
      std::vector<chain_output> all = m_node.coinbase_outputs();
      m_largest.resize(first_transfer);
      for (const chain_output& o : all)
        if (o.amount > m_largest[o.height].amount)
          m_largest[o.height] = o;
      for (std::uint64_t h = first_transfer; h <= last_transfer; ++h)
      {
        // Coinbase outputs of heights 1 to 10, two by two.
        const std::uint64_t from = 1 + 2 * (h - first_transfer);
        const std::vector<chain_output> inputs = {m_largest[from], m_largest[from + 1]};
        const built_transfer t = make_transfer(m_node, inputs, 16, {3, 4}, fee);
        m_node.add_block(m_node.next_block(0, {t.tx}));
        m_spent.insert(m_spent.end(), inputs.begin(), inputs.end());
        std::vector<chain_output> outs;
        for (std::size_t i = 0; i < t.tx.vout.size(); ++i)
          outs.push_back(owned_output(t.tx, i, h));
        m_transfer_outputs.push_back(std::move(outs));
      }
      m_node.add_blocks(blocks - m_node.height());
    }

    // The output side of a transaction paying `w`: keys, amounts, masks
    // and amount keys, each output checked to be the wallet's.
    static transfer_secrets output_secrets(const tx_test::wallet& w, const quillstone::transaction& tx)
    {
      transfer_secrets s;
      crypto::key_derivation derivation;
      if (!crypto::generate_key_derivation(quillstone::get_tx_pub_key_from_extra(tx), w.keys().m_view_secret_key,
                                           derivation))
        throw std::runtime_error("no derivation for a transfer");
      for (std::size_t i = 0; i < tx.vout.size(); ++i)
      {
        crypto::public_key key, expected;
        if (!quillstone::get_output_public_key(tx.vout[i], key) ||
            !crypto::derive_public_key(derivation, i, w.keys().m_account_address.m_spend_public_key, expected) ||
            key != expected)
          throw std::runtime_error("an output that is not the miner's");
        crypto::ec_scalar amount_key;
        crypto::derivation_to_scalar(derivation, i, amount_key);
        rct::ctkey sk{};
        const rct::key k = quillstone::to_rct(amount_key);
        s.out_amounts.push_back(rct::decodeRctSimple(tx.rct_signatures, k, static_cast<unsigned>(i), sk.mask,
                                                     hw::get_device("default")));
        s.out_sk.push_back(sk);
        s.amount_keys.push_back(k);
        s.destinations.push_back(quillstone::to_rct(key));
      }
      return s;
    }

    static built_transfer make_transfer(node_fixture& node, const std::vector<chain_output>& inputs,
                                        std::size_t ring_size, rct::RCTConfig config, std::uint64_t fee_paid)
    {
      const quillstone::BlockchainDB& db = node.chain().get_db();
      const std::uint64_t count = db.get_num_outputs(0);
      std::vector<ring_candidate> candidates;
      candidates.reserve(count);
      for (std::uint64_t i = 0; i < count; ++i)
      {
        const quillstone::output_data_t d = db.get_output_key(0, i, true);
        candidates.push_back({d.pubkey, d.commitment, d.height, d.unlock_time});
      }
      const tx_test::wallet& w = node.miner();
      std::vector<quillstone::tx_source_entry> sources;
      std::vector<crypto::secret_key> secrets;
      std::uint64_t in_sum = 0;
      for (const chain_output& in : inputs)
      {
        sources.push_back(ring_source(in, candidates, db.height(), ring_size));
        crypto::key_derivation derivation;
        if (!crypto::generate_key_derivation(in.tx_pub_key, w.keys().m_view_secret_key, derivation))
          throw std::runtime_error("no derivation for an input");
        crypto::secret_key x;
        crypto::derive_secret_key(derivation, in.index_in_tx, w.keys().m_spend_secret_key, x);
        secrets.push_back(x);
        in_sum += in.amount;
      }
      if (in_sum < payment + fee_paid)
        throw std::runtime_error("the inputs do not cover the payment");
      std::vector<quillstone::tx_source_entry> used = sources;
      std::vector<quillstone::tx_destination_entry> dsts = {w.destination(payment)};
      if (in_sum > payment + fee_paid)
        dsts.push_back(w.destination(in_sum - payment - fee_paid));
      quillstone::transaction tx;
      crypto::secret_key tx_key;
      std::vector<crypto::secret_key> additional;
      if (!quillstone::construct_tx_and_get_tx_key(w.keys(), w.subaddresses, used, dsts, w.address(), {}, tx, tx_key,
                                                   additional, true, config, true))
        throw std::runtime_error("the transfer was not built");

      built_transfer t{received(tx), output_secrets(w, tx)};
      // The inputs are in key-image order: find each one's source.
      for (const auto& in : t.tx.vin)
      {
        const crypto::key_image& image = std::get<quillstone::txin_to_key>(in).k_image;
        std::size_t s = 0;
        for (; s < sources.size(); ++s)
        {
          crypto::key_image mine;
          crypto::generate_key_image(inputs[s].key, secrets[s], mine);
          if (mine == image)
            break;
        }
        if (s == sources.size())
          throw std::runtime_error("an input of unknown origin");
        t.secrets.in_sk.push_back({quillstone::to_rct(secrets[s]), inputs[s].mask});
        t.secrets.in_amounts.push_back(inputs[s].amount);
        rct::ctkeyV ring;
        for (const auto& member : sources[s].outputs)
          ring.push_back(member.second);
        t.secrets.rings.push_back(std::move(ring));
        t.secrets.real.push_back(static_cast<unsigned int>(sources[s].real_output));
      }
      return t;
    }

    node_fixture m_node;
    std::vector<chain_output> m_largest;  // by height
    std::vector<chain_output> m_spent;
    std::vector<std::vector<chain_output>> m_transfer_outputs;
  };
}
