// The store's messages: adding and marking them, and the choice of the next
// step as a table of small stores (message lists and wallet facts) with the
// step or the wait text each must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mms_store_fixtures.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"

using kavrel_test::what_of;
using mms::message_direction;
using mms::message_state;
using mms::message_store;
using mms::message_type;
using mms_fixture::wallet_identity;

namespace
{
  // One stored message as a table row gives it. Rows fill it by position, so the field order is
  // part of the table's notation: {type, in, waiting, 1, 0, 5} means signer 1, round 0 and
  // transfer count 5. Reordering fields of the same integer type would still compile and silently
  // change what the rows mean.
  struct msg
  {
    message_type type;
    message_direction direction;
    message_state state;
    // Index of the signer the message comes from or goes to; 0 is this wallet, and 1 and 2 are the
    // co-signers in the 3-signer stores used here.
    std::uint32_t signer;
    // Rows that don't depend on the key exchange round or the transfer count leave the last two
    // fields out and get 0.
    std::uint32_t round = 0;
    std::uint32_t transfers = 0;
  };

  // Wallet facts that steer the selection. The defaults describe a wallet that knows its
  // co-signers but is not yet multisig, so a test case changes only what differs from that.
  struct facts
  {
    // Not a field of the wallet state: select() turns it into action by entering the co-signers'
    // addresses or leaving them out.
    bool complete = true;
    bool is_multisig = false;
    bool ready = false;
    bool partial_key_images = false;
    std::uint32_t kex_rounds = 0;
    std::uint32_t n = 3, m = 2;
  };

  const char* step_name(mms::message_processing p)
  {
    // Indexed by the numeric value of the enumerator, so the names must stand in the order of
    // message_processing. A value added to the enumeration needs its name at the same position.
    static const char* names[] = {"prepare_multisig", "make_multisig", "exchange_multisig_keys", "export_sync_data",
                                  "import_sync_data", "sign_tx", "send_tx", "submit_tx", "process_signer_config",
                                  "process_auto_config_data"};
    return names[static_cast<int>(p)];
  }

  // "step[ids]>receiver; ..." or "wait: reason".
  std::string select(const facts& f, const std::vector<msg>& messages, bool force_sync)
  {
    // Each call builds its own wallet state and store, so no row sees messages or ids left by
    // another.
    wallet_identity me;
    me.state.is_multisig = f.is_multisig;
    me.state.multisig_ready = f.ready;
    me.state.has_partial_key_images = f.partial_key_images;
    me.state.kex_rounds_passed = f.kex_rounds;
    message_store s(std::make_unique<mms_fixture::plain_client>());
    s.setup_store(me.state, "me", mms_fixture::address_a, f.n, f.m);
    // setup_store already fills entry 0 with this wallet, so the loop starts at 1; with N = 3 it
    // sets signers 1 and 2. When skipped, those two have no addresses and the signer configuration
    // counts as incomplete.
    if (f.complete)
      for (std::uint32_t i = 1; i < f.n; ++i)
      {
        wallet_identity other;
        // The co-signers share one transport address. That does not stop the configuration from
        // being complete, and the expected texts tell signers apart by index, not by address.
        s.set_signer(me.state, i, "signer " + std::to_string(i), mms_fixture::address_b, other.state.address);
      }
    for (const msg& m : messages)
    {
      // add_message returns the position in m_messages, not the id. Ids start at 1, so in a fresh
      // store position 0 holds id 1; the lookup below therefore goes through the record to get the
      // id.
      const std::size_t index = s.add_message(me.state, m.signer, m.type, m.direction, "content");
      mms::message& stored = s.get_message_for_update(s.record().m_messages[index].id);
      // Overwrites what add_message worked out by itself. It would give an outgoing message
      // ready_to_send and an additional key set the wallet's current round, while rows need states
      // such as sent or processed, and rounds that lie behind.
      stored.state = m.state;
      stored.round = m.round;
      stored.transfer_count = m.transfers;
    }
    std::vector<mms::processing_data> steps;
    std::string reason;
    // Either fills the steps and returns true, or returns false with the reason to wait. The two
    // outcomes share one result string, told apart by the "wait: " prefix.
    const bool go = s.select_processable_messages(me.state, force_sync, steps, reason);
    if (!go)
      return "wait: " + reason;
    std::string text;
    for (const auto& step : steps)
    {
      // One message can lead to several steps, which are joined with "; ". Message 2 submitted
      // here and then sent to signers 1 and 2 reads "submit_tx[2]>0; send_tx[2]>1; send_tx[2]>2".
      text += std::string(text.empty() ? "" : "; ") + step_name(step.processing) + "[";
      // Ids keep the order in which the store lists them, since that order is part of what the
      // rows check. A step that uses no message shows empty brackets.
      for (std::size_t i = 0; i < step.message_ids.size(); ++i)
        text += (i ? "," : "") + std::to_string(step.message_ids[i]);
      text += "]>" + std::to_string(step.receiving_signer_index);
    }
    return text;
  }

