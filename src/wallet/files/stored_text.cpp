/*
 * Renames attribute names and account tags that are not UTF-8, leaving the values behind them
 * alone. The names of each kind are gathered into an ordered set, old-to-new pairs are worked out
 * from the whole set, and only then are the containers changed. One result record collects the
 * outcome for both kinds.
 */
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
      // The new name of each name that is not UTF-8 and whose mended form
      // is free: the well-formed names keep theirs, the others take theirs
      // in byte order.
      std::map<std::string, std::string> renames(const std::set<std::string>& names, std::size_t& renamed_count,
                                                 std::vector<std::string>& kept)
      {
        // Filled with the well-formed names before any mending, so a mended form cannot take a
        // name that sorts later. Of `a` plus byte FE and `a` plus byte FF, which mend alike, FE
        // sorts first and gets the form; FF goes to `kept`.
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
            ++renamed_count;
          }
          else
            kept.push_back(name);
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
          // The value moves along with its node, uncopied. The new key must be free in the map, or
          // the insert would fail and the value go with the discarded node; renames() sees to
          // that.
          node.key() = r.second;
          map.insert(std::move(node));
        }
      }

      void mend_attribute_names(std::unordered_map<std::string, std::string>& attributes, stored_name_mending& m)
      {
        std::set<std::string> names;
        for (const auto& a : attributes)
          names.insert(a.first);
        rename_keys(attributes, renames(names, m.renamed, m.kept_attribute_names));
      }

      // A tag is named in the tag list (with its description) and in the
      // tag of each account; both are renamed alike.
      void mend_tag_names(std::pair<std::map<std::string, std::string>, std::vector<std::string>>& tags,
                          stored_name_mending& m)
      {
        std::set<std::string> names;
        for (const auto& t : tags.first)
          names.insert(t.first);
        // One set for both places: a form is free only when neither uses it, and a tag found on an
        // account alone is mended too.
        names.insert(tags.second.begin(), tags.second.end());
        const std::map<std::string, std::string> renamed = renames(names, m.renamed, m.kept_tag_names);
        rename_keys(tags.first, renamed);
        for (std::string& tag : tags.second)
        {
          const auto found = renamed.find(tag);
          if (found != renamed.end())
            tag = found->second;
        }
      }
    }

    stored_name_mending mend_stored_names(wallet_cache_state& state)
    {
      stored_name_mending m;
      mend_attribute_names(state.m_attributes, m);
      mend_tag_names(state.m_account_tags, m);
      return m;
    }
  }
}
