// Small text helpers of the handler tests: a text field of a compact JSON
// result, and a JSON list of texts.
#pragma once

#include <string>
#include <vector>

namespace rpc_server_test
{
  // Found without a regular expression: the library's matcher recurses once
  // per character, and a long value (an output export, a transaction set)
  // exhausts the stack.
  inline std::string result_field(const std::string& json, const std::string& name)
  {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t start = json.find(key);
    if (start == std::string::npos)
      return {};
    const std::size_t from = start + key.size();
    const std::size_t end = json.find('"', from);
    return end == std::string::npos ? std::string() : json.substr(from, end - from);
  }

  inline std::string json_list(const std::vector<std::string>& items)
  {
    std::string out = "[";
    for (const std::string& i : items)
      out += (out.size() > 1 ? ",\"" : "\"") + i + "\"";
    return out + "]";
  }
}
