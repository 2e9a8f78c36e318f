// Building, signing, relaying and sweeping transactions, their estimates
// and frozen outputs, and the answer every transfer handler gives.
//
// The spending handlers check the request, turn the payees into destination
// entries, let the engine build the transactions and answer through
// fill_response, which relays them unless the client asked otherwise. The
// transfer-set forms of a multisig or view-only wallet are not offered by
// the engine yet: such a wallet's transfer answers that it is not available
// and relays nothing.

#include <exception>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "serialization/binary_archive.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/legacy_loaders.h"
#include "wallet/rpc_server/wallet_rpc_confirm.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wallet/rules/tx_weight_estimate.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Set after the includes, and after an #undef, so that a category defined by a header does not
// stay in force. The logging macros used below take their category from this name.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  namespace
  {
    // Exactly 64 hex digits, either case.
    bool parse_key_image(const std::string& text, crypto::key_image& ki)
    {
      // As for a transaction id, the length is tested first and ki holds a usable value only when
      // the result is true.
      return text.size() == 2 * sizeof(ki) &&
             quex::from_hex::to_buffer(quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&ki), sizeof(ki)),
                                       quex::span<const char>(text.data(), text.size()));
    }

    // The fee priorities a client may ask for: 0 lets the wallet choose, 1
    // to 4 are unimportant, normal, elevated and priority. Any other value
    // would be paid at some tier the client did not name, up to many times
    // the normal fee: it is refused.
    constexpr std::uint32_t highest_fee_priority = 4;

    // Returns true when the priority is refused, the reverse of what the handlers return, so
    // callers write "if refused, return false". Values 0 to 4 pass and leave er alone; 5 fills in
    // er. The type is unsigned, so there is no lower bound to test.
    bool fee_priority_refused(quex::json_rpc::error& er, std::uint32_t priority)
    {
      if (priority <= highest_fee_priority)
        return false;
      er.code = WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR;
      er.message = "Invalid priority " + std::to_string(priority) +
                   ": give 0 for the default, or 1 (unimportant), 2 (normal), 3 (elevated) or 4 (priority)";
      return true;
    }

    // The single form of an answer keeps one value, the list form one per
    // transaction. An empty text is a failed fill and stores nothing.
    template <class T>
    void put(T& target, T value)
    {
      // Which put is chosen follows from the target's type: a plain field is overwritten, a vector
      // gets one more element. With a plain field a second transaction would replace the first
      // one's values, so callers using the single form make sure that there is just one.
      target = std::move(value);
    }
    template <class T>
    void put(std::vector<T>& target, T value)
    {
      target.push_back(std::move(value));
    }
    template <class T>
    bool put_text(T& target, std::string text)
    {
      // An empty text is reported to the caller instead of being stored, so a list never gains a
      // blank entry that a client would take for a real value.
      if (text.empty())
        return false;
      put(target, std::move(text));
      return true;
    }

    // The hex of each input's key image; throws unexpected_txin_type for an
    // input that spends no key.
    wallet_rpc::key_image_list spent_key_images(const quillstone::transaction& tx)
    {
      // The list keeps the order of tx.vin, and a transaction without inputs gives an empty list.
      wallet_rpc::key_image_list list;
      for (const quillstone::txin_v& input : tx.vin)
      {
        const auto* to_key = std::get_if<quillstone::txin_to_key>(&input);
        if (!to_key)
        {
          // std::visit is used only to name the type actually held, for the log. The exception
          // raised next leaves through fill_transfer_answer, whose first loop calls this before
          // anything has been relayed.
          MERROR("wrong variant type: " << std::visit([](const auto& v) { return typeid(v).name(); }, input)
                                        << ", expected " << typeid(quillstone::txin_to_key).name());
          RAISE_WALLET_ERROR(error::unexpected_txin_type, tx);
        }
        list.key_images.push_back(quex::hex_of(to_key->k_image));
      }
      return list;
    }

    // The single and list forms name their fields apart.
    struct single_fields
    {
      // Holds a reference to the response, so the accessors hand out its real fields and the
      // adapter must not outlive it. list_fields offers the same accessor names over vectors,
      // which lets fill_transfer_answer be written once for both forms. A new field needs an
      // accessor in both.
      wallet_rpc::single_transfer_response& r;
      std::string& key() { return r.tx_key; }
      std::uint64_t& amount() { return r.amount; }
      wallet_rpc::amounts_list& amounts() { return r.amounts_by_dest; }
      std::uint64_t& fee() { return r.fee; }
      std::uint64_t& weight() { return r.weight; }
      std::string& hash() { return r.tx_hash; }
      std::string& blob() { return r.tx_blob; }
      std::string& metadata() { return r.tx_metadata; }
      wallet_rpc::key_image_list& key_images() { return r.spent_key_images; }
    };
    struct list_fields
    {
      wallet_rpc::split_transfer_response& r;
      std::vector<std::string>& key() { return r.tx_key_list; }
      std::vector<std::uint64_t>& amount() { return r.amount_list; }
      std::vector<wallet_rpc::amounts_list>& amounts() { return r.amounts_by_dest_list; }
      std::vector<std::uint64_t>& fee() { return r.fee_list; }
      std::vector<std::uint64_t>& weight() { return r.weight_list; }
      std::vector<std::string>& hash() { return r.tx_hash_list; }
      std::vector<std::string>& blob() { return r.tx_blob_list; }
      std::vector<std::string>& metadata() { return r.tx_metadata_list; }
      std::vector<wallet_rpc::key_image_list>& key_images() { return r.spent_key_images_list; }
    };
    single_fields fields_of(wallet_rpc::single_transfer_response& r) { return {r}; }
    list_fields fields_of(wallet_rpc::split_transfer_response& r) { return {r}; }

    // The record in the current form, written straight into bytes sized
    // once (the caller wipes them): a growing stream would give back copies
    // of the record, masks and keys, as it grew. False when the form cannot
    // carry the record.
    bool write_pending_tx_blob(const wallet2_records::pending_tx& ptx, std::string& blob)
    {
      // A writer that returns false and one that throws are reported alike. The blob may hold part
      // of the record in either case, so callers set up their wiping before they call this.
      try
      {
        return serialization::write_to_sized_blob(
          blob, [&](serialization::binary_archive<true>& ar) { return serialization::write_pending_tx(ar, ptx); });
      }
      catch (const std::exception&)
      {
        return false;
      }
    }
  }

  // Decodes the hex, tries the current form and then, if allowed, the older one. ptx is to be used
  // only when the result is ok; after any other result it may be partly filled.
  relay_metadata_read read_relay_metadata(const std::string& hex, bool legacy_allowed,
                                          wallet2_records::pending_tx& ptx)
  {
    // Two digits make one byte, so the limit on the text is twice the limit on the record. It is
    // tested before decoding, so an oversized text costs no allocation, and it is answered as a
    // bad record and not as bad hex.
    if (hex.size() > 2 * max_relay_metadata_bytes)
      return relay_metadata_read::bad_record;
    std::string bytes;
    // Declared right after the string it wipes: locals are destroyed in reverse order, so the wipe
    // runs while the string still exists, on every return path below. The other wipers here depend
    // on the same order.
    const wipe_contents_on_exit<std::string> wipe_bytes(bytes);
    if (!quex::from_hex::to_string(bytes, quex::span<const char>(hex.data(), hex.size())))
      return relay_metadata_read::bad_hex;
    // A view into bytes, not a copy, so it is valid only while bytes lives and is left unchanged.
    // Both readers below work from it.
    const quex::span<const std::uint8_t> blob = quex::strspan(bytes);
    try
    {
      // Success returns at once. A false result and an exception both fall through to the older
      // form, which is why the catch block is empty.
      if (serialization::read_whole_blob(
            blob, [&](serialization::binary_archive<false>& ar) { return serialization::read_pending_tx(ar, ptx); }))
        return relay_metadata_read::ok;
    }
    catch (const std::exception&)
    {
    }
    if (!legacy_allowed)
      return relay_metadata_read::bad_record;
    // The failed attempt above may have filled some members already, so the older loader starts
    // from a fresh record and nothing of the two readings mixes.
    ptx = wallet2_records::pending_tx();
    try
    {
      wallet2_records::load_legacy_pending_tx(blob, ptx);
    }
    catch (const std::exception&)
    {
      return relay_metadata_read::bad_record;
    }
    // A trial write: the bytes are thrown away and only the outcome counts. A record that loads in
    // the older form but cannot be carried by the current one is answered as unwritable, so the
    // caller can tell it from a text that is no record at all.
    std::string current;
    const wipe_contents_on_exit<std::string> wipe_current(current);
    return write_pending_tx_blob(ptx, current) ? relay_metadata_read::ok : relay_metadata_read::unwritable;
  }

  // The counterpart of read_relay_metadata: what this writes is what on_relay_tx takes back. An
  // empty result means that the record could not be written, and put_text turns that into a failed
  // fill.
  std::string pending_tx_to_hex(const wallet2_records::pending_tx& ptx)
  {
    std::string blob;
    const wipe_contents_on_exit<std::string> wipe_blob(blob);
    if (!write_pending_tx_blob(ptx, blob))
      return {};
    // Made once, at its size.
    return quex::to_hex::string(quex::strspan(blob));
  }

  std::string tx_keys_hex(const wallet2_records::pending_tx& ptx)
  {
    // Made once at its size: a text grown key by key would give back
    // copies of the first keys as it grew.
    constexpr std::size_t key_digits = 2 * sizeof(crypto::secret_key);
    // One slot for the main key and one for each additional key: with two additional keys, 64 * 3
    // = 192 characters. The writes below do not check bounds, so this size and the number of keys
    // written must stay in step.
    std::string text(key_digits * (1 + ptx.additional_tx_keys.size()), '\0');
    // Each call returns the position just after the digits it wrote, which is where the next key
    // starts. The main key has to come first, as on_check_tx_key reads the first 64 digits as that
    // key.
    char* out = quex::to_hex::buffer_unchecked(&text[0], quex::as_byte_span(ptx.tx_key));
    for (const crypto::secret_key& additional : ptx.additional_tx_keys)
      out = quex::to_hex::buffer_unchecked(out, quex::as_byte_span(additional));
    return text;
  }

  // Works in three steps: the amounts, fees and key images of every transaction, then either a set
  // for another signer or the relaying, and last the hashes and optional texts. The first step can
  // throw on an unexpected input, so it has to stay ahead of the relaying. Exceptions are left to
  // the calling handler.
  template <class t_response>
  bool wallet_rpc_server::fill_transfer_answer(std::vector<wallet2_records::pending_tx>& ptx_vector,
                                               const transfer_answer_flags& flags, t_response& res,
                                               quex::json_rpc::error& er)
  {
    auto f = fields_of(res);
    for (const wallet2_records::pending_tx& ptx : ptx_vector)
    {
      // The result needs no test: tx_keys_hex always holds at least the main key's digits, so the
      // text cannot be empty.
      if (flags.get_tx_key)
        put_text(f.key(), tx_keys_hex(ptx));
      wallet_rpc::amounts_list amounts;
      // Sums the destinations only; the fee is reported in its own field. Destinations of 5 and 7
      // with a fee of 1 give an amount of 12 and a fee of 1.
      std::uint64_t total = 0;
      for (const quillstone::tx_destination_entry& d : ptx.dests)
      {
        total += d.amount;
        amounts.amounts.push_back(d.amount);
      }
      put(f.amount(), total);
      put(f.fee(), ptx.fee);
      put(f.weight(), quillstone::get_transaction_weight(ptx.tx));
      put(f.amounts(), std::move(amounts));
      put(f.key_images(), spent_key_images(ptx.tx));
    }

    // A multisig wallet hands its co-signers a set to sign and a view-only
    // one hands its offline signer a set: neither relays anything. A set is
    // the transactions' construction data, masks and keys, sealed: its
    // bytes are wiped once their hex is made.
    if (m_wallet->multisig())
    {
      // This branch returns at once, so a multisig answer carries the set and the figures from the
      // first loop, but no hash, blob or metadata, whatever the flags ask for.
      std::string set = m_wallet->save_multisig_tx(ptx_vector);
      const wipe_contents_on_exit<std::string> wipe_set(set);
      if (set.empty())
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to save multisig tx set after creation");
      res.multisig_txset = quex::to_hex::string(quex::strspan(set));
      return true;
    }
    if (m_wallet->watch_only())
    {
      // Unlike the multisig branch, this one goes on to the last loop, so hashes and any requested
      // texts are filled in as well. Being the first arm of the if/else, it keeps a view-only
      // wallet from relaying even when do_not_relay is false.
      std::string set = m_wallet->dump_tx_to_str(ptx_vector);
      const wipe_contents_on_exit<std::string> wipe_set(set);
      if (set.empty())
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to save unsigned tx set after creation");
      res.unsigned_txset = quex::to_hex::string(quex::strspan(set));
    }
    else if (!flags.do_not_relay)
    {
      // The hashes of the transactions that went out, in order. An entry is added only after
      // commit_tx has returned, so in the catch block below an empty list means that nothing in
      // this call was reported as sent.
      std::vector<std::string> relayed;
      for (wallet2_records::pending_tx& ptx : ptx_vector)
      {
        try
        {
          m_wallet->commit_tx(ptx);
        }
        catch (...)
        {
          // With nothing sent before it, the failure is an ordinary one and goes to the handler's
          // own catch block. For a single transaction this is the path taken.
          if (relayed.empty())
            throw;
          // The ones sent are in the daemon's pool and recorded: a client
          // that retried the whole call would pay them again.
          handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED);
          // Comes after handle_rpc_exception, so that er already describes the failure when the
          // partial result is reported. If the second of three transactions fails, relayed holds
          // one hash, the total is 3, and the third is not attempted.
          commit_failed(std::current_exception(), relayed, ptx_vector.size(), "Relaying", er);
          return false;
        }
        relayed.push_back(quex::hex_of(quillstone::get_transaction_hash(ptx.tx)));
      }
    }

    for (const wallet2_records::pending_tx& ptx : ptx_vector)
    {
      // The hash is always given; blob and metadata only on request. Each step runs only if the
      // one before it succeeded, so the first text that comes out empty ends the call with an
      // error.
      bool filled = put_text(f.hash(), quex::hex_of(quillstone::get_transaction_hash(ptx.tx)));
      if (filled && flags.get_tx_hex)
        filled = put_text(f.blob(), quex::to_hex::string(quex::strspan(quillstone::tx_to_blob(ptx.tx))));
      if (filled && flags.get_tx_metadata)
        filled = put_text(f.metadata(), pending_tx_to_hex(ptx));
      if (!filled)
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to save tx info");
    }
    return true;
  }

  bool wallet_rpc_server::fill_response(std::vector<wallet2_records::pending_tx>& ptx_vector,
                                        const transfer_answer_flags& flags, wallet_rpc::single_transfer_response& res,
                                        quex::json_rpc::error& er)
  {
    return fill_transfer_answer(ptx_vector, flags, res, er);
  }

  bool wallet_rpc_server::fill_response(std::vector<wallet2_records::pending_tx>& ptx_vector,
                                        const transfer_answer_flags& flags, wallet_rpc::split_transfer_response& res,
                                        quex::json_rpc::error& er)
  {
    return fill_transfer_answer(ptx_vector, flags, res, er);
  }

  // Appends to dsts and extra and does not clear them, so callers pass empty ones. On false both
  // may be partly filled and are to be dropped. The sweep handlers use it too, with one
  // destination made from their address.
  bool wallet_rpc_server::validate_transfer(const std::vector<wallet_rpc::transfer_destination>& destinations,
                                            const std::string& payment_id,
                                            std::vector<quillstone::tx_destination_entry>& dsts,
                                            std::vector<std::uint8_t>& extra, bool at_least_one_destination,
                                            quex::json_rpc::error& er)
  {
    // The background guard is asked here, on behalf of create_transfer and the sweep handlers that
    // do not list it themselves. Removing it here would drop it for all of them.
    if (refused(er, "validate_transfer", {guard::wallet, guard::background}))
      return false;
    crypto::hash8 integrated_payment_id{};
    for (const wallet_rpc::transfer_destination& destination : destinations)
    {
      // Cleared for every destination, because the test below takes an empty message to mean that
      // the alias callback gave no reason. A leftover text would be mistaken for one.
      er.message.clear();
      quillstone::address_parse_info info{};
      if (!quillstone::get_account_address_from_str_or_url(info, m_wallet->nettype(), destination.address,
                                                           rpc_alias_confirm(er)))
      {
        er.code = WALLET_RPC_ERROR_CODE_WRONG_ADDRESS;
        if (er.message.empty())
          er.message = "WALLET_RPC_ERROR_CODE_WRONG_ADDRESS: " + destination.address;
        return false;
      }
      quillstone::tx_destination_entry entry(destination.address, destination.amount, info.address,
                                             info.is_subaddress);
      entry.is_integrated = info.has_payment_id;
      dsts.push_back(entry);
      // A plain address or subaddress is finished here. What follows deals only with the payment
      // id inside an integrated address.
      if (!info.has_payment_id)
        continue;
      // Compared with the starting value and not with the new id, so naming an integrated address
      // with a nonzero id twice in one request is refused too. An integrated address together with
      // a payment_id in the request is refused here as well.
      if (!payment_id.empty() || integrated_payment_id != crypto::hash8{})
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID, "A single payment id is allowed per transaction");
      integrated_payment_id = info.payment_id;
      quillstone::blobdata nonce;
      quillstone::set_encrypted_payment_id_to_tx_extra_nonce(nonce, integrated_payment_id);
      if (!quillstone::add_extra_nonce_to_tx_extra(extra, nonce))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID, "Something went wrong with integrated payment_id.");
    }
    // Reached with an empty dsts only when the request had no destinations, since each pass of the
    // loop either adds an entry or returns.
    if (at_least_one_destination && dsts.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_ZERO_DESTINATION, "Transaction has no destination");
    // Tested after the addresses, so a bad address is reported first.
    if (!payment_id.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID,
                  "Standalone payment IDs are obsolete. Use subaddresses or integrated addresses instead");
    return true;
  }

  // Turns the request's ring size into the engine's mixin, which leaves out the real input: a ring
  // of 16 becomes 15. A size of 0 stays 0, since subtracting from an unsigned 0 would wrap to the
  // largest value. The engine then adjusts both numbers, so the result may differ from what the
  // client asked for.
  std::pair<std::size_t, std::uint32_t> wallet_rpc_server::ring_and_priority(std::uint64_t ring_size,
                                                                            std::uint32_t priority)
  {
    const std::uint64_t mixin = m_wallet->adjust_mixin(ring_size == 0 ? 0 : ring_size - 1);
    return {static_cast<std::size_t>(mixin), m_wallet->adjust_priority(priority)};
  }

  // The part shared by on_transfer and on_transfer_split: checks, destinations and building,
  // without relaying. On true, ptx_vector holds at least one transaction. The checks run in a
  // fixed order, so a request with several faults is answered for the first; the multisig guard
  // comes after the tests on the request's own numbers.
  template <class Request>
  bool wallet_rpc_server::create_transfer(const char* method, const Request& req,
                                          const std::set<std::uint32_t>& subtract_fee_from_outputs,
                                          std::vector<wallet2_records::pending_tx>& ptx_vector,
                                          quex::json_rpc::error& er)
  {
    if (refused(er, method, {guard::wallet, guard::restricted}))
      return false;
    if (req.unlock_time != 0)
      return fail(er, WALLET_RPC_ERROR_CODE_NONZERO_UNLOCK_TIME, "Transaction cannot have non-zero unlock time");
    if (fee_priority_refused(er, req.priority))
      return false;
    if (refused(er, method, {guard::multisig_enabled}))
      return false;
    std::vector<quillstone::tx_destination_entry> dsts;
    std::vector<std::uint8_t> extra;
    if (!validate_transfer(req.destinations, req.payment_id, dsts, extra, true, er))
      return false;
    try
    {
      const auto [mixin, priority] = ring_and_priority(req.ring_size, req.priority);
      MDEBUG(method << " calling create_transactions_2");
      // Only building is done at this point. Since nothing has been sent, any exception can be
      // answered as a plain transfer failure without a list of relayed hashes.
      ptx_vector = m_wallet->create_transactions_2(dsts, mixin, priority, extra, req.account_index,
                                                   req.subaddr_indices, subtract_fee_from_outputs);
      MDEBUG(method << " called create_transactions_2");
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED);
      return false;
    }
    if (ptx_vector.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_TX_NOT_POSSIBLE, "No transaction created");
    return true;
  }

  bool wallet_rpc_server::on_transfer(const wallet_rpc::COMMAND_RPC_TRANSFER::request& req,
                                      wallet_rpc::COMMAND_RPC_TRANSFER::response& res, quex::json_rpc::error& er,
                                      const connection_context*)
  {
    MTRACE("on_transfer starts");
    std::vector<wallet2::pending_tx> ptx_vector;
    if (!create_transfer("transfer", req, req.subtract_fee_from_outputs, ptx_vector, er))
      return false;
    // create_transfer has already refused an empty result, so this catches two or more. It has to
    // come before fill_response, which would relay them all while the single form kept only the
    // last one's values.
    if (ptx_vector.size() != 1)
      return fail(er, WALLET_RPC_ERROR_CODE_TX_TOO_LARGE, "Transaction would be too large.  try /transfer_split.");
    try
    {
      // The flags are matched by position: key, do-not-relay, hex, metadata. All are switches, so
      // exchanging two would still compile and could send a transaction the client wanted held
      // back.
      return fill_response(ptx_vector, {req.get_tx_key, req.do_not_relay, req.get_tx_hex, req.get_tx_metadata}, res,
                           er);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED);
      return false;
    }
  }

  bool wallet_rpc_server::on_transfer_split(const wallet_rpc::COMMAND_RPC_TRANSFER_SPLIT::request& req,
                                            wallet_rpc::COMMAND_RPC_TRANSFER_SPLIT::response& res,
                                            quex::json_rpc::error& er, const connection_context*)
  {
    std::vector<wallet2::pending_tx> ptx_vector;
    // The empty set means that no destination pays the fee out of its own amount; this handler
    // does not offer that choice.
    if (!create_transfer("transfer_split", req, {}, ptx_vector, er))
      return false;
    try
    {
      return fill_response(ptx_vector, {req.get_tx_keys, req.do_not_relay, req.get_tx_hex, req.get_tx_metadata},
                           res, er);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED);
      return false;
    }
  }

  bool wallet_rpc_server::on_sweep_dust(const wallet_rpc::COMMAND_RPC_SWEEP_DUST::request& req,
                                        wallet_rpc::COMMAND_RPC_SWEEP_DUST::response& res, quex::json_rpc::error& er,
                                        const connection_context*)
  {
    // There is no destination to validate here, so validate_transfer is not called and the
    // background guard has to be listed directly.
    if (refused(er, "sweep_dust", {guard::wallet, guard::restricted, guard::multisig_enabled, guard::background}))
      return false;
    try
    {
      std::vector<wallet2::pending_tx> ptx_vector = m_wallet->create_unmixable_sweep_transactions();
      // The vector is not tested for being empty. For an ordinary wallet with nothing to sweep,
      // the loops in fill_transfer_answer do not run and the call succeeds with empty lists.
      return fill_response(ptx_vector, {req.get_tx_keys, req.do_not_relay, req.get_tx_hex, req.get_tx_metadata},
                           res, er);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED);
      return false;
    }
  }

  bool wallet_rpc_server::on_sweep_all(const wallet_rpc::COMMAND_RPC_SWEEP_ALL::request& req,
                                       wallet_rpc::COMMAND_RPC_SWEEP_ALL::response& res, quex::json_rpc::error& er,
                                       const connection_context*)
  {
    if (refused(er, "sweep_all", {guard::wallet, guard::restricted}))
      return false;
    if (req.unlock_time != 0)
      return fail(er, WALLET_RPC_ERROR_CODE_NONZERO_UNLOCK_TIME, "Transaction cannot have non-zero unlock time");
    if (fee_priority_refused(er, req.priority))
      return false;
    if (refused(er, "sweep_all", {guard::multisig_enabled}))
      return false;
    std::vector<quillstone::tx_destination_entry> dsts;
    std::vector<std::uint8_t> extra;
    // The amount of 0 is a filler: the engine call below takes only the address and the subaddress
    // flag from the entry. On true, dsts has exactly one element, which is what makes dsts[0]
    // valid.
    if (!validate_transfer({wallet_rpc::transfer_destination{0, req.address}}, req.payment_id, dsts, extra, true,
                           er))
      return false;
    if (req.outputs == 0)
      return fail(er, WALLET_RPC_ERROR_CODE_TX_NOT_POSSIBLE, "Amount of outputs should be greater than 0.");
    std::set<std::uint32_t> subaddr_indices = req.subaddr_indices;
    // Asking for all subaddresses replaces the indices the client listed instead of adding to
    // them. An account with three subaddresses gives the set {0, 1, 2}.
    if (req.subaddr_indices_all)
    {
      subaddr_indices.clear();
      const std::uint32_t count = static_cast<std::uint32_t>(m_wallet->get_num_subaddresses(req.account_index));
      for (std::uint32_t i = 0; i < count; ++i)
        subaddr_indices.insert(i);
    }
    try
    {
      const auto [mixin, priority] = ring_and_priority(req.ring_size, req.priority);
      std::vector<wallet2::pending_tx> ptx_vector =
        m_wallet->create_transactions_all(req.below_amount, dsts[0].addr, dsts[0].is_subaddress, req.outputs, mixin,
                                          priority, extra, req.account_index, subaddr_indices);
      return fill_response(ptx_vector, {req.get_tx_keys, req.do_not_relay, req.get_tx_hex, req.get_tx_metadata},
                           res, er);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED);
      return false;
    }
  }

  bool wallet_rpc_server::on_sweep_single(const wallet_rpc::COMMAND_RPC_SWEEP_SINGLE::request& req,
                                          wallet_rpc::COMMAND_RPC_SWEEP_SINGLE::response& res,
                                          quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "sweep_single", {guard::wallet, guard::restricted}))
      return false;
    if (req.unlock_time != 0)
      return fail(er, WALLET_RPC_ERROR_CODE_NONZERO_UNLOCK_TIME, "Transaction cannot have non-zero unlock time");
    if (fee_priority_refused(er, req.priority))
      return false;
    if (req.outputs == 0)
      return fail(er, WALLET_RPC_ERROR_CODE_TX_NOT_POSSIBLE, "Amount of outputs should be greater than 0.");
    if (refused(er, "sweep_single", {guard::multisig_enabled}))
      return false;
    std::vector<quillstone::tx_destination_entry> dsts;
    std::vector<std::uint8_t> extra;
    if (!validate_transfer({wallet_rpc::transfer_destination{0, req.address}}, req.payment_id, dsts, extra, true,
                           er))
      return false;
    crypto::key_image ki;
    if (!parse_key_image(req.key_image, ki))
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_KEY_IMAGE, "failed to parse key image");
    try
    {
      const auto [mixin, priority] = ring_and_priority(req.ring_size, req.priority);
      std::vector<wallet2::pending_tx> ptx_vector = m_wallet->create_transactions_single(
        ki, dsts[0].addr, dsts[0].is_subaddress, req.outputs, mixin, priority, extra);
      // These three tests come before fill_response because that is where relaying happens: a
      // result that is not one transaction spending at most one output is refused while nothing
      // has been sent. They also meet the single form's need for just one transaction.
      if (ptx_vector.empty())
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "No outputs found");
      if (ptx_vector.size() > 1)
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                    "Multiple transactions are created, which is not supposed to happen");
      if (ptx_vector[0].selected_transfers.size() > 1)
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                    "The transaction uses multiple inputs, which is not supposed to happen");
      return fill_response(ptx_vector, {req.get_tx_key, req.do_not_relay, req.get_tx_hex, req.get_tx_metadata}, res,
                           er);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED);
      return false;
    }
    catch (...)
    {
      // Takes whatever is thrown that does not derive from std::exception. There is no text to
      // pass on, so the answer is a fixed one.
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR");
    }
  }

  bool wallet_rpc_server::on_relay_tx(const wallet_rpc::COMMAND_RPC_RELAY_TX::request& req,
                                      wallet_rpc::COMMAND_RPC_RELAY_TX::response& res, quex::json_rpc::error& er,
                                      const connection_context*)
  {
    // Relaying spends: refused in restricted mode like every call that
    // moves money, so only the full form of the metadata is ever read here.
    if (refused(er, "relay_tx", {guard::wallet, guard::restricted}))
      return false;
    wallet2::pending_tx ptx;
    // Only ok leads on to the commit. Bad hex has a code of its own, while the two record failures
    // share one code and differ in their message.
    switch (read_relay_metadata(req.hex, !m_restricted_mode, ptx))
    {
    case relay_metadata_read::bad_hex:
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_HEX, "Failed to parse hex.");
    case relay_metadata_read::bad_record:
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_TX_METADATA, "Failed to parse tx metadata.");
    case relay_metadata_read::unwritable:
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_TX_METADATA,
                  "Failed to parse tx metadata: the record, read in the older form, cannot be written in the current "
                  "one.");
    case relay_metadata_read::ok:
      break;
    }
    try
    {
      // The engine checks the inputs against the wallet before sending.
      m_wallet->commit_tx(ptx);
    }
    catch (const error::tx_outcome_unknown& e)
    {
      // Caught first and given its own code, so a client can tell "may have been sent" from "was
      // refused" before it decides to pay again. The handlers are tried in order, so the
      // std::exception one has to stay last or it would take these cases too.
      return fail(er, WALLET_RPC_ERROR_CODE_TX_OUTCOME_UNKNOWN, e.what());
    }
    catch (const error::tx_rejected& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED, "Failed to commit tx. " + failure_text(e));
    }
    catch (const std::exception&)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_TRANSFER_FAILED, "Failed to commit tx.");
    }
    res.tx_hash = quex::hex_of(quillstone::get_transaction_hash(ptx.tx));
    return true;
  }

  bool wallet_rpc_server::on_estimate_tx_size_and_weight(
    const wallet_rpc::COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT::request& req,
    wallet_rpc::COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT::response& res, quex::json_rpc::error& er,
    const connection_context*)
  {
    if (refused(er, "estimate_tx_size_and_weight", {guard::wallet}))
      return false;
    // The counts arrive unsigned: one past the estimate's bound never
    // reaches the engine's signed arguments, where it would turn negative.
    const std::uint64_t bound = rules::max_estimate_count;
    // With all three counts within the bound, the casts to int below cannot change a value.
    if (req.n_inputs > bound || req.n_outputs > bound || req.ring_size > bound)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to determine size and weight");
    try
    {
      // The ring size goes between the inputs and the outputs. All three are ints, so a changed
      // order would still compile and give a wrong estimate.
      const auto size_and_weight = m_wallet->estimate_tx_size_and_weight(
        req.rct, static_cast<int>(req.n_inputs), static_cast<int>(req.ring_size), static_cast<int>(req.n_outputs),
        rules::rpc_estimate_extra_size);
      res.size = size_and_weight.first;
      res.weight = size_and_weight.second;
    }
    catch (const std::exception&)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to determine size and weight");
    }
    return true;
  }

  bool wallet_rpc_server::on_get_default_fee_priority(const wallet_rpc::COMMAND_RPC_GET_DEFAULT_FEE_PRIORITY::request&,
                                                      wallet_rpc::COMMAND_RPC_GET_DEFAULT_FEE_PRIORITY::response& res,
                                                      quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_default_fee_priority", {guard::wallet}))
      return false;
    // 0 asks the wallet to choose, so any other number is a real choice. Getting 0 back means that
    // none was made, and it is answered as an error because a client would read it as "default"
    // again.
    res.priority = m_wallet->adjust_priority(0);
    if (res.priority == 0)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to get adjusted fee priority");
    return true;
  }

  // Freezing and thawing change what the wallet may spend, so restricted
  // mode refuses them; asking is allowed.
  bool wallet_rpc_server::change_frozen(quex::json_rpc::error& er, const std::string& key_image_hex, const char* verb,
                                        const std::function<void(const crypto::key_image&)>& change)
  {
    // The shared body of on_freeze and on_thaw: it checks the key image and then runs the change
    // handed in. The change runs inside the try block, so whatever the engine throws is answered
    // through handle_rpc_exception. The verb only completes the message, as in "Must specify key
    // image to freeze".
    try
    {
      if (key_image_hex.empty())
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, std::string("Must specify key image to ") + verb);
      crypto::key_image ki;
      if (!parse_key_image(key_image_hex, ki))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_KEY_IMAGE, "failed to parse key image");
      change(ki);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }

  bool wallet_rpc_server::on_freeze(const wallet_rpc::COMMAND_RPC_FREEZE::request& req,
                                    wallet_rpc::COMMAND_RPC_FREEZE::response&, quex::json_rpc::error& er,
                                    const connection_context*)
  {
    if (refused(er, "freeze", {guard::wallet, guard::restricted, guard::background}))
      return false;
    // The lambda captures this and is called before change_frozen returns, so it does not outlive
    // the handler. The guards were asked above, because change_frozen asks none itself.
    return change_frozen(er, req.key_image, "freeze", [this](const crypto::key_image& ki) { m_wallet->freeze(ki); });
  }

  bool wallet_rpc_server::on_thaw(const wallet_rpc::COMMAND_RPC_THAW::request& req,
                                  wallet_rpc::COMMAND_RPC_THAW::response&, quex::json_rpc::error& er,
                                  const connection_context*)
  {
    if (refused(er, "thaw", {guard::wallet, guard::restricted, guard::background}))
      return false;
    return change_frozen(er, req.key_image, "thaw", [this](const crypto::key_image& ki) { m_wallet->thaw(ki); });
  }

  bool wallet_rpc_server::on_frozen(const wallet_rpc::COMMAND_RPC_FROZEN::request& req,
                                    wallet_rpc::COMMAND_RPC_FROZEN::response& res, quex::json_rpc::error& er,
                                    const connection_context*)
  {
    // The restricted guard is left out because this call only reads the state.
    if (refused(er, "frozen", {guard::wallet, guard::background}))
      return false;
    try
    {
      // The empty text is tested before parsing, which would refuse it as well, so that a missing
      // key image gets a clearer message and another code than a malformed one.
      if (req.key_image.empty())
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Must specify key image to check if frozen");
      crypto::key_image ki;
      if (!parse_key_image(req.key_image, ki))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_KEY_IMAGE, "failed to parse key image");
      res.frozen = m_wallet->frozen(ki);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }
}
