// Option descriptors. Each module declares each of its options once as a
// constant descriptor, registers it in a Boost.Program_options description
// with add_arg, and reads it back after parsing with get_arg. Five forms:
//
//   arg_descriptor<T>                   {name, description, default_value[, no_default]}
//   arg_descriptor<bool>                a switch: takes no value, default false
//   arg_descriptor<T, true>             {name, description}: required, no default
//   arg_descriptor<std::vector<T>>      {name, description}: a list, default empty
//   arg_descriptor<T, false, true, N>   {name, description, default_value,
//                                        dependencies, dependent_value[, no_default]}
//
// A dependent option's default and value are computed from N switches (the
// ring database directory follows "testnet" and "stagenet", say):
// dependent_value(flags, defaulted, value) is called at registration with
// every flag combination that the help text shows, and on every read with the
// parsed switches, whether the value was defaulted, and the stored value.
#pragma once

#include <array>
#include <boost/lexical_cast.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "log.h"

namespace command_line
{
  // "y", "Y", "yes" in any case, or the translation of "yes".
  bool is_yes(const std::string& str);
  // "n", "N", "no" in any case, or the translation of "no".
  bool is_no(const std::string& str);

  template<typename T, bool required = false, bool dependent = false, int NUM_DEPS = 1>
  struct arg_descriptor;

  // Plain option; with T = bool, a switch whose default_value only the
  // options that depend on it read.
  template<typename T>
  struct arg_descriptor<T, false>
  {
    using value_type = T;

    const char* name;
    const char* description;
    T default_value;
    bool no_default = false;
  };

  template<typename T>
  struct arg_descriptor<std::vector<T>, false>
  {
    using value_type = std::vector<T>;

    const char* name;
    const char* description;
  };

  template<typename T>
  struct arg_descriptor<T, true>
  {
    static_assert(!std::is_same<T, bool>::value, "a switch cannot be required");
    using value_type = T;

    const char* name;
    const char* description;
  };

  template<typename T, int NUM_DEPS>
  struct arg_descriptor<T, false, true, NUM_DEPS>
  {
    using value_type = T;

    const char* name;
    const char* description;
    T default_value;
    std::array<const arg_descriptor<bool, false>*, NUM_DEPS> dependencies;
    std::function<T(std::array<bool, NUM_DEPS>, bool, T)> dependent_value;
    bool no_default = false;
  };

  namespace detail
  {
    template<typename T>
    boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, true>&)
    {
      return boost::program_options::value<T>()->required();
    }

    template<typename T>
    boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, false>& arg)
    {
      auto semantic = boost::program_options::value<T>();
      if (!arg.no_default)
        semantic->default_value(arg.default_value);
      return semantic;
    }

    inline boost::program_options::typed_value<bool, char>* make_semantic(const arg_descriptor<bool, false>&)
    {
      return boost::program_options::bool_switch()->default_value(false);
    }

    template<typename T>
    boost::program_options::typed_value<std::vector<T>, char>* make_semantic(const arg_descriptor<std::vector<T>, false>&)
    {
      return boost::program_options::value<std::vector<T>>()->default_value(std::vector<T>(), "");
    }

    template<typename T, int NUM_DEPS>
    boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, false, true, NUM_DEPS>& arg)
    {
      auto semantic = boost::program_options::value<T>();
      if (arg.no_default)
        return semantic;

      std::array<bool, NUM_DEPS> flags{};
      std::string shown = boost::lexical_cast<std::string>(arg.dependent_value(flags, true, arg.default_value));
      for (int i = 0; i < NUM_DEPS; ++i)
      {
        flags.fill(false);
        flags[i] = true;
        shown += ", " + boost::lexical_cast<std::string>(arg.dependent_value(flags, true, arg.default_value))
                 + " if '" + arg.dependencies[i]->name + "'";
      }
      for (int i = 0; i < NUM_DEPS; ++i)
        flags[i] = arg.dependencies[i]->default_value;
      semantic->default_value(arg.dependent_value(flags, true, arg.default_value), shown);
      return semantic;
    }
  }

  // Registers `arg`; a name already present is left as it is (and logged
  // when `unique`).
  template<typename T, bool required, bool dependent, int NUM_DEPS>
  void add_arg(boost::program_options::options_description& description,
               const arg_descriptor<T, required, dependent, NUM_DEPS>& arg, bool unique = true)
  {
    if (description.find_nothrow(arg.name, false) != nullptr)
    {
      CHECK_AND_ASSERT_MES(!unique, void(), "Argument already exists: " << arg.name);
      return;
    }
    description.add_options()(arg.name, detail::make_semantic(arg), arg.description);
  }

  // True when the stored value came from the default; false when it was
  // given, or nothing is stored.
  template<typename T, bool required, bool dependent, int NUM_DEPS>
  bool is_arg_defaulted(const boost::program_options::variables_map& vm,
                        const arg_descriptor<T, required, dependent, NUM_DEPS>& arg)
  {
    return vm[arg.name].defaulted();
  }

  // True when a value is stored, given or defaulted.
  template<typename T, bool required, bool dependent, int NUM_DEPS>
  bool has_nonempty_arg(const boost::program_options::variables_map& vm,
                        const arg_descriptor<T, required, dependent, NUM_DEPS>& arg)
  {
    return !vm[arg.name].empty();
  }

  // The parsed value; boost::bad_any_cast when nothing of type T is stored.
  template<typename T, bool required>
  T get_arg(const boost::program_options::variables_map& vm, const arg_descriptor<T, required, false, 1>& arg)
  {
    return vm[arg.name].template as<T>();
  }

  template<typename T, int NUM_DEPS>
  T get_arg(const boost::program_options::variables_map& vm, const arg_descriptor<T, false, true, NUM_DEPS>& arg)
  {
    std::array<bool, NUM_DEPS> flags;
    for (int i = 0; i < NUM_DEPS; ++i)
      flags[i] = get_arg(vm, *arg.dependencies[i]);
    return arg.dependent_value(flags, is_arg_defaulted(vm, arg), vm[arg.name].template as<T>());
  }

  extern const arg_descriptor<bool> arg_help;
  extern const arg_descriptor<bool> arg_version;
}
