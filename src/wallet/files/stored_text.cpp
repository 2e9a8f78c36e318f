#include "wallet/files/stored_text.h"

#include <map>
#include <set>
#include <string>

#include "utf8_text.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace
    {
      void mend(std::string& text, stored_text_mending& count)
      {
        if (quex::utf8::valid(text))
          return;
        text = quex::utf8::replaced(text);
        ++count.mended;
      }

      // The new name of each name that is not UTF-8 and whose mended form
      // is free: the well-formed names keep theirs, the others take theirs
      // in byte order.
      std::map<std::string, std::string> renames(const std::set<std::string>& names, stored_text_mending& count)
      {
        std::set<std::string> taken;
        for (const std::string& name : names)
          if (quex::utf8::valid(name))
            taken.insert(name);
        std::map<std::string, std::string> renamed;
        for (const std::string& name : names)
        {
          if (quex::utf8::valid(name))
            continue;
          std::string mended = quex::utf8::replaced(name);
          if (taken.insert(mended).second)
          {
            renamed.emplace(name, std::move(mended));
            ++count.mended;
          }
          else
            ++count.kept;
        }
        return renamed;
      }

      template <class t_map>
      void rename_keys(t_map& map, const std::map<std::string, std::string>& renamed)
      {
        for (const auto& r : renamed)
        {
          auto node = map.extract(r.first);
          if (node.empty())
            continue;
          node.key() = r.second;
          map.insert(std::move(node));
        }
      }

      void mend_attributes(std::unordered_map<std::string, std::string>& attributes, stored_text_mending& count)
      {
        std::set<std::string> names;
        for (const auto& a : attributes)
          names.insert(a.first);
        rename_keys(attributes, renames(names, count));
        for (auto& a : attributes)
          mend(a.second, count);
      }

      // A tag is named in the tag list (with its description) and in the
      // tag of each account; both are renamed alike.
      void mend_account_tags(std::pair<std::map<std::string, std::string>, std::vector<std::string>>& tags,
                             stored_text_mending& count)
      {
        std::set<std::string> names;
        for (const auto& t : tags.first)
          names.insert(t.first);
        names.insert(tags.second.begin(), tags.second.end());
        const std::map<std::string, std::string> renamed = renames(names, count);
        rename_keys(tags.first, renamed);
        for (std::string& tag : tags.second)
        {
          const auto found = renamed.find(tag);
          if (found != renamed.end())
            tag = found->second;
        }
        for (auto& t : tags.first)
          mend(t.second, count);
      }
    }

    stored_text_mending mend_stored_text(wallet_cache_state& state)
    {
      stored_text_mending count;
      for (auto& note : state.m_tx_notes)
        mend(note.second, count);
      for (address_book_row& row : state.m_address_book)
        mend(row.m_description, count);
      for (std::vector<std::string>& account : state.m_subaddress_labels)
        for (std::string& label : account)
          mend(label, count);
      mend_attributes(state.m_attributes, count);
      mend_account_tags(state.m_account_tags, count);
      return count;
    }
  }
}
