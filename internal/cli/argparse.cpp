/*
 * Parses command lines into variables owned by the caller and formats usage text from the same
 * tree of commands. Commands and options are registered first, which binds each option to its
 * variable and writes the default there. Parse then descends through the command names to a
 * command without children, applies options one by one, and checks required ones at the end.
 * Options are looked up from the deepest command towards the root, so children inherit what their
 * parents define. Values applied before an error stay in place.
 */
#include "internal/cli/argparse.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "internal/common/format.h"
#include "internal/common/result.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/mask.h"

namespace kestrix::cli {
namespace {

constexpr std::size_t kUsageWidth = 100;
// Keeps one very long label from pushing the text column of every row to the right.
constexpr std::size_t kMaxLabelColumn = 34;

std::string joinNames(const std::vector<std::unique_ptr<Command>>& cmds) {
  std::string out;
  for (const auto& c : cmds) out += (out.empty() ? "" : ", ") + c->Name();
  return out;
}

// Words of text laid out in lines of at most width characters.
std::vector<std::string> wrapWords(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string word = text.substr(i, j - i);
    i = j;
    // Trailing spaces leave an empty word at the end of the text.
    if (word.empty()) continue;
    // The extra 1 is the joining space. A word longer than width is never split: it gets a line of
    // its own that exceeds the width.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Two columns: labels, then the wrapped text with a hanging indent.
void appendRows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t col = 0;
  for (const auto& [label, _] : rows) col = std::max(col, label.size());
  // The 4 is two spaces of indent plus a gap of at least two. A longest label of 10 gives column
  // 14; one of 40 would give 44 and is held at 34.
  col = std::min(col + 4, kMaxLabelColumn);
  for (const auto& [label, text] : rows) {
    std::string line = "  " + label;
    auto lines = wrapWords(text, kUsageWidth - col);
    // A label that leaves no two-space gap goes on its own line, with the text starting below it.
    // At column 34 a label of 30 still fits (32 + 2), and one of 31 does not.
    if (line.size() + 2 > col && !lines.empty()) {
      out += line + "\n";
      line.clear();
    }
    if (lines.empty()) {
      out += line + "\n";
      continue;
    }
    for (const auto& l : lines) {
      line.resize(col, ' ');
      out += line + l + "\n";
      // Emptied after the first line, so the next resize yields only spaces, which makes the
      // hanging indent.
      line.clear();
    }
  }
}

std::string valueHint(OptionKind kind) {
  switch (kind) {
    case OptionKind::Text: return " <text>";
    case OptionKind::Integer: return " <integer>";
    case OptionKind::List: return " <text>";
    case OptionKind::Switch: return "";
  }
  return "";
}

std::string optionLabel(const Option& o) {
  // Four spaces stand in for "-x, " so that long names line up whether or not there is a short
  // one.
  std::string label = o.Short.empty() ? "    --" + o.Name : "-" + o.Short + ", --" + o.Name;
  return label + valueHint(o.Kind);
}

std::string optionText(const Option& o) {
  std::string text = o.Help;
  if (o.Kind == OptionKind::List) text += " (may be repeated)";
  // Tests whether a default was set, not whether it has text, so an empty default is shown too.
  if (o.Default) text += " (default: " + *o.Default + ")";
  if (o.Required) text += " [required]";
  return text;
}

Result<std::int64_t> parseInteger(const std::string& s) {
  std::string_view v = s;
  // from_chars does not accept a leading plus sign.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // from_chars stops at the first character it cannot use, so "12x" ends early and is not whole.
  // For a number out of range it still moves past all the digits, which is how the two failures
  // are told apart.
  const bool whole = !v.empty() && ptr == v.data() + v.size();
  // A number with too many digits is still a whole number: say what is wrong with it.
  if (whole && ec == std::errc::result_out_of_range) {
    if (v.front() == '-') {
      return Error::New(Sprintf("too small: the smallest number taken is %d", std::numeric_limits<std::int64_t>::min()));
    }
    return Error::New(Sprintf("too large: the largest number taken is %d", std::numeric_limits<std::int64_t>::max()));
  }
  if (!whole || ec != std::errc()) return Error::New("not a whole number");
  return out;
}

}  // namespace

std::vector<std::string> maskSecrets(const std::vector<std::string>& args) { return strutils::MaskArgs(args); }

std::string Option::Display() const { return Short.empty() ? "--" + Name : "-" + Short + "|--" + Name; }

// The cell was already filled when the option was registered, so it is reset again to take the new
// default at once.
Option& Option::WithDefault(std::string v) {
  Default = std::move(v);
  reset();
  return *this;
}

// Only the cell matching the option's kind is set; the other pointers are null and are skipped.
void Option::reset() {
  Given = false;
  if (textCell) *textCell = Default.value_or("");
  if (switchCell) *switchCell = false;
  if (listCell) listCell->clear();
  if (intCell) {
    // A default that is not a number yields 0, and defaults do not pass through Check.
    auto v = Default ? parseInteger(*Default) : Result<std::int64_t>(0);
    *intCell = v ? *v : 0;
  }
}

// Repeating an option replaces a text or integer value but appends to a list. An integer is stored
// only after it has parsed and passed Check, so a refused value leaves the cell as it was.
Error Option::apply(const std::string& value) {
  Given = true;
  switch (Kind) {
    case OptionKind::Text: *textCell = value; return {};
    case OptionKind::List: listCell->push_back(value); return {};
    case OptionKind::Switch: *switchCell = true; return {};
    case OptionKind::Integer: {
      auto v = parseInteger(value);
      if (!v) return Errorf("invalid value %q for --%s: %v", value, Name, v.error());
      if (Check) {
        // An empty string from Check means the value is accepted; anything else is the reason
        // shown to the user.
        std::string refusal = Check(*v);
        if (!refusal.empty()) return Errorf("invalid value %d for --%s: %s", *v, Name, refusal);
      }
      *intCell = *v;
      return {};
    }
  }
  return {};
}

// Commands are held by pointer, so the returned reference stays valid as more are added. The child
// stores this as its parent, so the parent must stay at the same address.
Command& Command::AddCommand(std::string name, std::string help) {
  commands_.push_back(std::make_unique<Command>(std::move(name), std::move(help), this));
  return *commands_.back();
}

// The option has no cell yet. The typed functions below attach one and then call reset, which
// overwrites whatever the variable held. The variable must outlive the option.
Option& Command::add(OptionKind kind, std::string shortName, std::string name, std::string help) {
  auto o = std::make_unique<Option>();
  o->Kind = kind;
  o->Short = std::move(shortName);
  o->Name = std::move(name);
  o->Help = std::move(help);
  options_.push_back(std::move(o));
  return *options_.back();
}

Option& Command::Text(std::string& cell, std::string shortName, std::string name, std::string help) {
  Option& o = add(OptionKind::Text, std::move(shortName), std::move(name), std::move(help));
  o.textCell = &cell;
  o.reset();
  return o;
}

Option& Command::Integer(std::int64_t& cell, std::string shortName, std::string name, std::string help) {
  Option& o = add(OptionKind::Integer, std::move(shortName), std::move(name), std::move(help));
  o.intCell = &cell;
  o.reset();
  return o;
}

Option& Command::Switch(bool& cell, std::string shortName, std::string name, std::string help) {
  Option& o = add(OptionKind::Switch, std::move(shortName), std::move(name), std::move(help));
  o.switchCell = &cell;
  o.reset();
  return o;
}

Option& Command::List(std::vector<std::string>& cell, std::string shortName, std::string name, std::string help) {
  Option& o = add(OptionKind::List, std::move(shortName), std::move(name), std::move(help));
  o.listCell = &cell;
  o.reset();
  return o;
}

Command* Command::findCommand(const std::string& name) const {
  for (const auto& c : commands_) {
    if (c->name_ == name) return c.get();
  }
  return nullptr;
}

Option* Command::findOption(const std::string& name, bool isShort) const {
  // A command's own options first, then those it inherits.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const auto& o : c->options_) {
      // Many options may have no short name, so an empty key, as left by "-=x", must not match
      // them. The nearest command wins when a parent uses the same name.
      if ((isShort ? o->Short : o->Name) == name && !name.empty()) return o.get();
    }
  }
  return nullptr;
}

