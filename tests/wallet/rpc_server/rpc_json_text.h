// Small text helpers of the handler tests: a text field of a compact JSON
// result, and a JSON list of texts.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace rpc_server_test
{
  inline std::string result_field(const std::string& json, const std::string& name)
  {
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\"")))
      return m[1];
    return {};
  }

  inline std::string json_list(const std::vector<std::string>& items)
  {
    std::string out = "[";
    for (const std::string& i : items)
      out += (out.size() > 1 ? ",\"" : "\"") + i + "\"";
    return out + "]";
  }
}
