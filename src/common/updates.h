// Release announcements of the KavrelPulse DNS-record service: TXT records
// "software:build:version:hash" mirrored under seven domains and accepted
// only through the TXT-record majority rule; and the download address of a
// release.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tools
{
  // The seven mirror host names of the update records, in a fixed order. The
  // first also serves the DNS resolver as its DNSSEC probe.
  const std::vector<std::string>& update_record_hosts();

  // True when the mirrors agree on at least one well-formed record for this
  // software and build; `version` and `hash` then hold the highest version
  // announced and its release file's SHA-256 in hexadecimal. On false both
  // are left as they were.
  bool check_updates(const std::string& software, const std::string& buildtag, std::string& version,
                     std::string& hash);

  // <server>[<subdir>/]<software>-<buildtag>-v<version>.tar.bz2, from the
  // user-download server when `user`, the automatic-update server otherwise.
  std::string get_update_url(const std::string& software, const std::string& subdir, const std::string& buildtag,
                             const std::string& version, bool user);

  namespace detail
  {
    // load_txt_records_from_dns's shape.
    typedef std::function<bool(std::vector<std::string>& records, const std::vector<std::string>& hosts)>
      update_records_loader;

    // check_updates over a given record source.
    bool check_updates(const std::string& software, const std::string& buildtag, std::string& version,
                       std::string& hash, const update_records_loader& load);
  }
}
