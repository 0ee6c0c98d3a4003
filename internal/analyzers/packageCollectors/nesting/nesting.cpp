#include "internal/analyzers/packageCollectors/nesting/nesting.h"

#include <cstddef>
#include <string>

#include "internal/common/format.h"

namespace kestrix::analyzers::packageCollectors::nesting {

const Error& ErrTooDeep() {
  static const Error e = Error::New(Sprintf("document is nested deeper than %d levels", kMaxDepth));
  return e;
}

namespace {

// The lines of text, without their line ends.
template <class F>
void eachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Flow collections of YAML, read across lines: brackets outside quoted
// scalars and comments.
struct yamlFlow {
  int depth = 0;
  char quote = 0;  // the quote of a quoted scalar that goes on, or 0

  // Reads line from at on while a flow collection is open; gives the
  // deepest depth reached and leaves at past what it read.
  int read(std::string_view line, std::size_t& at) {
    int deepest = depth;
    for (; at < line.size(); ++at) {
      char c = line[at];
      if (quote != 0) {
        if (quote == '"' && c == '\\') {
          ++at;
        } else if (c == quote) {
          // '' inside a single-quoted scalar is a quote, not its end.
          if (quote == '\'' && at + 1 < line.size() && line[at + 1] == '\'') {
            ++at;
          } else {
            quote = 0;
          }
        }
        continue;
      }
      if (depth == 0) break;
      switch (c) {
        case '"':
        case '\'': quote = c; break;
        case '#':
          if (at == 0 || isBlank(line[at - 1])) {
            at = line.size();
            return deepest;
          }
          break;
        case '[':
        case '{':
          if (++depth > deepest) deepest = depth;
          break;
        case ']':
        case '}': --depth; break;
        default: break;
      }
    }
    return deepest;
  }
};

}  // namespace

Error CheckYAML(std::string_view text) {
  yamlFlow flow;
  Error err;
  eachLine(text, [&](std::string_view line) {
    std::size_t at = 0;
    int block = 0;
    if (flow.depth == 0 && flow.quote == 0) {
      // Block structure: the indentation, then compact "- " and "? " entries.
      while (at < line.size() && line[at] == ' ') ++at;
      block = static_cast<int>(at);
      while (at < line.size() && (line[at] == '-' || line[at] == '?') &&
             (at + 1 == line.size() || isBlank(line[at + 1]))) {
        ++block;
        ++at;
        while (at < line.size() && isBlank(line[at])) ++at;
      }
      // A flow collection opens where a node begins: here, or as the value
      // after "key: " (brackets inside a plain scalar are text).
      std::size_t open = std::string_view::npos;
      if (at < line.size() && (line[at] == '[' || line[at] == '{')) {
        open = at;
      } else {
        char quote = 0;
        for (std::size_t i = at; i < line.size(); ++i) {
          char c = line[i];
          if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
          }
          if ((c == '"' || c == '\'') && (i == at || isBlank(line[i - 1]))) {
            quote = c;
          } else if (c == '#' && (i == 0 || isBlank(line[i - 1]))) {
            break;
          } else if (c == ':' && (i + 1 == line.size() || isBlank(line[i + 1]))) {
            std::size_t v = i + 1;
            while (v < line.size() && isBlank(line[v])) ++v;
            if (v < line.size() && (line[v] == '[' || line[v] == '{')) open = v;
            break;
          }
        }
      }
      if (open == std::string_view::npos) {
        if (block > kMaxDepth) err = ErrTooDeep();
        return !err;
      }
      at = open + 1;
      flow.depth = 1;
    }
    int deepest = flow.read(line, at);
    if (block + deepest > kMaxDepth) err = ErrTooDeep();
    return !err;
  });
  return err;
}

Error CheckTOML(std::string_view text) {
  std::string_view multiline;  // the delimiter of a multi-line string that goes on
  Error err;
  eachLine(text, [&](std::string_view line) {
    std::size_t at = 0;
    if (!multiline.empty()) {
      auto end = line.find(multiline);
      if (end == std::string_view::npos) return true;
      at = end + multiline.size();
      multiline = {};
    }
    while (at < line.size() && isBlank(line[at])) ++at;
    const bool header = at < line.size() && line[at] == '[';
    // The parts of the key: dots outside quotes, up to "=" or the header's end.
    int parts = 1;
    char quote = 0;
    std::size_t i = at;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (quote != 0) {
        if (quote == '"' && c == '\\') ++i;
        else if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = c;
      else if (c == '.') ++parts;
      else if (c == '#' || c == '=' || (header && c == ']' && (i + 1 == line.size() || line[i + 1] != ']'))) break;
    }
    if (parts > kMaxDepth) {
      err = ErrTooDeep();
      return false;
    }
    // A value that opens a multi-line string leaves the next lines to it.
    for (std::string_view delim : {std::string_view("\"\"\""), std::string_view("'''")}) {
      std::size_t count = 0;
      for (auto p = line.find(delim, i); p != std::string_view::npos; p = line.find(delim, p + 3)) ++count;
      if (count % 2 == 1) {
        multiline = delim;
        break;
      }
    }
    return true;
  });
  return err;
}

Error CheckXML(const pugi::xml_node& root) {
  pugi::xml_node n = root.first_child();
  int depth = 1;
  while (n) {
    if (depth > kMaxDepth) return ErrTooDeep();
    if (pugi::xml_node child = n.first_child()) {
      n = child;
      ++depth;
      continue;
    }
    while (n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n == root) break;
    n = n.next_sibling();
  }
  return {};
}

}  // namespace kestrix::analyzers::packageCollectors::nesting
