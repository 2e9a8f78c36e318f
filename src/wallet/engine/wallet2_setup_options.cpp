// The wallet's command-line options, and building a wallet from them.
#include "wallet/engine/wallet2.h"

#include <array>
#include <exception>

#include <boost/filesystem/path.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/local_address.h"
#include "common/notify.h"
#include "crypto/random.h"
#include "file_io_utils.h"
#include "hex.h"
#include "log.h"
#include "net/parse.h"
#include "quillstone_basic/network_config.h"
#include "span.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// The logging macros read this category where they are expanded, so the MERROR and MINFO records
// below are filed under wallet.wallet2. The name is undefined first because redefining a macro
// with a different value is ill-formed.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Looks a text up under the fixed context "tools::wallet2"; a catalogue entry filed under
    // another context is not found through it. That is why password_file calls i18n_translate
    // itself, with "wallet_args".
    const char* tr(const char* text)
    {
      return i18n_translate(text, "tools::wallet2");
    }

    // Built afresh wherever it is needed, so that the help texts follow the
    // translation catalogue loaded at start-up.
    struct options
    {
      // Empty means no address was chosen; make_basic then takes the default address of the
      // process or builds one from host and port.
      const command_line::arg_descriptor<std::string> daemon_address = {
        "daemon-address", tr("Use daemon instance at <host>:<port>"), ""};
      const command_line::arg_descriptor<std::string> daemon_host = {
        "daemon-host", tr("Use daemon instance at host <arg> instead of localhost"), ""};
      // The closing true leaves the option without a default, so the parsed map holds nothing
      // unless it was given. given_text relies on that, and make_basic reads the value only after
      // that test.
      const command_line::arg_descriptor<std::string> proxy = {
        "proxy", tr("[<ip>:]<port> socks proxy to use for daemon connections"), {}, true};
      // Together with untrusted-daemon this makes three states: one flag or the other decides
      // outright, and with neither make_basic decides by whether the daemon is local.
      const command_line::arg_descriptor<bool> trusted_daemon = {
        "trusted-daemon", tr("Enable commands which rely on a trusted daemon"), false};
      const command_line::arg_descriptor<bool> untrusted_daemon = {
        "untrusted-daemon", tr("Disable commands which rely on a trusted daemon"), false};
      const command_line::arg_descriptor<std::string> password = {
        "password", tr("Wallet password (escape/quote as needed)"), "", true};
      // The program's common wallet options declare the same descriptor.
      const command_line::arg_descriptor<std::string> password_file = {
        "password-file", i18n_translate("Wallet password file", "wallet_args"), ""};
      // 0 stands for "not chosen" and is replaced in make_basic by the RPC port of the selected
      // network, so the effective port differs between networks.
      const command_line::arg_descriptor<int> daemon_port = {
        "daemon-port", tr("Use daemon instance at port <arg> instead of 18081"), 0};
      // The password part may be left out; make_basic then asks for it through the prompter.
      const command_line::arg_descriptor<std::string> daemon_login = {
        "daemon-login", tr("Specify username[:password] for daemon RPC client"), "", true};
      // Whether this default was left alone matters as well as its value: daemon_ssl_options does
      // not apply it when the certificates are pinned by the user.
      const command_line::arg_descriptor<std::string> daemon_ssl = {
        "daemon-ssl", tr("Enable SSL on daemon RPC connections: enabled|disabled|autodetect"), "autodetect"};
      const command_line::arg_descriptor<std::string> daemon_ssl_private_key = {
        "daemon-ssl-private-key", tr("Path to a PEM format private key"), ""};
      const command_line::arg_descriptor<std::string> daemon_ssl_certificate = {
        "daemon-ssl-certificate", tr("Path to a PEM format certificate"), ""};
      const command_line::arg_descriptor<std::string> daemon_ssl_ca_certificates = {
        "daemon-ssl-ca-certificates",
        tr("Path to file containing concatenated PEM format certificate(s) to replace system CA(s)."), ""};
      // Each entry is the hex text of a SHA-256 digest, 64 digits for 32 bytes; the length is
      // checked in daemon_ssl_options, not while parsing.
      const command_line::arg_descriptor<std::vector<std::string>> daemon_ssl_allowed_fingerprints = {
        "daemon-ssl-allowed-fingerprints", tr("List of valid fingerprints of allowed RPC servers")};
      const command_line::arg_descriptor<bool> daemon_ssl_allow_any_cert = {
        "daemon-ssl-allow-any-cert", tr("Allow any SSL certificate from the daemon"), false};
      const command_line::arg_descriptor<bool> daemon_ssl_allow_chained = {
        "daemon-ssl-allow-chained", tr("Allow user (via --daemon-ssl-ca-certificates) chain certificates"), false};
      // shared_ringdb_dir below holds pointers to this member and to stagenet, so a copied options
      // object would still refer to the flags of the one it was copied from.
      const command_line::arg_descriptor<bool> testnet = {
        "testnet", tr("For testnet. Daemon must also be launched with --testnet flag"), false};
      const command_line::arg_descriptor<bool> stagenet = {
        "stagenet", tr("For stagenet. Daemon must also be launched with --stagenet flag"), false};
      // Each network keeps its rings apart: the network's name is joined to
      // the directory, also to one given explicitly.
      const command_line::arg_descriptor<std::string, false, true, 2> shared_ringdb_dir = {
        "shared-ringdb-dir", tr("Set shared ring database path"), get_default_ringdb_path(),
        {{&testnet, &stagenet}},
        [](std::array<bool, 2> testnet_stagenet, bool /*defaulted*/, std::string val) -> std::string {
          // The flags arrive in the order of the pointer list, testnet first. With --testnet a
          // value of "/home/a/rings" becomes "/home/a/rings/testnet". The order of the tests
          // matches network_of, so the directory and the wallet's network agree even when both
          // flags are set.
          if (testnet_stagenet[0])
            return (boost::filesystem::path(val) / "testnet").string();
          if (testnet_stagenet[1])
            return (boost::filesystem::path(val) / "stagenet").string();
          // Mainnet adds no subdirectory, so its rings lie directly in the directory that holds
          // those of the other networks.
          return val;
        }};
      // 0 passes the parser and is refused by make_basic.
      const command_line::arg_descriptor<std::uint64_t> kdf_rounds = {
        "kdf-rounds", tr("Number of rounds for the key derivation function"), 1};
      const command_line::arg_descriptor<std::string> hw_device = {"hw-device", tr("HW device to use"), ""};
      const command_line::arg_descriptor<std::string> hw_device_deriv_path = {
        "hw-device-deriv-path", tr("HW device wallet derivation path (e.g., SLIP-10)"), ""};
      const command_line::arg_descriptor<std::string> tx_notify = {
        "tx-notify",
        "Run a program for each new incoming transaction, '%s' will be replaced by the transaction hash", ""};
      const command_line::arg_descriptor<bool> no_dns = {"no-dns", tr("Do not use DNS"), false};
      const command_line::arg_descriptor<bool> offline = {"offline", tr("Do not connect to a daemon, nor use DNS"),
                                                          false};
      const command_line::arg_descriptor<std::string> extra_entropy = {
        "extra-entropy",
        tr("File containing extra entropy to initialize the PRNG (any data, aim for 256 bits of entropy to be "
           "useful, which typically means more than 256 bits of data)"),
        ""};
      const command_line::arg_descriptor<bool> allow_mismatched_daemon_version = {
        "allow-mismatched-daemon-version", tr("Allow communicating with a daemon that uses a different version"),
        false};
    };


    // Given on the command line (or in the configuration file), not taken
    // from the default.
    template <class Descriptor>
    bool given(const boost::program_options::variables_map& vm, const Descriptor& arg)
    {
      // Both tests are needed: an option with a default is present in the map even when the user
      // never named it, and only the defaulted mark tells the two apart.
      return command_line::has_nonempty_arg(vm, arg) && !command_line::is_arg_defaulted(vm, arg);
    }

    // Given with a value that is not empty (for the options that have no
    // default).
    bool given_text(const boost::program_options::variables_map& vm,
                    const command_line::arg_descriptor<std::string>& arg)
    {
      // Read in place: a copy of a password would be freed unwiped.
      return command_line::has_nonempty_arg(vm, arg) && !vm[arg.name].as<std::string>().empty();
    }

    // Testnet is asked first and so wins over stagenet when both are set; neither flag means
    // mainnet.
    quillstone::network_type network_of(const boost::program_options::variables_map& vm, const options& opts)
    {
      if (command_line::get_arg(vm, opts.testnet))
        return quillstone::TESTNET;
      if (command_line::get_arg(vm, opts.stagenet))
        return quillstone::STAGENET;
      return quillstone::MAINNET;
    }

    // Works out how the daemon's certificate is verified, then whether TLS is required, then which
    // certificate the wallet shows. The order matters: the second step depends on the verification
    // chosen by the first, and the first may replace the whole options object. Throws
    // error::wallet_internal_error on a fingerprint of the wrong length or an unknown mode.
    quex::net_utils::ssl_options_t daemon_ssl_options(const boost::program_options::variables_map& vm,
                                                      const options& opts)
    {
      using quex::net_utils::ssl_verification_t;
      const std::string ca_file = command_line::get_arg(vm, opts.daemon_ssl_ca_certificates);
      const std::vector<std::string> fingerprint_texts =
        command_line::get_arg(vm, opts.daemon_ssl_allowed_fingerprints);

      // Enabled is only a starting value. Unless the user's certificates are pinned and no mode
      // was given, the daemon-ssl text overwrites it below.
      quex::net_utils::ssl_options_t ssl_options{quex::net_utils::ssl_support_t::enabled};
      // Accepting any certificate takes precedence over a CA file and fingerprints. The
      // fingerprints are not even decoded then, so a malformed one goes unreported.
      if (command_line::get_arg(vm, opts.daemon_ssl_allow_any_cert))
        ssl_options.verification = ssl_verification_t::verify_none;
      else if (!ca_file.empty() || !fingerprint_texts.empty())
      {
        std::vector<std::vector<std::uint8_t>> fingerprints;
        for (const std::string& text : fingerprint_texts)
        {
          // Decoded to raw bytes before the length test, so the test counts bytes and not
          // characters: 64 hex digits give 32 and pass, while "abcd" gives 2 and is refused.
          fingerprints.push_back(quex::from_hex_locale::to_vector(quex::span<const char>(text.data(), text.size())));
          RAISE_WALLET_ERROR_IF(fingerprints.back().size() != 32, error::wallet_internal_error,
                                "SHA-256 fingerprint should be 32 bytes long.");
        }
        // Assigns a whole new object, dropping what was set on ssl_options before. Settings that
        // must survive, such as auth, have to be made after this point.
        ssl_options = quex::net_utils::ssl_options_t(std::move(fingerprints), ca_file);
        // Read only in this branch, so --daemon-ssl-allow-chained has no effect without a CA file
        // or a fingerprint.
        if (command_line::get_arg(vm, opts.daemon_ssl_allow_chained))
          ssl_options.verification = ssl_verification_t::verify_user_ca;
      }

      // Fingerprints or a CA file without an explicit mode keep TLS on.
      if (ssl_options.verification != ssl_verification_t::verify_user_certificates ||
          !command_line::is_arg_defaulted(vm, opts.daemon_ssl))
      {
        // The parser writes the mode straight into ssl_options.support and reports false for a
        // text it does not know, which ends the wallet's construction with the option's name in
        // the message.
        RAISE_WALLET_ERROR_IF(
          !quex::net_utils::ssl_support_from_string(ssl_options.support, command_line::get_arg(vm, opts.daemon_ssl)),
          error::wallet_internal_error, std::string(tr("Invalid argument for ")) + opts.daemon_ssl.name);
      }
      // Set last, and on all paths, because the branch with fingerprints replaces the object. Both
      // paths are empty by default.
      ssl_options.auth = quex::net_utils::ssl_authentication_t{command_line::get_arg(vm, opts.daemon_ssl_private_key),
                                                              command_line::get_arg(vm, opts.daemon_ssl_certificate)};
      return ssl_options;
    }
  }

  // Gives the default of shared-ringdb-dir before the network's name is joined to it: a data
  // directory of "/home/a/.data" leads to "/home/a/.shared-ringdb". It runs each time an options
  // object is built, even when the user names another directory.
  std::string get_default_ringdb_path()
  {
    boost::filesystem::path dir = get_default_data_dir();
    dir.remove_filename();  // the data directory's parent: the home directory
    dir /= ".shared-ringdb";
    return dir.string();
  }

  // Registers the wallet's options with the parser. The functions below look values up by the same
  // descriptors, so an option added to the struct must be added here too, before the command line
  // is parsed, or it can be neither given nor read.
  void wallet2::init_options(boost::program_options::options_description& desc_params)
  {
    const options opts{};
    command_line::add_arg(desc_params, opts.daemon_address);
    command_line::add_arg(desc_params, opts.daemon_host);
    command_line::add_arg(desc_params, opts.proxy);
    command_line::add_arg(desc_params, opts.trusted_daemon);
    command_line::add_arg(desc_params, opts.untrusted_daemon);
    command_line::add_arg(desc_params, opts.password);
    command_line::add_arg(desc_params, opts.password_file);
    command_line::add_arg(desc_params, opts.daemon_port);
    command_line::add_arg(desc_params, opts.daemon_login);
    command_line::add_arg(desc_params, opts.daemon_ssl);
    command_line::add_arg(desc_params, opts.daemon_ssl_private_key);
    command_line::add_arg(desc_params, opts.daemon_ssl_certificate);
    command_line::add_arg(desc_params, opts.daemon_ssl_ca_certificates);
    command_line::add_arg(desc_params, opts.daemon_ssl_allowed_fingerprints);
    command_line::add_arg(desc_params, opts.daemon_ssl_allow_any_cert);
    command_line::add_arg(desc_params, opts.daemon_ssl_allow_chained);
    command_line::add_arg(desc_params, opts.testnet);
    command_line::add_arg(desc_params, opts.stagenet);
    command_line::add_arg(desc_params, opts.shared_ringdb_dir);
    command_line::add_arg(desc_params, opts.kdf_rounds);
    // The message store declares its own options; make_basic hands it the parsed map later through
    // set_options.
    mms::message_store::init_options(desc_params);
    command_line::add_arg(desc_params, opts.hw_device);
    command_line::add_arg(desc_params, opts.hw_device_deriv_path);
    command_line::add_arg(desc_params, opts.tx_notify);
    command_line::add_arg(desc_params, opts.no_dns);
    command_line::add_arg(desc_params, opts.offline);
    command_line::add_arg(desc_params, opts.extra_entropy);
    command_line::add_arg(desc_params, opts.allow_mismatched_daemon_version);
  }

  // Reads the flag alone, without looking at stagenet, and needs a map parsed with the options of
  // init_options.
  bool wallet2::has_testnet_option(const boost::program_options::variables_map& vm)
  {
    return command_line::get_arg(vm, options().testnet);
  }

  bool wallet2::has_stagenet_option(const boost::program_options::variables_map& vm)
  {
    return command_line::get_arg(vm, options().stagenet);
  }

  std::string wallet2::device_name_option(const boost::program_options::variables_map& vm)
  {
    return command_line::get_arg(vm, options().hw_device);
  }

  std::string wallet2::device_derivation_path_option(const boost::program_options::variables_map& vm)
  {
    return command_line::get_arg(vm, options().hw_device_deriv_path);
  }

  // Answers from the wallet's stored proxy and not from the command line, so it needs no parsed
  // map.
  bool wallet2::has_proxy_option() const
  {
    return !m_daemon.m_proxy.empty();
  }

  // Takes the wallet's password from the first source that has one: the password option, the
  // password file, then the prompter. Naming both options throws. An empty optional can come only
  // from the prompter, and callers take it as "no wallet". `verify` affects the prompter alone: it
  // is true for a new wallet and false for opening one.
  boost::optional<password_container> wallet2::get_password(const boost::program_options::variables_map& vm,
                                                            const password_prompter& password_prompter, bool verify)
  {
    const options opts{};
    // An empty value counts as not given here, so it leads on to the file or the prompter. The
    // password file is tested by its name instead, and an empty file does give an empty password.
    const bool has_password = given_text(vm, opts.password);
    const bool has_password_file = given(vm, opts.password_file);
    RAISE_WALLET_ERROR_IF(has_password && has_password_file, error::wallet_internal_error,
                          tr("can't specify more than one of --password and --password-file"));

    if (has_password)
    {
      // The value may come from the command line, a configuration file, or
      // a client of the RPC server that puts its password here: only the
      // program's start-up knows it was the command line, and warns there.
      std::string text = command_line::get_arg(vm, opts.password);
      return password_container(std::move(text));
    }

    if (has_password_file)
    {
      // With "secret\r\n" in the file both end characters go and "secret" remains. Spaces at the
      // end and line breaks inside the text stay part of the password.
      std::string text;
      RAISE_WALLET_ERROR_IF(
        !quex::file_io_utils::load_file_to_string(command_line::get_arg(vm, opts.password_file), text),
        error::wallet_internal_error, tr("the password file specified could not be read"));
      // Only the line ends an editor leaves at the end are not part of it.
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
      return password_container(std::move(text));
    }

    // Without a prompter there is no source left. This throws, whereas a prompter that yields
    // nothing makes the callers return a null wallet.
    RAISE_WALLET_ERROR_IF(!password_prompter, error::wallet_internal_error,
                          tr("no password specified; use --prompt-for-password to prompt for a password"));
    return password_prompter(verify ? tr("Enter a new password for the wallet") : tr("Wallet password"), verify);
  }

  // Builds a configured wallet that has no keys loaded yet. The daemon, TLS, proxy and trust
  // options are settled first, so a fault in them throws before a wallet object exists; the wallet
  // is then made, initialised and given its remaining settings. Null is returned in one case, when
  // no daemon login could be made; other refusals throw, and a wallet already built is destroyed
  // with its unique_ptr.
  std::unique_ptr<wallet2> wallet2::make_basic(const boost::program_options::variables_map& vm, bool unattended,
                                               const password_prompter& password_prompter,
                                               const wallet2_services& services, bool files_read_only)
  {
    const options opts{};
    const quillstone::network_type nettype = network_of(vm, opts);

    const std::uint64_t kdf_rounds = command_line::get_arg(vm, opts.kdf_rounds);
    RAISE_WALLET_ERROR_IF(kdf_rounds == 0, error::wallet_internal_error, "KDF rounds must not be 0");

    // An empty --proxy counts as no proxy, both for the verification rule and for the address
    // check below.
    const bool use_proxy = given_text(vm, opts.proxy);
    std::string daemon_address = command_line::get_arg(vm, opts.daemon_address);
    std::string daemon_host = command_line::get_arg(vm, opts.daemon_host);
    int daemon_port = command_line::get_arg(vm, opts.daemon_port);
    const std::string device_name = command_line::get_arg(vm, opts.hw_device);
    const std::string device_derivation_path = command_line::get_arg(vm, opts.hw_device_deriv_path);
    quex::net_utils::ssl_options_t ssl_options = daemon_ssl_options(vm, opts);

    RAISE_WALLET_ERROR_IF(!daemon_address.empty() && !daemon_host.empty() && 0 != daemon_port,
                          error::wallet_internal_error, tr("can't specify daemon host or port more than once"));

    // Stays empty when no login was given, and init receives it that way.
    boost::optional<login> daemon_login;
    if (given_text(vm, opts.daemon_login))
    {
      // A password in it is warned of by the start-up when the command line
      // carried it, as --password is; this runs again for every wallet the
      // server opens.
      std::string userpass = command_line::get_arg(vm, opts.daemon_login);
      // The prompter is handed over as a callback, so a password is asked for only if login::parse
      // finds it needs one. The false says that the password need not be typed twice, since it is
      // an existing one.
      daemon_login = login::parse(std::move(userpass), false, [&password_prompter](bool verify) {
        // Logs the cause, because the caller of make_basic sees only a null wallet and could not
        // tell it from a prompt the user turned down.
        if (!password_prompter)
        {
          MERROR("Password needed without prompt function");
          return boost::optional<password_container>();
        }
        return password_prompter("Daemon client password", verify);
      });
      if (!daemon_login)
        return {};
    }

    // Filled in only after the conflict check above, which reads an empty host and a zero port as
    // "not given".
    if (daemon_host.empty())
      daemon_host = "localhost";
    if (daemon_port == 0)
      daemon_port = quillstone::get_config(nettype).rpc_port;

    // A wallet opened later in the process keeps the daemon chosen before.
    if (command_line::is_arg_defaulted(vm, opts.daemon_host) && command_line::is_arg_defaulted(vm, opts.daemon_port) &&
        command_line::is_arg_defaulted(vm, opts.daemon_address))
      daemon_address = get_default_daemon_address();
    if (daemon_address.empty())
      daemon_address = std::string("http://") + daemon_host + ":" + std::to_string(daemon_port);

    {
      const std::string host = daemon_address.substr(0, daemon_address.rfind(':'));
      // Strong verification is demanded when a proxy is used or TLS is set to enabled, unless any
      // certificate was explicitly allowed. Autodetect without a proxy does not demand it. The
      // error names --proxy or --daemon-ssl, whichever brought the demand about.
      const bool verification_required =
        ssl_options.verification != quex::net_utils::ssl_verification_t::verify_none &&
        (use_proxy || ssl_options.support == quex::net_utils::ssl_support_t::enabled);
      RAISE_WALLET_ERROR_IF(verification_required && !ssl_options.has_strong_verification(host),
                            error::wallet_internal_error,
                            std::string(tr("Enabling --")) + (use_proxy ? opts.proxy.name : opts.daemon_ssl.name) +
                              tr(" requires --") + opts.daemon_ssl_allow_any_cert.name + tr(" or --") +
                              opts.daemon_ssl_ca_certificates.name + tr(" or --") +
                              opts.daemon_ssl_allowed_fingerprints.name + tr(" or use of a .onion/.i2p domain"));
    }

    // Stays empty without the option; has_proxy_option tests for just that.
    std::string proxy;
    if (use_proxy)
    {
      proxy = command_line::get_arg(vm, opts.proxy);
      // The parsed endpoint is used only as a check; init gets the original text.
      RAISE_WALLET_ERROR_IF(!net::get_tcp_endpoint(proxy), error::wallet_internal_error,
                            std::string("Invalid address specified for --") + opts.proxy.name);
    }

    // Asks whether each flag was set, not what it says, since an explicit choice of either kind
    // must switch off the guess from the address.
    const bool trusted_given = !command_line::is_arg_defaulted(vm, opts.trusted_daemon);
    const bool untrusted_given = !command_line::is_arg_defaulted(vm, opts.untrusted_daemon);
    RAISE_WALLET_ERROR_IF(trusted_given && untrusted_given, error::wallet_internal_error,
                          tr("--trusted-daemon and --untrusted-daemon are both seen"));
    bool trusted_daemon = false;
    // With --untrusted-daemon alone this gives false, so even a daemon on this machine is then not
    // trusted.
    if (trusted_given || untrusted_given)
      trusted_daemon =
        command_line::get_arg(vm, opts.trusted_daemon) && !command_line::get_arg(vm, opts.untrusted_daemon);
    else
    {
      // An address that cannot be examined must not stop the wallet from being made: the exception
      // is dropped and trusted_daemon keeps its false.
      try
      {
        if (is_local_address(daemon_address))
        {
          MINFO(tr("Daemon is local, assuming trusted"));
          trusted_daemon = true;
        }
      }
      catch (const std::exception&)
      {
      }
    }

    // From here on a wallet exists and the steps build on each other: the read-only mark comes
    // before the ring database, and the connection is set up before the offline switch.
    auto wallet = std::make_unique<wallet2>(nettype, kdf_rounds, unattended, services);
    // Known before the ring database is named: a reader's wallet opens none.
    wallet->m_identity.m_files_read_only = files_read_only;
    wallet->m_message_store.set_options(vm);
    // The login and the TLS options are moved into the call and must not be read after it.
    RAISE_WALLET_ERROR_IF(!wallet->init(daemon_address, std::move(daemon_login), proxy, 0, trusted_daemon,
                                        std::move(ssl_options)),
                          error::wallet_internal_error, tr("failed to initialize the wallet"));
    // get_arg has already joined the network's name to the directory, so nothing may be appended
    // here again.
    wallet->set_ring_database(command_line::get_arg(vm, opts.shared_ringdb_dir));
    // The device's name and path are only stored at this point; no device is contacted by these
    // lines.
    wallet->m_device.m_device_name = device_name;
    wallet->m_device.m_device_derivation_path = device_derivation_path;

    if (command_line::get_arg(vm, opts.no_dns))
      wallet->m_daemon.m_use_dns = false;
    // Comes after init, which is called the same way for an offline wallet. Once the wallet is
    // offline the mining calls return without sending.
    if (command_line::get_arg(vm, opts.offline))
      wallet->set_offline();

    const std::string extra_entropy = command_line::get_arg(vm, opts.extra_entropy);
    // A file that was named but cannot be read is an error, not a warning: the user would
    // otherwise believe that the entropy had been added.
    if (!extra_entropy.empty())
    {
      std::string data;
      RAISE_WALLET_ERROR_IF(!quex::file_io_utils::load_file_to_string(extra_entropy, data),
                            error::wallet_internal_error, "Failed to load extra entropy from " + extra_entropy);
      // Feeds the generator of the whole process, not of this wallet, so opening another wallet
      // with the same options mixes the file in again.
      crypto::add_extra_entropy_thread_safe(data.data(), data.size());
    }

    if (command_line::get_arg(vm, opts.allow_mismatched_daemon_version))
      wallet->m_daemon.m_allow_mismatched_daemon_version = true;

    // Unlike the settings above, a notify command that cannot be parsed is only logged, and the
    // wallet is returned without the notification it describes.
    if (!command_line::is_arg_defaulted(vm, opts.tx_notify))
    {
      try
      {
        wallet->m_tx_notify = std::make_shared<Notify>(command_line::get_arg(vm, opts.tx_notify).c_str());
      }
      catch (const std::exception& e)
      {
        MERROR("Failed to parse tx notify spec: " << e.what());
      }
    }
    return wallet;
  }

  // Asks for the password, with verification, before the wallet is built, so a declined prompt
  // costs nothing. The returned wallet has no keys and no file yet; creating them is left to the
  // caller.
  std::pair<std::unique_ptr<wallet2>, password_container>
  wallet2::make_new(const boost::program_options::variables_map& vm, bool unattended,
                    const password_prompter& password_prompter, const wallet2_services& services)
  {
    boost::optional<password_container> password = get_password(vm, password_prompter, true);
    if (!password)
      return {nullptr, password_container()};
    // make_basic can still return null when the daemon login fails, and the password is then
    // filled in all the same. Callers must test the pointer, not the password.
    return {make_basic(vm, unattended, password_prompter, services), std::move(*password)};
  }

  // Opens a wallet whose files may be written; the work is done in make_loaded.
  std::pair<std::unique_ptr<wallet2>, password_container>
  wallet2::make_from_file(const boost::program_options::variables_map& vm, bool unattended,
                          const std::string& wallet_file, const password_prompter& password_prompter,
                          const wallet2_services& services)
  {
    return make_loaded(vm, unattended, wallet_file, password_prompter, services, false);
  }

  // Differs from make_from_file only in the flag, which make_basic stores in the wallet before the
  // ring database is named and thus also before the wallet file is loaded.
  std::pair<std::unique_ptr<wallet2>, password_container>
  wallet2::make_from_file_read_only(const boost::program_options::variables_map& vm, bool unattended,
                                    const std::string& wallet_file, const password_prompter& password_prompter,
                                    const wallet2_services& services)
  {
    return make_loaded(vm, unattended, wallet_file, password_prompter, services, true);
  }

  // Common path of the two openers: password, then a configured wallet, then its file. A null
  // pointer means that the password or the daemon login was not supplied; what load throws passes
  // through to the caller.
  std::pair<std::unique_ptr<wallet2>, password_container>
  wallet2::make_loaded(const boost::program_options::variables_map& vm, bool unattended,
                       const std::string& wallet_file, const password_prompter& password_prompter,
                       const wallet2_services& services, bool files_read_only)
  {
    boost::optional<password_container> password = get_password(vm, password_prompter, false);
    if (!password)
      return {nullptr, password_container()};
    std::unique_ptr<wallet2> wallet = make_basic(vm, unattended, password_prompter, services, files_read_only);
    // An empty file name is allowed and returns a configured wallet with nothing loaded. The null
    // test covers a daemon login that could not be made.
    if (wallet && !wallet_file.empty())
      wallet->load(wallet_file, password->password());
    // The password is moved out only now because load above still reads it.
    return {std::move(wallet), std::move(*password)};
  }

  // Builds a wallet without asking for a wallet password or loading a file. The prompter is still
  // needed, as make_basic may ask for the daemon login's password, and the result may be null for
  // the same reason.
  std::unique_ptr<wallet2> wallet2::make_dummy(const boost::program_options::variables_map& vm, bool unattended,
                                               const password_prompter& password_prompter,
                                               const wallet2_services& services)
  {
    return make_basic(vm, unattended, password_prompter, services);
  }
}
