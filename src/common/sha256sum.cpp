#include "common/sha256sum.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Only a regular file has a digest: a folder reads as empty on some file
    // systems (xfs, btrfs) and a named pipe would block the open. The open
    // does not wait for a pipe's writer, and the type is asked of the
    // descriptor read, so a path changed between the two is not hashed.
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
      return false;
    struct descriptor
    {
      int fd;
      ~descriptor() { ::close(fd); }
    } owner{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return false;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
      return false;
    unsigned char buffer[65536];
    for (;;)
    {
      const ssize_t got = ::read(fd, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        return false;
      if (got == 0)
        break;
      if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(got)) != 1)
        return false;
    }

    unsigned char digest[32];
    unsigned int digest_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1 || digest_len != sizeof(digest))
      return false;
    std::memcpy(&hash, digest, sizeof(digest));
    return true;
  }
}
