/*
 * Converts multisig messages and PyBitmessage inbox listings between their structs and key-value
 * storage. For a message, one templated field list serves both store and load, with a bool
 * template parameter picking the direction, so the two cannot drift apart in names or types. The
 * inbox listing is only read: its load walks an array of sections and fills one element per
 * section. Both loads turn standard exceptions into a logged false and work directly on the
 * object.
 */
#include "wallet/mms/transport_message.h"

#include <exception>

#include "log.h"
#include "serialization/keyvalue_serialization_overloads.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.mms"

namespace mms
{
  namespace
  {
    namespace kv = quex::serialization;

    // Address is deduced as const when storing, because store() is const, and as mutable when
    // loading, so one body compiles for both.
    template <bool is_store, class Address>
    void address_field(Address& a, kv::portable_storage& stg, kv::hsection parent, const char* name)
    {
      kv::hsection section = kv::detail::kv_open_section(stg, parent, name, is_store);
      // On load, a missing section leaves both keys as they were and the remaining message fields
      // are still read. On store, the failure is only logged and store() still returns true.
      if (!section)
      {
        if (is_store)
          kv::detail::log_open_section_failure(name);
        return;
      }
      kv::kv_field_blob<is_store>(a.m_spend_public_key, stg, section, "m_spend_public_key");
      kv::kv_field_blob<is_store>(a.m_view_public_key, stg, section, "m_view_public_key");
    }

    // The fields in wire order, in either direction.
    template <bool is_store, class Message>
    void transport_fields(Message& m, kv::portable_storage& stg, kv::hsection parent)
    {
      address_field<is_store>(m.source_kavrel_address, stg, parent, "source_kavrel_address");
      kv::kv_field<is_store>(m.source_transport_address, stg, parent, "source_transport_address");
      address_field<is_store>(m.destination_kavrel_address, stg, parent, "destination_kavrel_address");
      kv::kv_field<is_store>(m.destination_transport_address, stg, parent, "destination_transport_address");
      kv::kv_field_blob<is_store>(m.iv, stg, parent, "iv");
      kv::kv_field_blob<is_store>(m.encryption_public_key, stg, parent, "encryption_public_key");
      kv::kv_field<is_store>(m.timestamp, stg, parent, "timestamp");
      kv::kv_field<is_store>(m.type, stg, parent, "type");
      kv::kv_field<is_store>(m.subject, stg, parent, "subject");
      kv::kv_field<is_store>(m.content, stg, parent, "content");
      kv::kv_field_blob<is_store>(m.hash, stg, parent, "hash");
      kv::kv_field_blob<is_store>(m.signature, stg, parent, "signature");
      kv::kv_field<is_store>(m.round, stg, parent, "round");
      kv::kv_field<is_store>(m.signature_count, stg, parent, "signature_count");
      kv::kv_field<is_store>(m.transport_id, stg, parent, "transport_id");
    }

    void inbox_entry(bitmessage_rpc::inbox_message_t& m, kv::portable_storage& stg, kv::hsection section)
    {
      kv::kv_field<false>(m.encodingType, stg, section, "encodingType");
      kv::kv_field<false>(m.toAddress, stg, section, "toAddress");
      kv::kv_field<false>(m.read, stg, section, "read");
      kv::kv_field<false>(m.msgid, stg, section, "msgid");
      kv::kv_field<false>(m.message, stg, section, "message");
      kv::kv_field<false>(m.fromAddress, stg, section, "fromAddress");
      kv::kv_field<false>(m.receivedTime, stg, section, "receivedTime");
      kv::kv_field<false>(m.subject, stg, section, "subject");
    }
  }

  bool transport_message_t::store(kv::portable_storage& stg, kv::hsection parent) const
  {
    transport_fields<true>(*this, stg, parent);
    return true;
  }

  bool transport_message_t::load(kv::portable_storage& stg, kv::hsection parent)
  {
    try
    {
      // Fields are assigned one after another, so a throw at timestamp leaves the addresses and
      // the IV already overwritten. Load into a fresh object where the old values matter.
      transport_fields<false>(*this, stg, parent);
      return true;
    }
    catch (const std::exception& e)
    {
      MCERROR("net.http", "Exception on unserializing: " << e.what());
      return false;
    }
  }

  namespace bitmessage_rpc
  {
    bool inbox_messages_response_t::load(kv::portable_storage& stg, kv::hsection parent)
    {
      try
      {
        // Clearing first keeps entries of an earlier answer out of a reused object; with no array
        // in the document the result is an empty inbox and success.
        inboxMessages.clear();
        kv::hsection entry = nullptr;
        kv::harray array = stg.get_first_section("inboxMessages", entry, parent);
        if (!array)
          return true;
        // The entry already stands on the first section here, so the body must run before the
        // advance.
        do
        {
          // The element is added before it is read: fields missing from its section keep their
          // defaults, such as 0 for read, and if a conversion throws, the partly filled element
          // stays in the vector.
          inboxMessages.emplace_back();
          inbox_entry(inboxMessages.back(), stg, entry);
        } while (stg.get_next_section(array, entry));
        return true;
      }
      catch (const std::exception& e)
      {
        MERROR("Exception on unserializing: " << e.what());
        return false;
      }
    }
  }
}
