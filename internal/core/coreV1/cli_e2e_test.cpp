// Runs the built program the way a user does and checks the documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"

namespace {

using ::testing::HasSubstr;

using kestrix::testutil::Outcome;
using kestrix::testutil::ShellQuote;
using kestrix::testutil::Slurp;
const std::string& kProgram = kestrix::testutil::ProgramPath();

// Gives each test a temporary directory of its own, and the calls that run the program and
// validate what it wrote.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << kProgram << " is not built";
    dir_ = kestrix::testutil::MakeTempDir("kx-e2e-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped; dir_ is still empty then and there is nothing to
    // remove.
    if (!dir_.empty()) kestrix::testutil::RemoveTree(dir_);
  }
  // prefix runs before the program (for instance a user switch).
  Outcome Run(const std::string& args, const std::string& prefix = "") {
    // Only the program's path is quoted here. prefix and args reach the shell as they are, so
    // callers quote their own paths and end a prefix with a space.
    return kestrix::testutil::RunShell(prefix + ShellQuote(kProgram) + " " + args);
  }
  // Validates a document; fails when the validator cannot run here.
  void ExpectValid(const std::string& file) {
    auto v = kestrix::testutil::Validate(file);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
  std::string dir_;
};

// A tree holding one plain text file gives a valid document that describes the directory itself
// and has no components key at all, rather than an empty list.
TEST_F(Program, DirectoryDocument) {
  std::filesystem::create_directories(dir_ + "/tree/sub");
  std::ofstream(dir_ + "/tree/sub/a.txt") << "a";
  std::string outFile = dir_ + "/d.json";
  auto o = Run("directory --path " + ShellQuote(dir_ + "/tree") + " -q -o " + ShellQuote(outFile));
  ASSERT_EQ(o.status, 0) << o.err;
  auto doc = nlohmann::json::parse(Slurp(outFile));
  EXPECT_EQ(doc["bomFormat"], "CycloneDX");
  EXPECT_EQ(doc["specVersion"], "1.5");
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // serial number differs from run to run.
  EXPECT_EQ(doc["serialNumber"].get<std::string>().rfind("urn:uuid:", 0), 0u);
  const auto& subject = doc["metadata"]["component"];
  EXPECT_EQ(subject["type"], "file");
  EXPECT_EQ(subject["name"], dir_ + "/tree");
  EXPECT_EQ(subject["bom-ref"], "comp-1");
  const auto& tool = doc["metadata"]["tools"]["components"][0];
  EXPECT_EQ(tool["name"], "quillan-kestrix");
  EXPECT_EQ(tool["version"], "1.16.0");
  EXPECT_EQ(tool["hashes"][0]["alg"], "SHA-256");
  // A SHA-256 digest is 32 bytes, so 64 characters in hex. Only the length is checked, not the
  // value.
  EXPECT_EQ(tool["hashes"][0]["content"].get<std::string>().size(), 64u);
  EXPECT_EQ(tool["properties"][0]["name"], "pelnor:quillan:sbom_generator:resource_type");
  EXPECT_EQ(tool["properties"][0]["value"], "directory");
  EXPECT_FALSE(doc.contains("components"));
  ExpectValid(outFile);
}

// The scanner names of the listing's table, in the order shown.
std::vector<std::string> ListedNames(const std::string& table) {
  std::vector<std::string> names;
  std::istringstream in(table);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    // Only lines that open with a bar and a space count as rows; anything else printed around them
    // is passed over.
    if (line.rfind("| ", 0) != 0) continue;
    // In "| 7zip |" the second bar is at 7, so the cell is the six characters " 7zip ", and
    // trimming leaves "7zip".
    auto end = line.find('|', 1);
    std::string cell = line.substr(1, end - 1);
    cell.erase(0, cell.find_first_not_of(' '));
    // For a blank cell the search finds nothing, and npos + 1 wraps to 0, so the string stays
    // empty.
    cell.erase(cell.find_last_not_of(' ') + 1);
    if (header) {
      // The first row holds the column titles, not a scanner.
      header = false;
      continue;
    }
    // A row whose first cell is blank adds no name, so the result can be shorter than the number
    // of rows.
    if (!cell.empty()) names.push_back(cell);
  }
  return names;
}

