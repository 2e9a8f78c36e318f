// Who may call what: every one of the 97 method names, sent over HTTP by
// Python with urllib's digest code, and the first refusal it meets without a
// wallet, without a wallet in restricted mode, and with a wallet in
// restricted mode, where every call that signs, reveals a secret or changes
// the wallet or the server is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <boost/program_options.hpp>

#include "mlog.h"
#include "rpc_server_fixture.h"

using namespace rpc_server_test;

namespace
{
  // How a method's guards start.
  enum class start
  {
    wallet,             // no-wallet guard, no restricted-mode guard
    wallet_restricted,  // no-wallet guard, then restricted-mode guard
    restricted_served,  // restricted-mode guard only
    wallet_directory,   // restricted-mode guard, then wallet-directory guard
    none,               // answers always
  };

  // The rows are written by hand, apart from the server's own method list, so that a guard changed
  // in the server shows up as a difference. The map is built once, on the first call.
  const std::map<std::string, start>& expected_starts()
  {
    using s = start;
    // A name entered twice keeps its first row and adds nothing to the size, so the count check in
    // the test notices it. Old and new spellings such as getbalance and get_balance need a row
    // each.
    static const std::map<std::string, start> table = {
      {"get_balance", s::wallet}, {"getbalance", s::wallet}, {"get_address", s::wallet}, {"getaddress", s::wallet},
      {"get_address_index", s::wallet}, {"set_subaddress_lookahead", s::wallet_restricted},
      {"create_address", s::wallet_restricted}, {"label_address", s::wallet_restricted}, {"get_accounts", s::wallet},
      {"create_account", s::wallet_restricted}, {"label_account", s::wallet_restricted},
      {"get_account_tags", s::wallet}, {"tag_accounts", s::wallet_restricted},
      {"untag_accounts", s::wallet_restricted}, {"set_account_tag_description", s::wallet_restricted},
      {"get_height", s::wallet}, {"getheight", s::wallet}, {"freeze", s::wallet_restricted},
      {"thaw", s::wallet_restricted}, {"frozen", s::wallet}, {"transfer", s::wallet_restricted},
      {"transfer_split", s::wallet_restricted}, {"sign_transfer", s::wallet_restricted},
      {"describe_transfer", s::wallet_restricted}, {"submit_transfer", s::wallet_restricted},
      {"sweep_dust", s::wallet_restricted}, {"sweep_unmixable", s::wallet_restricted},
      {"sweep_all", s::wallet_restricted}, {"sweep_single", s::wallet_restricted}, {"relay_tx", s::wallet_restricted},
      {"store", s::wallet_restricted}, {"get_payments", s::wallet}, {"get_bulk_payments", s::wallet},
      {"incoming_transfers", s::wallet}, {"query_key", s::wallet_restricted}, {"make_integrated_address", s::wallet},
      {"split_integrated_address", s::wallet}, {"stop_wallet", s::wallet_restricted},
      {"rescan_blockchain", s::wallet_restricted}, {"set_tx_notes", s::wallet_restricted},
      {"get_tx_notes", s::wallet}, {"set_attribute", s::wallet_restricted}, {"get_attribute", s::wallet_restricted},
      {"get_tx_key", s::wallet_restricted}, {"check_tx_key", s::wallet}, {"get_tx_proof", s::wallet_restricted},
      {"check_tx_proof", s::wallet}, {"get_spend_proof", s::wallet_restricted}, {"check_spend_proof", s::wallet},
      {"get_reserve_proof", s::wallet_restricted}, {"check_reserve_proof", s::wallet},
      {"get_transfers", s::wallet_restricted}, {"get_transfer_by_txid", s::wallet_restricted},
      {"sign", s::wallet_restricted}, {"verify", s::wallet_restricted}, {"export_outputs", s::wallet_restricted},
      {"import_outputs", s::wallet_restricted}, {"export_key_images", s::wallet_restricted},
      {"import_key_images", s::wallet_restricted}, {"make_uri", s::wallet}, {"parse_uri", s::wallet},
      {"get_address_book", s::wallet}, {"add_address_book", s::wallet_restricted},
      {"edit_address_book", s::wallet_restricted}, {"delete_address_book", s::wallet_restricted},
      {"refresh", s::wallet_restricted}, {"auto_refresh", s::restricted_served}, {"scan_tx", s::wallet_restricted},
      {"rescan_spent", s::wallet_restricted}, {"start_mining", s::wallet_restricted},
      {"stop_mining", s::wallet_restricted}, {"get_languages", s::none}, {"create_wallet", s::wallet_directory},
      {"open_wallet", s::wallet_directory}, {"close_wallet", s::wallet_restricted},
      {"change_wallet_password", s::wallet_restricted}, {"generate_from_keys", s::wallet_directory},
      {"restore_deterministic_wallet", s::wallet_directory}, {"is_multisig", s::wallet},
      {"prepare_multisig", s::wallet_restricted}, {"make_multisig", s::wallet_restricted},
      {"export_multisig_info", s::wallet_restricted}, {"import_multisig_info", s::wallet_restricted},
      {"finalize_multisig", s::wallet}, {"exchange_multisig_keys", s::wallet_restricted},
      {"sign_multisig", s::wallet_restricted}, {"submit_multisig", s::wallet_restricted},
      {"validate_address", s::wallet}, {"set_daemon", s::wallet_restricted}, {"set_log_level", s::restricted_served},
      {"set_log_categories", s::restricted_served}, {"estimate_tx_size_and_weight", s::wallet},
      {"get_default_fee_priority", s::wallet}, {"get_version", s::none},
      {"setup_background_sync", s::wallet_restricted}, {"start_background_sync", s::wallet_restricted},
      {"stop_background_sync", s::wallet_restricted},
    };
    return table;
  }

