/*
 * Writes records as JSON text in the layout of the document's own writer. write_json_measured()
 * runs a record's writer twice, first into a json_out that only counts and then into text grown by
 * exactly that size. Objects go through json_object_fields::write(), which takes the field order
 * and ready-made keys from a json_shape_cache. An overfull object, a repeated field name or a
 * cache without a free slot marks the output as refused, and the caller gets false.
 */
#include "serialization/keyvalue_json_writer.h"

#include <algorithm>

#include "memwipe.h"
#include "parserse_base_utils.h"
#include "storages/portable_storage_to_json.h"

namespace quex
{
namespace serialization
{
  void json_out::number(std::uint64_t value) noexcept
  {
    char text[32];
    put(text, json_number_text(value, text));
  }

  void json_out::number(std::int64_t value) noexcept
  {
    char text[32];
    put(text, json_number_text(value, text));
  }

  void json_out::number(double value) noexcept
  {
    char text[32];
    put(text, json_number_text(value, text));
  }

  void json_out::escaped(const char* text, std::size_t n) noexcept
  {
    const char* const end = text + n;
    while (text != end)
    {
      const std::size_t plain = misc_utils::parse::json_plain_run(text, end);
      put(text, plain);
      text += plain;
      if (text == end)
        break;
      char escape[6];
      put(escape, misc_utils::parse::json_escape(*text++, escape));
    }
  }

  void json_out::entry(const storage_entry& value)
  {
    // The document's own writer, for the rare raw entry (an envelope's id):
    // its text is wiped, as it may be anything.
    std::string text;
    tools::wipe_contents_on_exit wipe_text(text);
    write_json_value(text, value, m_level, m_newlines);
    put(text.data(), text.size());
  }

  // The document's order of one list of names is sorted once: byte order,
  // a prefix first (entry_name_less, which strcmp agrees with for names
  // without a NUL byte).
  std::size_t json_object_fields::shape_in(json_shape_cache& cache) const
  {
    // Names are compared by address, not by text, so a name must keep both while the cache lives.
    for (std::size_t n = 0; n < json_shape_cache::slots; ++n)
    {
      const json_shape_cache::shape& known = cache.known[n];
      if (known.count == m_count && std::equal(m_fields, m_fields + m_count, known.names,
                                               [](const field& f, const char* name) { return f.name == name; }))
        return n;
    }
    // Slots are refilled in turn, passing over those being written from. When all are busy the
    // slot count itself is returned, which write() takes as a refusal.
    std::size_t slot = cache.next;
    for (std::size_t tries = 0; cache.writing[slot]; slot = (slot + 1) % json_shape_cache::slots)
      if (++tries > json_shape_cache::slots)
        return json_shape_cache::slots;
    cache.next = (slot + 1) % json_shape_cache::slots;
    json_shape_cache::shape& made = cache.known[slot];
    made.count = m_count;
    made.repeated = false;
    for (std::size_t i = 0; i < m_count; ++i)
    {
      made.names[i] = m_fields[i].name;
      // Insertion sort on indices, which leaves the fields in place: the names b, a give the order
      // 1, 0.
      std::size_t at = i;
      for (; at > 0 && std::strcmp(made.names[made.order[at - 1]], made.names[i]) > 0; --at)
        made.order[at] = made.order[at - 1];
      made.order[at] = static_cast<std::uint8_t>(i);
    }
    made.keys.clear();
    for (std::size_t i = 0; i < m_count; ++i)
    {
      const char* name = made.names[made.order[i]];
      // Equal names are neighbours once sorted, so comparing each with the one before it finds a
      // duplicate.
      if (i > 0)
        made.repeated |= std::strcmp(made.names[made.order[i - 1]], name) == 0;
      const std::size_t n = std::strlen(name);
      json_out measure(false);
      measure.string(name, n);
      const std::size_t start = made.keys.size();
      // The two extra bytes hold the colon and the space, so that write() copies a key in one go.
      made.keys.resize(start + measure.size() + 2);
      json_out key(&made.keys[start], &made.keys[start] + measure.size() + 2, false);
      key.string(name, n);
      key.put(": ", 2);
      made.key_ends[i] = static_cast<std::uint32_t>(made.keys.size());
    }
    return slot;
  }

  void json_object_fields::write(json_out& out, json_shape_cache& cache) const
  {
    if (m_overfull)
    {
      out.refuse();
      return;
    }
    const std::size_t slot = shape_in(cache);
    if (slot == json_shape_cache::slots || cache.known[slot].repeated)
    {
      out.refuse();
      return;
    }
    const json_shape_cache::shape& shape = cache.known[slot];
    // Keeps the slot from being refilled while the loop below reads its shape, since a field's
    // writer may itself write an object through the same cache. It is a count and not a flag
    // because a nested object of the same shape shares the slot.
    struct in_use
    {
      std::uint32_t& writing;
      ~in_use() { --writing; }
    } const use{++cache.writing[slot]};
    // The document's layout: each entry on a line of its own, indented two
    // spaces a level, values one level deeper than their object.
    const std::size_t level = out.level();
    out.put('{');
    out.line_end();
    out.set_level(level + 1);
    for (std::size_t i = 0; i < m_count; ++i)
    {
      const field& f = m_fields[shape.order[i]];
      // Keys lie end to end, so each one starts where the one before it ended.
      const std::uint32_t key_start = i ? shape.key_ends[i - 1] : 0;
      out.spaces(2 * (level + 1));
      out.put(shape.keys.data() + key_start, shape.key_ends[i] - key_start);
      f.write(out, f.value);
      if (i + 1 < m_count)
        out.put(',');
      out.line_end();
    }
    out.set_level(level);
    out.spaces(2 * level);
    out.put('}');
  }

  // write is called twice on the same record and must produce the same output both times. On
  // false, text has its former length and contents.
  bool write_json_measured(std::string& text, bool insert_newlines, json_erased_writer write, const void* record)
  {
    json_out measure(insert_newlines);
    write(measure, record);
    if (measure.refused())
      return false;
    const std::size_t start = text.size();
    text.resize(start + measure.size());
    json_out out(&text[start], &text[start] + measure.size(), insert_newlines);
    write(out, record);
    if (out.refused() || out.size() != measure.size())
    {
      // The two passes disagree only if the record changed between them.
      memwipe(&text[start], text.size() - start);
      text.resize(start);
      return false;
    }
    return true;
  }
}
}
