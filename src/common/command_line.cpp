/*
 * Defines the shared help and version flags and recognises typed yes or no answers. Both tests use
 * one helper, and an answer such as "maybe" fails both, so not yes does not mean no.
 */
#include "common/command_line.h"

#include <boost/algorithm/string/compare.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "common/i18n.h"

namespace command_line
{
  namespace
  {
    // Equal length and equal characters once upper-cased in the global
    // locale.
    bool equals_ignoring_case(const std::string& a, const std::string& b)
    {
      return boost::algorithm::equals(a, b, boost::algorithm::is_iequal());
    }

    bool is_answer(const std::string& str, char letter, const char* word)
    {
      // The single letter is matched in either case and is not translated; only the whole word has
      // a translated form.
      if (str.size() == 1 && (str[0] == letter || str[0] == static_cast<char>(letter - 'a' + 'A')))
        return true;
      if (equals_ignoring_case(str, word))
        return true;
      return equals_ignoring_case(str, i18n_translate(word, "command_line"));
    }
  }

  bool is_yes(const std::string& str)
  {
    return is_answer(str, 'y', "yes");
  }

  bool is_no(const std::string& str)
  {
    return is_answer(str, 'n', "no");
  }

  const arg_descriptor<bool> arg_help = {"help", "Produce help message", false};
  const arg_descriptor<bool> arg_version = {"version", "Output version information", false};
}
