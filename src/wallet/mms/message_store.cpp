// The store's construction, options, display texts and text helpers.
#include "wallet/mms/message_store.h"

#include <stdexcept>
#include <utility>

#include "common/command_line.h"
#include "common/i18n.h"
#include "log.h"
#include "quillstone_basic/address_text.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Hands the PyBitmessage options to the transporter and turns the store's enumerations, signers
// and outside texts into display text. init_options and set_options each build the same
// descriptors, so registering and looking up agree on names and defaults. stop() reaches a running
// message check through the atomic m_run and the transporter. The display functions are static,
// except kavrel_address_text, which needs the store's network type.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.mms"

namespace mms
{
  namespace
  {
    const char* tr(const char* text) { return i18n_translate(text, "tools::mms"); }

    // PyBitmessage's API on this machine, as its set-up guide has it.
    constexpr const char default_bitmessage_url[] = "http://localhost:8442/";
    // Existing PyBitmessage set-ups were configured with this login; it is
    // kept for them, toward loopback addresses only (message_transporter).
    constexpr const char builtin_bitmessage_login[] = "kitefox1:glim9zzq";

    struct options
    {
      const command_line::arg_descriptor<std::string> bitmessage_address = {
        "bitmessage-address", tr("Use PyBitmessage instance at URL <arg>"), default_bitmessage_url};
      const command_line::arg_descriptor<std::string> bitmessage_login = {
        "bitmessage-login", tr("Specify <arg> as username:password for PyBitmessage API"), builtin_bitmessage_login};
    };

    // The value given, or the default when the option is absent from `vm`
    // (a caller that registered other options only).
    std::string option_text(const boost::program_options::variables_map& vm,
                            const command_line::arg_descriptor<std::string>& arg)
    {
      if (!command_line::has_nonempty_arg(vm, arg))
        return arg.default_value;
      return command_line::get_arg(vm, arg);
    }

