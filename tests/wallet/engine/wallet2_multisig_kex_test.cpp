// The key exchange between wallets: the rounds each M-of-N shape needs and
// the state after each, the messages a wallet refuses, and that every
// failure (bad message, wrong password, a store that fails, at the first
// round and the last) leaves the wallet exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "allocation_probe.h"
#include "multisig/multisig_account.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_multisig_test_support.h"

namespace
{
  using kavrel_test::kex_state_of;
  using peek = tools::wallet2_test_access;

  // The Ed25519 identity element in its encoded form: the coordinate y = 1 in little-endian order,
  // so the first byte is 1 and the value-initialised rest stay zero. ready() takes an account
  // whose spend public key equals it as one that has no group key yet.
  const crypto::public_key identity_point = [] {
    crypto::public_key p{};
    p.data[0] = 1;
    return p;
  }();

  // All three conditions must hold: the wallet is multisig, its address carries a real spend key,
  // and the rounds passed equal the total for its signer count and threshold. For 2-of-3 that
  // total is 3: the round done by make_multisig, one more main round and the verification round.
  // The test is for equality, so a count past the total would not be ready either.
  bool ready(tools::wallet2& w)
  {
    const auto& id = peek::identity(w);
    return id.m_multisig &&
           id.m_account.get_keys().m_account_address.m_spend_public_key != identity_point &&
           id.m_multisig_rounds_passed == multisig::multisig_setup_rounds_required(
                                            static_cast<std::uint32_t>(id.m_multisig_signers.size()),
                                            id.m_multisig_threshold);
  }

  // The whole text is compared, not a part of it, so any rewording of an error breaks the tests
  // that use this. The conversion to std::string makes the check compare characters rather than
  // pointers.
  void expect_message_text(const std::runtime_error& e, const std::string& text)
  {
    EXPECT_EQ(std::string(e.what()), text);
  }

