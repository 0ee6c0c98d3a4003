/*
 * Reads a Dockerfile or an image's build history and reduces it to keyword, argument and line
 * numbers. GetDockerLines sends a path to one of two parse methods, and both look in the cache
 * first and store their result there before returning it. Failures to read or parse are logged and
 * stored as an empty list, so they too are handled once per path. A failure to get the image
 * configuration is not stored, and the next request tries again.
 */
#include "internal/analyzers/vulnCollectors/dockerfileparser/dockerfileparser.h"

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::vulnCollectors::dockerfileparser {

// Pasted into both patterns below. No keyword is a prefix of another, so their order does not
// affect what matches.
const char* const kInstructionNames =
    "ADD|ARG|CMD|COPY|ENTRYPOINT|ENV|EXPOSE|FROM|HEALTHCHECK|LABEL|MAINTAINER|ONBUILD|RUN|SHELL|STOPSIGNAL|USER|"
    "VOLUME|WORKDIR";

// The blank required after the keyword keeps longer words out: "RUN make" matches, "RUNNER make"
// does not, nor does a bare "RUN".
const RE2& KeywordPrefixPattern() {
  static const RE2 re(Sprintf("(?i)^[\\s]*(%v)[\\s]+", kInstructionNames));
  return re;
}

// Has no anchors, so it also accepts a word that merely contains a keyword, such as "xrunx".
const RE2& KeywordPattern() {
  static const RE2 re(Sprintf("(?i)(%v)", kInstructionNames));
  return re;
}

namespace {

// Ends without punctuation because the messages continue it with either a full stop or a further
// clause.
const char* const kConfirm = "Confirm you are trying to scan a Dockerfile";

// The search goes on behind each replaced piece, so inserted text is not scanned again. from must
// not be empty: an empty string is found at once every time and the loop would not end.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (auto at = s.find(from); at != std::string_view::npos; at = s.find(from)) {
    out.append(s.substr(0, at)).append(to);
    s.remove_prefix(at + from.size());
  }
  out.append(s);
  return out;
}

// Removes the first occurrence wherever it stands; text without it comes back unchanged.
std::string removeFirst(std::string s, std::string_view what) {
  if (auto at = s.find(what); at != std::string::npos) s.erase(at, what.size());
  return s;
}

// The leading word of a command, up to any "=": enough to tell what it was
// without writing out what it carried (a word such as TOKEN=... is cut to
// its name).
std::string firstWord(std::string_view text) {
  // Trimming comes first, since a leading blank would otherwise end the word at length zero. With
  // no delimiter, end is npos and substr takes the whole text.
  text = strutils::Trim(text);
  auto end = text.find_first_of(" \t\r\n=");
  return std::string(text.substr(0, end));
}

