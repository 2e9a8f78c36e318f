// The store's messages: adding, looking up, marking and deleting them, and
// the choice of the next workflow step (or the reason to wait).
//
// Per-signer id list: one slot per signer index, 0 for "no message"; slot 0
// is this wallet. The selection collects one message per other signer.
#include "wallet/mms/message_store.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>

#include <boost/format.hpp>

#include "common/i18n.h"
#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Numbers and stores the store's messages and works out, from that list and the wallet state the
// caller passes in, what the workflow can do next. A new message is built, appended and saved in
// one path. Selection reads the list without changing it and returns steps that carry message ids;
// marking those ids afterwards takes the messages out of the waiting state, so the next selection
// passes them over. Steps refer to messages by id because positions shift when a message is
// erased. Adding saves the state, while marking and deleting change just the list in memory.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.mms"

namespace mms
{
  namespace
  {
    const char* tr_messages(const char* text) { return i18n_translate(text, "tools::mms"); }

    std::uint64_t now_seconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

    // The defaults serve steps that need no messages, such as prepare_multisig, and steps with no
    // receiver. send_tx steps name receivers from 1 upwards, so 0 there means that none was
    // chosen.
    processing_data step_of(message_processing processing, std::vector<std::uint32_t> ids = {},
                            std::uint32_t receiver = 0)
    {
      processing_data d;
      d.processing = processing;
      d.message_ids = std::move(ids);
      d.receiving_signer_index = receiver;
      return d;
    }

    // Cuts off slot 0, so that a step carries the other signers' ids: {0, 7, 9} becomes {7, 9}.
    // The size test keeps begin() + 1 inside the list when it is empty.
    std::vector<std::uint32_t> other_slots(const std::vector<std::uint32_t>& ids)
    {
      return ids.size() < 2 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>(ids.begin() + 1, ids.end());
    }
  }

  message message_store::make_message(const multisig_wallet_state& state, std::uint32_t signer_index,
                                      message_type type, message_direction direction, const std::string& content)
  {
    message m;
    // The counter moves on before the message is stored, so deleting a message does not free its
    // id. setup_store starts it at 1, which keeps 0 free as the empty mark in the id lists.
    m.id = m_next_message_id++;
    m.type = type;
    m.direction = direction;
    m.content = content;
    m.created_time = m.modified_time = now_seconds();
    m.signer_index = signer_index;
    // The selection looks for work among waiting messages, so an outgoing one, which starts as
    // ready_to_send, is not taken for something to process.
    m.state = direction == message_direction::out ? message_state::ready_to_send : message_state::waiting;
    // Narrowed to 32 bits here and again in the sync selection, so both sides of that comparison
    // are cut the same way.
    m.transfer_count = static_cast<std::uint32_t>(state.transfer_count);
    // First key sets get round 0, which is what the make_multisig selection asks for. Later ones
    // carry the number of rounds passed when they were made, so sets from different rounds are not
    // mixed.
    m.round = type == message_type::additional_key_set ? state.kex_rounds_passed : 0;
    return m;
  }

  std::size_t message_store::store_message(const multisig_wallet_state& state, message m)
  {
    m_messages.push_back(std::move(m));
    save_state(state);
    // Read back from the list because `m` was moved from and its content can no longer be relied
    // on.
    const message& added = m_messages.back();
    MINFO(boost::format("Added %s message %s for signer %s of type %s") % message_direction_text(added.direction) %
          added.id % added.signer_index % message_type_text(added.type));
    // This is the position, not the id, and it holds until a message before it is erased.
    return m_messages.size() - 1;
  }

  std::size_t message_store::add_message(const multisig_wallet_state& state, std::uint32_t signer_index,
                                         message_type type, message_direction direction, const std::string& content)
  {
    return store_message(state, make_message(state, signer_index, type, direction, content));
  }

