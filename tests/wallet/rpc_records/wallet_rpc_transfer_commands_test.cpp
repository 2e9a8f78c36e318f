// Records of transfers, sweeps, relaying, estimates and frozen outputs, and
// the shared transfer answers.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "rpc_record_reader.h"
#include "rpc_record_table.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using rpc_table::field;
using rpc_table::kind;

namespace
{
  // Pins down the JSON form of the records that move funds, together with the relay, estimate and
  // freeze commands. The two field lists below describe the answers that several commands share,
  // and transfer_commands() joins them with each command's request fields for the shared checker.
  // The remaining tests read hand-written params to fix defaults, limits and the handling of badly
  // shaped values, and write filled answers to fix which empty parts are left out. The last test
  // ties the shared lists to the code by requiring that the commands use the very same response
  // types.
  const char* const destinations_sample = R"([{"amount": 5, "address": "A"}, {"amount": 0, "address": ""}])";
  // Serves as the sample value of the nested spent_key_images object in the single answers.
  const char* const key_images_sample = R"({"key_images": ["aa", "bb"]})";

  // Used for both transfer and sweep_single, whose response is one type. In an empty answer
  // amounts_by_dest is missing while spent_key_images is written as {}, hence the null for the one
  // and "{}" for the other; the single-answer test below spells out both forms.
  std::vector<field> single_transfer_fields()
  {
    return {{"tx_hash", kind::str}, {"tx_key", kind::str}, {"amount", kind::u64},
            {"amounts_by_dest", kind::object, nullptr, R"({"amounts": [3, 2]})", true},
            {"fee", kind::u64}, {"weight", kind::u64}, {"tx_blob", kind::str}, {"tx_metadata", kind::str},
            {"multisig_txset", kind::str}, {"unsigned_txset", kind::str},
            {"spent_key_images", kind::object, "{}", key_images_sample}};
  }

  // Used for transfer_split, sweep_dust and sweep_all. The object samples pair a filled element
  // with an empty one, so that an element without content is covered as well.
  std::vector<field> split_transfer_fields()
  {
    return {{"tx_hash_list", kind::strs}, {"tx_key_list", kind::strs}, {"amount_list", kind::u64s},
            {"amounts_by_dest_list", kind::objects, nullptr, R"([{"amounts": [3, 2]}, {}])", true},
            {"fee_list", kind::u64s}, {"weight_list", kind::u64s}, {"tx_blob_list", kind::strs},
            {"tx_metadata_list", kind::strs}, {"multisig_txset", kind::str}, {"unsigned_txset", kind::str},
            {"spent_key_images_list", kind::objects, nullptr, R"([{"key_images": ["aa"]}, {}])"}};
  }
}