// The whole of an open file known to be smaller than the limit.
Result<std::string> readAll(artifacts::File& f) {
  std::string out;
  char buf[16384];
  // The size was checked before reading, but a file can grow meanwhile. This bound ends the loop
  // at most one buffer past the limit.
  while (out.size() < static_cast<std::size_t>(kMaxDockerfileBytes)) {
    ASSIGN_OR_RETURN(auto n, f.Read(buf, sizeof buf));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace

DockerfileParserPtr NewDockerfileParser() { return std::make_shared<DockerfileParser>(); }

std::string dockerfileArgumentStringBuilder(const dockerfile::Instruction& ins) {
  std::string text = ins.Heredocs.empty() ? ins.Original : ins.Heredocs.front().Content;
  // ^ matches just the start of the text here, so one keyword goes and those on later lines stay:
  // "RUN RUN x" becomes "RUN x".
  RE2::GlobalReplace(&text, KeywordPrefixPattern(), "");
  text = replaceAll(text, "\r\n", "\n");
  return std::string(strutils::Trim(text));
}

// Null means the path was not handled yet; a non-null empty list is a stored result. The key is
// the path alone, so a parser must serve a single artifact.
DockerfileLines DockerfileParser::cached(const std::string& path) const {
  for (const auto& p : parsedDockerfilesCache) {
    if (p.Path == path) return p.Lines;
  }
  return nullptr;
}

// Does not look for an existing entry, so callers must try cached() first. The vector is const
// because the cache and all receivers share it.
DockerfileLines DockerfileParser::remember(const std::string& path, std::vector<DockerfileLine> lines) {
  auto shared = std::make_shared<const std::vector<DockerfileLine>>(std::move(lines));
  parsedDockerfilesCache.push_back({path, shared});
  return shared;
}

std::vector<ParsedDockerfile> DockerfileParser::GetDockerLines(artifacts::Artifact& art, const std::string&,
                                                               const std::vector<std::string>& paths) {
  std::vector<ParsedDockerfile> out;
  for (const auto& path : paths) {
    if (path != kImageHistoryPath) {
      out.push_back({path, ParseDockerfileInstructions(art, path)});
      continue;
    }
    // An artifact that offers no image configuration is no error: the path gets no entry and no
    // log line.
    auto* provider = dynamic_cast<artifacts::ContainerImageConfigProvider*>(&art);
    if (!provider) continue;
    auto cfg = provider->GetContainerImageConfig();
    if (!cfg.ok()) {
      logger::Warnf("Dockerfile: Unable to get container image config, error: %v", cfg.error());
      continue;
    }
    // The configuration itself may be null even on success. cfg owns it for the length of the
    // call, so a raw pointer is enough.
    out.push_back({path, ParseDockerInstructionsFromConfig(cfg->get(), path)});
  }
  return out;
}

DockerfileLines DockerfileParser::ParseDockerfileInstructions(artifacts::Artifact& art, const std::string& path) {
  if (auto hit = cached(path)) return hit;
  // Storing the empty list is what keeps a warning from being repeated for the same path.
  auto fail = [&](const std::string& warning) {
    logger::Warn(warning);
    return remember(path, {});
  };

  auto opened = art.Open(path);
  if (!opened.ok()) return fail(Sprintf("Dockerfile: Unable to Open() file: %v, error: %v", path, opened.error()));
  std::unique_ptr<artifacts::File> file = std::move(*opened);
  // Closes the file on every return below. Declared after file, it is destroyed first, while the
  // file object still exists.
  struct Closer {
    artifacts::File& f;
    ~Closer() { (void)f.Close(); }
  } closer{*file};

  auto info = file->Stat();
  if (!info.ok()) return fail(Sprintf("Dockerfile: Unable to Stat() file: %v, error: %v", path, info.error()));
  // The limit itself is refused: 127999 bytes are read, 128000 are not.
  if (info->Size >= kMaxDockerfileBytes) {
    return fail(Sprintf("Dockerfile: Not attempting to parse '%v': File is %v bytes, larger than %v bytes limit. %s.",
                        path, info->Size, kMaxDockerfileBytes, kConfirm));
  }
  // Opening and Stat can succeed on a directory, so this test has to come before the read.
  if (!info->IsRegular()) {
    return fail(Sprintf("Dockerfile: Not attempting to parse '%v': Path is not a file. %s.", path, kConfirm));
  }
  auto content = readAll(*file);
  if (!content.ok()) {
    return fail(Sprintf("Dockerfile: Unable to Parse %v with the Dockerfile parser. %s, and the Dockerfile syntax is "
                        "correct. Error: %v",
                        path, kConfirm, content.error()));
  }
  auto parsed = dockerfile::Parse(*content);
  if (!parsed.ok()) {
    return fail(Sprintf("Dockerfile: Unable to Parse %v with the Dockerfile parser. %s, and the Dockerfile syntax is "
                        "correct. Error: %v",
                        path, kConfirm, parsed.error()));
  }
  return remember(path, buildLines(path, *parsed));
}

std::vector<DockerfileLine> DockerfileParser::buildLines(const std::string& path,
                                                         const std::vector<dockerfile::Instruction>& instructions) {
  std::vector<DockerfileLine> lines;
  int rejected = 0;
  for (const auto& ins : instructions) {
    if (!RE2::PartialMatch(ins.Keyword, KeywordPattern())) {
      logger::Debugf("Dockerfile: %v:%v contains invalid Docker instruction (%v). %s, and the Dockerfile syntax is "
                     "correct.",
                     path, ins.StartLine, firstWord(ins.Keyword), kConfirm);
      ++rejected;
      continue;
    }
    // Tested when a valid instruction follows, so ten rejected lines before FROM discard the whole
    // file, while ten after the last valid instruction change nothing. The count is never reset
    // between valid instructions.
    if (rejected >= kMaxUnparsableLines) {
      logger::Warnf("Dockerfile: %v contains more than %v unparsable lines. %s, and the Dockerfile syntax is correct.",
                    path, kMaxUnparsableLines, kConfirm);
      return {};
    }
    lines.push_back({strutils::ToUpper(ins.Keyword), dockerfileArgumentStringBuilder(ins),
                     Sprintf("%d-%d", ins.StartLine, ins.EndLine)});
  }
  return lines;
}

DockerfileLines DockerfileParser::ParseDockerInstructionsFromConfig(const artifacts::ImageConfigFile* cfg,
                                                                    const std::string& path) {
  if (auto hit = cached(path)) return hit;
  if (!cfg) return remember(path, {});

  // A copy, because the marker is appended to it below.
  std::vector<std::string> words = cfg->Config.Shell;
  if (words.empty()) {
    words = cfg->OS == "windows" ? std::vector<std::string>{"cmd", "/S", "/C"}
                                 : std::vector<std::string>{"/bin/sh", "-c"};
  }
  // The classic Docker builder writes this marker after the shell for steps that run no command,
  // giving "/bin/sh -c #(nop)" by default. A shell command lacks it, keeps its "/bin/sh" start and
  // is skipped below.
  words.push_back("#(nop)");
  std::string prefix;
  for (const auto& w : words) prefix += (prefix.empty() ? "" : " ") + w;

  std::vector<DockerfileLine> lines;
  int n = 0;
  for (const auto& entry : cfg->History) {
    // Counted before any entry is skipped, so the number remains the position in the history.
    ++n;
    std::string rest = removeFirst(entry.CreatedBy, prefix);
    re2::StringPiece matched;
    if (!KeywordPrefixPattern().Match(rest, 0, rest.size(), RE2::UNANCHORED, &matched, 1)) {
      // Build commands often carry secrets: name only what was run.
      logger::Debug("Unknown container build instruction in image config history: ", firstWord(rest));
      continue;
    }
    // The match includes the blanks around the keyword. It starts at offset 0, so removing its
    // first occurrence cuts exactly that piece and leaves the argument.
    std::string keyword(matched.data(), matched.size());
    std::string argument = removeFirst(rest, keyword);
    lines.push_back({std::string(strutils::Trim(keyword)), std::string(strutils::Trim(argument)),
                     Sprintf("%v-%v", n, n)});
  }
  return remember(path, std::move(lines));
}

}  // namespace kestrix::analyzers::vulnCollectors::dockerfileparser
