/*
 * Implements the command line logger, from choosing a level and colours to writing finished
 * records. A logging call enters cliLogger::log(), which drops records below the minimum level,
 * masks the message, formats it and writes it to the descriptor of the hook that lists its level.
 * The hooks are set up once in the constructor, and having none is what makes a logger mute.
 */
#include "internal/cli/logConf.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal/cli/cli.h"
#include "internal/common/format.h"
#include "internal/strutils/mask.h"

namespace kestrix::cli {
namespace {

const char* levelName(Level l) {
  switch (l) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warning";
    case Level::Error: return "error";
  }
  return "";
}

int levelColor(Level l) {
  switch (l) {
    case Level::Debug: return 37;
    case Level::Info: return 36;
    case Level::Warn: return 33;
    case Level::Error: return 31;
  }
  return 0;
}

// An empty string counts as bare, so kv() then gives just the key and an equals sign. A space,
// colon, quote or line break forces quoting.
bool bareValue(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("-._/@^+", c) != nullptr;
  });
}

std::string kv(const char* key, const std::string& value) {
  return std::string(key) + "=" + (bareValue(value) ? value : Quote(value));
}

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter such as
  // é counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void writeRecord(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    // write() may accept only part of the data, so the loop goes on from the offset reached.
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;  // logging never fails a caller
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool colorsAllowed() {
  static const bool allowed = [] {
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && *noColor != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return ::isatty(STDOUT_FILENO) == 1;
  }();
  return allowed;
}

std::string formatCaller(const logiface::Caller& frame) {
  std::string path(frame.file);
  std::string base;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) {
    base = ".";
  } else if (path == "/") {
    base = "/";
  } else {
    auto slash = path.rfind('/');
    base = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return base + ":" + std::to_string(frame.line) + ":";
}

std::string formatRecord(Level level, const std::tm& when, const std::string& msg, const logiface::Caller& caller,
                         bool colors) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &when);
  std::string file = formatCaller(caller);
  if (colors) {
    std::string upper = levelName(level);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string text = msg;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t n = codePoints(text);
    // Pads short messages to 44 code points; an 18-character message gets 26 spaces, while longer
    // ones are left whole.
    if (n < 44) text.append(44 - n, ' ');
    // Four letters keep the level column even: "warning" becomes WARN and "debug" becomes DEBU.
    return Sprintf("\x1b[%dm%s\x1b[0m[%s]%s %s \n", levelColor(level), upper.substr(0, 4), stamp, file, text);
  }
  std::string out = kv("time", stamp) + " " + kv("level", levelName(level));
  if (!msg.empty()) out += " " + kv("msg", msg);
  return out + " " + kv("file", file) + "\n";
}

cliLogger::cliLogger(Level minLevel, bool colors, bool muted) : minLevel_(minLevel), colors_(colors) {
  if (muted) return;
  // The two level lists do not overlap, so a record goes to one stream only.
  hooks_.push_back({{Level::Debug, Level::Info}, STDOUT_FILENO});
  hooks_.push_back({{Level::Error, Level::Warn}, STDERR_FILENO});
}

void cliLogger::log(Level level, const FmtArgs& values, const logiface::Caller& caller) {
  // Relies on the enum running from Debug up to Error.
  if (level < minLevel_ || hooks_.empty()) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Every line a person sees goes through the one masker: a reference or
  // URL in any message keeps its password out of the log.
  std::string msg = strutils::MaskUserInfo(SprintArgs(values));
  for (const auto& h : hooks_) {
    if (std::find(h.levels.begin(), h.levels.end(), level) == h.levels.end()) continue;
    // Formatted per hook and written with one write, so records of
    // different tasks never mix within a line.
    writeRecord(h.fd, formatRecord(level, tm, msg, caller, colors_));
  }
}

void initCLILogger() {
  auto& client = kestrixClient();
  Level level = globalArgs().verbose ? Level::Debug : Level::Info;
  client->SetCustomLogger(std::make_shared<cliLogger>(level, colorsAllowed(), client->ShouldMuteSTDOUT()));
}

}  // namespace kestrix::cli