std::vector<rpc_table::command> rpc_table::transfer_commands()
{
  // Near twins differ in small ways that are easy to copy wrongly: transfer and sweep_single have
  // get_tx_key, the split commands get_tx_keys, and only transfer has subtract_fee_from_outputs.
  // For outputs, "1" is the default and "16" the sample; the sample has to stay within
  // max_sweep_outputs, since a larger value fails the read.
  return {
    rpc_table::make<COMMAND_RPC_TRANSFER>("transfer",
      {{"destinations", kind::objects, nullptr, destinations_sample}, {"account_index", kind::u32},
       {"subaddr_indices", kind::u32set}, {"subtract_fee_from_outputs", kind::u32set}, {"priority", kind::u32},
       {"ring_size", kind::u64}, {"unlock_time", kind::u64}, {"payment_id", kind::str},
       {"get_tx_key", kind::boolean}, {"do_not_relay", kind::boolean}, {"get_tx_hex", kind::boolean},
       {"get_tx_metadata", kind::boolean}},
      single_transfer_fields()),
    rpc_table::make<COMMAND_RPC_TRANSFER_SPLIT>("transfer_split",
      {{"destinations", kind::objects, nullptr, destinations_sample}, {"account_index", kind::u32},
       {"subaddr_indices", kind::u32set}, {"priority", kind::u32}, {"ring_size", kind::u64},
       {"unlock_time", kind::u64}, {"payment_id", kind::str}, {"get_tx_keys", kind::boolean},
       {"do_not_relay", kind::boolean}, {"get_tx_hex", kind::boolean}, {"get_tx_metadata", kind::boolean}},
      split_transfer_fields()),
    rpc_table::make<COMMAND_RPC_SWEEP_DUST>("sweep_dust",
      {{"get_tx_keys", kind::boolean}, {"do_not_relay", kind::boolean}, {"get_tx_hex", kind::boolean},
       {"get_tx_metadata", kind::boolean}},
      split_transfer_fields()),
    rpc_table::make<COMMAND_RPC_SWEEP_ALL>("sweep_all",
      {{"address", kind::str}, {"account_index", kind::u32}, {"subaddr_indices", kind::u32set},
       {"subaddr_indices_all", kind::boolean}, {"priority", kind::u32}, {"ring_size", kind::u64},
       {"outputs", kind::u64, "1", "16"}, {"unlock_time", kind::u64}, {"payment_id", kind::str},
       {"get_tx_keys", kind::boolean}, {"below_amount", kind::u64}, {"do_not_relay", kind::boolean},
       {"get_tx_hex", kind::boolean}, {"get_tx_metadata", kind::boolean}},
      split_transfer_fields()),
    rpc_table::make<COMMAND_RPC_SWEEP_SINGLE>("sweep_single",
      {{"address", kind::str}, {"priority", kind::u32}, {"ring_size", kind::u64}, {"outputs", kind::u64, "1", "16"},
       {"unlock_time", kind::u64}, {"payment_id", kind::str}, {"get_tx_key", kind::boolean},
       {"key_image", kind::str}, {"do_not_relay", kind::boolean}, {"get_tx_hex", kind::boolean},
       {"get_tx_metadata", kind::boolean}},
      single_transfer_fields()),
    rpc_table::make<COMMAND_RPC_RELAY_TX>("relay_tx",
      {{"hex", kind::str}},
      {{"tx_hash", kind::str}}),
    rpc_table::make<COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT>("estimate_tx_size_and_weight",
      {{"n_inputs", kind::u32}, {"n_outputs", kind::u32}, {"ring_size", kind::u32}, {"rct", kind::boolean, "true"}},
      {{"size", kind::u64}, {"weight", kind::u64}}),
    rpc_table::make<COMMAND_RPC_GET_DEFAULT_FEE_PRIORITY>("get_default_fee_priority",
      {},
      {{"priority", kind::u32}}),
    rpc_table::make<COMMAND_RPC_FREEZE>("freeze", {{"key_image", kind::str}}, {}),
    rpc_table::make<COMMAND_RPC_THAW>("thaw", {{"key_image", kind::str}}, {}),
    rpc_table::make<COMMAND_RPC_FROZEN>("frozen", {{"key_image", kind::str}}, {{"frozen", kind::boolean}}),
  };
}

TEST(wallet_rpc_transfer_commands, field_tables_match)
{
  rpc_table::check_commands(rpc_table::transfer_commands());
}

TEST(wallet_rpc_transfer_commands, transfer_with_only_destinations_reads_every_default)
{
  // The three elements are a full one, one without an amount and an empty one, so missing keys are
  // tested inside a list as well as at the top level.
  const auto r = rpc_test::read_request<COMMAND_RPC_TRANSFER>(
    R"({"destinations": [{"amount": 1000000000000, "address": "A"}, {"address": "B"}, {}]})");
  ASSERT_TRUE(r.loaded);
  const auto& p = r.params;
  // The size is asserted because the lines below index the list and would run past its end if it
  // were shorter.
  ASSERT_EQ(p.destinations.size(), 3u);
  // This amount does not fit in 32 bits, so a narrower type anywhere on the way would change it.
  EXPECT_EQ(p.destinations[0].amount, 1000000000000u);
  EXPECT_EQ(p.destinations[0].address, "A");
  EXPECT_EQ(p.destinations[1].amount, 0u);  // each element starts value-initialised
  EXPECT_EQ(p.destinations[1].address, "B");
  EXPECT_EQ(p.destinations[2].address, "");
  EXPECT_EQ(p.ring_size, 0u);
  EXPECT_EQ(p.priority, 0u);
  EXPECT_EQ(p.account_index, 0u);
  EXPECT_TRUE(p.subaddr_indices.empty());
  EXPECT_TRUE(p.subtract_fee_from_outputs.empty());
  EXPECT_EQ(p.unlock_time, 0u);
  EXPECT_EQ(p.payment_id, "");
  // The four flags share one check, which passes only when all of them are false.
  EXPECT_FALSE(p.get_tx_key || p.do_not_relay || p.get_tx_hex || p.get_tx_metadata);
}

