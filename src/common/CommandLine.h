#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

namespace Common {

// A command-line option shared by several programs, declared once as a constant next to
// the code that owns it. `name` is as Boost.Program_options takes it: a long name,
// optionally followed by "," and a one-letter short name ("data-dir" or "help,h").
template <typename T> struct OptionDescriptor {
  std::string name;
  std::string description;
  T defaultValue;
  // Registers the option without a default, so that it is absent unless given.
  bool noDefault = false;
  // For an unsigned option: the values it takes, which its help states after the description,
  // with the unit ("seconds"); a value outside them is refused as the option is read. With
  // `zeroMeans`, 0 is taken too and stands for what that text says.
  T lowest{};
  T highest = std::numeric_limits<T>::max();
  std::string unit{};
  std::string zeroMeans{};
};

// What is wrong with the options a program was given (a refused value or combination); every
// program reports it with optionErrorText and ends with exit code 1.
class OptionError : public std::runtime_error {
public:
  explicit OptionError(const std::string& message) : std::runtime_error(message) {}
};

// The one form in which the programs report a refused command line or configuration file: the
// option library's refusal or an OptionError's text after "Option error: ".
std::string optionErrorText(const std::string& refusal);

// A switch: takes no value, false unless given.
template <> struct OptionDescriptor<bool> {
  std::string name;
  std::string description;
};

// May be given any number of times; empty unless given.
template <> struct OptionDescriptor<std::vector<std::string>> {
  std::string name;
  std::string description;
};

// The kind of a switch known by its presence alone (`OptionDescriptor<Presence>`): it takes no
// value on the command line, while in a configuration file any value counts as given, "no"
// too. Absent unless given; its value is read as a bool.
struct Presence {};

template <> struct OptionDescriptor<Presence> {
  std::string name;
  std::string description;
};

namespace CommandLineDetail {

// The long name of an option name, the part before the comma.
std::string longName(const std::string& name);

// With `unique`, reports "Argument already exists: " on standard error and returns true
// when the description already holds an option of that long name.
bool isRefusedDuplicate(const boost::program_options::options_description& options, const std::string& name,
                        bool unique);

// The range an option's help states and its reading holds: "1 to 604800 seconds", or "0 (what
// 0 means) or 524288 to 18446744073709551615 bytes". Empty for an option that takes every value
// of its type.
std::string rangeText(uint64_t lowest, uint64_t highest, uint64_t typeMaximum, const std::string& unit,
                      const std::string& zeroMeans);

// A value outside an option's range; the option library puts the option's name in.
class OutOfRangeValue : public boost::program_options::error_with_option_name {
public:
  OutOfRangeValue(const std::string& range, const std::string& value);
};

// Boost's conversion reads "-1" for an unsigned option as the type's maximum (a port of
// 65535), and for types narrower than int it multiplies in int, which overflows on long
// digit strings. Unsigned values are read here instead: decimal digits, optionally after a
// plus sign, within the type's range; anything else is an invalid value. A number outside the
// option's own range is refused with OutOfRangeValue.
template <typename T> class UnsignedValue : public boost::program_options::typed_value<T> {
public:
  UnsignedValue(T lowest, T highest, std::string range, bool zeroTaken)
      : boost::program_options::typed_value<T>(nullptr), lowest(lowest), highest(highest), range(std::move(range)),
        zeroTaken(zeroTaken) {}

  void xparse(boost::any& valueStore, const std::vector<std::string>& tokens) const override {
    boost::program_options::validators::check_first_occurrence(valueStore);
    const std::string& token = boost::program_options::validators::get_single_string(tokens);
    size_t position = !token.empty() && token[0] == '+' ? 1 : 0;
    if (position == token.size()) {
      throw boost::program_options::invalid_option_value(token);
    }

    uint64_t value = 0;
    for (; position < token.size(); ++position) {
      const char digit = token[position];
      if (digit < '0' || digit > '9' ||
          value > (uint64_t{std::numeric_limits<T>::max()} - static_cast<uint64_t>(digit - '0')) / 10) {
        throw boost::program_options::invalid_option_value(token);
      }

      value = value * 10 + static_cast<uint64_t>(digit - '0');
    }

    if ((value < lowest || value > highest) && !(zeroTaken && value == 0)) {
      throw OutOfRangeValue(range, token);
    }

    valueStore = boost::any(static_cast<T>(value));
  }

private:
  T lowest;
  T highest;
  std::string range;
  bool zeroTaken;
};

// Empty for the switches and lists, which state no range.
template <typename T> std::string rangeOf(const OptionDescriptor<T>& option) {
  if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
    return rangeText(option.lowest, option.highest, std::numeric_limits<T>::max(), option.unit, option.zeroMeans);
  } else {
    return std::string();
  }
}

template <typename T> boost::program_options::typed_value<T>* valueOf(const OptionDescriptor<T>& option) {
  boost::program_options::typed_value<T>* value;
  if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    value = new UnsignedValue<T>(option.lowest, option.highest, rangeOf(option), !option.zeroMeans.empty());
  } else {
    value = boost::program_options::value<T>();
  }