  // By the formula, 2-of-2 and 3-of-3 are ready after 1 exchange, 2-of-3 after 2 and 2-of-4 after
  // 3. Each wallet must become ready at that exchange and not before, and all must end with the
  // same address.
  TEST(wallet2_multisig_kex, every_shape_is_ready_after_n_plus_one_minus_m_exchanges)
  {
    struct shape
    {
      std::uint32_t m;
      std::size_t n;
    };
    for (const shape s : {shape{2, 2}, shape{3, 3}, shape{2, 3}, shape{2, 4}})
    {
      SCOPED_TRACE(std::to_string(s.m) + "-of-" + std::to_string(s.n));
      kavrel_test::wallets group = kavrel_test::new_wallets(s.n);
      // Taken before the conversion, because the account's address changes with it. The old spend
      // key is later looked for in m_original_address.
      std::vector<crypto::public_key> own_keys;
      for (auto& w : group)
        own_keys.push_back(peek::identity(*w).m_account.get_keys().m_account_address.m_spend_public_key);
      const std::string first = group[0]->get_multisig_first_kex_msg();
      // rfind with a start position of 0 can match only at the front, so a result of 0 means that
      // the text begins with the prefix; otherwise the result is npos.
      EXPECT_EQ(first.rfind("MultisigxV2R1", 0), 0u);
      EXPECT_EQ(kex_state_of(*group[0]), kex_state_of(*group[0]));  // nothing changed by asking

      kavrel_test::round_messages messages = kavrel_test::make_all(group, s.m);
      for (std::size_t i = 0; i < s.n; ++i)
      {
        const auto& id = peek::identity(*group[i]);
        EXPECT_TRUE(id.m_multisig);
        EXPECT_EQ(id.m_multisig_rounds_passed, 1u);
        EXPECT_EQ(id.m_multisig_threshold, s.m);
        // Its own message was among the round-1 messages: left out once, and
        // its own key is last.
        ASSERT_EQ(id.m_multisig_signers.size(), s.n);
        EXPECT_EQ(id.m_multisig_signers.back(), peek::get_multisig_signer_public_key(*group[i]));
        EXPECT_TRUE(id.m_original_keys_available);
        EXPECT_EQ(id.m_original_address.m_spend_public_key, own_keys[i]);
        // The conversion counts as round 1, and even the shortest shapes here, 2-of-2 and 3-of-3,
        // need 2 rounds, so no wallet may be ready at this point.
        EXPECT_FALSE(ready(*group[i]));
        EXPECT_EQ(messages[i].rfind("MultisigxV2Rn", 0), 0u);
      }

      // The addition comes first, so the unsigned arithmetic cannot go below zero while m is at
      // most n. For 2-of-4 this is 4 + 1 - 2 = 3.
      const std::size_t exchanges = s.n + 1 - s.m;
      for (std::size_t round = 1; round <= exchanges; ++round)
      {
        // What a round returns is the input of the next one, so the messages are replaced each
        // time. Messages kept from an earlier round would belong to the wrong round.
        messages = kavrel_test::exchange_all(group, messages);
        for (auto& w : group)
        {
          EXPECT_EQ(peek::identity(*w).m_multisig_rounds_passed, round + 1);
          // Comparing with the loop condition checks both sides at once: not ready in any earlier
          // exchange, ready in the last.
          EXPECT_EQ(ready(*w), round == exchanges);
        }
      }
      // Read only after the last exchange, when the shared address is final. The cached copy of
      // the address is compared too, since it is held apart from the account and could be left
      // behind at the old value.
      const auto address = peek::get_subaddress(*group[0], {0, 0});
      for (auto& w : group)
      {
        EXPECT_EQ(peek::get_subaddress(*w, {0, 0}).m_spend_public_key, address.m_spend_public_key);
        EXPECT_EQ(peek::get_subaddress(*w, {0, 0}).m_view_public_key, address.m_view_public_key);
        EXPECT_EQ(peek::cache(*w).m_account_public_address.m_spend_public_key, address.m_spend_public_key);
        EXPECT_EQ(w->get_subaddress_label({0, 0}), "Primary account");
        // One round for the conversion plus n + 1 - m exchanges: 2-of-4 ends at 4, 2-of-2 at 2.
        EXPECT_EQ(peek::identity(*w).m_multisig_rounds_passed, s.n + 2 - s.m);
      }
    }
  }

  TEST(wallet2_multisig_kex, empty_round_gives_the_verification_message_again_only_after_the_main_rounds)
  {
    // In a 2-of-3 group the conversion does the first of two main rounds, so the call with no
    // messages comes first while a main round is still open, then again when only verification is
    // left.
    kavrel_test::wallets group = kavrel_test::new_wallets(3);
    kavrel_test::round_messages messages = kavrel_test::make_all(group, 2);
    try
    {
      // If the call does not throw, ADD_FAILURE records the failure. Only an exception of the
      // expected family reaches the text check.
      group[0]->exchange_multisig_keys("", {});
      ADD_FAILURE() << "no messages before the main rounds are done";
    }
    catch (const std::runtime_error& e)
    {
      expect_message_text(e, "Exchange multisig keys: there are no kex messages but the main kex rounds are not done.");
    }
    messages = kavrel_test::exchange_all(group, messages);  // the last main round
    const kavrel_test::kex_state before = kex_state_of(*group[0]);
    const std::string again = group[0]->exchange_multisig_keys("", {});
    EXPECT_EQ(again.rfind("MultisigxV2Rn", 0), 0u);
    EXPECT_EQ(kex_state_of(*group[0]), before);
    // The verification message fetched again completes the round for the
    // others as the first one does.
    messages[0] = again;
    // Wallet 0's entry is now the message it gave for the empty round. If that differed in
    // substance from the first one, this verification round could not make all three wallets
    // ready.
    kavrel_test::exchange_all(group, messages);
    for (auto& w : group)
      EXPECT_TRUE(ready(*w));
  }

