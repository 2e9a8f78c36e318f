// What the dispatcher must know of a request body before its key-value
// reader takes it, since that reader is lenient where a JSON-RPC server may
// not be, and keeps less than the answer needs:
//   - whether the body is one JSON object and nothing else: no batch (an
//     array of calls, not served here), no lone value, no text after it,
//     no trailing comma (each of them read otherwise by some other reader);
//   - whether a key is given twice at the top or anywhere inside "params":
//     a proxy that reads the first "method" or "address" and a server that
//     reads the last would act on different calls;
//   - the call's "id" as sent, to echo it: the key-value reader drops a null
//     and rounds a fraction or a number past 64 bits;
//   - whether a text in "params" holds an escaped surrogate without its
//     partner (such as "\ud800"), which is no character at all and which
//     the key-value reader would keep as U+FFFD without a word.
//
// The body is read by rapidjson's event reader, iteratively (no nesting
// depth reaches the stack), in a copy of it that is wiped afterwards, as
// are the reader's own buffers when given back: a body may carry a password
// or a seed.
//
// Internal to the server's source files.
#pragma once

#include <cstddef>
#include <string>

namespace tools
{
  namespace rpc_envelope
  {
    enum class body_form
    {
      blank,       // nothing but white space
      not_json,    // no single JSON text (text after the value included)
      batch,       // a JSON array, empty or not
      lone_value,  // a JSON text that is neither an object nor an array
      object,      // one JSON object
    };

    struct reading
    {
      body_form form = body_form::not_json;

      // The answer's "id" as JSON text: the top-level "id" as sent (text
      // that is not UTF-8 and a lone surrogate escape made U+FFFD), "0"
      // when the call has none, "null" when no single id can be read (the
      // body is no object, or the object names "id" twice).
      std::string id = "null";
      // Where the id's value is in the body, when it is read (else 0, 0).
      std::size_t id_offset = 0;
      std::size_t id_length = 0;

      // Set for an object only. A top-level key given more than once (the
      // first found), or empty.
      std::string repeated_key;

      // A fault inside "params", the first found: a key given twice in one
      // object, or a lone surrogate escape in a key or a text, named by the
      // member it is in (an element of a list by the list's name).
      enum class params_fault
      {
        none,
        repeated_key,
        lone_surrogate,
      };
      params_fault fault = params_fault::none;
      std::string fault_name;

      reading() = default;
      reading(const reading&) = delete;
      reading& operator=(const reading&) = delete;
      reading(reading&&) = default;
      reading& operator=(reading&&) = default;
      // The id is wiped: it is the client's text.
      ~reading();
    };

    reading read(const std::string& body);

    // Puts `id` (JSON text) as the "id" of an answer envelope that was
    // written with line breaks (its top-level members two blanks in, on
    // lines of their own) and a one-line id in it. An answer that must grow
    // for it leaves no copy of itself behind unwiped.
    void put_id(std::string& answer, const std::string& id);
  }
}