  void message_store::process_wallet_created_data(const multisig_wallet_state& state, message_type type,
                                                  const std::string& content)
  {
    switch (type)
    {
      case message_type::key_set:
      case message_type::additional_key_set:
      case message_type::multisig_sync_data:
        // Starts at 1 to skip this wallet. With 3 signers this adds two messages, for indexes 1
        // and 2, with the same content but their own ids, so each can be sent and marked
        // separately.
        for (std::uint32_t i = 1; i < m_num_authorized_signers; ++i)
          add_message(state, i, type, message_direction::out, content);
        break;
      case message_type::partially_signed_tx:
        // Filed as incoming from signer 0, the message starts out waiting and the selection finds
        // it; index 0 then makes it something to send on rather than to sign. If one signature is
        // enough, the wallet's own completes the transaction, so it is stored as fully signed and
        // becomes ready for submission.
        add_message(state, 0,
                    m_num_required_signers == 1 ? message_type::fully_signed_tx : message_type::partially_signed_tx,
                    message_direction::in, content);
        break;
      case message_type::fully_signed_tx:
        add_message(state, 0, message_type::fully_signed_tx, message_direction::in, content);
        break;
      default:
        MERROR("THROW EXCEPTION: tools::error::wallet_internal_error");
        tools::error::throw_wallet_ex<tools::error::wallet_internal_error>(
          std::string(KAVREL_WALLET_ERROR_LOCATION), "Illegal message type " + std::to_string(static_cast<std::uint32_t>(type)));
    }
  }

  std::size_t message_store::add_auto_config_data_message(const multisig_wallet_state& state,
                                                          const std::string& auto_config_token)
  {
    RAISE_WALLET_ERROR_IF(m_signers.empty(), tools::error::wallet_internal_error, "Invalid signer index 0");
    authorized_signer& me = m_signers[0];
    me.auto_config_token = auto_config_token;
    // Derives the keys and the chan address from the token. It writes to the same entry without
    // resizing the list, so `me` stays valid.
    setup_signer_for_auto_config(0, auto_config_token);
    me.auto_config_running = true;

    auto_config_data data;
    // The wallet's regular transport address is sent, not the temporary one derived from the
    // token, because the receiver stores it for the time after auto-config.
    data.label = me.label;
    data.transport_address = me.transport_address;
    data.kavrel_address = me.kavrel_address;
    std::string buffer;
    RAISE_WALLET_ERROR_IF(!auto_config_data_to_bytes(data, buffer), tools::error::wallet_internal_error,
                          "Failed to serialize auto config data");
    return add_message(state, 0, message_type::auto_config_data, message_direction::out, buffer);
  }

  void message_store::process_auto_config_data_message(std::uint32_t id)
  {
    const message& m = m_messages[get_message_index_by_id(id)];
    auto_config_data data;
    bool parsed = false;
    // The parser may return false or throw on malformed content; both end in the same wallet error
    // below.
    try
    {
      parsed = parse_auto_config_data(m.content, data);
    }
    catch (const std::exception&)
    {
    }
    RAISE_WALLET_ERROR_IF(!parsed, tools::error::wallet_internal_error, "Invalid structure of auto config data");
    // The data came from whoever held the token: the address goes into every
    // later request to PyBitmessage, so it is checked like any other.
    const std::string address = checked_transport_address(data.transport_address);
    RAISE_WALLET_ERROR_IF(m.signer_index >= m_num_authorized_signers, tools::error::wallet_internal_error,
                          "Invalid signer index " + std::to_string(m.signer_index));
    // All checks are passed before the first field changes, so a refused message leaves the
    // signer's entry as it was.
    authorized_signer& signer = m_signers[m.signer_index];
    signer.transport_address = address;
    signer.kavrel_address_known = true;
    signer.kavrel_address = data.kavrel_address;
    // Ends auto-config for this signer alone; its token and derived keys stay until
    // end_auto_config clears them.
    signer.auto_config_running = false;
  }

  // Searches from the front and leaves `index` untouched when nothing matches. An unknown id is an
  // ordinary result here, logged as a warning, whereas the overload below turns it into an
  // exception.
  bool message_store::get_message_index_by_id(std::uint32_t id, std::size_t& index) const
  {
    for (std::size_t i = 0; i < m_messages.size(); ++i)
      if (m_messages[i].id == id)
      {
        index = i;
        return true;
      }
    MWARNING("No message found with an id of " << id);
    return false;
  }

