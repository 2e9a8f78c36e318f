// Small helpers of the multisig tests: random keys, conversions, and a whole
// key exchange run in-process among N accounts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "crypto/crypto.h"
#include "multisig/multisig_account.h"
#include "multisig/multisig_kex_msg.h"
#include "ringct/rct_ops.h"
#include "test_support.h"

namespace kex_test
{
  struct sodium_ready
  {
    sodium_ready()
    {
      if (sodium_init() < 0)
        std::abort();
    }
  };
  inline const sodium_ready sodium_once;

  inline crypto::secret_key random_secret()
  {
    crypto::secret_key k;
    crypto_core_ed25519_scalar_random(reinterpret_cast<unsigned char*>(k.data));
    return k;
  }

  inline crypto::public_key pub_of(const crypto::secret_key& k)
  {
    crypto::public_key p;
    EXPECT_TRUE(crypto::secret_key_to_public_key(k, p));
    return p;
  }

  inline crypto::public_key random_pub() { return pub_of(random_secret()); }

  inline rct::key rk(const crypto::public_key& p)
  {
    rct::key k;
    std::memcpy(k.bytes, p.data, 32);
    return k;
  }

  inline crypto::public_key pk(const rct::key& k)
  {
    crypto::public_key p;
    std::memcpy(p.data, k.bytes, 32);
    return p;
  }

  inline crypto::public_key identity_pub() { return pk(rct::identity); }

  inline std::string hex(const void* p) { return kavrel_test::to_hex(p, 32); }
  using kavrel_test::hex_of;

  using kavrel_test::what_of;

  struct signer
  {
    crypto::secret_key base_privkey = random_secret();
    crypto::secret_key base_common_privkey = random_secret();
  };

  inline std::vector<multisig::multisig_kex_msg> parse_all(const std::vector<std::string>& texts)
  {
    std::vector<multisig::multisig_kex_msg> msgs;
    for (const std::string& t : texts)
      msgs.emplace_back(t);
    return msgs;
  }

  // N accounts with fresh keys, the signer list, and every message text
  // sent during the exchange (by round). Each round's texts are read once
  // (as a round, the way a wallet reads them) and the same messages go to
  // every account: reading depends on the texts alone.
  struct group
  {
    std::vector<signer> signers;
    std::vector<multisig::multisig_account> accounts;
    std::vector<crypto::public_key> signer_pubkeys;
    std::vector<std::vector<std::string>> texts_by_round;
    std::vector<std::vector<multisig::multisig_kex_msg>> msgs_by_round;  // the texts as read
    std::size_t most_keys_in_a_message = 0;

    group(std::uint32_t n)
    {
      signers.resize(n);
      for (const signer& s : signers)
      {
        accounts.emplace_back(s.base_privkey, s.base_common_privkey);
        signer_pubkeys.push_back(accounts.back().get_base_pubkey());
      }
    }

    std::vector<std::string> next_texts() const
    {
      std::vector<std::string> texts;
      for (const auto& a : accounts)
        texts.push_back(a.get_next_round_kex_message());
      return texts;
    }

    std::vector<multisig::multisig_kex_msg> read_next_round()
    {
      texts_by_round.push_back(next_texts());
      msgs_by_round.push_back(multisig::multisig_kex_msg::read_all(texts_by_round.back()));
      for (const auto& m : msgs_by_round.back())
        most_keys_in_a_message = std::max(most_keys_in_a_message, m.get_msg_pubkeys().size());
      return msgs_by_round.back();
    }

    void start(std::uint32_t threshold)
    {
      const auto msgs = read_next_round();
      for (auto& a : accounts)
        a.initialize_kex(threshold, signer_pubkeys, msgs);
    }

    void step()
    {
      const auto msgs = read_next_round();
      for (auto& a : accounts)
        a.kex_update(msgs);
    }

    // Runs every round; each account is ready at the end.
    void run(std::uint32_t threshold)
    {
      start(threshold);
      const std::uint32_t rounds =
        multisig::multisig_setup_rounds_required(static_cast<std::uint32_t>(accounts.size()), threshold);
      for (std::uint32_t r = 1; r < rounds; ++r)
        step();
    }
  };
}
