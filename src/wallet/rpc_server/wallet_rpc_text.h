// The server's messages in the user's language, under one translation
// context for all of its source files.
//
// Internal to the server's source files.
#pragma once

#include "common/i18n.h"

namespace tools
{
  namespace rpc_text
  {
    inline const char* tr(const char* text) { return i18n_translate(text, "tools::wallet_rpc_server"); }
  }
}
