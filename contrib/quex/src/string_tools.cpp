#include "string_tools.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdint>

namespace
{
  char upper_ascii(char c)
  {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }

  bool is_hex_digit(char c)
  {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // Start of the extension's dot in the last component, or npos.
  std::size_t extension_dot(const std::string& str)
  {
    const std::size_t slash = str.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = str.rfind('.');
    if (dot == std::string::npos || dot < start)
      return std::string::npos;
    const std::size_t component_length = str.size() - start;
    if ((component_length == 1 && str[start] == '.') ||
        (component_length == 2 && str[start] == '.' && str[start + 1] == '.'))
      return std::string::npos;
    return dot;
  }

  std::string& module_name()
  {
    static std::string name;
    return name;
  }

  std::string& module_folder()
  {
    static std::string folder;
    return folder;
  }
}

namespace quex
{
  namespace string_tools
  {
    bool get_ip_int32_from_string(std::uint32_t& ip, const std::string& ip_str)
    {
      ip = inet_addr(ip_str.c_str());
      return ip != INADDR_NONE;
    }

    bool string_to_uint16(std::uint16_t& out, const std::string& text) noexcept
    {
      if (text.empty())
        return false;
      for (const char c : text)
        if (c < '0' || c > '9')
          return false;
      std::uint16_t value = 0;
      const char* const last = text.data() + text.size();
      const auto result = std::from_chars(text.data(), last, value);
      if (result.ec != std::errc() || result.ptr != last)
        return false;
      out = value;
      return true;
    }

    bool string_to_uint64(const std::string& text, std::uint64_t& out) noexcept
    {
      std::size_t pos = 0;
      bool negate = false;
      if (!text.empty() && (text[0] == '+' || text[0] == '-'))
      {
        negate = text[0] == '-';
        pos = 1;
      }
      if (pos == text.size())
        return false;
      std::uint64_t value = 0;
      for (; pos < text.size(); ++pos)
      {
        const char c = text[pos];
        if (c < '0' || c > '9')
          return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
          return false;
        value = value * 10 + digit;
      }
      out = negate ? (~value + 1) : value;
      return true;
    }

    bool parse_ip_and_port(std::uint32_t& ip, std::uint16_t& port, const std::string& addres)
    {
      const std::size_t colon = addres.find(':');
      if (colon == std::string::npos)
      {
        port = 0;
        return get_ip_int32_from_string(ip, addres);
      }
      if (!get_ip_int32_from_string(ip, addres.substr(0, colon)))
        return false;
      return string_to_uint16(port, addres.substr(colon + 1));
    }

    bool validate_hex(std::uint64_t length, const std::string& str)
    {
      if (str.size() != length)
        return false;
      for (const char c : str)
        if (!is_hex_digit(c))
          return false;
      return true;
    }

    std::string int64_to_string(std::int64_t val)
    {
      char buf[24];
      const auto result = std::to_chars(buf, buf + sizeof(buf), val);
      return std::string(buf, result.ptr);
    }

    std::string to_string_hex(std::uint32_t val)
    {
      char buf[8];
      const auto result = std::to_chars(buf, buf + sizeof(buf), val, 16);
      return std::string(buf, result.ptr);
    }

    int compare_no_case(const std::string& str1, const std::string& str2)
    {
      if (str1.size() != str2.size())
        return 1;
      for (std::size_t i = 0; i < str1.size(); ++i)
        if (upper_ascii(str1[i]) != upper_ascii(str2[i]))
          return 1;
      return 0;
    }

    std::string pad_to_width(std::string s, std::size_t width, char fill, bool front)
    {
      if (s.size() < width)
        s.insert(front ? s.begin() : s.end(), width - s.size(), fill);
      return s;
    }

    std::string get_extension(const std::string& str)
    {
      const std::size_t dot = extension_dot(str);
      return dot == std::string::npos ? std::string() : str.substr(dot + 1);
    }

    std::string cut_off_extension(const std::string& str)
    {
      const std::size_t dot = extension_dot(str);
      return dot == std::string::npos ? str : str.substr(0, dot);
    }

    const std::string& get_current_module_name()
    {
      return module_name();
    }

    const std::string& get_current_module_folder()
    {
      return module_folder();
    }

    void set_module_name_and_folder(const std::string& path)
    {
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos)
      {
        module_name() = path;
        module_folder().clear();
        return;
      }
      module_name() = path.substr(slash + 1);
      module_folder() = path.substr(0, slash);
    }
  }
}
