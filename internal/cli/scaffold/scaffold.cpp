/*
 * Creates a Lua plug-in project on disk in two stages that share one Options value. PromptMissing
 * fills defaults, checks platform and category and asks for what is still empty; Run then checks
 * the name, refuses an existing discovery directory, makes the directories, writes the list built
 * by projectFiles and prints the next steps. Run does not check platform or category, so they must
 * be set and valid before it is called. projectFiles, printNextSteps and Run build the plug-in
 * paths with the same expressions, which must stay alike. On an error, files already written stay
 * in place.
 */
#include "internal/cli/scaffold/scaffold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <cstdio>
#include <iostream>
#include <utility>

#include "internal/cli/scaffold/apidoc.h"
#include "internal/cli/scaffold/documents.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"
#include "internal/strutils/strutils.h"

namespace kestrix::cli::scaffold {
namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

bool contains(const std::vector<std::string>& items, const std::string& s) {
  return std::find(items.begin(), items.end(), s) != items.end();
}

// Flushes because a prompt ends without a newline: on a line-buffered terminal the question would
// otherwise stay in the buffer while prompt waits for the answer.
void print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Any failure of Stat counts as "no directory", not just a missing path.
bool dirExists(const std::string& path) {
  auto st = Stat(path);
  return st.ok() && st->IsDir();
}

// Makes the directories from the top down, for "a/b" first "a" and then "a/b". EEXIST is no error,
// so Run can pass paths with common parents and add a second plug-in to the same project.
Error mkdirAll(const std::string& path) {
  std::string cur;
  for (const auto& part : strutils::Split(path, "/")) {
    cur += (cur.empty() && path[0] == '/' ? "/" : (cur.empty() ? "" : "/")) + part;
    // An empty part, as before the leading slash of an absolute path, names no directory to make.
    if (part.empty() || cur == "/") continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return PathError("mkdir", cur, errno);
  }
  return {};
}

// Replaces the content of an existing file, so keeping a user's file is up to the caller. The
// parent directory must exist already.
Error writeFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return PathError("open", path, errno);
  std::size_t off = 0;
  // write may take fewer bytes than asked, so the loop goes on from off. For empty content, as of
  // .gitkeep, it is not entered and the file is just created.
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close can change errno, so the cause of the failed write is kept first.
      int e = errno;
      ::close(fd);
      return PathError("write", path, e);
    }
    off += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return PathError("close", path, errno);
  return {};
}

// The first character of s that is no ASCII letter, digit, "-" or "_",
// whole when it is a UTF-8 sequence, U+FFFD for a broken byte.
std::optional<std::string> invalidCharacter(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (std::isalnum(c) || c == '-' || c == '_') continue;
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    // The first byte gives the length of the sequence: 0xC3, which begins the two bytes C3 A9,
    // gives 2, and the loop below checks that A9 is a continuation byte. A stray continuation byte
    // gives 0 and so ends as U+FFFD.
    std::size_t len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    return ok ? s.substr(i, len) : std::string("\xEF\xBF\xBD");
  }
  return std::nullopt;
}

}  // namespace

// PromptMissing compares against these by exact spelling and lists them in this order in its error
// message.
const std::vector<std::string>& ValidPlatforms() {
  static const std::vector<std::string> v = {"cross-platform", "linux", "windows", "macos"};
  return v;
}

const std::vector<std::string>& ValidCategories() {
  static const std::vector<std::string> v = {"extra-ecosystems", "proglang", "os"};
  return v;
}

Result<std::string> prompt(std::istream& in, const std::string& label, const std::string& def) {
  print(def.empty() ? label + ": " : label + " [" + def + "]: ");
  std::string line;
  // getline also sets eof when the text stops without a newline, so "cmake" cut off before its
  // line end is refused just like empty input.
  if (!std::getline(in, line) || in.eof()) {
    return Error::New(in.eof() ? "unexpected end of input" : "failed to read the answer");
  }
  std::string answer(strutils::Trim(line));
  // A blank answer takes the default; with an empty def the caller gets an empty string and no
  // error.
  return answer.empty() ? def : answer;
}

