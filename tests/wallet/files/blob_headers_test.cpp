/*
 * Checks the header that starts an exported wallet blob: blob_header builds the magic text plus
 * one version byte, and read_blob_header classifies a blob by it and reports where the body
 * begins. The first test goes from writer to reader with the current versions. The second feeds
 * hand-built headers, among them older, unknown, cut short and mismatched ones, and compares only
 * the body form returned.
 */
#include "wallet/files/blob_headers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_fixtures.h"

using namespace file_fixtures;
using namespace tools::wallet2_records;

TEST(blob_headers, writers_put_the_magic_and_the_current_version)
{
  struct header_case
  {
    blob_kind kind;
    // Spelled out as literals and not built from blob_magic, so a changed text or version fails
    // here instead of changing both sides at once.
    std::string header;
  };
  const std::vector<header_case> cases = {
    {blob_kind::unsigned_tx_set, std::string("Kavrel unsigned tx set") + '\x05'},
    {blob_kind::signed_tx_set, std::string("Kavrel signed tx set") + '\x05'},
    {blob_kind::multisig_tx_set, std::string("Kavrel multisig unsigned tx set") + '\x01'},
    {blob_kind::output_export, std::string("Kavrel output export") + '\x04'},
    {blob_kind::multisig_info_export, std::string("Kavrel multisig export") + '\x01'},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(blob_header(c.kind), c.header);
    std::size_t header_size = 0;
    // The trailing "body" shows that the header ends at the version byte: for the unsigned set, 22
    // bytes of magic plus 1 give a header_size of 23. Older forms are refused here, so a current
    // version must not depend on that flag.
    EXPECT_EQ(read_blob_header(c.kind, span_of(c.header + "body"), false, header_size), blob_body::binary_sealed)
      << c.header;
    EXPECT_EQ(header_size, c.header.size());
  }
  // The multisig set's header is 32 bytes, its magic text 31.
  EXPECT_EQ(blob_header(blob_kind::multisig_tx_set).size(), 32u);
}

TEST(blob_headers, each_version_selects_its_body_form)
{
  const std::string unsigned_magic = blob_magic(blob_kind::unsigned_tx_set);
  const std::string signed_magic = blob_magic(blob_kind::signed_tx_set);
  struct version_case
  {
    const char* what;
    blob_kind kind;
    std::string blob;
    // Whether the caller accepts older forms. It decides the outcome for versions 3 and 4 of the
    // unsigned set, not for 2 or 6, which stay unsupported either way.
    bool deprecated;
    blob_body body;
  };
  // The transaction sets tell a wrong version from a wrong magic. The other three kinds have one
  // version each, matched together with the text, so output export 3 or multisig set 2 comes back
  // as bad_magic and not as unsupported_version.
  const std::vector<version_case> cases = {
    {"unsigned 5", blob_kind::unsigned_tx_set, unsigned_magic + '\x05', false, blob_body::binary_sealed},
    {"unsigned 4, older forms allowed", blob_kind::unsigned_tx_set, unsigned_magic + '\x04', true, blob_body::legacy_sealed},
    {"unsigned 3, older forms allowed", blob_kind::unsigned_tx_set, unsigned_magic + '\x03', true, blob_body::legacy_plain},
    {"unsigned 4, older forms refused", blob_kind::unsigned_tx_set, unsigned_magic + '\x04', false,
     blob_body::deprecated_refused},
    {"unsigned 3, older forms refused", blob_kind::unsigned_tx_set, unsigned_magic + '\x03', false,
     blob_body::deprecated_refused},
    {"unsigned 6", blob_kind::unsigned_tx_set, unsigned_magic + '\x06', true, blob_body::unsupported_version},
    {"unsigned 2", blob_kind::unsigned_tx_set, unsigned_magic + '\x02', true, blob_body::unsupported_version},
    {"signed 4", blob_kind::signed_tx_set, signed_magic + '\x04', true, blob_body::legacy_sealed},
    {"signed 0", blob_kind::signed_tx_set, signed_magic + std::string(1, '\0'), true, blob_body::unsupported_version},
    {"a signed set given as unsigned", blob_kind::unsigned_tx_set, signed_magic + '\x05', true, blob_body::bad_magic},
    {"magic alone, no version", blob_kind::unsigned_tx_set, unsigned_magic, true, blob_body::bad_magic},
    {"last magic byte differs", blob_kind::unsigned_tx_set, "Kavrel unsigned tx seT\x05", true, blob_body::bad_magic},
    {"empty", blob_kind::output_export, "", true, blob_body::bad_magic},
    {"output export 3", blob_kind::output_export, blob_magic(blob_kind::output_export) + '\x03', true,
     blob_body::bad_magic},
    {"multisig set 2", blob_kind::multisig_tx_set, blob_magic(blob_kind::multisig_tx_set) + '\x02', true,
     blob_body::bad_magic},
    {"multisig info 0", blob_kind::multisig_info_export,
     blob_magic(blob_kind::multisig_info_export) + std::string(1, '\0'), true, blob_body::bad_magic},
  };
  for (const auto& c : cases)
  {
    std::size_t header_size = 0;
    EXPECT_EQ(read_blob_header(c.kind, span_of(c.blob), c.deprecated, header_size), c.body) << c.what;
  }
}
