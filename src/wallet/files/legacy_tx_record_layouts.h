// Load routines of older Boost-archive wallet files for the records of a
// transaction between building and relaying: pending transactions,
// construction data, sources, destinations and multisig signatures. The
// class version found in the file gates the later members; a newer version
// reads like the newest one known here. A source whose real output lies
// outside its ring is refused, as the binary form refuses it. Loading only.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include <boost/serialization/list.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_source_entry.h"
#include "wallet/files/legacy_tx_layouts.h"
#include "wallet/files/wallet_tx_records.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace legacy
    {
      // The fewest bytes of each record whatever its class version (see
      // legacy_containers.h); the spent-output indices come as a list
      // before version 2 and as a vector after, two bytes either way.
      template <>
      struct least_size<quillstone::tx_destination_entry> : std::integral_constant<std::size_t, 1 + 2>
      {
      };
      template <>
      struct least_size<quillstone::tx_source_entry> : std::integral_constant<std::size_t, 2 + 6>
      {
      };
      template <>
      struct least_size<tx_construction_data>
        : std::integral_constant<std::size_t, 2 + least_size<quillstone::tx_destination_entry>::value + 2 + 2 + 2 +
                                                1 + 1 + 2>
      {
      };
      template <>
      struct least_size<multisig_sig> : std::integral_constant<std::size_t, 1 + 3 + 2>
      {
      };
      template <>
      struct least_size<pending_tx>
        : std::integral_constant<std::size_t, least_size<quillstone::transaction>::value + 3 +
                                                least_size<quillstone::tx_destination_entry>::value + 2 + 1 + 1 +
                                                2 + least_size<tx_construction_data>::value>
      {
      };
    }
  }
}

namespace boost
{
namespace serialization
{
  namespace legacy_detail
  {
    // Before class version 2 the spent outputs were a list.
    template <class Archive>
    void load_transfer_list(Archive& a, std::vector<std::uint64_t>& selected_transfers)
    {
      std::list<std::uint64_t> transfers;
      a& transfers;
      selected_transfers.assign(transfers.begin(), transfers.end());
    }
  }

  template <class Archive>
  void serialize(Archive& a, quillstone::tx_destination_entry& x, const unsigned int version)
  {
    a& x.amount;
    a& x.addr;
    if (version < 1)
      return;
    a& x.is_subaddress;
    if (version < 2)
    {
      x.is_integrated = false;
      return;
    }
    a& x.original;
    a& x.is_integrated;
  }

  template <class Archive>
  void serialize(Archive& a, quillstone::tx_source_entry& x, const unsigned int version)
  {
    a& x.outputs;
    a& x.real_output;
    a& x.real_out_tx_key;
    a& x.real_output_in_tx_index;
    a& x.amount;
    a& x.rct;
    a& x.mask;
    if (version >= 1)
    {
      a& x.multisig_kLRki;
      a& x.real_out_additional_tx_keys;
    }
    if (x.real_output >= x.outputs.size())
      serialization::throw_exception(
        archive::archive_exception(archive::archive_exception::other_exception, "real output outside its ring"));
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::tx_construction_data& x, const unsigned int version)
  {
    a& x.sources;
    a& x.change_dts;
    a& x.splitted_dsts;
    if (version < 2)
      legacy_detail::load_transfer_list(a, x.selected_transfers);
    a& x.extra;
    a& x.unlock_time;
    a& x.use_rct;
    a& x.dests;
    if (version < 1)
    {
      x.subaddr_account = 0;
      return;
    }
    a& x.subaddr_account;
    a& x.subaddr_indices;
    if (version < 2)
    {
      x.rct_config = {0, 0};
      return;
    }
    a& x.selected_transfers;
    if (version < 3)
    {
      x.rct_config = {0, 0};
      return;
    }
    if (version < 4)
    {
      // Then only a flag: Bulletproofs or not.
      bool bulletproof;
      a& bulletproof;
      x.rct_config = bulletproof ? rct::RCTConfig{3, 0} : rct::RCTConfig{0, 0};
      return;
    }
    a& x.rct_config;
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::multisig_sig& x, const unsigned int version)
  {
    a& x.sigs;
    a& x.ignore;
    a& x.used_L;
    a& x.signing_keys;
    a& x.msout;
    if (version < 1)
      return;
    a& x.total_alpha_G;
    a& x.total_alpha_H;
    a& x.c_0;
    a& x.s;
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::pending_tx& x, const unsigned int version)
  {
    a& x.tx;
    a& x.dust;
    a& x.fee;
    a& x.dust_added_to_fee;
    a& x.change_dts;
    if (version < 2)
      legacy_detail::load_transfer_list(a, x.selected_transfers);
    a& x.key_images;
    a& x.tx_key;
    a& x.dests;
    a& x.construction_data;
    if (version < 1)
      return;
    a& x.additional_tx_keys;
    if (version < 2)
      return;
    a& x.selected_transfers;
    if (version < 3)
      return;
    a& x.multisig_sigs;
  }
}
}

BOOST_CLASS_VERSION(quillstone::tx_destination_entry, 2)
BOOST_CLASS_VERSION(quillstone::tx_source_entry, 1)
BOOST_CLASS_VERSION(tools::wallet2_records::tx_construction_data, 4)
BOOST_CLASS_VERSION(tools::wallet2_records::multisig_sig, 1)
BOOST_CLASS_VERSION(tools::wallet2_records::pending_tx, 3)
