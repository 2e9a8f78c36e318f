#include "common/sha256sum.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <openssl/evp.h>

#include "file_io_utils.h"

namespace tools
{
  static_assert(sizeof(crypto::hash) == 32, "a SHA-256 digest fills a crypto::hash");

  bool sha256sum(const uint8_t* data, size_t len, crypto::hash& hash)
  {
    unsigned char digest[32];
    unsigned int digest_len = 0;
    if (EVP_Digest(data, len, digest, &digest_len, EVP_sha256(), nullptr) != 1 || digest_len != sizeof(digest))
      return false;
    std::memcpy(&hash, digest, sizeof(digest));
    return true;
  }

  bool sha256sum_file(const std::string& filename, crypto::hash& hash)
  {
    try
    {
      if (!quex::file_io_utils::is_file_exist(filename))
        return false;
    }
    catch (const std::exception&)
    {
      return false;
    }

    std::ifstream f(filename, std::ios_base::binary | std::ios_base::in | std::ios_base::ate);
    if (!f)
      return false;
    const std::ifstream::pos_type end = f.tellg();
    if (end < 0)
      return false;
    uint64_t remaining = static_cast<uint64_t>(end);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
      return false;

    f.seekg(0, std::ios::beg);
    char buffer[4096];
    while (remaining > 0)
    {
      const std::streamsize chunk = static_cast<std::streamsize>(std::min<uint64_t>(remaining, sizeof(buffer)));
      f.read(buffer, chunk);
      if (!f || f.gcount() != chunk)
        return false;
      if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(chunk)) != 1)
        return false;
      remaining -= static_cast<uint64_t>(chunk);
    }
    f.close();

    unsigned char digest[32];
    unsigned int digest_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1 || digest_len != sizeof(digest))
      return false;
    std::memcpy(&hash, digest, sizeof(digest));
    return true;
  }
}
