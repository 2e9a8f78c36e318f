#include "storages/portable_storage_to_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "parserse_base_utils.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_templates.h"

namespace quex
{
namespace serialization
{
  namespace
  {
    void append_line_end(std::string& out, bool insert_newlines)
    {
      if (insert_newlines)
        out.append("\r\n", 2);
    }

    void append_quoted(std::string& out, const std::string& text)
    {
      out.push_back('"');
      out += misc_utils::parse::transform_to_escape_sequence(text);
      out.push_back('"');
    }

    template <class t_int>
    void append_integer(std::string& out, t_int value)
    {
      // Widened first, so 8-bit values come out as numbers, never characters.
      char buf[32];
      using wide = typename std::conditional<std::is_signed<t_int>::value, std::int64_t, std::uint64_t>::type;
      out.append(buf, json_number_text(static_cast<wide>(value), buf));
    }

    void append_double(std::string& out, double value)
    {
      char buf[32];
      out.append(buf, json_number_text(value, buf));
    }

    struct json_value_writer : boost::static_visitor<void>
    {
      json_value_writer(std::string& out, std::size_t indent, bool insert_newlines)
        : m_out(out), m_indent(indent), m_insert_newlines(insert_newlines)
      {}

      template <class t_int>
      void operator()(t_int value) const
      {
        append_integer(m_out, value);
      }
      void operator()(double value) const { append_double(m_out, value); }
      void operator()(bool value) const
      {
        if (value)
          m_out.append("true", 4);
        else
          m_out.append("false", 5);
      }
      void operator()(const std::string& value) const { append_quoted(m_out, value); }
      void operator()(const section& value) const { write_json_section(m_out, value, m_indent, m_insert_newlines); }
      void operator()(const array_entry& value) const { boost::apply_visitor(*this, value); }

      template <class t_value>
      void operator()(const array_entry_t<t_value>& arr) const
      {
        m_out.push_back('[');
        bool first = true;
        for (const auto& element : arr.m_array)
        {
          if (!first)
            m_out.push_back(',');
          first = false;
          (*this)(static_cast<const t_value&>(element));
        }
        m_out.push_back(']');
      }

      std::string& m_out;
      std::size_t m_indent;
      bool m_insert_newlines;
    };
  }

  std::size_t json_number_text(std::uint64_t value, char (&text)[32])
  {
    return static_cast<std::size_t>(std::to_chars(text, text + sizeof(text), value).ptr - text);
  }

  std::size_t json_number_text(std::int64_t value, char (&text)[32])
  {
    return static_cast<std::size_t>(std::to_chars(text, text + sizeof(text), value).ptr - text);
  }

  std::size_t json_number_text(double value, char (&text)[32])
  {
    if (!std::isfinite(value))
    {
      std::memcpy(text, "null", 4);
      return 4;
    }
    // General notation at precision 6, as printf's %g writes it in the C
    // locale, whatever locale the process runs in.
    return static_cast<std::size_t>(
      std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 6).ptr - text);
  }

  void write_json_value(std::string& out, const storage_entry& value, std::size_t indent, bool insert_newlines)
  {
    boost::apply_visitor(json_value_writer(out, indent, insert_newlines), value);
  }

  void write_json_section(std::string& out, const section& sec, std::size_t indent, bool insert_newlines)
  {
    out.push_back('{');
    append_line_end(out, insert_newlines);
    const json_value_writer value_writer(out, indent + 1, insert_newlines);
    std::size_t left = sec.m_entries.size();
    for (const auto& entry : sec.m_entries)
    {
      out.append(2 * (indent + 1), ' ');
      append_quoted(out, entry.first);
      out.append(": ", 2);
      boost::apply_visitor(value_writer, entry.second);
      if (--left)
        out.push_back(',');
      append_line_end(out, insert_newlines);
    }
    out.append(2 * indent, ' ');
    out.push_back('}');
  }

  bool portable_storage::dump_as_json(std::string& target, std::size_t indent, bool insert_newlines)
  {
    return detail::guarded("serialization", "portable_storage::dump_as_json", false, [&]() {
      std::string text;
      write_json_section(text, m_root, indent, insert_newlines);
      target = std::move(text);
      return true;
    });
  }
}
}
