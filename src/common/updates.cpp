/*
 * Finds the highest published version of a program in DNS TXT records and builds download
 * addresses. The public check_updates passes a DNS loader to detail::check_updates, which filters
 * the colon-separated records and ranks the matches with vercmp. get_update_url does no lookup; it
 * only assembles text from the version and names it is given.
 */
#include "common/updates.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "common/dns_utils.h"
#include "common/text_parsing.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "updates"

namespace tools
{
  namespace
  {
    // Both addresses must end in a slash, because get_update_url appends the next path piece
    // directly.
    const char user_download_server[] = "https://downloads.kavrel.org/";
    const char auto_update_server[] = "https://updates.kavrel.org/";

    // A SHA-256 digest in hexadecimal: 64 characters, ASCII letters and
    // digits only.
    bool plausible_hash(const std::string& hash)
    {
      if (hash.size() != 64)
        return false;
      for (const char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
          return false;
      return true;
    }
  }

  const std::vector<std::string>& update_record_hosts()
  {
    static const std::vector<std::string> hosts = {
      "updates.kavrelpulse.org", "updates.kavrelpulse.net", "updates.kavrelpulse.se", "updates.kavrelpulse.fr",
      "updates.kavrelpulse.de",  "updates.kavrelpulse.ch",  "updates.kavrelpulse.nl",
    };
    return hosts;
  }

  bool detail::check_updates(const std::string& software, const std::string& buildtag, std::string& version,
                             std::string& hash, const update_records_loader& load)
  {
    MDEBUG("Checking updates for " << buildtag << " " << software);

    std::vector<std::string> records;
    if (!load(records, update_record_hosts()))
      return false;

    bool found = false;
    for (const std::string& record : records)
    {
      std::vector<std::string> fields;
      // Empty fields are kept and counted, so a colon inside a version would make five fields and
      // drop the record.
      boost::split(fields, record, boost::is_any_of(":"));
      if (fields.size() != 4)
      {
        MWARNING("Updates record does not have 4 fields: " << record);
        continue;
      }
      if (fields[0] != software || fields[1] != buildtag)
        continue;
      if (!plausible_hash(fields[3]))
      {
        MWARNING("Invalid hash: " << fields[3]);
        continue;
      }
      // The caller's incoming version is never compared: the first valid match overwrites it, and
      // only later matches are ranked.
      if (found)
      {
        // Parts compare as numbers: with 1.2.0 held and 1.10.0 read, the result is 2 - 10 = -8, so
        // the new record replaces the held one.
        const int cmp = vercmp(version.c_str(), fields[2].c_str());
        if (cmp > 0)
          continue;
        if (cmp == 0 && hash != fields[3])
          MWARNING("Two matches found for " << software << " version " << version << " on " << buildtag);
      }
      version = fields[2];
      hash = fields[3];
      MINFO("Found new version " << version << " with hash " << hash);
      found = true;
    }
    // When this is false, version and hash still have the values the caller passed in.
    return found;
  }

  bool check_updates(const std::string& software, const std::string& buildtag, std::string& version,
                     std::string& hash)
  {
    return detail::check_updates(software, buildtag, version, hash,
                                 [](std::vector<std::string>& records, const std::vector<std::string>& hosts) {
                                   return dns_utils::load_txt_records_from_dns(records, hosts);
                                 });
  }

  std::string get_update_url(const std::string& software, const std::string& subdir, const std::string& buildtag,
                             const std::string& version, bool user)
  {
    // For software tool, subdir cli, buildtag linux and version 1.2.0 the path is
    // cli/tool-linux-v1.2.0.tar.bz2; an empty subdir adds no extra slash.
    std::string url = user ? user_download_server : auto_update_server;
    if (!subdir.empty())
      url += subdir + "/";
    return url + software + "-" + buildtag + "-v" + version + ".tar.bz2";
  }
}
