// Wallet RPC records that move wallet data out and in (output exports and
// signed key images, as hex), keep the wallet's small user data (transaction
// notes, attributes, the address book) and make and parse payment URIs.
#pragma once

#include "wallet/rpc_records/wallet_rpc_record_base.h"

namespace tools
{
namespace wallet_rpc
{
  // The pairing is by position alone: txids of A, B with notes of x, y gives A the note x and B
  // the note y. The map loads the two lists independently, so lists of unequal length pass loading
  // and reach the handler.
  struct COMMAND_RPC_SET_TX_NOTES
  {
    struct request_t
    {
      std::vector<std::string> txids;
      std::vector<std::string> notes;  // notes[i] belongs to txids[i]

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txids)
        KV_SERIALIZE(notes)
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

  struct COMMAND_RPC_GET_TX_NOTES
  {
    struct request_t
    {
      std::vector<std::string> txids;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txids)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // Carries no txids, so order is the only link between a note and its transaction. The list
      // has to keep the order of the request, with an empty text holding the place of a
      // transaction that has no note; dropping it would shift the later notes onto the wrong ids.
      std::vector<std::string> notes;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(notes)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Key and value are plain text to the record, and an empty value is as loadable as any other.
  struct COMMAND_RPC_SET_ATTRIBUTE
  {
    struct request_t
    {
      std::string key;
      std::string value;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(key)
        KV_SERIALIZE(value)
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