Error PromptMissing(Options& opts, std::istream& in) {
  if (opts.Platform.empty()) opts.Platform = "cross-platform";
  if (opts.Category.empty()) opts.Category = "extra-ecosystems";
  if (!contains(ValidPlatforms(), opts.Platform)) {
    return Errorf("invalid platform %q. Valid options: %s", opts.Platform, join(ValidPlatforms()));
  }
  if (!contains(ValidCategories(), opts.Category)) {
    return Errorf("invalid category %q. Valid options: %s", opts.Category, join(ValidCategories()));
  }
  // The answer is stored unchecked; a bad name is refused later, when Run calls validateName.
  if (opts.Name.empty()) {
    ASSIGN_OR_RETURN(auto name, prompt(in,
                       "Plugin name (identifies the software ecosystem your plugin will inventory, e.g. debian-dpkg, "
                       "rhel-rpm, python-pip, cmake)",
                       "my-custom-ecosystem"));
    opts.Name = name;
  }
  if (opts.Path.empty()) {
    ASSIGN_OR_RETURN(auto path, prompt(in, "Project directory", "my-kestrix-plugins"));
    opts.Path = path;
  }
  return {};
}

Error PromptMissing(Options& opts) { return PromptMissing(opts, std::cin); }

// Returns an empty Error for a good name. The name becomes a directory name and is pasted
// unescaped into Lua strings by the templates, so slashes, quotes and backslashes must stay
// outside the accepted set.
Error validateName(const std::string& name) {
  if (name.empty()) return Error::New("plugin name is required");
  if (auto bad = invalidCharacter(name)) {
    return Errorf("plugin name %q contains invalid character %q; use only letters, digits, hyphens, and underscores",
                  name, *bad);
  }
  return {};
}

// Makes the tail of the event name in the full templates: "my-custom_tool" gives "MyCustomTool". A
// digit uses up the turn for a capital, so "9lives" stays as it is while "9-lives" gives "9Lives".
std::string toPascalCase(const std::string& name) {
  std::string out;
  bool upper = true;
  for (char c : name) {
    if (c == '-' || c == '_') {
      upper = true;
      continue;
    }
    // In ASCII a capital lies 32 below its small letter: 'a' is 97, 'A' is 65.
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    upper = false;
  }
  return out;
}

// Builds the whole list in memory and leaves the disk alone; Run writes the entries in this order.
// WithExample is tested before WithOverrides, so the example wins when both are set. Entries under
// the two plug-in directories are not shared, those for the project as a whole are.
std::vector<ProjectFile> projectFiles(const Options& o) {
  std::string P = strutils::Clean(o.Path);
  std::string D = strutils::Join({P, "discovery", o.Platform, o.Category, o.Name});
  std::string C = strutils::Join({P, "collection", o.Platform, o.Category, o.Name});
  std::vector<ProjectFile> files = {
      {D + "/init.lua", o.WithExample     ? discoveryExampleTemplate(o.Name)
                        : o.WithOverrides ? discoveryFullTemplate(o.Name)
                                          : discoveryMinimalTemplate(o.Name),
       false},
      {D + "/init_test.lua", o.WithExample ? testExampleTemplate(o.Name) : testCleanTemplate(o.Name), false},
      {D + "/_testdata/.gitkeep", "", false},
      {C + "/init.lua", o.WithExample     ? collectionExampleTemplate(o.Name)
                        : o.WithOverrides ? collectionFullTemplate(o.Name)
                                          : collectionMinimalTemplate(o.Name),
       false},
      {P + "/library/kestrix.lua", TypeAnnotations(), true},
      {P + "/.vscode/settings.json",
       "{\n  \"Lua.workspace.library\": [\n    \"library\"\n  ],\n  \"Lua.diagnostics.globals\": [\n    \"kestrix\",\n"
       "    \"testing\"\n  ],\n  \"Lua.diagnostics.disable\": [\n    \"lowercase-global\"\n  ]\n}\n",
       true},
      {P + "/.gitignore", "# Build artifacts\n*.o\n*.so\n*.dylib\n\n# Operating-system files\n.DS_Store\nThumbs.db\n\n"
                          "# Editor backups\n*~\n*.swp\n*.swo\n",
       true},
      {P + "/docs/kestrix-plugin-developer-guide.md", DeveloperGuide(), true},
      {P + "/docs/kestrix-plugin-testing-guide.md", TestingGuide(), true},
      {P + "/docs/kestrix-plugin-api-reference.md", APIReference(), true},
      {P + "/README.md", readmeTemplate(o.Name, P, D, C), true},
      {P + "/AGENTS.md", AgentsGuide(), true},
  };
  // testExampleTemplate expects these three packages with these versions in this order, so change
  // both together.
  if (o.WithExample) {
    files.push_back({D + "/_testdata/example.lock",
                     "my-package-alpha==1.0.0\nmy-package-beta==2.3.1\nmy-package-gamma==0.9.5\n", false});
    // Input for test_empty_directory: the example discovery script looks for example.lock, so
    // .gitkeep yields no finding.
    files.push_back({D + "/_testdata/empty/.gitkeep", "", false});
  }
  return files;
}