  // The first answer expected in each state: an error code, "ok", or "served"
  // for any answer that is not a -7 or -13 refusal.
  struct expectation
  {
    // expected() fills these three by position, and all are texts, so changing their order here
    // without changing it there would swap the states without a compile error.
    std::string no_wallet;
    std::string no_wallet_restricted;
    std::string wallet_restricted;
  };

  // The order of two guards shows in the middle state, no wallet but restricted. A
  // wallet_restricted method checks the wallet first and answers -13 there; a wallet_directory
  // method checks the mode first and answers -7, and its -23 appears only on the unrestricted
  // server.
  expectation expected(start s)
  {
    switch (s)
    {
    case start::wallet:
      return {"-13", "-13", "served"};
    case start::wallet_restricted:
      return {"-13", "-13", "-7"};
    case start::restricted_served:
      return {"ok", "-7", "-7"};
    case start::wallet_directory:
      return {"-23", "-7", "-7"};
    case start::none:
      // Leaves the switch for the last return, which also gives a value on the path where no case
      // matches.
      break;
    }
    return {"ok", "ok", "ok"};
  }

// The method list applies this macro to each method's name, command type and handler; keeping the
// name and a comma turns the list into array elements.
#define KAVREL_TEST_METHOD_NAME(name, command, handler) name,
  const char* const method_names[] = {KAVREL_WALLET_RPC_METHODS(KAVREL_TEST_METHOD_NAME)};
#undef KAVREL_TEST_METHOD_NAME

  // Sends the whole list in order, with empty parameters, over one connection. Answer i therefore
  // belongs to method_names[i], which is how both tests pair them.
  std::vector<answer> call_every_method(const running_server& s)
  {
    std::vector<std::string> bodies;
    for (const char* name : method_names)
      bodies.push_back(call(name));
    return python_calls(s, bodies);
  }

  // A status other than 200 fails whatever was wanted. "served" accepts an error of the method's
  // own, because a call with empty parameters may get past the guards and still be turned down for
  // what it lacks.
  bool matches(const std::string& want, const answer& got)
  {
    if (got.status != 200)
      return false;
    if (want == "served")
      return got.code != "-7" && got.code != "-13";
    return got.code == want;
  }
}

// Three servers run one after another, and their answers are compared once all have stopped. Each
// block's end destroys its server, which stops and joins its worker before the next one starts.
TEST(wallet_rpc_access, every_method_meets_its_first_refusal_in_each_state)
{
  ASSERT_EQ(std::size(method_names), 97u);
  // Equal counts and a row for each name mean, with distinct names, that the table has no leftover
  // row. They also keep the at() below from throwing.
  ASSERT_EQ(expected_starts().size(), 97u);
  for (const char* name : method_names)
    ASSERT_TRUE(expected_starts().count(name)) << name << " has no row";

  // The server runs in this process, and without restricted mode it carries out set_log_level and
  // set_log_categories, so the log rules are saved here and put back after the last server.
  const std::string saved_log_rules = mlog_get_categories();
  std::vector<answer> no_wallet, no_wallet_restricted, wallet_restricted;
  {
    running_server s({}, nullptr);
    no_wallet = call_every_method(s);
  }
  {
    running_server s({"--restricted-rpc"}, nullptr);
    no_wallet_restricted = call_every_method(s);
  }
  {
    // The list can run to its end here because restricted mode refuses stop_wallet and
    // close_wallet: the server keeps serving and the later methods still find a wallet.
    running_server s({"--restricted-rpc"}, test_wallet());
    wallet_restricted = call_every_method(s);
  }
  // Restored before the assertions below, since a failed ASSERT returns from the test at once.
  mlog_set_log(saved_log_rules.c_str());
  // python_calls reports a missing answer without ending the test, so the sizes are asserted
  // before the loop indexes by them.
  ASSERT_EQ(no_wallet.size(), 97u);
  ASSERT_EQ(no_wallet_restricted.size(), 97u);
  ASSERT_EQ(wallet_restricted.size(), 97u);

  for (std::size_t i = 0; i < std::size(method_names); ++i)
  {
    const std::string name = method_names[i];
    const expectation want = expected(expected_starts().at(name));
    EXPECT_TRUE(matches(want.no_wallet, no_wallet[i]))
      << name << " without a wallet: " << no_wallet[i].code << " " << no_wallet[i].text;
    EXPECT_TRUE(matches(want.no_wallet_restricted, no_wallet_restricted[i]))
      << name << " restricted without a wallet: " << no_wallet_restricted[i].code << " "
      << no_wallet_restricted[i].text;
    EXPECT_TRUE(matches(want.wallet_restricted, wallet_restricted[i]))
      << name << " restricted with a wallet: " << wallet_restricted[i].code << " " << wallet_restricted[i].text;
    // Where the refusal comes from the mode, the message is fixed as well as the code.
    if (want.wallet_restricted == "-7")
    {
      EXPECT_EQ(wallet_restricted[i].text, "Command unavailable in restricted mode.") << name;
    }
  }
}