  // Short names that keep each message of the table on one line.
  const auto in = message_direction::in;
  const auto out = message_direction::out;
  const auto waiting = message_state::waiting;
  const auto sent = message_state::sent;
  const auto processed = message_state::processed;
}

TEST(message_store_messages, selection_gives_the_next_step_or_the_reason_to_wait)
{
  facts incomplete;
  incomplete.complete = false;
  facts plain;
  // Already multisig but not ready, with one round passed: the stage at which additional key sets
  // of round 1 are awaited.
  facts kex;
  kex.is_multisig = true;
  kex.kex_rounds = 1;
  facts ready;
  ready.is_multisig = ready.ready = true;
  // A copy, so it must follow the line that fills in ready. The partial key images are the one
  // difference, and they make the selection ask for a sync before anything else.
  facts syncing = ready;
  syncing.partial_key_images = true;

  // Text shared by the sync rows. The hint about "mms next sync" is added only where sync data
  // from one co-signer is there: with M = 2, this wallet and one other are enough to sign. With no
  // such data, even a forced sync gives the bare text.
  const std::string sync_wait =
    "wait: Syncing not done because multisig sync data from other signers are missing or not complete.";
  struct row
  {
    const char* name;
    facts f;
    std::vector<msg> messages;
    // Passed on as force_sync: with sync data from one co-signer out of two it turns the wait into
    // an import.
    bool force;
    std::string expected;
  };
  // Ids in the expected text count the row's messages from 1. Where data of all co-signers is
  // needed, the ids come in signer order and unfit messages are skipped. In "key sets from both",
  // signer 1 has message 3, already processed, and message 4, waiting, and signer 2 has message 2,
  // so the result is [4,2]. In the key exchange row, message 1 belongs to round 0 and is passed
  // over, which leaves [2,3]. Sync data with transfer count 5 is likewise treated as absent.
  const std::vector<row> rows = {
    {"incomplete signers, nothing stored", incomplete, {}, false, "wait: The signer config is not complete."},
    {"waiting signer config with incomplete signers",
     incomplete,
     {{message_type::note, in, waiting, 1}, {message_type::signer_config, in, waiting, 0}},
     false,
     "process_signer_config[2]>0"},
    {"auto-config data from one of two",
     incomplete,
     {{message_type::signer_config, in, waiting, 0}, {message_type::auto_config_data, in, waiting, 2}},
     false,
     "wait: Auto-config cannot proceed because auto config data from other signers is not complete"},
    {"auto-config data from both",
     incomplete,
     {{message_type::auto_config_data, in, waiting, 2}, {message_type::auto_config_data, in, waiting, 1}},
     false,
     "process_auto_config_data[2,1]>0"},
    {"complete, no own key set", plain, {}, false, "prepare_multisig[]>0"},
    {"own key set only",
     plain,
     {{message_type::key_set, out, sent, 1}, {message_type::key_set, out, sent, 2}},
     false,
     "wait: Wallet can't go multisig because key sets from other signers are missing or not complete."},
    {"key sets from both, in signer order",
     plain,
     {{message_type::key_set, out, sent, 1},
      {message_type::key_set, in, waiting, 2},
      {message_type::key_set, in, processed, 1},
      {message_type::key_set, in, waiting, 1}},
     false,
     "make_multisig[4,2]>0"},
    {"key exchange round 1 complete",
     kex,
     {{message_type::additional_key_set, in, waiting, 1, 0},
      {message_type::additional_key_set, in, waiting, 1, 1},
      {message_type::additional_key_set, in, waiting, 2, 1}},
     false,
     "exchange_multisig_keys[2,3]>0"},
    {"key exchange round 1 missing one",
     kex,
     {{message_type::additional_key_set, in, waiting, 1, 1}, {message_type::additional_key_set, in, waiting, 2, 0}},
     false,
     "wait: Wallet can't start another key exchange round because key sets from other signers are missing or not "
     "complete."},
    {"partial key images, no own sync data", syncing, {{message_type::multisig_sync_data, in, waiting, 1}}, false,
     "export_sync_data[]>0"},
    {"sync data from one of two",
     syncing,
     {{message_type::multisig_sync_data, out, sent, 1}, {message_type::multisig_sync_data, in, waiting, 2}},
     false,
     sync_wait +
       "\nUse \"mms next sync\" if you want to sync with just 1 out of 2 authorized signers and transact just with "
       "them"},
    {"sync data from one of two, forced",
     syncing,
     {{message_type::multisig_sync_data, out, sent, 1}, {message_type::multisig_sync_data, in, waiting, 2}},
     true,
     "import_sync_data[2]>0"},
    {"no sync data in, forced", ready, {{message_type::multisig_sync_data, out, sent, 1}}, true, sync_wait},
    {"sync data of another transfer count",
     syncing,
     {{message_type::multisig_sync_data, out, sent, 1},
      {message_type::multisig_sync_data, in, waiting, 1, 0, 5},
      {message_type::multisig_sync_data, in, waiting, 2}},
     false,
     sync_wait +
       "\nUse \"mms next sync\" if you want to sync with just 1 out of 2 authorized signers and transact just with "
       "them"},
    {"sync data from both", syncing,
     {{message_type::multisig_sync_data, out, sent, 1},
      {message_type::multisig_sync_data, in, waiting, 2},
      {message_type::multisig_sync_data, in, waiting, 1}},
     false, "import_sync_data[3,2]>0"},
    {"ready, nothing stored", ready, {}, false, "wait: There are no messages waiting to be processed."},
    {"ready, all done",
     ready,
     {{message_type::note, in, processed, 1}, {message_type::key_set, out, sent, 2}},
     false,
     "wait: There are no messages waiting to be processed."},
    {"ready, a waiting note",
     ready,
     {{message_type::note, in, waiting, 1}},
     false,
     "wait: There are waiting messages, but nothing is ready to process under normal circumstances\nUse \"mms "
     "note\" to display the waiting notes"},
    {"ready, waiting sync data and a note",
     ready,
     {{message_type::multisig_sync_data, in, waiting, 1}, {message_type::note, in, waiting, 2}},
     false,
     "wait: There are waiting messages, but nothing is ready to process under normal circumstances\nUse \"mms next "
     "sync\" if you want to force processing of the waiting sync data\nUse \"mms note\" to display the waiting notes"},
    {"ready, fully signed", ready, {{message_type::note, in, processed, 1}, {message_type::fully_signed_tx, in, waiting, 0}},
     false, "submit_tx[2]>0; send_tx[2]>1; send_tx[2]>2"},
    {"ready, partially signed by another", ready, {{message_type::partially_signed_tx, in, waiting, 2}}, false,
     "sign_tx[1]>0"},
    {"ready, partially signed here", ready, {{message_type::partially_signed_tx, in, waiting, 0}}, false,
     "send_tx[1]>1; send_tx[1]>2"},
  };
  for (const row& r : rows)
    EXPECT_EQ(select(r.f, r.messages, r.force), r.expected) << r.name;
}