  TEST(wallet2_multisig_kex, ordinary_wallet_has_no_signer_and_cannot_exchange)
  {
    kavrel_test::wallets group = kavrel_test::new_wallets(1);
    tools::wallet2& w = *group[0];
    // Each call is matched with the entry of the same index in texts, so the two lists must keep
    // the same order and length. The last two calls pick different overloads, one by a secret key
    // and one by an index, which is why the zero is spelled as std::size_t.
    const std::vector<std::function<void()>> calls = {
      [&] { w.exchange_multisig_keys("", {"MultisigxV2Rn"}); },
      [&] { peek::get_multisig_signer_public_key(w); },
      [&] { peek::get_multisig_signing_public_key(w, crypto::secret_key{}); },
      [&] { peek::get_multisig_signing_public_key(w, std::size_t{0}); },
    };
    const std::vector<std::string> texts = {"The wallet is not multisig", "Wallet is not multisig",
                                            "Wallet is not multisig", "Wallet is not multisig"};
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
      try
      {
        calls[i]();
        ADD_FAILURE() << "call " << i << " succeeded";
      }
      catch (const std::runtime_error& e)
      {
        expect_message_text(e, texts[i]);
      }
    }
  }

  // Each failure, at the first round and at the last, with the wallet's
  // state compared byte for byte with the state before.
  TEST(wallet2_multisig_kex, failed_rounds_leave_the_wallet_unchanged)
  {
    const std::string password = "correct horse";
    // One refused call and how it must fail. wallet_error chooses the family: true for the
    // wallet's own logic and runtime errors, false for a plain std::runtime_error. The text is
    // compared only in the second case.
    struct failure
    {
      std::string name;
      // Called on wallet 0 of a 2-of-3 group in the state the round starts
      // from, with the round's texts.
      std::function<void(kavrel_test::wallets&, const std::vector<std::string>& round)> call;
      std::string text;  // empty: any exception of the type checked below
      bool wallet_error = false;
    };

    // Make: wallets still ordinary, keys kept enciphered under `password`.
    auto fresh = [&] {
      kavrel_test::wallets g;
      for (int i = 0; i < 3; ++i)
      {
        g.push_back(std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, false));
        peek::identity(*g.back()).m_account.generate();
        g.back()->set_subaddress_lookahead(1, 1);
        peek::settings(*g.back()).m_ask_password = tools::wallet2_test_access::AskPasswordType::AskPasswordToDecrypt;
      }
      return g;
    };
    // encrypt_keys enciphers both secret keys; encrypt_viewkey then runs the view key through the
    // same key stream again, which makes it readable while the spend key stays enciphered. The
    // round count of 1 has to match the one given to the wallet2 constructor in fresh, or the
    // password would derive another key.
    auto encipher = [&](tools::wallet2& w) {
      crypto::chacha_key key;
      crypto::generate_chacha_key(password.data(), password.size(), key, 1);
      peek::identity(w).m_account.encrypt_keys(key);
      peek::identity(w).m_account.encrypt_viewkey(key);
    };

    {
      kavrel_test::wallets g = fresh();
      // The first messages are collected before encipher runs: get_multisig_first_kex_msg takes no
      // password, so it needs the secret keys in plain form.
      std::vector<std::string> first;
      for (auto& w : g)
        first.push_back(w->get_multisig_first_kex_msg());
      for (auto& w : g)
        encipher(*w);
      // A separate group supplies a genuine message of the wrong round: what its wallets return
      // from the conversion is meant for round 2. It is well formed, so the refusal has to come
      // from the round number.
      kavrel_test::wallets other = kavrel_test::new_wallets(3);
      const kavrel_test::round_messages round2 = kavrel_test::make_all(other, 2);

      // All cases run on the same wallet 0, one after another, so a change left by one would also
      // disturb those after it. The malformed message keeps the round-1 prefix, so it is what
      // follows the prefix that gets it refused.
      const std::vector<failure> failures = {
        {"wrong password", [&](auto& w, auto&) { w[0]->make_multisig("wrong", first, 2); }, "", true},
        {"duplicate signer", [&](auto& w, auto&) { w[0]->make_multisig(password, {first[1], first[1]}, 2); },
         "Duplicate signers not allowed when converting a wallet to multisig."},
        {"round-2 message",
         [&](auto& w, auto&) { w[0]->make_multisig(password, {first[1], round2[0]}, 2); },
         "Trying to make multisig with message that has invalid multisig kex round (should be '1')."},
        {"bad message", [&](auto& w, auto&) { w[0]->make_multisig(password, {first[1], "MultisigxV2R1AAAA"}, 2); },
         ""},
        {"threshold above signers", [&](auto& w, auto&) { w[0]->make_multisig(password, first, 4); }, ""},
        {"store fails",
         [&](auto& w, auto&) {
           // The directory does not exist, so with these names the wallet tries to store and
           // cannot. The arguments themselves are valid, so the failure comes after the key
           // exchange work rather than from checking the input.
           peek::identity(*w[0]).m_wallet_file = "/nonexistent-directory/wallet";
           peek::identity(*w[0]).m_keys_file = "/nonexistent-directory/wallet.keys";
           w[0]->make_multisig(password, first, 2);
         },
         "", true},
      };
      for (const failure& f : failures)
      {
        SCOPED_TRACE("make: " + f.name);
        const kavrel_test::kex_state before = kex_state_of(*g[0]);
        // Set only by a handler of the expected family. A call that returns normally, or one that
        // throws from the other family, leaves it false and fails the check below. The wallet
        // handlers stand before the one for std::runtime_error because wallet_runtime_error
        // derives from it and would otherwise be caught there.
        bool threw = false;
        try
        {
          f.call(g, {});
        }
        catch (const tools::error::wallet_logic_error&)
        {
          threw = f.wallet_error;
        }
        catch (const tools::error::wallet_runtime_error&)
        {
          threw = f.wallet_error;
        }
        catch (const std::runtime_error& e)
        {
          threw = !f.wallet_error;
          if (!f.text.empty())
            expect_message_text(e, f.text);
        }
        EXPECT_TRUE(threw);
        // The paths are cleared before the states are compared, so those set by the store case
        // neither count as a difference nor make a later call write to disk.
        peek::identity(*g[0]).m_wallet_file.clear();
        peek::identity(*g[0]).m_keys_file.clear();
        EXPECT_EQ(kex_state_of(*g[0]), before);
      }
      // With the right password the same wallet converts, and keeps its
      // spend key enciphered and its view key readable.
      g[0]->make_multisig(password, first, 2);
      EXPECT_EQ(peek::identity(*g[0]).m_multisig_rounds_passed, 1u);
      crypto::public_key view_public;
      // An enciphered view key would either be refused here as an invalid scalar or give a public
      // key other than the one in the address.
      ASSERT_TRUE(crypto::secret_key_to_public_key(peek::identity(*g[0]).m_account.get_keys().m_view_secret_key,
                                                   view_public));
      EXPECT_EQ(view_public, peek::identity(*g[0]).m_account.get_keys().m_account_address.m_view_public_key);
      crypto::public_key spend_public;
      // Enciphered bytes may or may not happen to form a valid scalar, so both outcomes are
      // allowed. Only a key that reads and also gives this wallet's own signer key, the last in
      // the list, would show that it was left in plain form. The && keeps spend_public from being
      // read when the conversion failed.
      const bool spend_reads = crypto::secret_key_to_public_key(
        peek::identity(*g[0]).m_account.get_keys().m_spend_secret_key, spend_public);
      EXPECT_FALSE(spend_reads && spend_public == peek::identity(*g[0]).m_multisig_signers.back());
    }

    // The last round of a 2-of-3 exchange (verification), keys enciphered.
    {
      kavrel_test::wallets g = fresh();
      std::vector<std::string> first;
      for (auto& w : g)
        first.push_back(w->get_multisig_first_kex_msg());
      for (auto& w : g)
        encipher(*w);
      kavrel_test::round_messages messages;
      for (auto& w : g)
        messages.push_back(w->make_multisig(password, first, 2));
      // For 2-of-3 this brings the count to 2, with only the verification round left. The password
      // is needed in every round, since the spend key is enciphered between them.
      messages = kavrel_test::exchange_all(g, messages, password);  // main rounds done
      const std::vector<std::string> last = kavrel_test::others(messages, 0);
      std::vector<std::string> tampered = last;
      // Index 20 lies past the 13 characters of the prefix, so the message is still recognised and
      // its body is what differs. Choosing B when the character is already A makes sure that the
      // text really changes.
      tampered[0][20] = tampered[0][20] == 'A' ? 'B' : 'A';

      const std::vector<failure> failures = {
        {"wrong password", [&](auto& w, auto&) { w[0]->exchange_multisig_keys("wrong", last); }, "", true},
        {"bad message", [&](auto& w, auto&) { w[0]->exchange_multisig_keys(password, tampered); }, ""},
        {"duplicate message", [&](auto& w, auto&) { w[0]->exchange_multisig_keys(password, {last[0], last[0]}); },
         ""},
        {"store fails",
         [&](auto& w, auto&) {
           peek::identity(*w[0]).m_wallet_file = "/nonexistent-directory/wallet";
           peek::identity(*w[0]).m_keys_file = "/nonexistent-directory/wallet.keys";
           w[0]->exchange_multisig_keys(password, last);
         },
         "", true},
      };
      for (const failure& f : failures)
      {
        SCOPED_TRACE("last round: " + f.name);
        const kavrel_test::kex_state before = kex_state_of(*g[0]);
        bool threw = false;
        try
        {
          f.call(g, last);
        }
        catch (const tools::error::wallet_logic_error&)
        {
          threw = f.wallet_error;
        }
        catch (const tools::error::wallet_runtime_error&)
        {
          threw = f.wallet_error;
        }
        catch (const std::runtime_error& e)
        {
          threw = !f.wallet_error;
          if (!f.text.empty())
            expect_message_text(e, f.text);
        }
        EXPECT_TRUE(threw);
        peek::identity(*g[0]).m_wallet_file.clear();
        peek::identity(*g[0]).m_keys_file.clear();
        EXPECT_EQ(kex_state_of(*g[0]), before);
        // The count must still be 2 of the 3 rounds; a failed verification must not pass for a
        // finished one.
        EXPECT_FALSE(ready(*g[0]));
      }
      // The same messages that were given in the failed store case are accepted now, so a failed
      // round can be repeated without asking the other signers for anything new.
      g[0]->exchange_multisig_keys(password, last);
      EXPECT_TRUE(ready(*g[0]));
      // Still enciphered after the last round, the view key readable.
      const auto& keys = peek::identity(*g[0]).m_account.get_keys();
      crypto::public_key view_public, spend_public;
      ASSERT_TRUE(crypto::secret_key_to_public_key(keys.m_view_secret_key, view_public));
      EXPECT_EQ(view_public, keys.m_account_address.m_view_public_key);
      const bool spend_reads = crypto::secret_key_to_public_key(keys.m_spend_secret_key, spend_public);
      EXPECT_FALSE(spend_reads && spend_public == peek::identity(*g[0]).m_multisig_signers.back());
    }
  }

  // Binary mode and stream-buffer iterators keep every byte, whitespace included. A file that
  // cannot be opened reads as an empty string.
  std::string file_bytes(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Wallets with files: each round rewrites the keys file (and the address
  // file), the conversion and the last round the cache too; a failed round
  // leaves the files byte for byte as they were, the keys file even when
  // only the cache could not be written after it.
  TEST(wallet2_multisig_kex, rounds_rewrite_the_files_and_failed_rounds_leave_them_as_they_were)
  {
    const std::string password = "correct horse";
    kavrel_test::temp_dir dir;
    kavrel_test::wallets g;
    for (int i = 0; i < 3; ++i)
    {
      g.push_back(std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true));
      g.back()->set_subaddress_lookahead(1, 1);
      g.back()->set_refresh_from_block_height(1);  // no daemon to estimate from
      // The last argument asks for the address file, which is compared along with the keys and the
      // cache below.
      g.back()->generate(dir.file("w" + std::to_string(i)), password, crypto::secret_key(), false, false, true);
    }
    tools::wallet2& w = *g[0];
    const std::string keys_file = peek::get_keys_file(w);
    const std::string cache_file = w.get_wallet_file();
    const std::string address_file = cache_file + ".address.txt";
    // Full contents are kept rather than digests, because unblock_cache writes the saved cache
    // bytes back.
    struct files
    {
      std::string keys, cache, address;
      bool operator==(const files& o) const { return keys == o.keys && cache == o.cache && address == o.address; }
    };
    auto files_now = [&] { return files{file_bytes(keys_file), file_bytes(cache_file), file_bytes(address_file)}; };
    // The cache cannot be replaced while a non-empty directory has its
    // name; the keys file still can.
    auto block_cache = [&] {
      // The cache file has to go first, as mkdir fails on a name in use. The entry keeps the
      // directory from being empty, so it can be neither replaced by a rename nor removed by a
      // plain remove. The temporary stream closes at the end of its statement, so the entry exists
      // before the round starts.
      ASSERT_EQ(std::remove(cache_file.c_str()), 0);
      ASSERT_EQ(::mkdir(cache_file.c_str(), 0700), 0);
      std::ofstream(cache_file + "/entry") << "x";
    };
    // Undoes block_cache in reverse: the entry, then the directory, which rmdir removes only when
    // empty, then the saved bytes. The cache is thus put back by the test itself, so in a blocked
    // case the keys and address files are what the comparison tests.
    auto unblock_cache = [&](const std::string& bytes) {
      std::remove((cache_file + "/entry").c_str());
      ::rmdir(cache_file.c_str());
      std::ofstream(cache_file, std::ios::binary) << bytes;
    };

    struct failure
    {
      std::string name;
      std::function<void()> call;
      bool cache_blocked = false;
    };
    // The snapshots are taken before the cache is blocked, and the block is lifted before the
    // files are read again; in another order the directory itself would show as a difference. Any
    // exception counts here, as the other test checks the types.
    auto expect_unchanged = [&](const std::vector<failure>& failures) {
      for (const failure& f : failures)
      {
        SCOPED_TRACE(f.name);
        const files before = files_now();
        const kavrel_test::kex_state state = kex_state_of(w);
        if (f.cache_blocked)
          block_cache();
        EXPECT_ANY_THROW(f.call());
        if (f.cache_blocked)
          unblock_cache(before.cache);
        EXPECT_TRUE(files_now() == before);
        EXPECT_EQ(kex_state_of(w), state);
      }
    };

    std::vector<std::string> first;
    for (auto& x : g)
      first.push_back(x->get_multisig_first_kex_msg());
    expect_unchanged({
      {"wrong password, first round", [&] { w.make_multisig("wrong", first, 2); }},
      {"bad message, first round", [&] { w.make_multisig(password, {first[1], "MultisigxV2R1AAAA"}, 2); }},
      {"cache write fails, first round", [&] { w.make_multisig(password, first, 2); }, true},
    });

    // Taken after the failed attempts and before the conversion, so the differences checked next
    // come from the successful round alone.
    const files ordinary = files_now();
    kavrel_test::round_messages messages;
    for (auto& x : g)
      messages.push_back(x->make_multisig(password, first, 2));
    const files converted = files_now();
    EXPECT_NE(converted.keys, ordinary.keys);
    EXPECT_NE(converted.cache, ordinary.cache);
    EXPECT_EQ(peek::cache(w).m_blockchain.size(), 1u);  // the chain starts again at the genesis block
    EXPECT_EQ(w.get_subaddress_label({0, 0}), "Primary account");
    // A signer's spend key is not the address's: only the view key pair is
    // checked, as for any multisig wallet.
    crypto::secret_key ignored;
    // The third argument leaves the spend key out of the check, and the 1 is the same round count
    // that the wallets were built with. Success shows that the rewritten keys file still opens
    // with the old password.
    EXPECT_TRUE(tools::wallet2::verify_password(keys_file, password, true, hw::get_device("default"), 1, ignored));

    messages = kavrel_test::exchange_all(g, messages, password);  // the last main round: keys file only
    EXPECT_NE(file_bytes(keys_file), converted.keys);
    EXPECT_EQ(file_bytes(cache_file), converted.cache);

    const std::vector<std::string> last = kavrel_test::others(messages, 0);
    std::vector<std::string> tampered = last;
    tampered[0][20] = tampered[0][20] == 'A' ? 'B' : 'A';
    expect_unchanged({
      {"wrong password, last round", [&] { w.exchange_multisig_keys("wrong", last); }},
      {"bad message, last round", [&] { w.exchange_multisig_keys(password, tampered); }},
      {"cache write fails, last round", [&] { w.exchange_multisig_keys(password, last); }, true},
    });
    w.exchange_multisig_keys(password, last);
    EXPECT_TRUE(ready(w));
    // Copied out before wallet 0 is destroyed below: w refers to that object and must not be used
    // after the reset. cache_file is a copy as well and stays valid for the reload.
    const std::string address = w.get_subaddress_as_str({0, 0});
    EXPECT_EQ(file_bytes(address_file), address);

    // The files alone make the same finished signer again.
    g[0].reset();
    tools::wallet2 reopened(quillstone::MAINNET, 1, true);
    peek::load(reopened, cache_file, password);
    bool is_ready = false;
    EXPECT_TRUE(reopened.multisig(&is_ready));
    EXPECT_TRUE(is_ready);
    EXPECT_EQ(reopened.get_subaddress_as_str({0, 0}), address);
  }

  TEST(wallet2_multisig_kex, the_state_a_wallet_leaves_for_its_multisig_keys_goes_wiped)
  {
    // Made multisig, a wallet starts its chain and outputs again: those of
    // its old keys go, and their masks and nonces with them, wiped.
    const rct::key mask = kavrel_test::filled<rct::key>(0xc8);
    const rct::key nonce = kavrel_test::filled<rct::key>(0xc9);
    // One pass for each secret, because the probe is given one pattern at a time. Both are stored
    // in the transfer in both passes. std::pair deduces const char* for the two names, so the
    // entries have one type despite the different lengths.
    for (const auto& [what, secret] : {std::pair{"a mask", mask}, {"a nonce", nonce}})
    {
      SCOPED_TRACE(what);
      kavrel_test::wallets group = kavrel_test::new_wallets(2);
      // A made-up received output that carries the secrets. The reference is good only until
      // make_all empties the list.
      auto& td = peek::cache(*group[0]).m_transfers.emplace_back();
      td.m_mask = mask;
      td.m_multisig_k = {nonce};
      // Declared before the probe, so it outlives it. This copy of the secret is not released
      // while freed memory is being watched and cannot be counted itself.
      const std::string pattern(reinterpret_cast<const char*>(secret.bytes), sizeof(secret.bytes));
      kavrel_test::allocation_probe probe;
      // Watching starts once the secrets are in place and before the conversion drops them. The
      // two checks below belong together: the transfers must be gone, and no block freed on the
      // way may still hold the 32 bytes.
      probe.watch_freed(pattern);
      kavrel_test::make_all(group, 2);
      EXPECT_TRUE(peek::cache(*group[0]).m_transfers.empty());
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
  }
}
