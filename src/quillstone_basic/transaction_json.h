// The JSON text of a transaction, for people: the transaction builder logs
// what it made, the wallet logs transactions it loads from signed sets, and
// some wallet errors quote the offending transaction. Nothing parses it back.
#pragma once

#include <string>

#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // The transaction's fields in their binary order as indented JSON, with
  // numbers in decimal and keys, hashes and signatures as hex strings. A
  // transaction that its binary form could not carry either (a version
  // other than 1 or 2, signatures that do not fit its inputs, outputs and
  // rings) gives an empty string and an error record.
  std::string obj_to_json_str(const transaction& tx);
}