// The listing's rows whose source column is source.
std::size_t RowsOfSource(const std::string& table, const std::string& source) {
  std::size_t n = 0;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    // The bar before the word and the space after it match a cell that starts with source,
    // whatever its column. A line counts once, however many cells match.
    if (line.rfind("| ", 0) == 0 && line.find("| " + source + " ") != std::string::npos) ++n;
  }
  return n;
}

TEST_F(Program, ListScanners) {
  auto o = Run("list-scanners");
  ASSERT_EQ(o.status, 0) << o.err;
  auto names = ListedNames(o.out);
  // 34 native scanners and the 50 discovery plug-ins the program carries.
  EXPECT_EQ(RowsOfSource(o.out, "native"), 34u) << o.out;
  EXPECT_EQ(RowsOfSource(o.out, "embedded"), 50u) << o.out;
  // 34 + 50 = 84: the names read from the first column must add up to the rows counted by source,
  // so a scanner with another source or a lost name shows here.
  ASSERT_EQ(names.size(), 84u) << o.out;
  EXPECT_EQ(names.front(), "7zip");
  EXPECT_EQ(names.back(), "zed-installation");
  EXPECT_THAT(o.out, HasSubstr("alpine-apk"));
  EXPECT_THAT(o.out, HasSubstr("windows-kb"));
  EXPECT_THAT(o.out, HasSubstr("Scans installed rpm packages"));
  EXPECT_THAT(o.out, HasSubstr("Scans Elasticsearch based on contents of"));

  o = Run("list-scanners --disable-native-scanners");
  ASSERT_EQ(o.status, 0) << o.err;
  // With the native scanners off, the plug-ins are all that is listed, so the names alone must
  // come to 50.
  EXPECT_EQ(RowsOfSource(o.out, "native"), 0u) << o.out;
  EXPECT_EQ(ListedNames(o.out).size(), 50u) << o.out;
}

TEST_F(Program, InvalidScannerSelection) {
  std::filesystem::create_directories(dir_ + "/tree");
  for (std::string word : {"--scanners all", "--additional-scanners Certificates"}) {
    auto o = Run("directory --path " + ShellQuote(dir_ + "/tree") + " " + word + " -q -o " + ShellQuote(dir_ + "/x.json"));
    EXPECT_EQ(o.status, 1) << word;
    // The rejected entry is what follows the first space: in "--scanners all" the space is at 10,
    // so the entry starts at 11 and is "all".
    std::string entry = word.substr(word.find(' ') + 1);
    EXPECT_THAT(o.err, HasSubstr("[InvalidClientConfig]: invalid scanner provided: '" + entry +
                                 "' - check your spelling and try again"));
    // A refused selection must not leave a document behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x.json"));
  }
}

TEST_F(Program, SingleExecutable) {
  std::string outFile = dir_ + "/b.json";
  auto o = Run("binary --path /usr/bin/true -q -o " + ShellQuote(outFile));
  ASSERT_EQ(o.status, 0) << o.err;
  auto doc = nlohmann::json::parse(Slurp(outFile));
  EXPECT_EQ(doc["metadata"]["component"]["type"], "file");
  EXPECT_EQ(doc["metadata"]["component"]["name"], "/usr/bin/true");
  ExpectValid(outFile);

  // The same command given a directory must fail with a message that names the path, instead of
  // scanning the directory's contents.
  o = Run("binary --path " + ShellQuote(dir_) + " -q");
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("[ArtifactTraversalFailed]: " + dir_ +
                               " is a directory when a regular file was expected"));
}

// Relies on a scan of the whole root file system outlasting the limit. The partial result must be
// dropped: an error status, and no file at the output path.
TEST_F(Program, TimeLimitGivesNoDocument) {
  std::string outFile = dir_ + "/t.json";
  auto o = Run("directory --path / --timeout 1 -q -o " + ShellQuote(outFile));
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("[TimeLimitExceeded]: time limit exceeded while analyzing artifact"));
  EXPECT_FALSE(std::filesystem::exists(outFile));
}