TEST(wallet_rpc_transfer_commands, sweep_outputs_and_estimate_rct_take_defaults_only_when_absent)
{
  // An explicit 0 or false must survive. Code that took 0 to mean "not given" would turn the third
  // case into 1 and fail here.
  struct
  {
    const char* params;
    std::uint64_t all_outputs, single_outputs;
    bool rct;
  } cases[] = {
    {"{}", 1, 1, true},
    {nullptr, 1, 1, true},
    {R"({"outputs": 0, "rct": false})", 0, 0, false},
    {R"({"outputs": 16, "rct": true})", 16, 16, true},
  };
  for (const auto& c : cases)
  {
    const char* label = c.params ? c.params : "(absent)";
    // One text serves three commands: the sweeps have no rct field and the estimate has no
    // outputs, and each must load regardless of the other's key.
    const auto all = rpc_test::read_request<COMMAND_RPC_SWEEP_ALL>(c.params);
    const auto single = rpc_test::read_request<COMMAND_RPC_SWEEP_SINGLE>(c.params);
    const auto estimate = rpc_test::read_request<COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT>(c.params);
    ASSERT_TRUE(all.loaded && single.loaded && estimate.loaded) << label;
    EXPECT_EQ(all.params.outputs, c.all_outputs) << label;
    EXPECT_EQ(single.params.outputs, c.single_outputs) << label;
    EXPECT_EQ(estimate.params.rct, c.rct) << label;
  }
}

// A sweep allocates one destination per output: more than a transaction
// can carry fails the read ("Invalid params") before any work starts.
TEST(wallet_rpc_transfer_commands, sweep_outputs_are_bounded_where_read)
{
  // The cases sit on both sides of the limit, 16 and 17, as numbers and as quoted numbers.
  // 4294967296 is 2 to the power 32 and would become 0 if it were cut to 32 bits before the check;
  // the last value is the largest a 64-bit field can hold.
  struct
  {
    const char* params;
    bool loaded;
  } cases[] = {
    {R"({"outputs": 0})", true},
    {R"({"outputs": 16})", true},
    {R"({"outputs": "16"})", true},
    {R"({"outputs": 17})", false},
    {R"({"outputs": "17"})", false},
    {R"({"outputs": 4294967296})", false},
    {R"({"outputs": 18446744073709551615})", false},
  };
  for (const auto& c : cases)
  {
    // The capture must exist before the reads so that it sees their messages, and a new one for
    // each case keeps the counts apart.
    kavrel_test::log_capture logs("net.http:ERROR");
    const auto all = rpc_test::read_request<COMMAND_RPC_SWEEP_ALL>(c.params);
    const auto single = rpc_test::read_request<COMMAND_RPC_SWEEP_SINGLE>(c.params);
    EXPECT_EQ(all.loaded, c.loaded) << c.params;
    EXPECT_EQ(single.loaded, c.loaded) << c.params;
    // Each refused read logs the message once, so the two sweeps together give 2, and an accepted
    // value gives 0.
    EXPECT_EQ(logs.count("net.http", "Exception on unserializing: outputs = "), c.loaded ? 0u : 2u)
      << logs.all_text();
  }
  // Ties the literals 16 and 17 above to the constant: changing the limit stops the build here
  // until the cases are revised.
  static_assert(max_sweep_outputs == 16, "");
}

TEST(wallet_rpc_transfer_commands, destinations_that_are_not_an_array_of_objects_read_empty)
{
  // A text, a lone object, an array of numbers and an empty array all load and leave the list
  // empty. Whoever uses the list must therefore handle an empty one, since a successful load does
  // not prove that destinations were given.
  for (const char* params : {R"({"destinations": "A"})", R"({"destinations": {"amount": 1}})",
                             R"({"destinations": [1, 2]})", R"({"destinations": []})"})
  {
    const auto r = rpc_test::read_request<COMMAND_RPC_TRANSFER>(params);
    ASSERT_TRUE(r.loaded) << params;
    EXPECT_TRUE(r.params.destinations.empty()) << params;
  }
  // Once an element is an object its members are read strictly: a negative amount or a number for
  // the address fails the whole request and does not just drop that element.
  EXPECT_FALSE(rpc_test::read_request<COMMAND_RPC_TRANSFER>(R"({"destinations": [{"amount": -5}]})").loaded);
  EXPECT_FALSE(rpc_test::read_request<COMMAND_RPC_TRANSFER>(R"({"destinations": [{"address": 7}]})").loaded);
}

TEST(wallet_rpc_transfer_commands, subtract_fee_positions_read_as_a_set)
{
  // The repeated 2 collapses and the order given is lost, so [2, 0, 2] becomes {0, 2}.
  const auto r = rpc_test::read_request<COMMAND_RPC_TRANSFER>(R"({"subtract_fee_from_outputs": [2, 0, 2]})");
  ASSERT_TRUE(r.loaded);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(r.params.subtract_fee_from_outputs, (std::set<std::uint32_t>{0, 2}));
}

