// Key-exchange message text from the other signers of a multisig group. A
// text that reads as a message must be that message's own text, and writing
// the fields read from it (with its signature, which the message does not
// keep) into the binary body must give back the same text. The input read
// as a round of texts, one per line, must end as reading them one by one
// ends: the same messages or the same failure.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base58.h"
#include "mlog.h"
#include "multisig/multisig_kex_msg.h"
#include "serialization/binary_archive.h"

namespace
{
  // Refused texts are the common case here: keep their log records quiet.
  const bool quiet = [] {
    mlog_set_categories("*:FATAL");
    return true;
  }();

  std::string rewrite(const multisig::multisig_kex_msg& msg, const std::string& signature)
  {
    std::string body;
    if (msg.get_round() == 1)
    {
      body.append(msg.get_msg_privkey().data, 32);
      body.append(msg.get_signing_pubkey().data, 32);
      body += signature;
      return std::string(multisig::kex_msg_magic_v2_round1) + tools::base58::encode(body);
    }
    std::ostringstream out;
    serialization::binary_archive<true> ar(out);
    ar.varint(msg.get_round());
    ar.varint(static_cast<std::uint64_t>(msg.get_msg_pubkeys().size()));
    for (const auto& k : msg.get_msg_pubkeys())
      ar.blob(k);
    ar.blob(msg.get_signing_pubkey());
    return std::string(multisig::kex_msg_magic_v2_general) + tools::base58::encode(out.str() + signature);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try
  {
    const multisig::multisig_kex_msg msg(text);
    if (msg.get_msg() != text || msg.get_round() == 0)
      abort();
    std::string body;
    if (!tools::base58::decode(text.substr(13), body) || body.size() < 64)
      abort();
    if (rewrite(msg, body.substr(body.size() - 64)) != text)
      abort();
    const multisig::multisig_kex_msg copy(msg.get_msg());
    if (copy.get_signing_pubkey() != msg.get_signing_pubkey() || copy.get_msg_pubkeys() != msg.get_msg_pubkeys())
      abort();
  }
  catch (const std::runtime_error&)
  {
  }

  std::vector<std::string> texts;
  for (std::size_t start = 0; start <= text.size();)
  {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    texts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<multisig::multisig_kex_msg> alone, together;
  std::string alone_error, together_error;
  try
  {
    for (const std::string& t : texts)
      alone.emplace_back(t);
  }
  catch (const std::runtime_error& e)
  {
    alone_error = e.what();
  }
  try
  {
    together = multisig::multisig_kex_msg::read_all(texts);
  }
  catch (const std::runtime_error& e)
  {
    together_error = e.what();
  }
  if (alone_error != together_error)
    abort();
  if (alone_error.empty())
  {
    if (together.size() != alone.size())
      abort();
    for (std::size_t i = 0; i < alone.size(); ++i)
      if (together[i].get_msg() != alone[i].get_msg() || together[i].get_round() != alone[i].get_round() ||
          together[i].get_signing_pubkey() != alone[i].get_signing_pubkey() ||
          together[i].get_msg_pubkeys() != alone[i].get_msg_pubkeys() ||
          !(together[i].get_msg_privkey() == alone[i].get_msg_privkey()))
        abort();
  }
  return 0;
}
