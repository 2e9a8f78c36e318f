#include "common/i18n.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "file_io_utils.h"

namespace
{
  // Key: context, a zero byte, then the source text. Value: UTF-8.
  std::map<std::string, std::string>& translations()
  {
    static std::map<std::string, std::string> table;
    return table;
  }

  const unsigned char qm_magic[16] = {0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                                      0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};

  // Chunk tags of the catalogue and record tags of a message.
  constexpr unsigned char chunk_index = 0x42;
  constexpr unsigned char chunk_messages = 0x69;
  constexpr unsigned char record_end = 0x01;
  constexpr unsigned char record_translation = 0x03;
  constexpr unsigned char record_source = 0x06;
  constexpr unsigned char record_context = 0x07;

  uint32_t be32(const std::string& data, size_t pos)
  {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[pos + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  }

  void append_utf8(std::string& out, uint32_t cp)
  {
    if (cp <= 0x7F)
    {
      out += static_cast<char>(cp);
    }
    else if (cp <= 0x7FF)
    {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp <= 0xFFFF)
    {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Big-endian UTF-16; an unpaired surrogate passes as a code point of its
  // own and a trailing odd byte is dropped.
  std::string utf16be_to_utf8(const char* data, size_t len)
  {
    std::string out;
    size_t i = 0;
    const auto unit = [&](size_t at) {
      return static_cast<uint32_t>((static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]));
    };
    while (i + 2 <= len)
    {
      uint32_t cp = unit(i);
      i += 2;
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 <= len)
      {
        const uint32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF)
        {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      append_utf8(out, cp);
    }
    return out;
  }

  bool entry_exists(const std::string& path)
  {
    try
    {
      return quex::file_io_utils::is_file_exist(path);
    }
    catch (const std::exception&)
    {
      return false;
    }
  }

  constexpr uint64_t no_record = 0;  // records start past the magic

  // What the records from one position up to the message's end record
  // amount to: the position of the last record of each kept tag, or a
  // malformed record on the way.
  struct record_run
  {
    bool ok = false;
    uint64_t context = no_record;
    uint64_t source = no_record;
    uint64_t translation = no_record;

    bool operator==(const record_run& o) const
    {
      return context == o.context && source == o.source && translation == o.translation;
    }
  };

  struct record_run_hash
  {
    size_t operator()(const record_run& r) const
    {
      return std::hash<uint64_t>()(r.context) ^ (std::hash<uint64_t>()(r.source) * 31) ^
             (std::hash<uint64_t>()(r.translation) * 1009);
    }
  };

  // Index entries may point anywhere into the message data, many of them
  // into the same run of records: each record is walked once and what
  // follows it is remembered, so reading stays linear in the file size.
  class record_walker
  {
  public:
    explicit record_walker(const std::string& data) : m_data(data), m_size(data.size()) {}

    record_run from(uint64_t pos)
    {
      std::vector<uint64_t> path;
      record_run tail;  // not ok
      for (;;)
      {
        const auto known = m_runs.find(pos);
        if (known != m_runs.end())
        {
          tail = known->second;
          break;
        }
        // Five bytes must remain for every record, the end record included.
        if (m_size - pos < 5)
          break;
        const unsigned char tag = static_cast<unsigned char>(m_data[pos]);
        if (tag == record_end)
        {
          tail.ok = true;
          m_runs.emplace(pos, tail);
          break;
        }
        const uint64_t len = be32(m_data, pos + 1);
        if (len >= m_size || m_size - pos - 5 < len)
        {
          m_runs.emplace(pos, tail);
          break;
        }
        path.push_back(pos);
        pos += 5 + len;
      }
      // A later record of a tag replaces an earlier one of the same message.
      for (auto p = path.rbegin(); p != path.rend(); ++p)
      {
        if (tail.ok)
        {
          const unsigned char tag = static_cast<unsigned char>(m_data[*p]);
          if (tag == record_context && tail.context == no_record)
            tail.context = *p;
          else if (tag == record_source && tail.source == no_record)
            tail.source = *p;
          else if (tag == record_translation && tail.translation == no_record)
            tail.translation = *p;
        }
        m_runs.emplace(*p, tail);
      }
      return tail;
    }

    std::string payload(uint64_t record) const
    {
      if (record == no_record)
        return std::string();
      return m_data.substr(record + 5, be32(m_data, record + 1));
    }

  private:
    const std::string& m_data;
    const uint64_t m_size;
    std::unordered_map<uint64_t, record_run> m_runs;
  };
}

namespace i18n_detail
{
  int read_catalogue(const std::string& data, std::map<std::string, std::string>& table)
  {
    const uint64_t size = data.size();
    if (size <= sizeof(qm_magic) || std::memcmp(data.data(), qm_magic, sizeof(qm_magic)) != 0)
      return -1;

    bool have_index = false, have_messages = false;
    uint64_t index_start = 0, index_entries = 0, messages_start = 0;
    uint64_t pos = sizeof(qm_magic);
    while (pos < size)
    {
      if (size - pos < 5)
        return -1;
      const unsigned char tag = static_cast<unsigned char>(data[pos]);
      const uint64_t len = be32(data, pos + 1);
      if (len >= size || size - pos - 5 < len)
        return -1;
      if (tag == chunk_index)
      {
        have_index = true;
        index_start = pos + 5;
        index_entries = len / 8;
      }
      else if (tag == chunk_messages)
      {
        have_messages = true;
        messages_start = pos + 5;
      }
      pos += 5 + len;
    }
    if (!have_index || !have_messages)
      return -1;

    // Entries are applied in index order, a later one replacing an earlier
    // one of the same key; entries read before a malformed one stay. Each
    // key is composed once, and each translation converted once, however
    // many entries lead to the same records.
    record_walker walker(data);
    std::map<std::string, uint64_t> staged;  // key -> translation record
    std::unordered_map<record_run, std::map<std::string, uint64_t>::iterator, record_run_hash> keys;
    int result = 0;
    for (uint64_t e = 0; e < index_entries; ++e)
    {
      // Entry: a hash that is not needed, then the message's offset.
      pos = messages_start + be32(data, index_start + e * 8 + 4);
      if (pos >= size)
      {
        result = -1;
        break;
      }
      const record_run run = walker.from(pos);
      if (!run.ok)
      {
        result = -1;
        break;
      }
      auto known = keys.find(run);
      if (known == keys.end())
      {
        std::string key = walker.payload(run.context);
        key += '\0';
        key += walker.payload(run.source);
        known = keys.emplace(run, staged.emplace(std::move(key), no_record).first).first;
      }
      known->second->second = run.translation;
    }
    for (auto& entry : staged)
    {
      const std::string utf16 = walker.payload(entry.second);
      table[entry.first] = utf16be_to_utf8(utf16.data(), utf16.size());
    }
    return result;
  }
}

std::string i18n_get_language()
{
  const char* e = std::getenv("LANG");
  if (!e || !*e)
    e = std::getenv("LC_ALL");
  if (!e || !*e)
    e = "en";

  std::string language = e;
  language = language.substr(0, language.find('.'));
  language = language.substr(0, language.find('@'));

  static const char allowed[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-.@";
  if (language.find_first_not_of(allowed) != std::string::npos)
    return "en";
  for (char& c : language)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  if (language.size() > 16)
    return "en";
  return language;
}

int i18n_set_language(const char* directory, const char* base, std::string language)
{
  if (!directory || !base)
    return -1;
  if (language.empty())
    language = i18n_get_language();

  const std::string prefix = std::string(directory) + "/" + base + "_";
  std::string path = prefix + language + ".qm";
  if (!entry_exists(path))
  {
    const size_t underscore = language.find('_');
    if (underscore == std::string::npos)
      return -1;
    path = prefix + language.substr(0, underscore) + ".qm";
    if (!entry_exists(path))
      return -1;
  }

  std::string data;
  if (!quex::file_io_utils::load_file_to_string(path, data, 1000000000))
    return -1;
  return i18n_detail::read_catalogue(data, translations());
}

const char* i18n_translate(const char* s, const std::string& context)
{
  std::string key = context;
  key += '\0';
  key += s;
  const auto& table = translations();
  const auto i = table.find(key);
  if (i == table.end())
    return s;
  return i->second.c_str();
}