TEST(wallet_rpc_transfer_commands, single_answer_shows_amounts_by_dest_only_when_it_has_amounts)
{
  // The amounts are chosen to agree, 5 + 2 = 7, as they would for two destinations.
  COMMAND_RPC_TRANSFER::response sent;
  sent.tx_hash = std::string(64, 'a');
  sent.amount = 7;
  sent.amounts_by_dest.amounts = {5, 2};
  sent.fee = 3;
  sent.weight = 1500;
  sent.spent_key_images.key_images = {std::string(64, 'b')};
  // The whole text is compared, so a new, renamed or reordered key fails here. Keys appear
  // alphabetically at each level, and the unset texts tx_blob, tx_key and tx_metadata are written
  // as empty strings.
  EXPECT_EQ(rpc_test::write_result(sent),
            R"({"amount":7,"amounts_by_dest":{"amounts":[5,2]},"fee":3,"multisig_txset":"",)"
            R"("spent_key_images":{"key_images":[")" + std::string(64, 'b') + R"("]},)"
            R"("tx_blob":"","tx_hash":")" + std::string(64, 'a') + R"(","tx_key":"","tx_metadata":"",)"
            R"("unsigned_txset":"","weight":1500})");

  // A multisig answer: no amounts, an empty key image list inside an object that is always there.
  COMMAND_RPC_SWEEP_SINGLE::response multisig;
  multisig.multisig_txset = "00";
  // Zero numbers and empty texts stay in the answer.
  EXPECT_EQ(rpc_test::write_result(multisig),
            R"({"amount":0,"fee":0,"multisig_txset":"00","spent_key_images":{},"tx_blob":"","tx_hash":"",)"
            R"("tx_key":"","tx_metadata":"","unsigned_txset":"","weight":0})");
}

TEST(wallet_rpc_transfer_commands, split_answer_with_nothing_swept_keeps_only_the_set_texts)
{
  // All nine list fields vanish when empty, so a client of a sweep that found nothing must treat a
  // missing list as an empty one.
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_SWEEP_DUST::response()), R"({"multisig_txset":"","unsigned_txset":""})");

  COMMAND_RPC_SWEEP_ALL::response two;
  two.tx_hash_list = {"h1", "h2"};
  two.amount_list = {10, 0};
  // The second element has no amounts but is written as {}. Dropping it would break the match by
  // position with tx_hash_list, where index 1 is h2.
  two.amounts_by_dest_list = {amounts_list{{10}}, amounts_list{}};
  two.spent_key_images_list = {key_image_list{{"k1", "k2"}}, key_image_list{{"k3"}}};
  // The amount of 0 stays because it is an element of a filled list, while lists left empty, such
  // as fee_list and tx_key_list, are missing altogether.
  EXPECT_EQ(rpc_test::write_result(two),
            R"({"amount_list":[10,0],"amounts_by_dest_list":[{"amounts":[10]},{}],"multisig_txset":"",)"
            R"("spent_key_images_list":[{"key_images":["k1","k2"]},{"key_images":["k3"]}],)"
            R"("tx_hash_list":["h1","h2"],"unsigned_txset":""})");
}

TEST(wallet_rpc_transfer_commands, shared_answers_are_the_commands_own)
{
  // These checks run when the code is compiled. They are what allows one field list to describe
  // several commands: if a command got a response type of its own, its row in the table would need
  // its own list too.
  static_assert(std::is_same<COMMAND_RPC_TRANSFER::response,
                             quex::misc_utils::struct_init<single_transfer_response>>::value, "");
  static_assert(std::is_same<COMMAND_RPC_SWEEP_SINGLE::response, COMMAND_RPC_TRANSFER::response>::value, "");
  static_assert(std::is_same<COMMAND_RPC_TRANSFER_SPLIT::response,
                             quex::misc_utils::struct_init<split_transfer_response>>::value, "");
  static_assert(std::is_same<COMMAND_RPC_SWEEP_ALL::response, COMMAND_RPC_TRANSFER_SPLIT::response>::value, "");
  static_assert(std::is_same<COMMAND_RPC_SWEEP_DUST::response, COMMAND_RPC_TRANSFER_SPLIT::response>::value, "");
  // Freeze and thaw report nothing beyond success, so their results are empty objects.
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_FREEZE::response()), "{}");
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_THAW::response()), "{}");
}
