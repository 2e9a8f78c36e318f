// DNS answer data and the texts read from it. The first byte, modulo 5,
// picks the reader; what a reader accepts must hold up when written back or
// looked at again:
//   0: a record converter (second byte: A, AAAA, TXT, TLSA); accepted
//      addresses must convert back to the same bytes
//   1: an alias record; a found address is 95 or 106 characters and stands
//      in the record after "oa1:kvr" and the key, ended by ";"
//   2: update records, one per line; a found release is one of them, with a
//      64-character letters-and-digits hash
//   3: a DNS_PUBLIC value; an accepted address is a dotted quad that an IPv4
//      parser writes back to the same text
//   4: lines of a root trust anchor file; an accepted line is one record of
//      the root without its comment, read again as itself
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dns_resolver.h"
#include "common/dns_utils.h"
#include "common/updates.h"
#include "el/logging.h"

namespace
{
  void converters(const std::string& in)
  {
    if (in.empty())
      return;
    const std::string data = in.substr(1);
    switch (in[0] & 3)
    {
    case 0:
      if (const auto text = tools::ipv4_to_string(data.data(), data.size()))
      {
        unsigned char back[4];
        if (::inet_pton(AF_INET, text->c_str(), back) != 1 || std::memcmp(back, data.data(), 4) != 0)
          abort();
      }
      else if (data.size() >= 4)
        abort();
      break;
    case 1:
      if (const auto text = tools::ipv6_to_string(data.data(), data.size()))
      {
        unsigned char back[16];
        if (::inet_pton(AF_INET6, text->c_str(), back) != 1 || std::memcmp(back, data.data(), 16) != 0)
          abort();
      }
      else if (data.size() >= 16)
        abort();
      break;
    case 2:
      if (const auto text = tools::txt_to_string(data.data(), data.size()))
      {
        if (data.empty() || *text != data.substr(1))
          abort();
      }
      else if (!data.empty())
        abort();
      break;
    default:
      if (const auto raw = tools::tlsa_to_string(data.data(), data.size()))
      {
        if (*raw != data)
          abort();
      }
      else if (data.size() >= 4)
        abort();
    }
  }

  void alias_record(const std::string& record)
  {
    const std::string address = tools::dns_utils::address_from_alias_record(record);
    if (address.empty())
      return;
    if (address.size() != 95 && address.size() != 106)
      abort();
    const std::size_t tag = record.find("oa1:kvr");
    if (tag == std::string::npos ||
        record.find("recipient_address=" + address + ";", tag) == std::string::npos ||
        address.find(';') != std::string::npos)
      abort();
  }

  void update_records(const std::string& text)
  {
    std::vector<std::string> records;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      records.push_back(text.substr(start, nl - start));
    records.push_back(text.substr(start));

    std::string version = "unset", hash = "unset";
    const bool found = tools::detail::check_updates(
      "kavrel", "android-armv8", version, hash,
      [&records](std::vector<std::string>& out, const std::vector<std::string>&) {
        out = records;
        return true;
      });
    if (!found)
    {
      if (version != "unset" || hash != "unset")
        abort();
      return;
    }
    bool listed = false;
    for (const auto& r : records)
      listed = listed || r == "kavrel:android-armv8:" + version + ":" + hash;
    if (!listed || hash.size() != 64)
      abort();
  }

  void dns_public(const std::string& text)
  {
    const std::string value = text.substr(0, text.find('\0'));
    const auto servers = tools::dns_utils::parse_dns_public(value.c_str());
    if (value == "tcp")
    {
      if (servers.size() != 5)
        abort();
      return;
    }
    if (servers.empty())
      return;
    unsigned char address[4];
    char back[INET_ADDRSTRLEN];
    if (servers.size() != 1 || value != "tcp://" + servers[0] ||
        ::inet_pton(AF_INET, servers[0].c_str(), address) != 1 ||
        !::inet_ntop(AF_INET, address, back, sizeof(back)) || servers[0] != back)
      abort();
  }

  void anchor_lines(const std::string& text)
  {
    std::size_t start = 0;
    while (start <= text.size())
    {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos)
        nl = text.size();
      const std::string anchor = tools::dns_utils::detail::root_anchor_from_line(text.substr(start, nl - start));
      start = nl + 1;
      if (anchor.empty())
        continue;
      const std::string line = anchor.substr(0, anchor.size() - 1);
      if (anchor.back() != '\n' || line.empty() || line[0] != '.' || line.find_first_of(";\n") != std::string::npos ||
          tools::dns_utils::detail::root_anchor_from_line(line) != anchor)
        abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const bool quiet = (el::Loggers::setCategoryRules("*:FATAL", true), true);
  (void)quiet;
  if (size == 0)
    return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5)
  {
  case 0: converters(rest); break;
  case 1: alias_record(rest); break;
  case 2: update_records(rest); break;
  case 3: dns_public(rest); break;
  default: anchor_lines(rest); break;
  }
  return 0;
}
