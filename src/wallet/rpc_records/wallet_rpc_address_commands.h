// Wallet RPC records of balances, heights, addresses, subaddresses, accounts
// and their labels and tags, and of building, splitting and checking address
// texts. Each command holds a `request` read from "params" and a `response`
// written as "result", both value-initialised.
#pragma once

#include "wallet/rpc_records/wallet_rpc_record_base.h"

namespace tools
{
namespace wallet_rpc
{
  struct COMMAND_RPC_GET_BALANCE
  {
    struct request_t
    {
      std::uint32_t account_index;
      std::set<std::uint32_t> address_indices;
      bool all_accounts;
      bool strict;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(address_indices)
        KV_SERIALIZE_OPT(all_accounts, false)
        KV_SERIALIZE_OPT(strict, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct per_subaddress_info
    {
      std::uint32_t account_index;
      std::uint32_t address_index;
      std::string address;
      std::uint64_t balance;
      std::uint64_t unlocked_balance;
      std::string label;
      std::uint64_t num_unspent_outputs;
      std::uint64_t blocks_to_unlock;
      std::uint64_t time_to_unlock;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(address_index)
        KV_SERIALIZE(address)
        KV_SERIALIZE(balance)
        KV_SERIALIZE(unlocked_balance)
        KV_SERIALIZE(label)
        KV_SERIALIZE(num_unspent_outputs)
        KV_SERIALIZE(blocks_to_unlock)
        KV_SERIALIZE(time_to_unlock)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t
    {
      std::uint64_t balance;
      std::uint64_t unlocked_balance;
      bool multisig_import_needed;
      std::vector<per_subaddress_info> per_subaddress;
      std::uint64_t blocks_to_unlock;
      std::uint64_t time_to_unlock;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(balance)
        KV_SERIALIZE(unlocked_balance)
        KV_SERIALIZE(multisig_import_needed)
        KV_SERIALIZE(per_subaddress)
        KV_SERIALIZE(blocks_to_unlock)
        KV_SERIALIZE(time_to_unlock)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_ADDRESS
  {
    struct request_t
    {
      std::uint32_t account_index;
      std::vector<std::uint32_t> address_index;  // in the order asked, repeats kept

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(address_index)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct address_info
    {
      std::string address;
      std::string label;
      std::uint32_t address_index;
      bool used;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(label)
        KV_SERIALIZE(address_index)
        KV_SERIALIZE(used)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t
    {
      std::string address;
      std::vector<address_info> addresses;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(addresses)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_ADDRESS_INDEX
  {
    struct request_t
    {
      std::string address;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      quillstone::subaddress_index index;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(index)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_SET_SUBADDR_LOOKAHEAD
  {
    struct request_t
    {
      std::string password;
      std::uint32_t major_idx;  // accounts, times
      std::uint32_t minor_idx;  // addresses per account: up to max_subaddress_lookahead_keys

      ~request_t() { wipe_secret_text(password); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(password)
        KV_SERIALIZE(major_idx)
        KV_SERIALIZE(minor_idx)
        if constexpr (!is_store)
          check_subaddress_lookahead(this_ref.major_idx, this_ref.minor_idx);
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_CREATE_ADDRESS
  {
    struct request_t
    {
      std::uint32_t account_index;
      std::uint32_t count;
      std::string label;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(account_index)
        KV_SERIALIZE_OPT(count, 1U)
        KV_SERIALIZE(label)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string address;
      std::uint32_t address_index;
      std::vector<std::string> addresses;
      std::vector<std::uint32_t> address_indices;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(address_index)
        KV_SERIALIZE(addresses)
        KV_SERIALIZE(address_indices)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_LABEL_ADDRESS
  {
    struct request_t
    {
      quillstone::subaddress_index index;
      std::string label;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(index)
        KV_SERIALIZE(label)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_ACCOUNTS
  {
    struct request_t
    {
      std::string tag;
      bool strict_balances;
      bool regexp;  // "tag" is a pattern that must match a whole tag

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tag)
        KV_SERIALIZE_OPT(strict_balances, false)
        KV_SERIALIZE_OPT(regexp, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct subaddress_account_info
    {
      std::uint32_t account_index;
      std::string base_address;
      std::uint64_t balance;
      std::uint64_t unlocked_balance;
      std::string label;
      std::string tag;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(base_address)
        KV_SERIALIZE(balance)
        KV_SERIALIZE(unlocked_balance)
        KV_SERIALIZE(label)
        KV_SERIALIZE(tag)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t
    {
      std::uint64_t total_balance;
      std::uint64_t total_unlocked_balance;
      std::vector<subaddress_account_info> subaddress_accounts;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(total_balance)
        KV_SERIALIZE(total_unlocked_balance)
        KV_SERIALIZE(subaddress_accounts)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_CREATE_ACCOUNT
  {
    struct request_t
    {
      std::string label;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(label)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::uint32_t account_index;
      std::string address;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(address)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_LABEL_ACCOUNT
  {
    struct request_t
    {
      std::uint32_t account_index;
      std::string label;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(label)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_ACCOUNT_TAGS
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct account_tag_info
    {
      std::string tag;
      std::string label;  // the tag's description
      std::vector<std::uint32_t> accounts;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tag)
        KV_SERIALIZE(label)
        KV_SERIALIZE(accounts)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t
    {
      std::vector<account_tag_info> account_tags;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(account_tags)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_TAG_ACCOUNTS
  {
    struct request_t
    {
      std::string tag;
      std::set<std::uint32_t> accounts;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tag)
        KV_SERIALIZE(accounts)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_UNTAG_ACCOUNTS
  {
    struct request_t
    {
      std::set<std::uint32_t> accounts;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(accounts)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_SET_ACCOUNT_TAG_DESCRIPTION
  {
    struct request_t
    {
      std::string tag;
      std::string description;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tag)
        KV_SERIALIZE(description)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_HEIGHT
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::uint64_t height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(height)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_MAKE_INTEGRATED_ADDRESS
  {
    struct request_t
    {
      std::string standard_address;
      std::string payment_id;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(standard_address)
        KV_SERIALIZE(payment_id)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string integrated_address;
      std::string payment_id;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(integrated_address)
        KV_SERIALIZE(payment_id)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_SPLIT_INTEGRATED_ADDRESS
  {
    struct request_t
    {
      std::string integrated_address;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(integrated_address)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string standard_address;
      std::string payment_id;
      bool is_subaddress;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(standard_address)
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(is_subaddress)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_VALIDATE_ADDRESS
  {
    struct request_t
    {
      std::string address;
      bool any_net_type;
      bool allow_openalias;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE_OPT(any_net_type, false)
        KV_SERIALIZE_OPT(allow_openalias, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      bool valid;
      bool integrated;
      bool subaddress;
      std::string nettype;
      std::string openalias_address;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(valid)
        KV_SERIALIZE(integrated)
        KV_SERIALIZE(subaddress)
        KV_SERIALIZE(nettype)
        KV_SERIALIZE(openalias_address)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
}
