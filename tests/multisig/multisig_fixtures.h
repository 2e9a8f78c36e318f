// Multisig groups made by running the key exchange in-process, and the
// signers' side of a signing session: composite key images of the outputs
// they spend, two nonces per signer and input, and the sums of their
// commitments.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "multisig/multisig.h"
#include "multisig/multisig_account.h"
#include "multisig/multisig_kex_msg.h"
#include "tx_fixtures.h"

namespace ms_test
{
  using namespace tx_test;

  inline crypto::secret_key random_secret()
  {
    crypto::public_key unused;
    crypto::secret_key k;
    crypto::generate_keys(unused, k);
    return k;
  }

  inline bool same_secret(const crypto::secret_key& a, const crypto::secret_key& b) { return a == b; }

  // An M-of-N group after its key exchange, with one wallet account per
  // signer and the subaddress table they all share.
  struct group
  {
    std::vector<multisig::multisig_account> accounts;
    std::vector<quillstone::account_base> wallets;
    quillstone::subaddress_map subaddresses;

    group(std::uint32_t m, std::uint32_t n)
    {
      std::vector<crypto::public_key> signers;
      for (std::uint32_t i = 0; i < n; ++i)
      {
        accounts.emplace_back(random_secret(), random_secret());
        signers.push_back(accounts.back().get_base_pubkey());
      }
      const auto messages = [this] {
        std::vector<multisig::multisig_kex_msg> msgs;
        for (const auto& a : accounts)
          msgs.emplace_back(a.get_next_round_kex_message());
        return msgs;
      };
      const auto round_1 = messages();
      for (auto& a : accounts)
        a.initialize_kex(m, signers, round_1);
      for (std::uint32_t r = 1; r < multisig::multisig_setup_rounds_required(n, m); ++r)
      {
        const auto msgs = messages();
        for (auto& a : accounts)
          a.kex_update(msgs);
      }
      for (const auto& a : accounts)
      {
        EXPECT_TRUE(a.multisig_is_ready());
        // The wallet's spend secret is its share (the sum of its keys); the
        // spend public key is the group's.
        crypto::secret_key share{};
        for (const crypto::secret_key& k : a.get_multisig_privkeys())
          sc_add(reinterpret_cast<unsigned char*>(share.data), reinterpret_cast<const unsigned char*>(share.data),
                 reinterpret_cast<const unsigned char*>(k.data));
        wallets.emplace_back();
        EXPECT_TRUE(wallets.back().make_multisig(a.get_common_privkey(), share, a.get_multisig_pubkey(),
                                                 a.get_multisig_privkeys()));
      }
      for (std::uint32_t major = 0; major < 2; ++major)
        for (std::uint32_t minor = 0; minor < 3; ++minor)
          subaddresses[software_device().get_subaddress_spend_public_key(keys(0), {major, minor})] = {major, minor};
    }

    const quillstone::account_keys& keys(std::size_t signer) const { return wallets[signer].get_keys(); }

    quillstone::account_public_address address(quillstone::subaddress_index index = {0, 0}) const
    {
      return software_device().get_subaddress(keys(0), index);
    }

    // Every distinct key share of the group, summed: the spend secret no
    // signer holds alone.
    crypto::secret_key spend_secret() const
    {
      std::vector<std::string> seen;
      crypto::secret_key total{};
      for (const auto& a : accounts)
        for (const crypto::secret_key& k : a.get_multisig_privkeys())
        {
          const std::string h = hex_of(k);
          if (std::find(seen.begin(), seen.end(), h) != seen.end())
            continue;
          seen.push_back(h);
          sc_add(reinterpret_cast<unsigned char*>(total.data), reinterpret_cast<const unsigned char*>(total.data),
                 reinterpret_cast<const unsigned char*>(k.data));
        }
      return total;
    }

    // The sum of the signer's key shares that none of `before` holds.
    rct::key unused_share(std::size_t signer, const std::vector<std::size_t>& before) const
    {
      rct::key x = rct::zero;
      for (const crypto::secret_key& k : keys(signer).m_multisig_keys)
      {
        bool used = false;
        for (std::size_t b : before)
          for (const crypto::secret_key& other : keys(b).m_multisig_keys)
            used = used || same_secret(k, other);
        if (!used)
          sc_add(x.bytes, x.bytes, reinterpret_cast<const unsigned char*>(k.data));
      }
      return x;
    }

    // The output's key image as the signers assemble it: the proposer's own
    // part plus every other signer's partial images.
    rct::key composite_key_image(const owned_output& o, std::size_t proposer) const
    {
      std::vector<crypto::key_image> partial;
      for (std::size_t j = 0; j < accounts.size(); ++j)
        if (j != proposer)
          for (std::size_t k = 0; k < keys(j).m_multisig_keys.size(); ++k)
          {
            crypto::key_image pki;
            EXPECT_TRUE(multisig::generate_multisig_key_image(keys(j), k, o.out_key, pki));
            partial.push_back(pki);
          }
      crypto::key_image ki;
      EXPECT_TRUE(multisig::generate_multisig_composite_key_image(keys(proposer), subaddresses, o.out_key,
                                                                  o.tx_pub_key, o.additional_tx_keys, o.index_in_tx,
                                                                  partial, ki));
      return to_rct(ki);
    }
  };

  inline rct::key hash_point(const rct::key& P)
  {
    ge_p3 p3;
    rct::hash_to_p3(p3, P);
    rct::key out;
    ge_p3_tobytes(out.bytes, &p3);
    return out;
  }

  // Two nonces per signer and input, and their commitment sums over the
  // signers taking part.
  struct nonces
  {
    std::vector<rct::keyM> alpha;  // [signer][input][component]
    rct::keyM total_G, total_H;    // [input][component]

    nonces(std::size_t signers, const std::vector<quillstone::tx_source_entry>& sources)
    {
      alpha.assign(signers, rct::keyM(sources.size(), rct::keyV(2)));
      total_G.assign(sources.size(), rct::keyV(2, rct::identity));
      total_H.assign(sources.size(), rct::keyV(2, rct::identity));
      for (std::size_t i = 0; i < sources.size(); ++i)
      {
        const rct::key H = hash_point(sources[i].outputs[sources[i].real_output].second.dest);
        for (std::size_t s = 0; s < signers; ++s)
          for (std::size_t j = 0; j < 2; ++j)
          {
            alpha[s][i][j] = rct::skGen();
            total_G[i][j] = rct::addKeys(total_G[i][j], rct::scalarmultBase(alpha[s][i][j]));
            total_H[i][j] = rct::addKeys(total_H[i][j], rct::scalarmultKey(H, alpha[s][i][j]));
          }
      }
    }
  };
}
