#pragma once
// A small command-line parser: nested commands (a command must come first at
// every level that has commands), options bound to cells, required options,
// and generated usage text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace kestrix::cli {

enum class OptionKind { Text, Integer, Switch, List };

struct Option {
  std::string Name;   // long name without the dashes, e.g. "image"
  std::string Short;  // short name without the dash, e.g. "i"; may be empty
  OptionKind Kind = OptionKind::Text;
  bool Required = false;
  // The parser's default, as given on a command line; none means the empty
  // value of the kind.
  std::optional<std::string> Default;
  std::string Help;
  // Refuses a parsed integer with a message; empty means accepted.
  std::function<std::string(std::int64_t)> Check;

  // Set once the option was seen on the line.
  bool Given = false;

  // "-i|--image" or "--image".
  std::string Display() const;

  Option& Require() {
    Required = true;
    return *this;
  }
  Option& WithDefault(std::string v);
  Option& Validate(std::function<std::string(std::int64_t)> check) {
    Check = std::move(check);
    return *this;
  }

  // Exactly one cell is set, by kind.
  std::string* textCell = nullptr;
  std::int64_t* intCell = nullptr;
  bool* switchCell = nullptr;
  std::vector<std::string>* listCell = nullptr;

  void reset();
  Error apply(const std::string& value);
};

class Command {
 public:
  Command(std::string name, std::string help, Command* parent)
      : name_(std::move(name)), help_(std::move(help)), parent_(parent) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  virtual ~Command() = default;

  Command& AddCommand(std::string name, std::string help);

  // Registration resets the cell to the option's default.
  Option& Text(std::string& cell, std::string shortName, std::string name, std::string help);
  Option& Integer(std::int64_t& cell, std::string shortName, std::string name, std::string help);
  Option& Switch(bool& cell, std::string shortName, std::string name, std::string help);
  Option& List(std::vector<std::string>& cell, std::string shortName, std::string name, std::string help);

  // The given-mark: the command was named on the line.
  bool Happened() const { return given_; }
  const std::string& Name() const { return name_; }
  const std::string& Help() const { return help_; }
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Commands() const { return commands_; }
  // In registration order; the help switch is not among them.
  const std::vector<std::unique_ptr<Option>>& Options() const { return options_; }

 protected:
  Option& add(OptionKind kind, std::string shortName, std::string name, std::string help);
  Command* findCommand(const std::string& name) const;
  Option* findOption(const std::string& name, bool isShort) const;

  std::string name_;
  std::string help_;
  Command* parent_;
  bool given_ = false;
  std::vector<std::unique_ptr<Command>> commands_;
  std::vector<std::unique_ptr<Option>> options_;

  friend class Parser;
};

// The arguments as they may be shown: the values of password-, token- and
// secret-like keys (and -p) and of QUILLAN_KESTRIX_PASSWORD= are masked.
std::vector<std::string> maskSecrets(const std::vector<std::string>& args);

class Parser : public Command {
 public:
  Parser(std::string program, std::string description);

  // Parses the whole vector, program name first.
  Error Parse(const std::vector<std::string>& args);

  // -h or --help was given after a command; Deepest() names it.
  bool HelpRequested() const { return helpRequested_; }
  // The deepest command named on the line; the parser itself when none.
  const Command& Deepest() const { return *deepest_; }

  // The usage text of a command (ends with a line break).
  std::string Usage(const Command& cmd) const;

 private:
  std::string commandPath(const Command& cmd) const;

  const Command* deepest_ = this;
  bool helpRequested_ = false;
};

}  // namespace kestrix::cli
