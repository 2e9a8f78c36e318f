// The thirteen seed-word languages. Each class is its list's language
// object; reach it through Language::Singleton<T>::instance(). The words
// themselves are generated from the files in wordlists/ at build time.
#pragma once

#include <string>
#include <vector>

#include "mnemonics/language_base.h"

namespace Language
{
  class German : public Base
  {
  public:
    German();
    static const char* const words[1626];
  };

  class English : public Base
  {
  public:
    English();
    static const char* const words[1626];
  };

  class Spanish : public Base
  {
  public:
    Spanish();
    static const char* const words[1626];
  };

  class French : public Base
  {
  public:
    French();
    static const char* const words[1626];
  };

  class Italian : public Base
  {
  public:
    Italian();
    static const char* const words[1626];
  };

  class Dutch : public Base
  {
  public:
    Dutch();
    static const char* const words[1626];
  };

  class Portuguese : public Base
  {
  public:
    Portuguese();
    static const char* const words[1626];
  };

  class Russian : public Base
  {
  public:
    Russian();
    static const char* const words[1626];
  };

  class Japanese : public Base
  {
  public:
    Japanese();
    static const char* const words[1626];
  };

  class Chinese_Simplified : public Base
  {
  public:
    Chinese_Simplified();
    static const char* const words[1626];
  };

  class Esperanto : public Base
  {
  public:
    Esperanto();
    static const char* const words[1626];
  };

  class Lojban : public Base
  {
  public:
    Lojban();
    static const char* const words[1626];
  };

  class EnglishOld : public Base
  {
  public:
    EnglishOld();
    static const char* const words[1626];
  };

  // The twelve languages offered for new phrases, in the order they are
  // listed to users. The old English list is read but never written, so it
  // is not among them.
  std::vector<const Base*> known_languages();

  // English name of the offered language whose native name is `native_name`,
  // or "<language not found>".
  std::string english_name_of(const std::string& native_name);
}