namespace
{
  // The method names among the words of `text` (in backticks or not).
  std::set<std::string> method_names_in(const std::string& text)
  {
    // Ordinary prose counts too: a sentence using "transfer", "store", "sign" or "refresh" as a
    // plain word names that method, so the texts checked below have to be worded with this in
    // mind.
    std::set<std::string> names;
    // The match takes the longest run of lowercase letters and underscores, and the run must equal
    // a name as a whole: "transfer_split" gives transfer_split and not also transfer.
    static const std::regex word("[a-z_]+");
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it)
      for (const char* name : method_names)
        if (it->str() == name)
          names.insert(name);
    return names;
  }
}

// The running server is the authority here, not the table above: its answers are sorted into two
// sets, and the README and the option's help must name exactly those.
TEST(wallet_rpc_access, the_readme_and_the_help_say_what_a_restricted_server_answers)
{
  std::vector<answer> answers;
  {
    running_server s({"--restricted-rpc"}, test_wallet());
    answers = call_every_method(s);
  }
  ASSERT_EQ(answers.size(), std::size(method_names));
  std::set<std::string> answered, refused;
  // Anything but -7 counts as answered, even an error about parameters. By the table above this
  // gives 30 answered and 67 refused.
  for (std::size_t i = 0; i < answers.size(); ++i)
    (answers[i].code == "-7" ? refused : answered).insert(method_names[i]);

  // The README's section: the paragraph of what is answered, then the
  // list of what is refused.
  std::ifstream in(KAVREL_README);
  ASSERT_TRUE(in.good()) << KAVREL_README;
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string readme = whole.str();
  const std::size_t section = readme.find("### Restricted mode");
  ASSERT_NE(section, std::string::npos);
  // Each search starts where the one before it ended, so the same phrase earlier in the README is
  // not picked up.
  const std::size_t answers_at = readme.find("A restricted server answers", section);
  const std::size_t refusals_at = readme.find("It refuses the other", answers_at);
  // The refused list runs to the first blank line after its item on what changes the server.
  const std::size_t end = readme.find("\n\n", readme.find("\n- what changes the server", refusals_at) + 1);
  // Checked before the cuts below, because substr throws when it starts past the end of the text.
  ASSERT_TRUE(answers_at != std::string::npos && refusals_at != std::string::npos && end != std::string::npos);
  // Sets are compared, so a method missing from the paragraph fails just as one wrongly added
  // does, while naming one twice does no harm.
  EXPECT_EQ(method_names_in(readme.substr(answers_at, refusals_at - answers_at)), answered);
  EXPECT_EQ(method_names_in(readme.substr(refusals_at, end - refusals_at)), refused);
  // The README also states the totals in figures, so with 30 and 67 it must say "answers these 30
  // methods" and "refuses the other 67 with -7". Adding a method means updating them.
  EXPECT_NE(readme.find("answers these " + std::to_string(answered.size()) + " methods"), std::string::npos);
  EXPECT_NE(readme.find("refuses the other " + std::to_string(refused.size()) + " with -7"), std::string::npos);

  boost::program_options::options_description desc;
  tools::wallet_rpc_server::init_options(desc);
  // The false asks for the option's exact name, not a prefix of it.
  const std::string help = desc.find("restricted-rpc", false).description();
  // Names after "Every other method" are not counted as answered; without that phrase the whole
  // help text is searched.
  const std::string listed = help.substr(0, help.find("Every other method"));
  EXPECT_EQ(method_names_in(listed), answered) << help;
}