TEST_F(Program, UnreadableEntriesAreSkippedForAnOrdinaryUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  // nobody needs to reach the program and its own scratch directory.
  for (auto p = std::filesystem::path(kProgram).parent_path(); p != p.root_path(); p = p.parent_path()) {
    // access is asked as root, which gets past ordinary permission bits, so the others-execute bit
    // is what tells whether nobody may pass through. One closed parent is enough to make the
    // program unreachable.
    if (access(p.c_str(), R_OK | X_OK) != 0 ||
        (std::filesystem::status(p).permissions() & std::filesystem::perms::others_exec) == std::filesystem::perms::none) {
      GTEST_SKIP() << p << " is closed to other users";
    }
  }
  // The program runs as nobody but writes its document into this directory, so others need write
  // access to it.
  std::filesystem::permissions(dir_, std::filesystem::perms::all);
  std::string tree = dir_ + "/tree";
  std::filesystem::create_directories(tree + "/locked");
  std::ofstream(tree + "/locked/inside.txt") << "x";
  std::ofstream(tree + "/secret.txt") << "x";
  std::ofstream(tree + "/open.txt") << "x";
  // Both entries belong to root and are now closed to others: nobody can neither list locked nor
  // read secret.txt. The run must log this and still succeed.
  std::filesystem::permissions(tree + "/locked", std::filesystem::perms::owner_all);
  std::filesystem::permissions(tree + "/secret.txt", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string outFile = dir_ + "/u.json";
  // Leaves out -q and asks for file paths, as the checks below read the log on standard output.
  // HOME is pointed at the scratch directory because setpriv keeps the environment and would
  // otherwise pass on root's home.
  auto o = Run("directory --path " + ShellQuote(tree) + " --debug-file-paths -o " + ShellQuote(outFile),
               "HOME=" + dir_ + " setpriv --reuid=nobody --regid=nogroup --clear-groups ");
  ASSERT_EQ(o.status, 0) << o.err;
  // The log quotes the path once more inside its message text.
  EXPECT_THAT(o.out, HasSubstr("dirwalk failed to access path="));
  EXPECT_THAT(o.out, HasSubstr("open " + tree + "/locked: permission denied"));
  // The name of a file inside the closed directory must not turn up on either stream, as nobody
  // has no way to learn it.
  EXPECT_THAT(o.out + o.err, ::testing::Not(HasSubstr("inside.txt")));
  ExpectValid(outFile);
}

// A tree that many collectors read (dpkg, Python, npm, RubyGems, Composer,
// two plug-ins), with a Python package that dpkg owns and one package in
// two places: scanned again, on one processor or on all, the document is
// the same but for its serial number and time.
TEST_F(Program, SameTargetGivesTheSameDocument) {
  const std::string vol = dir_ + "/vol";
  auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(vol + rel).parent_path());
    std::ofstream(vol + rel) << text;
  };
  write("/etc/os-release", "ID=debian\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  std::string status;
  for (const char* p : {"bash", "zlib1g", "python3-six", "libc6", "coreutils", "tar"}) {
    // The empty line ends each package's entry; without it the fields of the next package would
    // run into this one.
    status += std::string("Package: ") + p + "\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0-1\n\n";
  }
  write("/var/lib/dpkg/status", status);
  // dpkg's list of files owned by python3-six names the METADATA file written next, so the same
  // files are claimed by a Debian package and read as a Python package.
  write("/var/lib/dpkg/info/python3-six.list",
        "/usr/lib/python3/dist-packages/six.py\n/usr/lib/python3/dist-packages/six-1.16.0.dist-info/METADATA\n");
  write("/usr/lib/python3/dist-packages/six-1.16.0.dist-info/METADATA",
        "Metadata-Version: 2.1\nName: six\nVersion: 1.16.0\n");
  write("/usr/lib/python3/dist-packages/six.py", "");
  // Three copies of one application put the same packages in several places, so a result that
  // depended on which copy was read first would differ between runs.
  for (const char* app : {"/srv/a", "/srv/b", "/srv/c"}) {
    write(std::string(app) + "/package-lock.json",
          R"({"lockfileVersion":3,"packages":{"":{"name":"app"},"node_modules/left-pad":{"version":"1.3.0"},)"
          R"("node_modules/chalk":{"version":"5.3.0"},"node_modules/ms":{"version":"2.1.3","dev":true}}})");
    write(std::string(app) + "/node_modules/left-pad/package.json", R"({"name":"left-pad","version":"1.3.0"})");
    write(std::string(app) + "/Gemfile.lock", "GEM\n  remote: https://rubygems.org/\n  specs:\n    rack (2.2.7)\n"
                                               "    rake (13.0.6)\n\nDEPENDENCIES\n  rack\n");
    write(std::string(app) + "/composer.lock", R"({"packages":[{"name":"psr/log","version":"3.0.0"}],)"
                                                R"("packages-dev":[{"name":"phpunit/phpunit","version":"10.3.2"}]})");
    write(std::string(app) + "/demo.lock", "x");
  }
  const std::string plugins = dir_ + "/P";
  auto plugin = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(plugins + rel).parent_path());
    std::ofstream(plugins + rel) << text;
  };
  // Both plug-ins look for the same demo.lock files. Each pushes a package of its own, demo-one or
  // demo-two, and both push shared 2.0, so two collectors report one package.
  for (const char* name : {"one", "two"}) {
    const std::string n = name;
    plugin("/discovery/cross-platform/extra-ecosystems/" + n + "/init.lua",
           "function discover() return kestrix.find_files_by_name({'demo.lock'}) end");
    plugin("/collection/cross-platform/extra-ecosystems/" + n + "/init.lua",
           "function collect(path) kestrix.push_package({name='demo-" + n +
               "', version='1.0', purl_type='generic', component_type=kestrix.component_types.APPLICATION}) "
               "kestrix.push_package({name='shared', version='2.0', purl_type='generic', "
               "component_type=kestrix.component_types.LIBRARY}) end");
  }
  auto scan = [&](const std::string& prefix, const std::string& name) {
    const std::string out = dir_ + "/" + name + ".json";
    auto o = Run("volume --path " + ShellQuote(vol) + " --plugin-dir " + ShellQuote(plugins) + " -q -o " +
                     ShellQuote(out),
                 prefix);
    EXPECT_EQ(o.status, 0) << o.err;
    // With exceptions turned off, unreadable text gives a discarded value, which is not an object.
    // The lambda then returns it unchanged, and the caller's check or comparison fails instead of
    // the parse throwing.
    auto doc = nlohmann::json::parse(Slurp(out), nullptr, false);
    if (doc.is_object()) {
      doc.erase("serialNumber");
      doc["metadata"].erase("timestamp");
    }
    return doc;
  };
  const auto first = scan("", "first");
  ASSERT_TRUE(first.is_object());
  std::set<std::string> purls;
  for (const auto& c : first.value("components", nlohmann::json::array())) {
    const std::string p = c.value("purl", "");
    purls.insert(p.substr(0, p.find('@')));
  }
  for (const char* want : {"pkg:deb/debian/bash", "pkg:pypi/six", "pkg:npm/left-pad", "pkg:gem/rack",
                           "pkg:composer/psr/log", "pkg:generic/demo-one", "pkg:generic/demo-two",
                           "pkg:generic/shared"}) {
    // Shows that the collectors really contributed. Without this, documents that all lacked the
    // same packages would still compare equal below. The set folds repeats, so this does not count
    // duplicates.
    EXPECT_EQ(purls.count(want), 1u) << want;
  }
  // One processor runs the collectors in turn, in another interleaving.
  const std::string one = kestrix::testutil::HaveTool("taskset") ? "taskset -c 0 " : "";
  // Where taskset is missing its prefix is empty, and the one-processor scan is then a plain
  // repeat.
  for (const auto& [prefix, name] : std::vector<std::pair<std::string, std::string>>{
           {"", "second"}, {one, "one-processor"}, {"", "third"}}) {
    // JSON equality ignores the order of keys in an object but not the order of array elements, so
    // components listed in another order fail here.
    EXPECT_EQ(scan(prefix, name), first) << name;
  }
}

}  // namespace
