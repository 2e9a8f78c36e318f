// The state file as older releases wrote it: the Boost portable binary
// archive, for the envelope and for the body. Read only.
//
// Fields in order (integers with their widest stored size):
//   file_data: magic (string), version (4), IV (object: byte array of at
//     most 8), ciphertext (string).
//   store: active (1), signer count N (4), network (4, low byte kept),
//     required signers M (4), signers (collection), messages (collection),
//     next message id (4), persisted flag (1).
//   signer (class version 1): label, transport address (strings), address
//     known (1), address (object: spend key, view key), is me (1), index (4);
//     from class version 1 on also the auto-config token (string), public
//     key, secret key (objects), transport address (string), running (1).
//     A signer of class version 0 keeps its auto-config fields.
//   message: id, type, direction (4 each), content (string), created,
//     modified, sent (8 each), signer index (4), hash (object), state,
//     transfer count, round, signature count (4 each), transport id.
// A stored class version above these is refused.
#include "wallet/mms/message_store.h"

#include <istream>

#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include "wallet/files/legacy_binary_iarchive.h"
#include "wallet/files/legacy_tx_layouts.h"
#include "wallet/files/portable_binary_iarchive.h"

BOOST_CLASS_VERSION(mms::file_data, 0)
BOOST_CLASS_VERSION(crypto::chacha_iv, 0)
BOOST_CLASS_VERSION(mms::message_store_record, 0)
BOOST_CLASS_VERSION(mms::authorized_signer, 1)
BOOST_CLASS_VERSION(mms::message, 0)

namespace boost
{
namespace serialization
{
  // A record of a class version this reader does not know is refused.
  template <class T>
  void check_class_version(const unsigned int stored)
  {
    if (stored > boost::serialization::version<T>::value)
      boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version));
  }

  template <class Archive>
  void serialize(Archive& a, crypto::chacha_iv& x, const unsigned int version)
  {
    check_class_version<crypto::chacha_iv>(version);
    a& x.data;
  }

  template <class Archive>
  void serialize(Archive& a, mms::file_data& x, const unsigned int version)
  {
    check_class_version<mms::file_data>(version);
    a& x.magic_string;
    a& x.file_version;
    a& x.iv;
    a& x.encrypted_data;
  }

  template <class Archive, class Enum>
  void load_enumeration(Archive& a, Enum& e)
  {
    std::uint32_t v = 0;
    a& v;
    e = static_cast<Enum>(v);
  }

  template <class Archive>
  void serialize(Archive& a, mms::authorized_signer& x, const unsigned int version)
  {
    check_class_version<mms::authorized_signer>(version);
    a& x.label;
    a& x.transport_address;
    a& x.kavrel_address_known;
    a& x.kavrel_address;
    a& x.is_me;
    a& x.index;
    if (version < 1)
      return;
    a& x.auto_config_token;
    a& x.auto_config_public_key;
    a& x.auto_config_secret_key;
    a& x.auto_config_transport_address;
    a& x.auto_config_running;
  }

  template <class Archive>
  void serialize(Archive& a, mms::message& x, const unsigned int version)
  {
    check_class_version<mms::message>(version);
    a& x.id;
    load_enumeration(a, x.type);
    load_enumeration(a, x.direction);
    a& x.content;
    a& x.created_time;
    a& x.modified_time;
    a& x.sent_time;
    a& x.signer_index;
    a& x.hash;
    load_enumeration(a, x.state);
    a& x.transfer_count;
    a& x.round;
    a& x.signature_count;
    a& x.transport_id;
  }

  template <class Archive>
  void serialize(Archive& a, mms::message_store_record& x, const unsigned int version)
  {
    check_class_version<mms::message_store_record>(version);
    a& x.m_active;
    a& x.m_num_authorized_signers;
    std::uint32_t nettype = 0;
    a& nettype;
    x.m_nettype = static_cast<std::uint8_t>(nettype & 0xFF);
    a& x.m_num_required_signers;
    a& x.m_signers;
    a& x.m_messages;
    a& x.m_next_message_id;
    a& x.m_persisted_flag;
  }
}
}

namespace mms
{
  namespace
  {
    template <class Root>
    void load_portable(const std::string& bytes, Root& root)
    {
      tools::wallet2_records::span_streambuf buffer(
        quex::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      std::istream stream(&buffer);
      boost::archive::portable_binary_iarchive ar(stream, 0);
      ar >> root;
    }
  }

  void load_legacy_file_data(const std::string& bytes, file_data& data) { load_portable(bytes, data); }

  void load_legacy_store_record(const std::string& bytes, message_store_record& record)
  {
    load_portable(bytes, record);
  }
}
