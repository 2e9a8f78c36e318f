// What sits between the HTTP client's reply reader and whoever takes the
// body: the receiver of body pieces and the filter the reader hands each
// piece to.
#pragma once

#include <string>

namespace quex
{
  namespace net_utils
  {
    // Receives the body of a reply piece by piece, in order.
    struct i_target_handler
    {
      virtual ~i_target_handler() = default;
      // false abandons the rest of the body.
      virtual bool handle_target_data(std::string& piece) = 0;
    };

    // The body filter of one reply.
    struct i_sub_handler
    {
      virtual ~i_sub_handler() = default;
      // false stops the body.
      virtual bool process_piece(std::string& piece) = 0;
      virtual void finish(std::string& remains) = 0;
      virtual bool process_last_piece(std::string& remains, bool& changed) = 0;
    };

    // Passes every piece on unchanged (no content encoding is decoded).
    class do_nothing_sub_handler final : public i_sub_handler
    {
    public:
      explicit do_nothing_sub_handler(i_target_handler* owner) : m_owner(owner) {}

      bool process_piece(std::string& piece) override { return m_owner->handle_target_data(piece); }
      void finish(std::string&) override {}
      bool process_last_piece(std::string& remains, bool& changed) override
      {
        changed = true;
        const bool result = process_piece(remains);
        if (result)
          finish(remains);
        return result;
      }

    private:
      i_target_handler* m_owner;  // not owned
    };
  }
}