void printNextSteps(const Options& o) {
  std::string P = strutils::Clean(o.Path);
  std::string D = strutils::Join({P, "discovery", o.Platform, o.Category, o.Name});
  std::string C = strutils::Join({P, "collection", o.Platform, o.Category, o.Name});
  // The deploy lines show just the last path element, since the tree may be copied elsewhere:
  // "work/my-plugins" is printed as /path/to/my-plugins.
  std::string last = strutils::Base(P);
  std::string s;
  s += Sprintf("\nCreated plugin %q in %s/\n", o.Name, P);
  s += "\nNext steps:\n\n  Get started:\n    1. Open plugin folder in a code editor (VS Code recommended)\n"
       "    2. Add test files that your plugin will discover and parse\n"
       "       (e.g., config files, lockfiles, binaries, etc.):\n";
  s += Sprintf("       %s/\n", D + "/_testdata");
  s += Sprintf("\n  Develop:\n    3. Edit discovery:    %s/init.lua\n    4. Edit collection:   %s/init.lua\n", D, C);
  s += Sprintf("\n  Test:\n    5. Write unit tests:  %s/init_test.lua\n    6. Run unit tests:    quillan-kestrix plugin "
               "test --path %s\n",
               D, P);
  s += Sprintf("\n  Deploy:\n    7. Distribute your plugin directory wherever you run quillan-kestrix:\n"
               "       quillan-kestrix <arguments> --plugin-dir /path/to/%s\n\n       Example:\n"
               "       quillan-kestrix container --image alpine:latest -o /tmp/sbom.json --plugin-dir /path/to/%s\n",
               last, last);
  s += "\nFor code completion, install the VS Code Lua language server extension:\n"
       "  https://marketplace.visualstudio.com/items?itemName=sumneko.lua\n";
  s += Sprintf("\nFor more information:\n  - Plugin guide:    %s/docs/kestrix-plugin-developer-guide.md\n"
               "  - Testing guide:   %s/docs/kestrix-plugin-testing-guide.md\n"
               "  - API reference:   %s/docs/kestrix-plugin-api-reference.md\n",
               P, P, P);
  s += "  - Documentation:   https://docs.pelnor.example/quillan-kestrix/\n";
  print(s);
}

Error Run(const Options& o) {
  RETURN_IF_ERROR(validateName(o.Name));
  std::string P = strutils::Clean(o.Path);
  std::string D = strutils::Join({P, "discovery", o.Platform, o.Category, o.Name});
  std::string C = strutils::Join({P, "collection", o.Platform, o.Category, o.Name});
  // Comes before the first mkdir, so a refused run changes nothing on disk.
  if (dirExists(D)) {
    return Errorf("plugin %q already exists at %s; remove the existing plugin or choose a different name", o.Name, D);
  }
  // writeFile makes no parents, so this list must cover the directory of every entry of
  // projectFiles. The project directory itself arises on the way, as a parent of the others.
  std::vector<std::string> dirs = {D, D + "/_testdata", C, P + "/library", P + "/.vscode", P + "/docs"};
  if (o.WithExample) dirs.push_back(D + "/_testdata/empty");
  for (const auto& d : dirs) {
    RETURN_IF_ERROR(mkdirAll(d)) << "creating directory " << d;
  }
  // Files of the plug-in itself are written in any case. For a shared path Lstat looks at the
  // entry itself, so even a link that leads nowhere counts as present and is kept.
  for (const auto& f : projectFiles(o)) {
    // A user's edits of the shared files survive a second plug-in.
    if (f.shared && Lstat(f.path).ok()) continue;
    RETURN_IF_ERROR(writeFile(f.path, f.content)) << "writing " << f.path;
    if (o.Verbose) print(Sprintf("  created %s\n", f.path));
  }
  printNextSteps(o);
  return {};
}

}  // namespace kestrix::cli::scaffold