  struct COMMAND_RPC_GET_ATTRIBUTE
  {
    struct request_t
    {
      std::string key;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(key)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // An empty text here cannot by itself separate a key that was never set from one set to an
      // empty value. WALLET_RPC_ERROR_CODE_ATTRIBUTE_NOT_FOUND exists for the first case.
      std::string value;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(value)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_EXPORT_OUTPUTS
  {
    struct request_t
    {
      bool all;  // false: incremental, from the first output whose key image is wanted
      // Start and count default to 0 and 0xffffffff, the whole 32-bit range, so leaving both out
      // sets no limit. Add them in 64 bits: start 5 with the default count would wrap round to 4
      // in 32 bits and select nothing.
      std::uint32_t start;
      std::uint32_t count;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(all)
        KV_SERIALIZE_OPT(start, 0U)
        KV_SERIALIZE_OPT(count, 0xffffffffU)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string outputs_data_hex;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(outputs_data_hex)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // The request's field has the name and hex form of the export reply's, so a client can hand the
  // exported text on unchanged.
  struct COMMAND_RPC_IMPORT_OUTPUTS
  {
    struct request_t
    {
      std::string outputs_data_hex;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(outputs_data_hex)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::uint64_t num_imported;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(num_imported)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_EXPORT_KEY_IMAGES
  {
    struct request_t
    {
      // Optional here, with false as the default, while the output export lists its flag as a
      // plain field. Leaving it out therefore asks for the incremental export.
      bool all;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(all, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct signed_key_image
    {
      // 32 bytes as hex. Both texts are fixed in length, which lets a reader reject a damaged
      // element before decoding it.
      std::string key_image;  // 64 hex digits
      // 64 bytes in all: digits 0 to 63 are c and digits 64 to 127 are r. Swapping the halves
      // keeps the length right but makes the signature fail.
      std::string signature;  // 128 hex digits: c then r

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(key_image)
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t
    {
      // Belongs with the list and must be passed on with it to the import. It is written even when
      // 0, whereas the import request leaves a 0 out and reads an absent offset as 0, so both
      // forms mean the same.
      std::uint32_t offset;
      std::vector<signed_key_image> signed_key_images;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(offset)
        KV_SERIALIZE(signed_key_images)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_IMPORT_KEY_IMAGES
  {
    // Shares the export's element type, so the list one wallet writes is the list the other reads.
    // A field added or renamed there changes both commands.
    typedef COMMAND_RPC_EXPORT_KEY_IMAGES::signed_key_image signed_key_image;

    struct request_t
    {
      // With offset 10 and three elements, the images belong to outputs 10, 11 and 12. A wrong
      // offset does not change the list itself, only which outputs its elements are matched with.
      std::uint32_t offset;  // element i belongs to the output at offset + i
      std::vector<signed_key_image> signed_key_images;

      // Empties the list, then takes one element per object of the named
      // array; absent, or anything but an array of objects, leaves it empty
      // without failing the request.
      bool load_signed_key_images(quex::serialization::portable_storage& stg,
                                  quex::serialization::hsection hparent_section)
      {
        // The map below drops this result, and that is what lets a request with a missing or
        // malformed array still load. The handler then sees an empty list, the same as if the
        // caller had sent one.
        return quex::serialization::unserialize_stl_container_t_obj(signed_key_images, stg, hparent_section,
                                                                    "signed_key_images");
      }

      // The map serves both directions, and is_store is known at compile time, so if constexpr
      // keeps just the branch in use. That matters because the loader changes the record and could
      // not be called on a const one being written.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(offset, 0U)
        if constexpr (is_store)
          quex::serialization::serialize_stl_container_t_obj(this_ref.signed_key_images, stg, hparent_section,
                                                             "signed_key_images");
        else
          this_ref.load_signed_key_images(stg, hparent_section);
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // All three numbers are plain fields, so a reply with nothing spent still carries a 0 for it.
    struct response_t
    {
      std::uint64_t height;
      std::uint64_t spent;
      std::uint64_t unspent;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(height)
        KV_SERIALIZE(spent)
        KV_SERIALIZE(unspent)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // A parsed payment URI: its address and the parameters it knows.
  struct uri_spec
  {
    std::string address;
    std::string payment_id;
    // Always present in the reply, even when 0. Since making a URI leaves a 0 amount out, a reader
    // should take 0 as no amount named, not as a request to pay nothing.
    std::uint64_t amount;  // atomic units
    std::string tx_description;
    std::string recipient_name;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(address)
      KV_SERIALIZE(payment_id)
      KV_SERIALIZE(amount)
      KV_SERIALIZE(tx_description)
      KV_SERIALIZE(recipient_name)
    END_KV_SERIALIZE_MAP()
  };

  // The fields match those of uri_spec by name and type, so a parsed URI can be edited and sent
  // back here, provided its payment_id is empty.
  struct COMMAND_RPC_MAKE_URI
  {
    struct request_t
    {
      std::string address;
      std::string payment_id;  // must stay empty
      std::uint64_t amount;    // atomic units; 0 leaves it out of the URI
      std::string tx_description;
      std::string recipient_name;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(amount)
        KV_SERIALIZE(tx_description)
        KV_SERIALIZE(recipient_name)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string uri;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(uri)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_PARSE_URI
  {
    struct request_t
    {
      std::string uri;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(uri)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      uri_spec uri;
      // An unrecognised parameter is reported here instead of being lost: a URI ending in
      // "foo=bar" adds the single element "foo=bar", name and value not split.
      std::vector<std::string> unknown_parameters;  // whole "name=value" texts, in URI order

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(uri)
        KV_SERIALIZE(unknown_parameters)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY
  {
    struct request_t
    {
      // Asking for 3, 0 gives row 3 and then row 0, so a place in the reply is not a place in the
      // book; each row's own index says that.
      std::vector<std::uint64_t> entries;  // positions, in the order wanted; empty: every row

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(entries)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct entry
    {
      // The number the edit and delete commands take to name this row.
      std::uint64_t index;
      std::string address;
      std::string description;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(index)
        KV_SERIALIZE(address)
        KV_SERIALIZE(description)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t
    {
      std::vector<entry> entries;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(entries)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY
  {
    struct request_t
    {
      std::string address;
      std::string description;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(description)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // Returned so that the caller can edit or delete the new row without listing the book first.
      std::uint64_t index;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(index)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY
  {
    struct request_t
    {
      std::uint64_t index;
      // The two flags say which texts count, because an empty text is a possible value in its own
      // right. With set_description true and an empty description the caller asks for the text to
      // be cleared; with the flag false the description sent is not meant to be used.
      bool set_address;
      std::string address;
      bool set_description;
      std::string description;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(index)
        KV_SERIALIZE(set_address)
        KV_SERIALIZE(address)
        KV_SERIALIZE(set_description)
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

  struct COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY
  {
    struct request_t
    {
      // Counts from 0, so 0 names the first row and cannot serve as a marker for none.
      std::uint64_t index;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(index)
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
}
}
