/*
 * Turns KEY=value text into a map in one pass. parse reads the file through the given view and
 * hands the text to parseContent, which cuts it into lines and sends each value through
 * unquoteShellValue. One over-long line fails the whole parse, while a line that yields no key or
 * no value is dropped.
 */
#include "internal/systeminfo/shellvar.h"

#include "internal/common/fs.h"
#include "internal/systeminfo/textutil.h"

namespace kestrix::systeminfo {

const Error& ErrTokenTooLong() {
  static const Error e = Error::New("token too long");
  return e;
}

std::string unquoteShellValue(std::string_view raw) {
  std::string_view v = TrimSpace(raw);
  // The size check keeps a lone quote, which is both front and back, from counting as a pair.
  if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'')) {
    v = TrimSpace(v.substr(1, v.size() - 2));
  }
  return std::string(v);
}

Result<shellVars> shellVarParser::parse(sysInfoFS& fsys, const std::string& path) const {
  ASSIGN_OR_RETURN(auto content, fsys.ReadSmallFile(path));
  // An empty file counts as missing so callers try their next file.
  if (content.empty()) return ErrNotExist();
  return parseContent(content);
}

Result<shellVars> shellVarParser::parseContent(std::string_view content) const {
  shellVars vars;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view line = content.substr(pos, end - pos);
    if (line.size() > kMaxLineBytes) return ErrTokenTooLong();
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at the first '=', so X=a=b gives key X and value a=b.
    std::size_t eq = line.find('=');
    if (line.empty() || eq == std::string_view::npos) continue;
    std::string key(line.substr(0, eq));
    std::string value = unquoteShellValue(line.substr(eq + 1));
    if (key.empty() || value.empty()) continue;
    // Assignment, unlike insert, lets a repeated key keep its last value.
    vars[key] = std::move(value);
  }
  return vars;
}

}  // namespace kestrix::systeminfo
