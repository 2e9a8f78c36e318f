/*
 * Pins down the wallet's exception classes: the text they render, the data they keep for handlers,
 * the bases that catch them and the log records written when they are raised. Two tables drive
 * most of it, one of chosen to_string() results and one with a row for each type in leaf_types,
 * raised through the throw function and caught by one type after another. The remaining tests
 * raise errors through the macros under a log capture and look at the records. Expected type names
 * are in the Itanium C++ ABI's mangled form, as typeid names are with GCC and Clang, so the texts
 * hold for such compilers. The default decimal point and the log rules are shared by the whole
 * process, so tests that change them rely on guard objects to put them back.
 */
#include "wallet/errors/wallet_errors.h"

#include <functional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "file_fixtures.h"
#include "log_capture.h"
#include "mlog.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_weight.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// The record written at the throw site is expected under this category in the log tests below,
// while the throw function's own record appears under net.http. Changing the name here means
// changing that expectation too.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

using namespace file_fixtures;
namespace error = tools::error;

namespace
{
  // An error category whose messages are empty.
  struct silent_category : std::error_category
  {
    const char* name() const noexcept override { return "silent"; }
    // The empty text lets a case below show that a save error writes its ": " separator whenever a
    // code is set, even if the code has nothing to say.
    std::string message(int) const override { return {}; }
  };

  // The default decimal point is process-wide, and the expected amounts elsewhere in these tests
  // count on 12 places. Restoring it in a destructor also covers a test body that is left early.
  // The value put back is a fixed 12, not whatever was set before.
  struct decimal_point_guard
  {
    ~decimal_point_guard() { quillstone::set_default_decimal_point(12); }
  };

  // The address is filled from key and the value after it, so two destinations meant to differ
  // need key values at least two apart, as 0x61 and 0x71 are.
  quillstone::tx_destination_entry destination(std::uint64_t amount, std::uint8_t key, bool subaddress)
  {
    quillstone::tx_destination_entry d;
    d.amount = amount;
    d.addr = {P(key), P(key + 1)};
    d.is_subaddress = subaddress;
    return d;
  }

  // The network is fixed to testnet here. A case that puts this text in its expectation therefore
  // has to build its error with quillstone::TESTNET, or the two addresses would be encoded
  // differently.
  std::string address(const quillstone::tx_destination_entry& d)
  {
    return quillstone::get_account_address_as_str(quillstone::TESTNET, d.is_subaddress, d.addr);
  }

  // Takes the error by its concrete type, so the to_string() that runs is the one its own class
  // provides, with the details that class adds after the message.
  template <class E>
  std::string text(const E& e)
  {
    return e.to_string();
  }

  struct text_case
  {
    const char* what_it_shows;
    // The error is built and rendered only when the loop at the end of the test calls this. Cases
    // that capture by reference depend on the test's locals, which are declared before the table
    // and so outlive it.
    std::function<std::string()> to_string;
    // Amounts are written with the 12 decimal places of the default setting. A fee passed as -1,
    // for example, turns into the unsigned 64-bit value 18446744073709551615 and so appears as
    // 18446744.073709551615.
    std::string expected;
  };
}