// The parser is the root command, and its null parent ends each walk up the tree.
Parser::Parser(std::string program, std::string description) : Command(std::move(program), std::move(description), nullptr) {}

std::string Parser::commandPath(const Command& cmd) const {
  std::string path = cmd.Name();
  for (const Command* c = cmd.Parent(); c != nullptr; c = c->Parent()) path = c->Name() + " " + path;
  return path;
}

Error Parser::Parse(const std::vector<std::string>& args) {
  // Follows the descent below, so after a failure it still names the last command that was
  // recognized.
  deepest_ = this;
  helpRequested_ = false;
  given_ = true;
  Command* cur = this;
  // Element 0 is the program name.
  std::size_t i = 1;
  // Command names are required down to a command without children. Options are not accepted before
  // that, so a leading "-h" is reported as an unknown command.
  while (!cur->commands_.empty()) {
    // At the top the command must be the first argument; below, the next.
    std::string where = cur == this ? std::string("a command") : "a command after " + cur->Name();
    if (i >= args.size()) return Errorf("%s is required, one of: %s", where, joinNames(cur->commands_));
    Command* next = cur->findCommand(args[i]);
    if (next == nullptr) {
      return Errorf("unknown command %q: %s must come first, one of: %s", args[i], where, joinNames(cur->commands_));
    }
    next->given_ = true;
    deepest_ = cur = next;
    ++i;
  }
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      // Returns before the check for required options, so help works on an incomplete line. A "-h"
      // that follows an option needing a value is taken as that value and does not get here.
      helpRequested_ = true;
      return {};
    }
    // A bare "-" or "--" is neither long nor short and is refused. Short options are not bundled:
    // "-abc" looks up the name "abc".
    bool isLong = a.size() > 2 && a.compare(0, 2, "--") == 0;
    bool isShort = !isLong && a.size() > 1 && a[0] == '-' && a[1] != '-';
    if (!isLong && !isShort) return Errorf("unknown argument %q", maskSecrets({a})[0]);
    std::string key = a.substr(isLong ? 2 : 1);
    std::optional<std::string> inlineValue;
    // Splits at the first equals sign, so "--path=a=b" gives "a=b". "--path=" gives an empty
    // value, which differs from having none.
    if (auto eq = key.find('='); eq != std::string::npos) {
      inlineValue = key.substr(eq + 1);
      key.resize(eq);
    }
    Option* o = cur->findOption(key, isShort);
    if (o == nullptr) return Errorf("unknown argument %q", maskSecrets({a})[0]);
    if (o->Kind == OptionKind::Switch) {
      if (inlineValue) return Errorf("option %s takes no value", o->Display());
      (void)o->apply("");
      continue;
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // The next argument is the value even when it begins with a dash, so
      // negative numbers reach the checks that refuse them.
      value = args[++i];
    } else {
      return Errorf("option %s requires a value", o->Display());
    }
    RETURN_IF_ERROR(o->apply(value));
  }
  // Covers inherited options as well, starting with the deepest command.
  for (const Command* c = cur; c != nullptr; c = c->Parent()) {
    for (const auto& o : c->Options()) {
      if (o->Required && !o->Given) return Errorf("[%s] is required", o->Display());
    }
  }
  return {};
}