  std::size_t message_store::get_message_index_by_id(std::uint32_t id) const
  {
    std::size_t index = 0;
    const bool found = get_message_index_by_id(id, index);
    RAISE_WALLET_ERROR_IF(!found, tools::error::wallet_internal_error, "Invalid message id " + std::to_string(id));
    return index;
  }

  bool message_store::find_message_by_id(std::uint32_t id, message& m) const
  {
    std::size_t index = 0;
    if (!get_message_index_by_id(id, index))
      return false;
    m = m_messages[index];
    return true;
  }

  // Returns a copy, which stays usable after the list changes; an unknown id throws.
  message message_store::get_message_by_id(std::uint32_t id) const { return m_messages[get_message_index_by_id(id)]; }

  // The reference points into the vector, so adding or erasing a message can invalidate it. Finish
  // with it before doing either.
  message& message_store::get_message_for_update(std::uint32_t id) { return m_messages[get_message_index_by_id(id)]; }

  // The message's state is ignored, so one already sent or processed still counts. The selection
  // relies on this to see that the wallet's own key set was made earlier.
  bool message_store::has_message_of_type(message_type type, message_direction direction) const
  {
    return std::any_of(m_messages.begin(), m_messages.end(),
                       [&](const message& m) { return m.type == type && m.direction == direction; });
  }

  bool message_store::has_message_with_hash(const crypto::hash& hash) const
  {
    return std::any_of(m_messages.begin(), m_messages.end(),
                       [&](const message& m) { return std::memcmp(&m.hash, &hash, sizeof(hash)) == 0; });
  }

  // Slot 0 is skipped whatever it holds: {5, 0, 8} gives 1.
  std::uint32_t message_store::count_other_signer_ids(const std::vector<std::uint32_t>& ids)
  {
    std::uint32_t count = 0;
    for (std::size_t i = 1; i < ids.size(); ++i)
      if (ids[i] != 0)
        ++count;
    return count;
  }

  // {0, 7, 9} is complete, as 2 equals 3 - 1, while {0, 0, 9} is not. An empty list is incomplete;
  // a single slot is complete, since there is nobody else to wait for.
  bool message_store::other_signer_ids_complete(const std::vector<std::uint32_t>& ids)
  {
    return !ids.empty() && count_other_signer_ids(ids) == ids.size() - 1;
  }

  void message_store::delete_transport_message(std::uint32_t id)
  {
    const message m = get_message_by_id(id);
    // A message without a transport id has nothing to remove at the transport. The entry in the
    // list stays in either case.
    if (!m.transport_id.empty())
      m_transporter.trash_message(m.transport_id);
  }

  void message_store::delete_message(std::uint32_t id)
  {
    // Must come before the erase, because it looks the message up by id. If it throws, the message
    // is still in the list.
    delete_transport_message(id);
    m_messages.erase(m_messages.begin() + static_cast<std::ptrdiff_t>(get_message_index_by_id(id)));
  }

  void message_store::delete_all_messages()
  {
    for (const message& m : m_messages)
      delete_transport_message(m.id);
    // Cleared after the loop, which needs the entries for their transport ids; an exception on the
    // way leaves the whole list in place.
    m_messages.clear();
  }

  void message_store::mark_message_processed_or_sent(std::uint32_t id)
  {
    // An outgoing message goes from ready_to_send to sent, a waiting one to processed. In other
    // states the call changes nothing but the modification time.
    message& m = get_message_for_update(id);
    if (m.state == message_state::ready_to_send)
      m.state = message_state::sent;
    else if (m.state == message_state::waiting)
    {
      // Done before the state changes, so an exception here leaves the message waiting and it can
      // be selected again. The call does not alter the list, so `m` stays valid.
      delete_transport_message(id);
      m.state = message_state::processed;
    }
    m.modified_time = now_seconds();
  }

  // A step without messages marks nothing. An unknown id throws and ends the loop, with the ids
  // before it already marked.
  void message_store::mark_messages_processed(const processing_data& step)
  {
    for (const std::uint32_t id : step.message_ids)
      mark_message_processed_or_sent(id);
  }

