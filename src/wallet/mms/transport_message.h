// The records that cross the Bitmessage transport, in the key-value
// document (and its JSON text):
// - transport_message_t: one multisig message between signers' wallets, the
//   wire format both sides must share. Fifteen entries under the member
//   names; keys, hashes, the IV and the signature as raw-byte strings, the
//   two addresses as child sections holding "m_spend_public_key" and
//   "m_view_public_key".
// - bitmessage_rpc::inbox_messages_response_t: PyBitmessage's answer to
//   "getAllInboxMessages", read only.
// Loading is lenient about what is missing or mis-sized (the member keeps
// its value); only a value that cannot be converted fails a load (false,
// logged), never an exception.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "storages/portable_storage.h"

namespace mms
{
  struct transport_message_t
  {
    quillstone::account_public_address source_kavrel_address{};
    std::string source_transport_address;
    quillstone::account_public_address destination_kavrel_address{};
    std::string destination_transport_address;
    crypto::chacha_iv iv{};
    crypto::public_key encryption_public_key{};
    std::uint64_t timestamp = 0;
    std::uint32_t type = 0;
    std::string subject;
    std::string content;
    crypto::hash hash{};
    crypto::signature signature{};
    std::uint32_t round = 0;
    std::uint32_t signature_count = 0;
    std::string transport_id;

    // Writes all fifteen entries into the section; always true.
    bool store(quex::serialization::portable_storage& stg, quex::serialization::hsection parent = nullptr) const;
    bool load(quex::serialization::portable_storage& stg, quex::serialization::hsection parent = nullptr);
  };
  using transport_message = transport_message_t;

  namespace bitmessage_rpc
  {
    struct inbox_message_t
    {
      std::uint32_t encodingType = 0;
      std::string toAddress;
      std::uint32_t read = 0;
      std::string msgid;
      std::string message;
      std::string fromAddress;
      std::string receivedTime;
      std::string subject;
    };

    struct inbox_messages_response_t
    {
      std::vector<inbox_message_t> inboxMessages;

      bool load(quex::serialization::portable_storage& stg, quex::serialization::hsection parent = nullptr);
    };
  }
}