// The first line names only the command's own required options; inherited ones appear in their
// sections below, marked as required.
std::string Parser::Usage(const Command& cmd) const {
  std::string line = "usage: " + commandPath(cmd);
  if (!cmd.Commands().empty()) line += " <command>";
  for (const auto& o : cmd.Options()) {
    if (o->Required) line += " " + o->Display() + valueHint(o->Kind);
  }
  line += " [<options>]";
  std::string out = line + "\n\n";
  for (const auto& l : wrapWords(cmd.Help(), kUsageWidth)) out += l + "\n";
  if (!cmd.Commands().empty()) {
    out += "\nCommands:\n\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& c : cmd.Commands()) rows.emplace_back(c->Name(), c->Help());
    appendRows(out, rows);
  }
  // The command's own options, then each inherited level's.
  bool first = true;
  for (const Command* c = &cmd; c != nullptr; c = c->Parent()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& o : c->Options()) rows.emplace_back(optionLabel(*o), optionText(*o));
    // The help row keeps the first section from being empty, so first always turns false after one
    // pass and later levels get their own headings.
    if (first) rows.emplace_back("-h, --help", "Print help information");
    if (rows.empty()) continue;
    out += first ? "\nOptions:\n\n" : (c->Parent() == nullptr ? "\nGlobal options:\n\n" : "\nOptions of " + commandPath(*c) + ":\n\n");
    appendRows(out, rows);
    first = false;
  }
  return out;
}

}  // namespace kestrix::cli