  // Runs through the workflow's stages in a fixed order: auto-config, received signer config,
  // completeness, first key sets, further key rounds, sync, transactions. The first stage that
  // applies decides the result, so moving one changes what blocks what. True comes with at least
  // one step in `data_list`, false with a text in `wait_reason`.
  bool message_store::select_processable_messages(const multisig_wallet_state& state, bool force_sync,
                                                  std::vector<processing_data>& data_list,
                                                  std::string& wait_reason) const
  {
    const std::uint32_t n = m_num_authorized_signers;
    const std::uint32_t m_req = m_num_required_signers;
    data_list.clear();
    wait_reason.clear();
    // The signer index of a message is used as a subscript into lists of n slots, so messages
    // outside that range are passed over.
    const auto in_range = [&](const message& m) { return m.signer_index < n; };

    // One waiting message of `type` per signer, the first in list order.
    const auto collect = [&](message_type type, const auto& also) {
      std::vector<std::uint32_t> ids(n, 0);
      // A second waiting message from the same signer finds its slot taken and stays for a later
      // selection. `also` adds a stage's own condition, such as the round.
      for (const message& m : m_messages)
        if (m.type == type && m.state == message_state::waiting && in_range(m) && also(m) && ids[m.signer_index] == 0)
          ids[m.signer_index] = m.id;
      return ids;
    };
    const auto any = [](const message&) { return true; };

    if (std::any_of(m_messages.begin(), m_messages.end(), [&](const message& m) {
          return m.type == message_type::auto_config_data && m.state == message_state::waiting;
        }))
    {
      // Once such data is waiting, nothing else is offered until it has come from all other
      // signers. With n = 3 and data from signer 1 alone, the list is like {0, 4, 0} and the
      // wallet waits.
      const std::vector<std::uint32_t> ids = collect(message_type::auto_config_data, any);
      if (other_signer_ids_complete(ids))
      {
        data_list.push_back(step_of(message_processing::process_auto_config_data, other_slots(ids)));
        return true;
      }
      wait_reason = tr_messages("Auto-config cannot proceed because auto config data from other signers is not complete");
      return false;
    }

    // Comes before the completeness test because a received config may supply the very entries
    // that test misses. One config is handed out at a time.
    for (const message& m : m_messages)
      if (m.type == message_type::signer_config && m.state == message_state::waiting)
      {
        data_list.push_back(step_of(message_processing::process_signer_config, {m.id}));
        return true;
      }

    if (!signer_config_is_complete())
    {
      wait_reason = tr_messages("The signer config is not complete.");
      return false;
    }

    if (!state.is_multisig)
    {
      // The outgoing key set shows that prepare_multisig has been done; without this test that
      // step would be offered again and again.
      if (!has_message_of_type(message_type::key_set, message_direction::out))
      {
        data_list.push_back(step_of(message_processing::prepare_multisig));
        return true;
      }
      const std::vector<std::uint32_t> ids =
        collect(message_type::key_set, [](const message& m) { return m.round == 0; });
      if (other_signer_ids_complete(ids))
      {
        data_list.push_back(step_of(message_processing::make_multisig, other_slots(ids)));
        return true;
      }
      wait_reason =
        tr_messages("Wallet can't go multisig because key sets from other signers are missing or not complete.");
      return false;
    }

    if (!state.multisig_ready)
    {
      // Key sets must match the current round. With kex_rounds_passed at 2, a waiting set of round
      // 3 is left until the wallet gets there.
      const std::vector<std::uint32_t> ids = collect(
        message_type::additional_key_set, [&](const message& m) { return m.round == state.kex_rounds_passed; });
      if (other_signer_ids_complete(ids))
      {
        data_list.push_back(step_of(message_processing::exchange_multisig_keys, other_slots(ids)));
        return true;
      }
      wait_reason = tr_messages(
        "Wallet can't start another key exchange round because key sets from other signers are missing or not "
        "complete.");
      return false;
    }

    if (state.has_partial_key_images || force_sync)
    {
      const std::uint32_t transfers = static_cast<std::uint32_t>(state.transfer_count);
      bool own_sync_data = false;
      std::vector<std::uint32_t> ids(n, 0);
      for (const message& m : m_messages)
      {
        // Sync data belongs to the transfer count it was made at, so data for another count is
        // ignored unless the sync is forced.
        if (m.type != message_type::multisig_sync_data || (!force_sync && m.transfer_count != transfers))
          continue;
        // The wallet's own data counts in any state, so it is exported once per transfer count;
        // data from others must still be waiting to be imported.
        if (m.direction == message_direction::out)
          own_sync_data = true;
        else if (m.state == message_state::waiting && in_range(m) && ids[m.signer_index] == 0)
          ids[m.signer_index] = m.id;
      }
      if (!own_sync_data)
      {
        data_list.push_back(step_of(message_processing::export_sync_data));
        return true;
      }
      // `c` leaves out this wallet, hence the + 1. With 3 required of 4 signers, c = 1 stops even
      // a forced sync (2 < 3); c = 2 goes ahead if forced and otherwise waits with the hint "2 out
      // of 3"; c = 3 goes ahead in both cases.
      const std::uint32_t c = count_other_signer_ids(ids);
      if (c + 1 != n)
      {
        const char* missing =
          tr_messages("Syncing not done because multisig sync data from other signers are missing or not complete.");
        if (c + 1 < m_req)
        {
          wait_reason = missing;
          return false;
        }
        if (!force_sync)
        {
          wait_reason = missing;
          wait_reason += (boost::format("\nUse \"mms next sync\" if you want to sync with just %s out of %s "
                                        "authorized signers and transact just with them") %
                          (m_req - 1) % (n - 1))
                           .str();
          return false;
        }
      }
      // Gaps must be dropped here, as a forced sync may lack some signers: {0, 7, 0, 9} becomes
      // {7, 9}.
      std::vector<std::uint32_t> found;
      for (const std::uint32_t id : ids)
        if (id != 0)
          found.push_back(id);
      data_list.push_back(step_of(message_processing::import_sync_data, found));
      return true;
    }

    if (m_messages.empty())
    {
      wait_reason = tr_messages("There are no messages waiting to be processed.");
      return false;
    }
    // The first waiting transaction in list order ends the scan. The flags serve just to extend
    // the wait text if no transaction is found.
    bool waiting_found = false, sync_data_waiting = false, note_waiting = false;
    for (const message& m : m_messages)
    {
      if (m.state != message_state::waiting)
        continue;
      waiting_found = true;
      if (m.type == message_type::partially_signed_tx)
      {
        // A transaction from another signer is there to be signed. The wallet's own can go to any
        // other signer, so with n = 3 the caller gets two alternatives, for receivers 1 and 2.
        if (m.signer_index != 0)
          data_list.push_back(step_of(message_processing::sign_tx, {m.id}));
        else
          for (std::uint32_t i = 1; i < n; ++i)
            data_list.push_back(step_of(message_processing::send_tx, {m.id}, i));
        return true;
      }
      if (m.type == message_type::fully_signed_tx)
      {
        // Submitting is listed first, followed by sending the transaction to one of the other
        // signers instead.
        data_list.push_back(step_of(message_processing::submit_tx, {m.id}));
        for (std::uint32_t i = 1; i < n; ++i)
          data_list.push_back(step_of(message_processing::send_tx, {m.id}, i));
        return true;
      }
      if (m.type == message_type::multisig_sync_data)
        sync_data_waiting = true;
      else if (m.type == message_type::note)
        note_waiting = true;
    }
    if (!waiting_found)
    {
      wait_reason = tr_messages("There are no messages waiting to be processed.");
      return false;
    }
    wait_reason = tr_messages("There are waiting messages, but nothing is ready to process under normal circumstances");
    if (sync_data_waiting)
      wait_reason += tr_messages("\nUse \"mms next sync\" if you want to force processing of the waiting sync data");
    if (note_waiting)
      wait_reason += tr_messages("\nUse \"mms note\" to display the waiting notes");
    return false;
  }
}