  if (!option.noDefault) {
    value->default_value(option.defaultValue);
  }

  return value;
}

inline boost::program_options::typed_value<bool>* valueOf(const OptionDescriptor<bool>&) {
  return boost::program_options::bool_switch()->default_value(false);
}

inline boost::program_options::untyped_value* valueOf(const OptionDescriptor<Presence>&) {
  return new boost::program_options::untyped_value(true);
}

inline boost::program_options::typed_value<std::vector<std::string>>*
valueOf(const OptionDescriptor<std::vector<std::string>>&) {
  return boost::program_options::value<std::vector<std::string>>()->default_value(std::vector<std::string>(), "");
}

}

// Adds the option to the description. A second registration of the same long name is
// reported on standard error and ignored (when `unique`), so the first one stays in force.
template <typename T> void addCommandLineOption(boost::program_options::options_description& options,
                                                const OptionDescriptor<T>& option, bool unique = true) {
  if (CommandLineDetail::isRefusedDuplicate(options, option.name, unique)) {
    return;
  }

  std::string description = option.description;
  const std::string range = CommandLineDetail::rangeOf(option);
  if (!range.empty()) {
    description += (description.empty() ? "" : " ") + ("(" + range + ")");
  }
  options.add_options()(option.name.c_str(), CommandLineDetail::valueOf(option), description.c_str());
}

// The same for a string option whose default is known only at run time; `defaultValue`
// replaces the descriptor's, under the same no-default flag.
void addCommandLineOption(boost::program_options::options_description& options,
                          const OptionDescriptor<std::string>& option, const std::string& defaultValue,
                          bool unique = true);

// Without this overload a literal default would silently convert to the bool `unique`.
inline void addCommandLineOption(boost::program_options::options_description& options,
                                 const OptionDescriptor<std::string>& option, const char* defaultValue,
                                 bool unique = true) {
  addCommandLineOption(options, option, std::string(defaultValue), unique);
}

// The parsed value of the option. An option that holds no value (absent and without a
// default) throws boost::bad_any_cast.
template <typename T>
T getOptionValue(const boost::program_options::variables_map& values, const OptionDescriptor<T>& option) {
  return values[CommandLineDetail::longName(option.name)].template as<T>();
}

// Whether the switch was given.
inline bool getOptionValue(const boost::program_options::variables_map& values,
                           const OptionDescriptor<Presence>& option) {
  return values.count(CommandLineDetail::longName(option.name)) != 0;
}

// Whether the option holds a value, given or its default.
template <typename T>
bool hasOptionValue(const boost::program_options::variables_map& values, const OptionDescriptor<T>& option) {
  auto found = values.find(CommandLineDetail::longName(option.name));
  return found != values.end() && !found->second.empty();
}

// Whether the option holds a value that was given, on the command line or in a file, rather
// than one its default filled in.
template <typename T>
bool isOptionGiven(const boost::program_options::variables_map& values, const OptionDescriptor<T>& option) {
  auto found = values.find(CommandLineDetail::longName(option.name));
  return found != values.end() && !found->second.empty() && !found->second.defaulted();
}

// Reads the arguments as whole words, for a program that never took Boost's forms: a word equal
// to "--" and a long name, or to "-" and a short name, gives that option, and an option that
// takes a value takes the word after it, whatever it holds; that word is read as a word of its
// own as well. A word "--name=value" gives an option that takes a value the text after the
// first "=" (empty too). The first occurrence of an option counts; every other word,
// abbreviations and a value attached to a switch among them, is ignored. An option that takes
// a value but is the last word is left out, its long name put in `withoutValue`. Each word
// that is neither an option that counts nor its value is put in `ignored` when it is given, in
// order. The result is stored as any other parse's.
boost::program_options::parsed_options parseWholeWords(int argc, const char* const argv[],
                                                       const boost::program_options::options_description& options,
                                                       std::vector<std::string>& withoutValue,
                                                       std::vector<std::string>* ignored = nullptr);
}
