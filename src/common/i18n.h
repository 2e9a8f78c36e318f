// Translation of the program's user-visible texts. One compiled catalogue
// (Qt Linguist's ".qm" format) is loaded at start-up into a process-wide
// table; afterwards every translatable text is looked up under its context
// and comes back translated, or unchanged when the catalogue lacks it.
#pragma once

#include <map>
#include <string>

// The language of $LANG (or $LC_ALL), without encoding or modifier, lower
// case; "en" when unset or malformed.
std::string i18n_get_language();

// Loads <directory>/<base>_<language>.qm, or the catalogue of the language
// without its region. 0 on success, -1 on failure (entries read before a
// failure stay loaded). Must finish before any lookup runs.
int i18n_set_language(const char* directory, const char* base, std::string language = std::string());

// The translation of `s` under `context`, or `s` itself. The returned text
// lives as long as the process.
const char* i18n_translate(const char* s, const std::string& context);

namespace i18n_detail
{
  // The catalogue reader behind i18n_set_language: reads the bytes of a
  // ".qm" file into `table` (key: context, a zero byte, the source text;
  // value: UTF-8). 0 on success, -1 on failure, entries read before it kept.
  int read_catalogue(const std::string& data, std::map<std::string, std::string>& table);
}