TEST(message_store_messages, adds_marks_and_finds_messages)
{
  wallet_identity me;
  // A round other than 0, so that the checks below can tell a copied round from a default one.
  me.state.kex_rounds_passed = 4;
  message_store s(std::make_unique<mms_fixture::plain_client>());
  // M = 1, so a single signature already completes a transaction; the partially_signed_tx case
  // below depends on it.
  s.setup_store(me.state, "me", mms_fixture::address_a, 3, 1);
  EXPECT_EQ(s.add_message(me.state, 1, message_type::additional_key_set, message_direction::out, "a"), 0u);
  EXPECT_EQ(s.add_message(me.state, 2, message_type::key_set, message_direction::in, "b"), 1u);
  // Refers to the store's own list, so the later checks see messages added or deleted after this
  // line. References to single elements would not outlast growth of the vector.
  const auto& list = s.record().m_messages;
  EXPECT_EQ(list[0].id, 1u);
  // The direction decides the first state: outgoing messages start as ready_to_send, incoming ones
  // as waiting.
  EXPECT_EQ(list[0].state, message_state::ready_to_send);
  // Only the additional key set is stamped with the wallet's round; the plain key set below stays
  // at 0.
  EXPECT_EQ(list[0].round, 4u);
  EXPECT_EQ(list[1].state, message_state::waiting);
  EXPECT_EQ(list[1].round, 0u);

  // A key set is meant for each co-signer, so one call adds two messages, for signers 1 and 2, and
  // the list grows from 2 to 4.
  s.process_wallet_created_data(me.state, message_type::key_set, "k");
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].signer_index, 1u);
  EXPECT_EQ(list[3].signer_index, 2u);
  s.process_wallet_created_data(me.state, message_type::partially_signed_tx, "tx");
  EXPECT_EQ(list.back().type, message_type::fully_signed_tx);  // M = 1
  // Stored as incoming although this wallet made it, so that the selection can pick it up as a
  // message waiting to be processed.
  EXPECT_EQ(list.back().direction, message_direction::in);
  // A note is not data that the wallet creates in a multisig step, so it is refused; the 5 is the
  // numeric value of the type.
  EXPECT_EQ(what_of([&] { s.process_wallet_created_data(me.state, message_type::note, "n"); }), "Illegal message type 5");
  // Ids start at 1, so 0 names no message.
  EXPECT_EQ(what_of([&] { s.get_message_by_id(0); }), "Invalid message id 0");

  s.mark_message_processed_or_sent(1);
  // The same call gives a different final state by direction: sent for the outgoing message 1,
  // processed for the incoming message 2.
  EXPECT_EQ(s.get_message_by_id(1).state, message_state::sent);
  s.mark_message_processed_or_sent(2);  // no transport id: nothing to trash
  EXPECT_EQ(s.get_message_by_id(2).state, message_state::processed);
  s.delete_message(1);
  mms::message found;
  // find_message_by_id reports a missing message by returning false, where get_message_by_id
  // throws.
  EXPECT_FALSE(s.find_message_by_id(1, found));
  // The remaining messages keep their ids after a deletion, so from here on position and id no
  // longer differ by exactly one.
  EXPECT_EQ(list.front().id, 2u);
}