    // Appends the shortest UTF-8 form of a code point.
    void append_utf8(std::string& out, std::uint32_t cp)
    {
      // Each following byte takes six bits and the lead byte the rest: U+00E9 gives C3 A9, U+20AC
      // gives E2 82 AC.
      if (cp < 0x80)
        out += static_cast<char>(cp);
      else if (cp < 0x800)
      {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      else if (cp < 0x10000)
      {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      else if (cp < 0x110000)
      {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      else
        throw std::runtime_error("Invalid code point UTF-8 transformation");
    }

    // Matches angle brackets, control characters (tab and newline included) and DEL. It must be
    // given a decoded code point, not a byte: in UTF-8 the bytes 80 to 9F also occur inside
    // ordinary characters.
    bool shown_as_question_mark(std::uint32_t cp)
    {
      return cp == '<' || cp == '>' || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    }
  }

  message_store::message_store(std::unique_ptr<quex::net_utils::http::abstract_http_client> http_client)
    : m_transporter(std::move(http_client)), m_run(true)
  {
  }

  void message_store::init_options(boost::program_options::options_description& desc_params)
  {
    const options opts{};
    command_line::add_arg(desc_params, opts.bitmessage_address);
    command_line::add_arg(desc_params, opts.bitmessage_login);
  }

  void message_store::set_options(const boost::program_options::variables_map& vm)
  {
    const options opts{};
    const std::string url = option_text(vm, opts.bitmessage_address);
    // What counts is where the login came from, not its text: the built-in login typed out by the
    // user is still a given one. configure gets the reverse, true for a login nobody chose.
    const bool login_given =
      command_line::has_nonempty_arg(vm, opts.bitmessage_login) && !command_line::is_arg_defaulted(vm, opts.bitmessage_login);
    const quex::wipeable_string login(option_text(vm, opts.bitmessage_login));
    m_transporter.configure(url, login, !login_given);
  }

  void message_store::set_transport_options(const std::string& url, const quex::wipeable_string& login)
  {
    m_transporter.configure(url, login);
  }

  void message_store::save_state(const multisig_wallet_state& state)
  {
    if (!m_filename.empty())
      write_to_file(state, m_filename);
  }

  void message_store::stop()
  {
    // check_for_messages reads the flag once receive_messages has returned, and drops the batch if
    // it is false. The flag guards no other data, so relaxed order is enough.
    m_run.store(false, std::memory_order_relaxed);
    m_transporter.stop();
  }

  const char* message_store::message_type_text(message_type type)
  {
    switch (type)
    {
      case message_type::key_set: return tr("key set");
      case message_type::additional_key_set: return tr("additional key set");
      case message_type::multisig_sync_data: return tr("multisig sync data");
      case message_type::partially_signed_tx: return tr("partially signed tx");
      case message_type::fully_signed_tx: return tr("fully signed tx");
      case message_type::note: return tr("note");
      case message_type::signer_config: return tr("signer config");
      case message_type::auto_config_data: return tr("auto-config data");
    }
    // Reached by values without an enumerator, which can occur because the state file's
    // enumerations are read without a range check. With no `default` in the switch, the compiler
    // can warn when a new type lacks a text.
    return tr("unknown message type");
  }

  const char* message_store::message_direction_text(message_direction direction)
  {
    switch (direction)
    {
      case message_direction::in: return tr("in");
      case message_direction::out: return tr("out");
    }
    return tr("unknown message direction");
  }

  const char* message_store::message_state_text(message_state state)
  {
    switch (state)
    {
      case message_state::ready_to_send: return tr("ready to send");
      case message_state::sent: return tr("sent");
      case message_state::waiting: return tr("waiting");
      case message_state::processed: return tr("processed");
      case message_state::cancelled: return tr("cancelled");
    }
    return tr("unknown message state");
  }

  std::string message_store::sanitize_text(const std::string& text, std::uint64_t limit)
  {
    const std::size_t n = limit < text.size() ? static_cast<std::size_t>(limit) : text.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    // Enough for the whole result: a sequence is re-encoded in as many bytes or fewer, and a
    // replaced one takes a single byte.
    out.reserve(n);
    std::size_t i = 0;
    while (i < n)
    {
      const unsigned char lead = bytes[i];
      std::size_t more;
      std::uint32_t cp;
      // The lead byte's high bits tell how many bytes follow, its low bits start the code point:
      // C3 A9 has one more byte and gives (03 << 6) | 29 = E9. A following byte in lead position
      // (80 to BF), or F8 and above, fits no branch and throws.
      if (lead < 0x80)
      {
        more = 0;
        cp = lead;
      }
      else if ((lead & 0xE0) == 0xC0)
      {
        more = 1;
        cp = lead & 0x1F;
      }
      else if ((lead & 0xF0) == 0xE0)
      {
        more = 2;
        cp = lead & 0x0F;
      }
      else if ((lead & 0xF8) == 0xF0)
      {
        more = 3;
        cp = lead & 0x07;
      }
      else
        throw std::runtime_error("Invalid UTF-8");
      // n - i is at least 1 here, so the subtraction cannot wrap. The test keeps bytes[i + k]
      // below n in the loop that follows.
      if (n - i - 1 < more)
        throw std::runtime_error("Invalid UTF-8");
      // Following bytes contribute their low six bits whatever their form;
      // overlong forms are accepted and re-encoded in the shortest form.
      for (std::size_t k = 1; k <= more; ++k)
        cp = (cp << 6) | (bytes[i + k] & 0x3F);
      i += 1 + more;
      // Testing after decoding also catches an overlong '<': C0 BC decodes to 3C and comes out as
      // '?'.
      append_utf8(out, shown_as_question_mark(cp) ? std::uint32_t('?') : cp);
    }
    return out;
  }

  std::string message_store::signer_text(const authorized_signer& signer, std::uint32_t width)
  {
    const std::uint64_t label_size = signer.label.size();
    if (label_size > width)
    {
      // Below two bytes there is no room for the ellipsis itself.
      if (width < 2)
        return std::string(width, '.');
      // Two bytes are kept for the ellipsis: at width 10, a 12-byte label gives its first 8 bytes
      // and "..".
      return signer.label.substr(0, width - 2) + "..";
    }
    std::string text = signer.label;
    const std::uint64_t room = width - label_size;
    const std::string& address = signer.transport_address;
    // With 11 bytes of room, ": " and ".." take four, so a cut address still shows 7 bytes. For
    // width 30, a 5-byte label and a 36-byte address, room is 25 and 21 address bytes are kept: 5
    // + 2 + 21 + 2 = 30.
    if (room >= 11 && !address.empty())
    {
      text += ": ";
      if (room - 2 < address.size())
        text += address.substr(0, static_cast<std::size_t>(room - 4)) + "..";
      else
        text += address;
    }
    return text;
  }

  std::string message_store::kavrel_address_text(const quillstone::account_public_address& address) const
  {
    return quillstone::get_account_address_as_str(static_cast<quillstone::network_type>(m_nettype), false, address);
  }
}
