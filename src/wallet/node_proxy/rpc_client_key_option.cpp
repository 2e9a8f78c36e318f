/*
 * Picks the one source that supplies the RPC client secret key, reads its text and turns it into a
 * checked key. Every source ends in parse_key, so the same format rules hold for all. Having no
 * source gives an absent result, while a source that is present but bad throws.
 */
#include "wallet/node_proxy/rpc_client_key_option.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "log.h"
#include "memwipe.h"
#include "wipeable_string.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // Trims surrounding whitespace, so a key file may end in a newline. The error names the source
    // and leaves the key text out.
    crypto::secret_key parse_key(const quex::wipeable_string& raw, const std::string& source)
    {
      std::size_t begin = 0, end = raw.size();
      while (begin < end && is_space(raw.data()[begin]))
        ++begin;
      while (end > begin && is_space(raw.data()[end - 1]))
        --end;
      const quex::wipeable_string text(raw.data() + begin, end - begin);
      crypto::secret_key key;
      crypto::public_key pub;
      // The order matters: the length is checked before decoding, and the public key is derived
      // only from decoded bytes, which rejects digits that form no valid secret key.
      if (text.size() != 64 || !quex::hex_to_pod(text, key) || !crypto::secret_key_to_public_key(key, pub))
        throw std::runtime_error("the RPC client secret key from " + source +
                                 " is not 64 hexadecimal digits of a valid secret key");
      return key;
    }

    quex::wipeable_string read_key_file(const std::string& path)
    {
      std::ifstream in(path, std::ios::binary);
      if (!in)
        throw std::runtime_error("cannot read the RPC client secret key file " + path);
      quex::wipeable_string text;
      char buffer[256];
      // A key file holds one line; anything much longer is no key file.
      while (in && text.size() <= 4096)
      {
        in.read(buffer, sizeof(buffer));
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
      }
      // Done before the error check, so the key bytes do not stay on the stack when that throws.
      memwipe(buffer, sizeof(buffer));
      // Reaching the end of the file also sets the fail bit, so only bad() points to a real read
      // error.
      if (in.bad())
        throw std::runtime_error("cannot read the RPC client secret key file " + path);
      return text;
    }
  }

  std::optional<crypto::secret_key> read_rpc_client_secret_key(const rpc_client_key_sources& sources)
  {
    if (sources.option_value && sources.file_path)
      throw std::runtime_error("give the RPC client secret key either on the command line or in a file, not both");
    if (sources.option_value)
    {
      MWARNING("The RPC client secret key given on the command line is visible to every local user; use "
               "--rpc-client-secret-key-file or the "
               << sources.env_name << " environment variable instead");
      return parse_key(quex::wipeable_string(*sources.option_value), "the command line");
    }
    if (sources.file_path)
      return parse_key(read_key_file(*sources.file_path), "the file " + *sources.file_path);
    if (sources.env_name)
    {
      // An unset variable counts as no key, but one set to an empty text reaches parse_key and
      // throws.
      if (const char* value = std::getenv(sources.env_name))
        return parse_key(quex::wipeable_string(value), std::string("the environment variable ") + sources.env_name);
    }
    return std::nullopt;
  }
}