TEST(wallet_errors, render_their_log_text_from_location_type_name_and_message)
{
  // A std::error_code refers to its category by address, so this object must live as long as the
  // errors made with it.
  const silent_category silent;
  quillstone::transaction tx = v2_tx();
  // The expected JSON comes from the same serializer the errors are compared against, so the cases
  // check that the transaction is shown and where, not how the JSON itself is laid out.
  const std::string tx_json = quillstone::obj_to_json_str(tx);
  // At 12 decimal places this amount prints as 25.000000000000 and the 1 given to the next
  // destination as 0.000000000001, which shows both a whole amount and the smallest unit. The
  // second is also a subaddress, so both address kinds are rendered.
  const auto d0 = destination(25000000000000, 0x61, false);
  const auto d1 = destination(1, 0x71, true);
  quillstone::tx_source_entry source;
  source.amount = 7;

  // In the mangled names each identifier follows its length, and a literal template argument
  // follows "Li". The file errors are instances of one template told apart by an int: 0 exists, 1
  // not found, 2 read, 3 save, 4 damaged. The failed requests work alike: 0 blocks and 1 hashes
  // under refresh_error, 3 random outs under transfer_error. Renumbering any of these changes the
  // log text and breaks the cases here.
  const std::vector<text_case> cases = {
    {"empty location", [] { return text(error::invalid_password("")); },
     ":N5tools5error16invalid_passwordE: invalid password"},
    {"empty message", [] { return text(error::wallet_internal_error("L", "")); },
     "L:N5tools5error21wallet_internal_errorE: "},
    {"newlines kept", [] { return text(error::wallet_internal_error("a:1", "x\ny\n")); },
     "a:1:N5tools5error21wallet_internal_errorE: x\ny\n"},
    {"file error type name", [] { return text(error::file_read_error("L", "w")); },
     "L:N5tools5error15file_error_baseILi2EEE: failed to read file \"w\""},
    {"empty file name", [] { return text(error::file_not_found("L", "")); },
     "L:N5tools5error15file_error_baseILi1EEE: file not found \"\""},
    {"quote in file name", [] { return text(error::file_exists("L", "a\"b")); },
     "L:N5tools5error15file_error_baseILi0EEE: file already exists \"a\"b\""},
    {"reason in place of a name", [] { return text(error::file_read_error("L", "failed to load keys from buffer")); },
     "L:N5tools5error15file_error_baseILi2EEE: failed to read file \"failed to load keys from buffer\""},
    {"save error with code", [] { return text(error::file_save_error("L", "w", std::make_error_code(std::errc::no_space_on_device))); },
     "L:N5tools5error15file_error_baseILi3EEE: failed to save file \"w\": " +
       std::make_error_code(std::errc::no_space_on_device).message()},
    {"save error, empty code text", [&] { return text(error::file_save_error("L", "w", std::error_code(5, silent))); },
     "L:N5tools5error15file_error_baseILi3EEE: failed to save file \"w\": "},
    {"damaged file", [] { return text(error::file_damaged("L", "w")); },
     "L:N5tools5error15file_error_baseILi4EEE: wallet file failed its integrity check \"w\""},
    {"names in reverse order", [] { return text(error::wallet_files_doesnt_correspond("L", "K", "W")); },
     "L:N5tools5error30wallet_files_doesnt_correspondE: file W does not correspond to K"},
    {"signature check, empty text", [] { return text(error::signature_check_failed("L", "")); },
     "L:N5tools5error22signature_check_failedE: Signature check failed "},
    {"background wallet", [] { return text(error::background_wallet_already_open("L", "w.background")); },
     "L:N5tools5error30background_wallet_already_openE: background wallet w.background is already opened by "
     "another wallet program"},
    {"unexpected input kind", [&] { return text(error::unexpected_txin_type("L", tx)); },
     "L:N5tools5error20unexpected_txin_typeE: one of tx inputs has unexpected type, tx:\n" + tx_json},
    {"hashes failure", [] { return text(error::get_hashes_error("L", "S")); },
     "L:N5tools5error18failed_rpc_requestINS0_13refresh_errorELi1EEE: failed to get hashes, status = S"},
    {"blocks failure, empty status", [] { return text(error::get_blocks_error("L", "")); },
     "L:N5tools5error18failed_rpc_requestINS0_13refresh_errorELi0EEE: failed to get blocks, status = "},
    {"status verbatim", [] { return text(error::get_outs_error("L", " \"busy\" ")); },
     "L:N5tools5error18failed_rpc_requestINS0_14transfer_errorELi3EEE: failed to get random outs, status =  \"busy\" "},
    {"hash chain bounds", [] { return text(error::out_of_hashchain_bounds_error("L")); },
     "L:N5tools5error29out_of_hashchain_bounds_errorE: Index out of bounds of of hashchain"},
    {"reorg depth", [] { return text(error::reorg_depth_error("L", "too deep")); },
     "L:N5tools5error17reorg_depth_errorE: too deep"},
    {"lookup shows the transaction only", [&] { return text(error::acc_outs_lookup_error("L", tx, P(0x99), {})); },
     "L:N5tools5error21acc_outs_lookup_errorE: account outs lookup error, tx: " + tx_json},
    {"not enough money", [] { return text(error::not_enough_money("L", 5, 7, 9)); },
     "L:N5tools5error16not_enough_moneyE: not enough money, available = 0.000000000005, tx_amount = 0.000000000007"},
    {"not enough unlocked money", [] { return text(error::not_enough_unlocked_money("L", 0, 25000000000000, 1)); },
     "L:N5tools5error25not_enough_unlocked_moneyE: not enough unlocked money, available = 0.000000000000, "
     "tx_amount = 25.000000000000"},
    {"tx not possible", [] { return text(error::tx_not_possible("L", 1, 2, 3)); },
     "L:N5tools5error15tx_not_possibleE: tx not possible, available = 0.000000000001, tx_amount = "
     "0.000000000002, fee = 0.000000000003"},
    {"ring size is decoys plus one", [] { return text(error::not_enough_outs_to_mix("L", {}, 15)); },
     "L:N5tools5error22not_enough_outs_to_mixE: not enough outputs to use, ring size = 16, scanty_outs:"},
    {"scanty outputs", [] { return text(error::not_enough_outs_to_mix("L", {{25, 3}}, 10)); },
     "L:N5tools5error22not_enough_outs_to_mixE: not enough outputs to use, ring size = 11, scanty_outs:\n"
     "0.000000000025 - 3"},
    {"nothing to construct", [] { return text(error::tx_not_constructed("L", {}, {}, quillstone::TESTNET)); },
     "L:N5tools5error18tx_not_constructedE: transaction was not constructed\nSources:\nDestinations:"},
    {"construction numbered from 0", [&] { return text(error::tx_not_constructed("L", {source}, {d0, d1}, quillstone::TESTNET)); },
     "L:N5tools5error18tx_not_constructedE: transaction was not constructed\nSources:\n  source 0:\n    amount: "
     "0.000000000007\nDestinations:\n  0: " + address(d0) + " 25.000000000000\n  1: " + address(d1) +
       " 0.000000000001"},
    {"sum overflow, fee widened with its sign", [&] { return text(error::tx_sum_overflow("L", {d0}, -1, quillstone::TESTNET)); },
     "L:N5tools5error15tx_sum_overflowE: transaction sum + fee exceeds 18446744.073709551615, fee = "
     "18446744.073709551615, destinations:\n25.000000000000 -> " + address(d0)},
    {"rejected, no reason", [&] { return text(error::tx_rejected("L", tx, "Failed", "")); },
     "L:N5tools5error11tx_rejectedE: transaction was rejected by daemon, status = Failed, tx:\n" + tx_json},
    {"rejected with reason", [&] { return text(error::tx_rejected("L", tx, "Failed", "double spend")); },
     "L:N5tools5error11tx_rejectedE: transaction was rejected by daemon, status = Failed, tx:\n" + tx_json +
       " (double spend)"},
    {"weight estimate shows no transaction", [] { return text(error::tx_too_big("L", 300000, 200000)); },
     "L:N5tools5error10tx_too_bigE: transaction would be too big, tx_weight_limit = 200000, tx weight = 300000"},
    {"weighed transaction", [&] { return text(error::tx_too_big("L", tx, 1000)); },
     "L:N5tools5error10tx_too_bigE: transaction is too big, tx_weight_limit = 1000, tx weight = " +
       std::to_string(quillstone::get_transaction_weight(tx)) + ", tx:\n" + tx_json},
    {"bad index", [] { return text(error::subtract_fee_from_bad_index("L", 3u)); },
     "L:N5tools5error27subtract_fee_from_bad_indexE: subtractfeefrom: bad index: 3 (indexes are 0-based)"},
    {"bad index never negative", [] { return text(error::subtract_fee_from_bad_index("L", 4294967295u)); },
     "L:N5tools5error27subtract_fee_from_bad_indexE: subtractfeefrom: bad index: 4294967295 (indexes are 0-based)"},
    {"priority", [] { return text(error::invalid_priority("L")); }, "L:N5tools5error16invalid_priorityE: invalid priority"},
    {"no connection shows the request", [] { return text(error::no_connection_to_daemon("L", "getblocks.bin")); },
     "L:N5tools5error23no_connection_to_daemonE: no connection to daemon, request = getblocks.bin"},
    {"a quiet daemon named with its time-out in seconds",
     [] { return text(error::daemon_timeout("L", "getblocks.bin", "127.0.0.1:18081", std::chrono::milliseconds(210000))); },
     "L:N5tools5error14daemon_timeoutE: the daemon at 127.0.0.1:18081 did not answer within 210 s, request = "
     "getblocks.bin"},
    {"a time-out of no whole seconds in milliseconds",
     [] { return text(error::daemon_timeout("L", "", "[::1]:38081", std::chrono::milliseconds(1500))); },
     "L:N5tools5error14daemon_timeoutE: the daemon at [::1]:38081 did not answer within 1500 ms, request = "},
    {"busy", [] { return text(error::daemon_busy("L", "hard_fork_info")); },
     "L:N5tools5error11daemon_busyE: daemon is busy, request = hard_fork_info"},
    {"empty request", [] { return text(error::payment_required("L", "")); },
     "L:N5tools5error16payment_requiredE: payment required, request = "},
    {"reason in the request slot", [] { return text(error::get_output_distribution("L", "Bad start height")); },
     "L:N5tools5error23get_output_distributionE: failed to get output distribution, request = Bad start height"},
    {"generic", [] { return text(error::wallet_generic_rpc_error("L", "gettransactions", "Not found")); },
     "L:N5tools5error24wallet_generic_rpc_errorE: error in gettransactions RPC: Not found, request = gettransactions"},
    {"generic, empty status, slash kept", [] { return text(error::wallet_generic_rpc_error("L", "/gettransactions", "")); },
     "L:N5tools5error24wallet_generic_rpc_errorE: error in /gettransactions RPC: , request = /gettransactions"},
    {"coded", [] { return text(error::wallet_coded_rpc_error("L", "get_output_histogram", -5, "Unknown error")); },
     "L:N5tools5error22wallet_coded_rpc_errorE: error -5 in get_output_histogram RPC: Unknown error, request = "
     "get_output_histogram"},
    {"coded narrowed to 32 bits",
     [] {
       // As the JSON-RPC error carries it: 64 bits.
       const std::int64_t code = 4294967295LL;
       // The 64-bit code goes through the throw function and is narrowed on its way into the
       // error. 4294967295 has its low 32 bits all set, which as a signed 32-bit int reads -1, the
       // number the expected text shows.
       try
       {
         error::throw_wallet_ex<error::wallet_coded_rpc_error>(std::string("L"), "m", code, "s");
       }
       catch (const error::wallet_coded_rpc_error& e)
       {
         return e.to_string();
       }
       // Reached only if nothing was thrown. The empty string then differs from the expected text
       // and the case fails.
       return std::string();
     },
     "L:N5tools5error22wallet_coded_rpc_errorE: error -1 in m RPC: s, request = m"},
    {"bitmessage", [] { return text(error::no_connection_to_bitmessage("L", "127.0.0.1:8442")); },
     "L:N5tools5error27no_connection_to_bitmessageE: no connection to PyBitmessage at address 127.0.0.1:8442"},
    {"multisig stale data", [] { return text(error::multisig_export_needed("L")); },
     "L:N5tools5error22multisig_export_neededE: This signature was made with stale data: export fresh multisig "
     "data, which other participants must then use"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all the failing cases, each
  // under its label.
  for (const auto& c : cases)
    EXPECT_EQ(c.to_string(), c.expected) << c.what_it_shows;
}

TEST(wallet_errors, money_in_messages_follows_the_decimal_point_at_construction)
{
  // Declared before the first change to the setting, so the default is restored however the test
  // body ends.
  decimal_point_guard guard;
  quillstone::set_default_decimal_point(0);
  // The what() message is formed here, while amounts have no decimal places, so the limit is
  // stored as the plain integer 18446744073709551615.
  const error::tx_sum_overflow e("L", {}, 5, quillstone::MAINNET);
  EXPECT_STREQ(e.what(), "transaction sum + fee exceeds 18446744073709551615");
  // Going back to 12 places leaves the stored message alone: what() must still show the limit
  // without a point.
  quillstone::set_default_decimal_point(12);
  EXPECT_STREQ(e.what(), "transaction sum + fee exceeds 18446744073709551615");
  // The two amounts in this text follow different settings. The limit comes from the message
  // stored at construction with 0 places, while the fee of 5 is formatted during this call with 12
  // places and reads 0.000000000005.
  EXPECT_EQ(e.to_string(), "L:N5tools5error15tx_sum_overflowE: transaction sum + fee exceeds 18446744073709551615, "
                           "fee = 0.000000000005, destinations:");
}

TEST(wallet_errors, keep_what_their_handlers_read)
{
  // The two errors differ only in their last argument, the fee. Equal texts show that this class
  // leaves the fee out of its log line, unlike tx_not_possible, whose text prints it.
  const error::not_enough_money with_fee("L", 5, 7, 5), without_fee("L", 5, 7, 0);
  EXPECT_EQ(with_fee.to_string(), without_fee.to_string());
  EXPECT_EQ(with_fee.available(), 5u);
  EXPECT_EQ(with_fee.tx_amount(), 7u);

  // Three different values, so an accessor that returned the wrong one of them would be noticed.
  const error::tx_not_possible tnp("L", 1, 2, 3);
  EXPECT_EQ(tnp.fee(), 3u);
  // The message weaves request, code and status together, yet a handler can still read the code
  // and the status by themselves without parsing it.
  const error::wallet_coded_rpc_error coded("L", "m", 12, "s");
  EXPECT_EQ(coded.code(), 12);
  EXPECT_EQ(coded.status(), "s");
  EXPECT_STREQ(coded.what(), "error 12 in m RPC: s");
  // what() stays the bare message; the request is kept beside it and is joined on only in
  // to_string().
  const error::no_connection_to_daemon nc("L", "getblocks.bin");
  EXPECT_STREQ(nc.what(), "no connection to daemon");
  EXPECT_EQ(nc.request(), "getblocks.bin");
  // The reason is kept as a std::error_code, so a handler can compare it with a known condition
  // instead of matching the system's message text.
  const error::file_save_error fse("L", "w", std::make_error_code(std::errc::io_error));
  EXPECT_EQ(fse.file(), "w");
  EXPECT_EQ(fse.reason(), std::make_error_code(std::errc::io_error));
  // With no code given the reason converts to false, as a std::error_code holding 0 does, so a
  // handler can test for one before using it.
  EXPECT_FALSE(error::file_save_error("L", "w").reason());
  // This constructor gets only a weight and a limit. A handler has to ask tx_valid() before using
  // tx(), because here tx() returns a transaction with no inputs that stands for nothing.
  const error::tx_too_big estimate("L", 1, 2);
  EXPECT_FALSE(estimate.tx_valid());
  EXPECT_TRUE(estimate.tx().vin.empty());

  // The lookup keeps the account's public address, no secret key; its text
  // shows the transaction only.
  const quillstone::account_public_address address{P(0xab), P(0xcd)};
  const error::acc_outs_lookup_error lookup("L", v1_tx(), P(0xef), address);
  // Checked on the accessor's return type, so handing out any other type, such as one that also
  // carries secret keys, stops the build instead of failing at run time.
  static_assert(std::is_same<decltype(lookup.account_address()), const quillstone::account_public_address&>::value,
                "the lookup error keeps an address");
  EXPECT_EQ(lookup.account_address(), address);
  EXPECT_EQ(lookup.tx_pub_key(), P(0xef));
  const std::string t = lookup.to_string();
  // Both address keys and the transaction's key are looked for in hexadecimal, the form in which a
  // key would show up in the log text.
  for (const std::string& key : {hex_rep(32, 0xab), hex_rep(32, 0xcd), hex_rep(32, 0xef)})
    EXPECT_EQ(t.find(key), std::string::npos);
}

namespace
{
  // Where a class hangs in the tree: its root side and the family base
  // (if any) between it and the root.
  enum class family
  {
    // For classes with none of the family bases listed here, where the runtime flag alone says
    // which root they have. The file errors count as such although they share the file_error_base
    // template.
    none,
    internal,
    index,
    background,
    refresh,
    scan_tx,
    transfer,
    rpc,
    mms
  };

  // One error reached in three ways: thrown, asked for what() and asked for to_string(). Each
  // function makes a new error whenever it is called, so a case can be raised many times over with
  // the same result.
  struct class_case
  {
    std::string name;
    std::function<void()> raise;           // through the throw function
    std::function<std::string()> what;     // of a directly built object
    std::function<std::string()> text;     // its own to_string()
    // True when the class descends from std::runtime_error, false when it descends from
    // std::logic_error. The root checks use it in both directions: the right root must catch the
    // error and the other must not.
    bool runtime;
    family fam;
    // Compared with positions in the result of caught_by_each(), which follow the same list.
    std::size_t leaf;                      // index in leaf_types
  };

  // Tells whether a handler for Family receives what raise throws. Anything else is swallowed by
  // the catch-all, so an unrelated exception counts as an answer of false and does not end the
  // test.
  template <class Family>
  bool caught_as(const std::function<void()>& raise)
  {
    try
    {
      raise();
    }
    catch (const Family&)
    {
      return true;
    }
    catch (...)
    {
    }
    // Reached both when another type was thrown and when nothing was thrown at all. A false answer
    // alone cannot tell these apart, which is why the class test also checks that std::exception
    // catches the error.
    return false;
  }

  // An empty tag that carries a list of types into a function call, where the pack is deduced from
  // the argument. No error object is created by naming the list.
  template <class... E>
  struct type_list
  {
    static constexpr std::size_t size = sizeof...(E);
  };

  // Every class that is ever raised, once.
  using leaf_types = type_list<
    error::wallet_internal_error, error::unexpected_txin_type, error::wallet_not_initialized, error::password_needed,
    error::multisig_import_needed, error::multisig_export_needed, error::account_index_outofbound,
    error::address_index_outofbound, error::file_exists, error::file_not_found, error::file_read_error,
    error::file_save_error, error::invalid_password, error::invalid_multisig_seed, error::invalid_spend_key,
    error::wallet_files_doesnt_correspond, error::signature_check_failed, error::background_wallet_already_open,
    error::background_custom_password_same_as_wallet_password, error::acc_outs_lookup_error, error::get_blocks_error,
    error::get_hashes_error, error::out_of_hashchain_bounds_error, error::reorg_depth_error,
    error::incorrect_fork_version, error::get_tx_pool_error, error::wont_reprocess_recent_txs_via_untrusted_daemon,
    error::tx_rejected, error::nonzero_unlock_time, error::tx_not_constructed, error::get_outs_error,
    error::not_enough_outs_to_mix, error::zero_destination, error::zero_amount, error::tx_sum_overflow,
    error::not_enough_unlocked_money, error::not_enough_money, error::tx_not_possible, error::tx_too_big,
    error::subtract_fee_from_bad_index, error::invalid_priority, error::no_connection_to_daemon,
    error::daemon_timeout, error::daemon_busy,
    error::payment_required, error::is_key_image_spent_error, error::get_output_distribution,
    error::get_histogram_error, error::wallet_generic_rpc_error, error::wallet_coded_rpc_error,
    error::no_connection_to_bitmessage, error::bitmessage_api_error>;

  // Returns the position of the first match, or the list's size if T is absent. In leaf_types
  // wallet_internal_error gives 0 and file_exists gives 8. Errors made from one template still get
  // positions of their own, because their int arguments make them different types.
  template <class T, class... E>
  constexpr std::size_t index_of(type_list<E...>)
  {
    constexpr bool same[] = {std::is_same<T, E>::value...};
    for (std::size_t i = 0; i < sizeof...(E); ++i)
      if (same[i])
        return i;
    return sizeof...(E);
  }

  // Raises the error anew for each type in the list and notes whether that type caught it, so
  // element i of the result answers for type i.
  template <class... E>
  std::vector<bool> caught_by_each(const std::function<void()>& raise, type_list<E...>)
  {
    // The braces select the initializer-list constructor, which gives one element per type and
    // evaluates the calls from left to right.
    return {caught_as<E>(raise)...};
  }

  // Packs one construction of E into a class_case. The lambdas copy the arguments, so they do not
  // depend on the caller's variables, and each call supplies a new location string because the
  // error takes it as an rvalue. The throwing lambda goes through throw_wallet_ex, whereas the
  // other two build the object directly and so test its text apart from the throw function.
  template <class E, class... A>
  class_case make_case(std::string name, bool runtime, family fam, A... args)
  {
    // index_of() returns the list's size for a type it cannot find, so a row for an unlisted class
    // fails to compile. Without this, its leaf would match no position and the catch checks would
    // report confusing failures.
    static_assert(index_of<E>(leaf_types{}) < leaf_types::size, "listed in leaf_types");
    return {std::move(name),
            [=] { error::throw_wallet_ex<E>(std::string("L:1"), args...); },
            [=] { return std::string(E(std::string("L:1"), args...).what()); },
            [=] { return E(std::string("L:1"), args...).to_string(); },
            runtime,
            fam,
            index_of<E>(leaf_types{})};
  }

  // Begins with the same "L:1" location that make_case() passes in. root("T", "m") gives "L:1:T:
  // m"; rows whose class adds details, such as a status or a request, append them to this.
  std::string root(const std::string& type, const std::string& message) { return "L:1:" + type + ": " + message; }
}

TEST(wallet_errors, every_class_has_its_message_and_log_text_and_is_caught_by_its_bases_only)
{
  // This transaction and its JSON are shared by the rows that show one, so their expected texts
  // follow the serializer.
  const quillstone::transaction tx = v1_tx();
  const std::string tx_json = quillstone::obj_to_json_str(tx);
  const auto d = destination(3, 0x61, false);
  const std::vector<quillstone::tx_destination_entry> dests = {d};
  // Named and typed on purpose: make_case() deduces its argument types, and a bare {} would give
  // it nothing to deduce from. The same goes for no_outs.
  const std::vector<quillstone::tx_source_entry> no_sources;
  const error::not_enough_outs_to_mix::scanty_outs_t no_outs;
  const std::string s("s"), r("r");

  struct expected
  {
    class_case c;
    // The first is the short message a handler gets from what(). The second is the whole log line,
    // with location, mangled type name and any details the class adds. For a failed request the
    // status appears only in the second.
    std::string what, text;
  };
  // The rows keep the order of leaf_types, because the failure output below uses table[i] to name
  // the type at position i of that list. A new error needs an entry in both, at the same place.
  const std::vector<expected> table = {
    {make_case<error::wallet_internal_error>("wallet_internal_error", true, family::internal, s), "s",
     root("N5tools5error21wallet_internal_errorE", "s")},
    {make_case<error::unexpected_txin_type>("unexpected_txin_type", true, family::internal, tx),
     "one of tx inputs has unexpected type",
     root("N5tools5error20unexpected_txin_typeE", "one of tx inputs has unexpected type") + ", tx:\n" + tx_json},
    {make_case<error::wallet_not_initialized>("wallet_not_initialized", true, family::internal),
     "wallet is not initialized", root("N5tools5error22wallet_not_initializedE", "wallet is not initialized")},
    {make_case<error::password_needed>("password_needed", true, family::none, s), "s",
     root("N5tools5error15password_neededE", "s")},
    {make_case<error::multisig_import_needed>("multisig_import_needed", true, family::none),
     "Not enough multisig data was found to sign: import multisig data from more other participants",
     root("N5tools5error22multisig_import_neededE",
          "Not enough multisig data was found to sign: import multisig data from more other participants")},
    {make_case<error::multisig_export_needed>("multisig_export_needed", true, family::none),
     "This signature was made with stale data: export fresh multisig data, which other participants must then use",
     root("N5tools5error22multisig_export_neededE", "This signature was made with stale data: export fresh multisig "
                                                    "data, which other participants must then use")},
    {make_case<error::account_index_outofbound>("account_index_outofbound", false, family::index),
     "account index is out of bound",
     root("N5tools5error24account_index_outofboundE", "account index is out of bound")},
    {make_case<error::address_index_outofbound>("address_index_outofbound", false, family::index),
     "address index is out of bound",
     root("N5tools5error24address_index_outofboundE", "address index is out of bound")},
    {make_case<error::file_exists>("file_exists", false, family::none, s), "file already exists \"s\"",
     root("N5tools5error15file_error_baseILi0EEE", "file already exists \"s\"")},
    {make_case<error::file_not_found>("file_not_found", false, family::none, s), "file not found \"s\"",
     root("N5tools5error15file_error_baseILi1EEE", "file not found \"s\"")},
    {make_case<error::file_read_error>("file_read_error", false, family::none, s), "failed to read file \"s\"",
     root("N5tools5error15file_error_baseILi2EEE", "failed to read file \"s\"")},
    {make_case<error::file_save_error>("file_save_error", false, family::none, s), "failed to save file \"s\"",
     root("N5tools5error15file_error_baseILi3EEE", "failed to save file \"s\"")},
    {make_case<error::invalid_password>("invalid_password", false, family::none), "invalid password",
     root("N5tools5error16invalid_passwordE", "invalid password")},
    {make_case<error::invalid_multisig_seed>("invalid_multisig_seed", false, family::none), "invalid multisig seed",
     root("N5tools5error21invalid_multisig_seedE", "invalid multisig seed")},
    {make_case<error::invalid_spend_key>("invalid_spend_key", false, family::none), "invalid spend key",
     root("N5tools5error17invalid_spend_keyE", "invalid spend key")},
    {make_case<error::wallet_files_doesnt_correspond>("wallet_files_doesnt_correspond", false, family::none,
                                                      std::string("k"), std::string("w")),
     "file w does not correspond to k",
     root("N5tools5error30wallet_files_doesnt_correspondE", "file w does not correspond to k")},
    {make_case<error::signature_check_failed>("signature_check_failed", false, family::none, s),
     "Signature check failed s", root("N5tools5error22signature_check_failedE", "Signature check failed s")},
    {make_case<error::background_wallet_already_open>("background_wallet_already_open", false, family::background, s),
     "background wallet s is already opened by another wallet program",
     root("N5tools5error30background_wallet_already_openE",
          "background wallet s is already opened by another wallet program")},
    {make_case<error::background_custom_password_same_as_wallet_password>(
       "background_custom_password_same_as_wallet_password", false, family::background),
     "custom background password must be different than wallet password",
     root("N5tools5error50background_custom_password_same_as_wallet_passwordE",
          "custom background password must be different than wallet password")},
    {make_case<error::acc_outs_lookup_error>("acc_outs_lookup_error", false, family::refresh, tx, P(0x99),
                                             quillstone::account_public_address{P(1), P(2)}),
     "account outs lookup error",
     root("N5tools5error21acc_outs_lookup_errorE", "account outs lookup error") + ", tx: " + tx_json},
    {make_case<error::get_blocks_error>("get_blocks_error", false, family::refresh, s), "failed to get blocks",
     root("N5tools5error18failed_rpc_requestINS0_13refresh_errorELi0EEE", "failed to get blocks") + ", status = s"},
    {make_case<error::get_hashes_error>("get_hashes_error", false, family::refresh, s), "failed to get hashes",
     root("N5tools5error18failed_rpc_requestINS0_13refresh_errorELi1EEE", "failed to get hashes") + ", status = s"},
    {make_case<error::out_of_hashchain_bounds_error>("out_of_hashchain_bounds_error", false, family::refresh),
     "Index out of bounds of of hashchain",
     root("N5tools5error29out_of_hashchain_bounds_errorE", "Index out of bounds of of hashchain")},
    {make_case<error::reorg_depth_error>("reorg_depth_error", false, family::refresh, s), "s",
     root("N5tools5error17reorg_depth_errorE", "s")},
    {make_case<error::incorrect_fork_version>("incorrect_fork_version", false, family::refresh, s), "s",
     root("N5tools5error22incorrect_fork_versionE", "s")},
    {make_case<error::get_tx_pool_error>("get_tx_pool_error", false, family::refresh), "error getting transaction pool",
     root("N5tools5error17get_tx_pool_errorE", "error getting transaction pool")},
    {make_case<error::wont_reprocess_recent_txs_via_untrusted_daemon>("wont_reprocess_recent_txs_via_untrusted_daemon",
                                                                      false, family::scan_tx),
     "The wallet has already seen 1 or more recent transactions than the scanned tx",
     root("N5tools5error46wont_reprocess_recent_txs_via_untrusted_daemonE",
          "The wallet has already seen 1 or more recent transactions than the scanned tx")},
    {make_case<error::tx_rejected>("tx_rejected", false, family::transfer, tx, s, r),
     "transaction was rejected by daemon",
     root("N5tools5error11tx_rejectedE", "transaction was rejected by daemon") + ", status = s, tx:\n" + tx_json +
       " (r)"},
    {make_case<error::nonzero_unlock_time>("nonzero_unlock_time", false, family::transfer),
     "transaction cannot have non-zero unlock time",
     root("N5tools5error19nonzero_unlock_timeE", "transaction cannot have non-zero unlock time")},
    {make_case<error::tx_not_constructed>("tx_not_constructed", false, family::transfer, no_sources, dests,
                                          quillstone::TESTNET),
     "transaction was not constructed",
     root("N5tools5error18tx_not_constructedE", "transaction was not constructed") +
       "\nSources:\nDestinations:\n  0: " + address(d) + " 0.000000000003"},
    {make_case<error::get_outs_error>("get_outs_error", false, family::transfer, s), "failed to get random outs",
     root("N5tools5error18failed_rpc_requestINS0_14transfer_errorELi3EEE", "failed to get random outs") +
       ", status = s"},
    {make_case<error::not_enough_outs_to_mix>("not_enough_outs_to_mix", false, family::transfer, no_outs,
                                              std::uint64_t(15)),
     "not enough outputs to use",
     root("N5tools5error22not_enough_outs_to_mixE", "not enough outputs to use") + ", ring size = 16, scanty_outs:"},
    {make_case<error::zero_destination>("zero_destination", false, family::transfer), "transaction has no destination",
     root("N5tools5error16zero_destinationE", "transaction has no destination")},
    {make_case<error::zero_amount>("zero_amount", false, family::transfer), "destination amount is zero",
     root("N5tools5error11zero_amountE", "destination amount is zero")},
    {make_case<error::tx_sum_overflow>("tx_sum_overflow", false, family::transfer, dests, std::uint64_t(2),
                                       quillstone::TESTNET),
     "transaction sum + fee exceeds 18446744.073709551615",
     root("N5tools5error15tx_sum_overflowE", "transaction sum + fee exceeds 18446744.073709551615") +
       ", fee = 0.000000000002, destinations:\n0.000000000003 -> " + address(d)},
    {make_case<error::not_enough_unlocked_money>("not_enough_unlocked_money", false, family::transfer,
                                                 std::uint64_t(1), std::uint64_t(2), -1),
     "not enough unlocked money",
     root("N5tools5error25not_enough_unlocked_moneyE", "not enough unlocked money") +
       ", available = 0.000000000001, tx_amount = 0.000000000002"},
    {make_case<error::not_enough_money>("not_enough_money", false, family::transfer, std::uint64_t(1),
                                        std::uint64_t(2), 3),
     "not enough money",
     root("N5tools5error16not_enough_moneyE", "not enough money") +
       ", available = 0.000000000001, tx_amount = 0.000000000002"},
    {make_case<error::tx_not_possible>("tx_not_possible", false, family::transfer, std::uint64_t(1), std::uint64_t(2),
                                       std::uint64_t(3)),
     "tx not possible",
     root("N5tools5error15tx_not_possibleE", "tx not possible") +
       ", available = 0.000000000001, tx_amount = 0.000000000002, fee = 0.000000000003"},
    {make_case<error::tx_too_big>("tx_too_big", false, family::transfer, std::uint64_t(5), std::uint64_t(4)),
     "transaction would be too big",
     root("N5tools5error10tx_too_bigE", "transaction would be too big") + ", tx_weight_limit = 4, tx weight = 5"},
    {make_case<error::subtract_fee_from_bad_index>("subtract_fee_from_bad_index", false, family::transfer,
                                                   std::uint32_t(7)),
     "subtractfeefrom: bad index: 7 (indexes are 0-based)",
     root("N5tools5error27subtract_fee_from_bad_indexE", "subtractfeefrom: bad index: 7 (indexes are 0-based)")},
    {make_case<error::invalid_priority>("invalid_priority", false, family::none), "invalid priority",
     root("N5tools5error16invalid_priorityE", "invalid priority")},
    {make_case<error::no_connection_to_daemon>("no_connection_to_daemon", false, family::rpc, r),
     "no connection to daemon", root("N5tools5error23no_connection_to_daemonE", "no connection to daemon") +
                                  ", request = r"},
    {make_case<error::daemon_timeout>("daemon_timeout", false, family::rpc, r, std::string("127.0.0.1:18081"),
                                      std::chrono::milliseconds(210000)),
     "the daemon at 127.0.0.1:18081 did not answer within 210 s",
     root("N5tools5error14daemon_timeoutE", "the daemon at 127.0.0.1:18081 did not answer within 210 s") +
       ", request = r"},
    {make_case<error::daemon_busy>("daemon_busy", false, family::rpc, r), "daemon is busy",
     root("N5tools5error11daemon_busyE", "daemon is busy") + ", request = r"},
    {make_case<error::payment_required>("payment_required", false, family::rpc, r), "payment required",
     root("N5tools5error16payment_requiredE", "payment required") + ", request = r"},
    {make_case<error::is_key_image_spent_error>("is_key_image_spent_error", false, family::rpc, r),
     "error from is_key_image_spent call",
     root("N5tools5error24is_key_image_spent_errorE", "error from is_key_image_spent call") + ", request = r"},
    {make_case<error::get_output_distribution>("get_output_distribution", false, family::rpc, r),
     "failed to get output distribution",
     root("N5tools5error23get_output_distributionE", "failed to get output distribution") + ", request = r"},
    {make_case<error::get_histogram_error>("get_histogram_error", false, family::rpc, r),
     "failed to get output histogram",
     root("N5tools5error19get_histogram_errorE", "failed to get output histogram") + ", request = r"},
    {make_case<error::wallet_generic_rpc_error>("wallet_generic_rpc_error", false, family::rpc, r, s),
     "error in r RPC: s", root("N5tools5error24wallet_generic_rpc_errorE", "error in r RPC: s") + ", request = r"},
    {make_case<error::wallet_coded_rpc_error>("wallet_coded_rpc_error", false, family::rpc, r, 12, s),
     "error 12 in r RPC: s", root("N5tools5error22wallet_coded_rpc_errorE", "error 12 in r RPC: s") + ", request = r"},
    {make_case<error::no_connection_to_bitmessage>("no_connection_to_bitmessage", false, family::mms, s),
     "no connection to PyBitmessage at address s",
     root("N5tools5error27no_connection_to_bitmessageE", "no connection to PyBitmessage at address s")},
    {make_case<error::bitmessage_api_error>("bitmessage_api_error", false, family::mms, s), "PyBitmessage returned s",
     root("N5tools5error20bitmessage_api_errorE", "PyBitmessage returned s")},
  };
  // Must be an ASSERT: the loop below indexes the table with positions from leaf_types, and a
  // shorter table would be read past its end. It also catches a type that was added to the list
  // but given no row.
  ASSERT_EQ(table.size(), leaf_types::size);

  for (const auto& row : table)
  {
    // The texts are compared first, on directly built objects; the catch checks after them use
    // only raise.
    const class_case& c = row.c;
    EXPECT_EQ(c.what(), row.what) << c.name;
    EXPECT_EQ(c.text(), row.text) << c.name;

    // Caught by its own class and by no other raised class but
    // wallet_internal_error, which is also the base of its family.
    // A daemon that kept quiet is one the wallet has no connection to, to
    // whoever catches that.
    const std::size_t internal = index_of<error::wallet_internal_error>(leaf_types{});
    // Needed for daemon_timeout, which must also be caught by a handler for
    // no_connection_to_daemon. Code that already deals with a lost connection thus deals with a
    // time-out as well.
    const std::size_t no_connection = index_of<error::no_connection_to_daemon>(leaf_types{});
    const bool quiet = c.leaf == index_of<error::daemon_timeout>(leaf_types{});
    const std::vector<bool> leaves = caught_by_each(c.raise, leaf_types{});
    // Walks all the types for this one error. For unexpected_txin_type, position 1 in the internal
    // family, positions 0 and 1 must be true. For daemon_timeout, position 42, both 41 and 42 must
    // be. For file_exists only its own position 8 may be. A true value anywhere else means that
    // one raised class has come to derive from another, and handlers for the second would begin to
    // receive the first.
    for (std::size_t i = 0; i < leaves.size(); ++i)
      EXPECT_EQ(leaves[i], i == c.leaf || (i == internal && c.fam == family::internal) || (quiet && i == no_connection))
        << c.name << " by " << table[i].c.name;

    // Caught by each of its bases, and by no other family.
    EXPECT_EQ(caught_as<error::wallet_error_base<std::logic_error>>(c.raise), !c.runtime) << c.name;
    // The standard root is checked beside the wallet's own base, since code that knows nothing of
    // the wallet's classes catches by the standard type.
    EXPECT_EQ(caught_as<std::logic_error>(c.raise), !c.runtime) << c.name;
    EXPECT_EQ(caught_as<error::wallet_error_base<std::runtime_error>>(c.raise), c.runtime) << c.name;
    EXPECT_EQ(caught_as<std::runtime_error>(c.raise), c.runtime) << c.name;
    // These family checks compare with an equality instead of only expecting true, so an error
    // moved under a second family fails as surely as one that lost its own. An error with
    // family::none must be false on all of them.
    EXPECT_EQ(caught_as<error::wallet_internal_error>(c.raise), c.fam == family::internal) << c.name;
    EXPECT_EQ(caught_as<error::index_outofbound>(c.raise), c.fam == family::index) << c.name;
    EXPECT_EQ(caught_as<error::background_sync_error>(c.raise), c.fam == family::background) << c.name;
    EXPECT_EQ(caught_as<error::refresh_error>(c.raise), c.fam == family::refresh) << c.name;
    EXPECT_EQ(caught_as<error::scan_tx_error>(c.raise), c.fam == family::scan_tx) << c.name;
    EXPECT_EQ(caught_as<error::transfer_error>(c.raise), c.fam == family::transfer) << c.name;
    EXPECT_EQ(caught_as<error::wallet_rpc_error>(c.raise), c.fam == family::rpc) << c.name;
    EXPECT_EQ(caught_as<error::mms_error>(c.raise), c.fam == family::mms) << c.name;
    // Shows that raise did throw, which the false answers above do not prove. A handler does not
    // match an ambiguous base, so this would also fail for a class that inherited std::exception
    // by two separate paths.
    EXPECT_TRUE(caught_as<std::exception>(c.raise)) << c.name;
  }
}

namespace
{
  // Kept outside the class because the error is created inside the throw function, where the test
  // has no object to ask. The count runs on across raises until a test sets it back to 0.
  int to_string_calls = 0;

  // Counts how often the throw function asks for the log text.
  struct counted_error : error::wallet_logic_error
  {
    // Takes nothing but the location, so the macro can raise it with no further arguments.
    explicit counted_error(std::string&& loc) : error::wallet_logic_error(std::move(loc), "counted") {}
    std::string to_string() const
    {
      // Counts first and then hands over to the base, so the text that reaches the log is the
      // ordinary one.
      ++to_string_calls;
      return error::wallet_logic_error::to_string();
    }
  };
}

TEST(wallet_errors, throw_records_under_log_presets_0_and_1)
{
  // The same two raises run under both presets. What changes is whether the throw function's
  // Warning under net.http gets through; the site's Error record is expected each time.
  for (const int preset : {0, 1})
  {
    kavrel_test::log_capture logs;  // gives the rules back afterwards
    mlog_set_log_level(preset);
    logs.clear();  // the rule change's own record
    // A variable gives the condition some source text of its own, so that "x != 0" can be
    // recognised in the record.
    const int x = 3;
    int line = 0;
    // Filled in by the handler. If nothing were thrown, location would stay empty and the
    // comparison after the handler would fail.
    std::string location, text;
    try
    {
      // Both statements must stay on one line: __LINE__ then equals the line the macro records,
      // and the test needs no number that shifts with every edit above it.
      line = __LINE__; RAISE_WALLET_ERROR_IF(x != 0, error::get_hashes_error, std::string("bad"));
    }
    catch (const error::get_hashes_error& e)
    {
      // The status "bad" is missing from what() and is to be found only in the longer text.
      EXPECT_STREQ(e.what(), "failed to get hashes");
      location = e.location();
      text = e.to_string();
    }
    EXPECT_EQ(location, std::string(__FILE__) + ":" + std::to_string(line));

    // Preset 0 keeps net.http at Fatal: only the site's record is written.
    auto records = logs.records();
    // An ASSERT, since the lines below index the records. Preset 0 leaves one, the site's; preset
    // 1 adds the throw function's own after it.
    ASSERT_EQ(records.size(), preset == 0 ? 1u : 2u) << "preset " << preset << "\n" << logs.all_text();
    EXPECT_EQ(records[0].level, el::Level::Error);
    EXPECT_EQ(records[0].category, "wallet.wallet2");
    // The macro writes the condition and the class exactly as they are spelled at the site, so the
    // name here is "error::get_hashes_error", without the tools prefix or any mangling.
    EXPECT_EQ(records[0].message, "x != 0. THROW EXCEPTION: error::get_hashes_error");
    EXPECT_EQ(records[0].file, __FILE__);
    EXPECT_EQ(records[0].line, static_cast<std::uint64_t>(line));
    // GoogleTest puts the body of a TEST into a member function called TestBody, so this shows
    // that the record names the function that raised the error.
    EXPECT_NE(records[0].func.find("TestBody"), std::string::npos) << records[0].func;
    // Kept from the first raise for comparison with the second one. They stay empty and 0 under
    // preset 0, where there is no second record to read.
    std::string thrower_file;
    std::uint64_t thrower_line = 0;
    if (preset == 1)
    {
      EXPECT_EQ(records[1].level, el::Level::Warning);
      EXPECT_EQ(records[1].category, "net.http");
      // The second record is the very text to_string() gives the handler, so a log line can be
      // matched to the exception it came from.
      EXPECT_EQ(records[1].message, text);
      // The throw function's own place, not the site's.
      thrower_file = records[1].file;
      // Only remembered, not compared with a number, so that wallet_errors.h can be edited without
      // touching this test.
      thrower_line = records[1].line;
      EXPECT_NE(thrower_file.find("wallet/errors/wallet_errors.h"), std::string::npos) << thrower_file;
      EXPECT_NE(records[1].func.find("throw_wallet_ex"), std::string::npos) << records[1].func;
    }

    // Drops the records of the first raise, so that positions 0 and 1 below belong to the second.
    logs.clear();
    int line2 = 0;
    try
    {
      // The form without a condition, on one line with __LINE__ for the same reason as before. The
      // class is spelled with its full qualification here to show that the record copies the
      // spelling.
      line2 = __LINE__; RAISE_WALLET_ERROR(tools::error::zero_amount);
    }
    catch (const error::zero_amount& e)
    {
      text = e.to_string();
    }
    records = logs.records();
    ASSERT_EQ(records.size(), preset == 0 ? 1u : 2u) << logs.all_text();
    // With no condition to quote, the message starts directly at THROW EXCEPTION.
    EXPECT_EQ(records[0].message, "THROW EXCEPTION: tools::error::zero_amount");
    EXPECT_EQ(records[0].line, static_cast<std::uint64_t>(line2));
    if (preset == 1)
    {
      EXPECT_EQ(records[1].message, text);
      // Spells the whole line out once: the raising file, its line number, the mangled type name
      // and the message. In this record the site's location is part of the text, while the
      // record's own file and line are those of the throw function.
      EXPECT_EQ(records[1].message, std::string(__FILE__) + ":" + std::to_string(line2) +
                                      ":N5tools5error11zero_amountE: destination amount is zero");
      // A different error class raised from a different line still reports the same place in the
      // throw function, so these two fields cannot serve to find the site.
      EXPECT_EQ(records[1].file, thrower_file);
      EXPECT_EQ(records[1].line, thrower_line);
    }
  }
}

TEST(wallet_errors, false_condition_logs_nothing_and_evaluates_no_argument)
{
  // Capturing every category down to TRACE makes the empty log at the end mean something: no level
  // or category filter could have hidden a record.
  kavrel_test::log_capture logs("*:TRACE");
  int evaluated = 0;
  // Leaves a trace when it is evaluated. An error's arguments can be costly to form, and the macro
  // must not touch them unless the condition holds.
  auto argument = [&] {
    ++evaluated;
    return std::string("s");
  };
  // The argument has to be expanded inside the macro's branch. Were it passed to a function as an
  // ordinary parameter, it would be evaluated before the condition was looked at.
  RAISE_WALLET_ERROR_IF(false, error::get_blocks_error, argument());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(logs.empty()) << logs.all_text();
}

TEST(wallet_errors, throw_function_asks_the_gate_before_forming_the_text)
{
  // Preset 0, the default: net.http admits only Fatal.
  kavrel_test::log_capture logs;
  // Under this preset the throw function's Warning has nowhere to go, so forming its text would be
  // wasted work.
  mlog_set_log_level(0);
  logs.clear();
  // Cleared here because the counter is global and the two checks below read absolute values: 0
  // after the first raise, 1 after the second.
  to_string_calls = 0;
  EXPECT_THROW(RAISE_WALLET_ERROR_IF(true, counted_error), counted_error);
  EXPECT_EQ(to_string_calls, 0);
  // The site's record is still written, which shows that the logger was working and that only the
  // throw function's record was held back.
  ASSERT_EQ(logs.records().size(), 1u) << logs.all_text();
  EXPECT_EQ(logs.records()[0].message, "true. THROW EXCEPTION: counted_error");

  // From here on the rules admit net.http as well, so the same raise asks for the text. The
  // counter is not cleared in between, so a total of 1 means no call for the first raise and
  // exactly one for the second.
  kavrel_test::log_capture all("*:TRACE");
  EXPECT_THROW(RAISE_WALLET_ERROR_IF(true, counted_error), counted_error);
  EXPECT_EQ(to_string_calls, 1);
}

TEST(wallet_errors, log_record_stops_at_a_nul_byte_the_exception_keeps_it)
{
  kavrel_test::log_capture logs("*:TRACE");
  // The length is given because the constructor that takes only a C string would stop at the zero
  // byte. It counts 4 characters of "busy", the zero byte and 6 characters of "hidden", 11 in all.
  const std::string status("busy\0hidden", 11);
  try
  {
    // Calling the throw function directly leaves out the macro's record, so the only record to
    // expect is its own, and the location is the plain "L:1" passed in.
    error::throw_wallet_ex<error::get_blocks_error>(std::string("L:1"), status);
  }
  catch (const error::get_blocks_error& e)
  {
    // The handler gets the whole status back, all 11 bytes with the zero byte among them.
    EXPECT_EQ(e.status(), status);
    // Checked with ASSERT because the next line reads the first record.
    ASSERT_EQ(logs.records().size(), 1u);
    // The logged line breaks off after "busy", at the zero byte, so the log can show less than the
    // exception holds. Code that needs the full status has to take it from the exception.
    EXPECT_EQ(logs.records()[0].message,
              "L:1:N5tools5error18failed_rpc_requestINS0_13refresh_errorELi0EEE: failed to get blocks, status = busy");
  }
}
