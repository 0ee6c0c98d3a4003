/*
 * Runs small Lua expressions against the kestrix table and compares the printed result with an
 * expected string. A Snippets machine made without a target shows what exists before a binding;
 * one made with a target shows the bound functions over real files, archives, executables and a
 * registry hive in temporary directories. The Bound fixture builds a shared tree, and some tests
 * add files to it or change its config. Soft failures appear as nil and a message, raised Lua
 * errors as their text. Tests that need zip, gcc or mingw-w64 tools skip themselves when these are
 * absent.
 */
#include "internal/luaplugin/plugin/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/artifacts/artifactstest/hosttree.h"
#include "internal/common/format.h"
#include "internal/config/config.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/plugintest.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/process.h"
#include "internal/windows/windowstest/hivewriter.h"

namespace kestrix::luaplugin::plugin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using plugintest::HostTarget;
using plugintest::ScopedHostTarget;
using plugintest::Snippets;

// expr may list several Lua values, and want is their printed form: values are joined with a bar,
// tables stand in braces, strings have no quotes.
struct evalCase {
  std::string expr, want;
};

void expectAll(Snippets& vm, const std::vector<evalCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(vm.Eval(c.expr), c.want) << c.expr;
}

TEST(Unbound, ConstantsAndFunctionsOnly) {
  Snippets vm;
  EXPECT_EQ(vm.Eval("kestrix.properties.NAMESPACE, kestrix.hash_algorithms.SHA256, kestrix.purl_types.NONE"),
            "pelnor:quillan:sbom_generator: | SHA-256 | none");
  // Counts every entry of the table, constant tables and functions alike, so adding or removing
  // one changes this number.
  EXPECT_EQ(vm.Eval("(function() local n = 0 for _ in pairs(kestrix) do n = n + 1 end return n end)()"), "13");
  // Target functions and logging come with a binding; before that their names read as nil.
  EXPECT_EQ(vm.Eval("kestrix.get_platform, kestrix.log_info"), "nil | nil");
}

TEST(Regex, Functions) {
  Snippets vm;
  // Empty matches need care: regex_find treats the empty match of x* in abc as nil, while
  // regex_find_all returns four of them, one before each letter and one at the end. A group that
  // takes no part, (x)? in ab, yields an empty string so that later groups keep their positions.
  // In a replacement $1x names a group called 1x, which does not exist and expands to nothing, so
  // a1 becomes a; ${1}x gives a1x, and $$ is a literal dollar sign.
  expectAll(vm, {
                    {R"~(kestrix.regex_find("abc", "x*"))~", "nil"},
                    {R"~(kestrix.regex_find("v1.2", "[0-9.]+"))~", "1.2"},
                    {R"~(kestrix.regex_match("ab", "(a)(x)?(b)"))~", "{ab,a,,b}"},
                    {R"~(kestrix.regex_match("zz", "a"))~", "nil"},
                    {R"~(kestrix.regex_find_all("a1b22", "[0-9]+"))~", "{1,22}"},
                    {R"~(kestrix.regex_find_all("a1b22", "[0-9]+", 1))~", "{1}"},
                    {R"~(kestrix.regex_find_all("a1b22", "[0-9]+", 0))~", "nil"},
                    {R"~(kestrix.regex_find_all("abc", "x*"))~", "{,,,}"},
                    {R"~(kestrix.regex_replace("release 1.2", "(\\d+)\\.(\\d+)", "$2.$1"))~", "release 2.1"},
                    {R"~(kestrix.regex_replace("a1", "(\\d)", "$1x"))~", "a"},
                    {R"~(kestrix.regex_replace("a1", "(\\d)", "${1}x"))~", "a1x"},
                    {R"~(kestrix.regex_replace("a1", "(?P<n>\\d)", "<$n$$>"))~", "a<1$>"},
                    {R"~(kestrix.regex_replace("abc", "x*", "-"))~", "-a-b-c-"},
                    {R"~(kestrix.regex_find("ABC", "(?i)b"))~", "B"},
                });
  // A malformed pattern is returned as nil and a message; arguments of the wrong type raise an
  // error, and the limit "1" is not converted from a string.
  EXPECT_THAT(vm.Eval(R"~(kestrix.regex_find("a", "(a"))~"), StartsWith("nil | invalid regex: "));
  EXPECT_THAT(vm.Eval(R"~(kestrix.regex_find_all("a", "a", "1"))~"), HasSubstr("bad argument #3"));
  EXPECT_THAT(vm.Eval(R"~(kestrix.regex_find({}, "a"))~"), HasSubstr("bad argument #1"));
}

TEST(Decode, JSON) {
  Snippets vm;
  // A null member leaves no entry, and object keys stay strings: after {"1":2} the numeric index 1
  // finds nothing. Numbers become doubles, so 9007199254740993, which is 2^53 + 1, compares equal
  // to 2^53.
  expectAll(vm, {
                    {R"~(kestrix.json_decode('{"a":null,"b":[1,null,3],"1":true}'))~", "{1=true,b={1,3}}"},
                    {R"~(kestrix.json_decode('null'))~", "nil"},
                    {R"~(kestrix.json_decode('[]'))~", "{}"},
                    {R"~(kestrix.json_decode('"s"'))~", "s"},
                    {R"~(kestrix.json_decode('9007199254740993') == 2^53)~", "true"},
                    {R"~(kestrix.json_decode('{"1":2}')[1])~", "nil"},
                });
  EXPECT_THAT(vm.Eval(R"~(kestrix.json_decode('{"a":'))~"), StartsWith("nil | json decode: "));
  EXPECT_THAT(vm.Eval(R"~(kestrix.json_decode('[1] x'))~"), StartsWith("nil | json decode: "));
  // The limit is tested on both sides: 256 nested arrays decode, and 100000 are refused with a
  // message.
  EXPECT_EQ(vm.Eval("kestrix.json_decode(string.rep('[', 100000) .. string.rep(']', 100000))"),
            "nil | json decode: document is nested deeper than 256 levels");
  EXPECT_EQ(vm.Eval("type(kestrix.json_decode(string.rep('[', 256) .. string.rep(']', 256)))"), "table");
}

TEST(Decode, XML) {
  Snippets vm;
  // Text around a child is joined (hi and there become hithere), text of blanks alone is dropped,
  // and prefixes are cut, so p:a is stored as a and xmlns:p as the attribute p. Decoding ends with
  // the first element: the b element and the junk that follow it cause no error.
  expectAll(vm, {
                    {R"~(kestrix.xml_decode('<a x="1">hi<b/>there</a>'))~", "{{_name=b},_attr={x=1},_name=a,_text=hithere}"},
                    {R"~(kestrix.xml_decode('<a>  </a>'))~", "{_name=a}"},
                    {R"~(kestrix.xml_decode('<p:a xmlns:p="u" p:k="v"/>'))~", "{_attr={k=v,p=u},_name=a}"},
                    {R"~(kestrix.xml_decode(''))~", "nil"},
                    {R"~(kestrix.xml_decode('<?xml version="1.0"?><!-- c -->'))~", "nil"},
                    {R"~(kestrix.xml_decode('<a><![CDATA[x]]></a><b/>junk<'))~", "{_name=a,_text=x}"},
                });
  EXPECT_THAT(vm.Eval(R"~(kestrix.xml_decode('<a>'))~"), StartsWith("nil | xml decode: "));
  EXPECT_THAT(vm.Eval(R"~(kestrix.xml_decode('<?xml version="1.0" encoding="ISO-8859-1"?><a/>'))~"),
              StartsWith("nil | xml decode: "));
  EXPECT_EQ(vm.Eval(R"~(kestrix.xml_decode('<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>'))~"),
            "nil | xml decode: entity declarations are not supported");
  // None of these elements is closed, yet the message is about depth: the limit stops the decoder
  // before it reaches the missing end tags.
  EXPECT_EQ(vm.Eval("kestrix.xml_decode(string.rep('<a>', 100000))"),
            "nil | xml decode: document is nested deeper than 256 levels");
}

// A tree of real files for the target-bound functions.
class Bound : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(dir_ / "usr/bin/curl", "curl");
    testutil::WriteFile(dir_ / "usr/bin/curl-config", "cfg");
    testutil::WriteFile(dir_ / "app/VERSION", "1");
    testutil::WriteFile(dir_ / "app/a.txt", "one\r\ntwo\nthree");
    // The link points to a file inside the tree and is also in the file list, so searches have
    // something to leave out and reads have something to follow.
    ASSERT_EQ(::symlink((dir_ / "usr/bin/curl").c_str(), (dir_ / "app/curl").c_str()), 0);
    for (const char* p : {"usr/bin/curl", "usr/bin/curl-config", "app/VERSION", "app/a.txt", "app/curl"}) {
      target_.Files.push_back(dir_ / p);
    }
    // The root makes the temporary directory the boundary for reads, which is why /etc/passwd is
    // refused in the tests below.
    target_.Roots = {dir_.path()};
    target_.Config->ResourceType = 4;
  }
  std::string P(const std::string& rel) { return dir_ / rel; }
  std::string Q(const std::string& rel) { return Quote(P(rel)); }

  testutil::TempDir dir_;
  ScopedHostTarget target_;
};

TEST_F(Bound, FileListQueries) {
  Snippets vm(&target_);
  auto list = [&](std::initializer_list<const char*> rels) {
    std::string s = "{";
    bool first = true;
    for (const char* r : rels) {
      s += (first ? "" : ",") + P(r);
      first = false;
    }
    return s + "}";
  };
  // The list holds five paths, but searches for curl or for the empty suffix leave out app/curl,
  // because it is a link. '*.txt' finds nothing since the pattern is tried against the absolute
  // path. Home directories are empty for a target of type directory.
  expectAll(vm, {
                    {"#kestrix.get_file_list()", "5"},
                    {"kestrix.find_files_by_name({'curl', 5})", list({"usr/bin/curl"})},
                    {"kestrix.find_files_by_name_icase({'version'})", list({"app/VERSION"})},
                    {"kestrix.find_files_by_suffix({''})",
                     list({"usr/bin/curl", "usr/bin/curl-config", "app/VERSION", "app/a.txt"})},
                    {"kestrix.find_files_by_suffix({})", "{}"},
                    {"kestrix.find_files_by_path_regex({'bin/curl-'})", list({"usr/bin/curl-config"})},
                    {"kestrix.glob_find_files('*.txt')", "{}"},
                    {"kestrix.glob_find_files(" + Quote(P("app") + "/*.txt") + ")", list({"app/a.txt"})},
                    {"kestrix.get_artifact_type(), kestrix.should_collect_licenses()", "directory | false"},
                    {"kestrix.get_home_dirs()", "{}"},
                });
  // The two searches report a bad pattern differently: the regex one raises, the glob one returns
  // nil and a message.
  EXPECT_THAT(vm.Eval("kestrix.find_files_by_path_regex({'('})"), HasSubstr("invalid regex \"(\": "));
  EXPECT_THAT(vm.Eval("kestrix.glob_find_files('[')"), StartsWith("nil | invalid glob pattern: "));
  // The 5 is no table, yet the message is about the target: its type is checked before the
  // argument.
  EXPECT_EQ(vm.Eval("kestrix.resolve_glob_paths(5)"),
            "nil | resolve_glob_paths is only available on localhost artifacts; call it from get_localhost_scan_paths()");
}

TEST_F(Bound, ReadingAndTheBoundary) {
  Snippets vm(&target_);
  // An empty needle counts as found, and contains_bytes answers in the order of its needles.
  // read_dir reports app/curl as a non-directory entry, and the expected size of app is taken from
  // Stat because it depends on the file system.
  expectAll(vm, {
                    {"kestrix.read_file('/etc/passwd')", "nil | path resolves outside the artifact"},
                    // A link inside the target is followed.
                    {"kestrix.read_file(" + Q("app/curl") + ")", "curl"},
                    {"kestrix.read_file(" + Q("app/VERSION") + ")", "1"},
                    {"kestrix.file_stat(" + Q("app") + ")", "{is_dir=true,is_regular=false,size=" +
                                                                 std::to_string(Stat(P("app"))->Size) + "}"},
                    {"kestrix.read_dir(" + Q("app") + ")",
                     "{{is_dir=false,name=VERSION},{is_dir=false,name=a.txt},{is_dir=false,name=curl}}"},
                    {"kestrix.hash('abc', 'SHA-256')",
                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                    {"kestrix.hash('abc', 'SHA-1')", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                    {"kestrix.hash_file(" + Q("app/VERSION") + ", 'SHA-1')", "356a192b7913b04c54574d18c28d46e6395428ab"},
                    {"kestrix.contains_bytes(" + Q("app/a.txt") + ", {'two', '', 'zz'})", "{true,true,false}"},
                    {"kestrix.contains_bytes(" + Q("app/a.txt") + ", {})", "{}"},
                    {"kestrix.registry_open_key('SOFTWARE\\\\X')", "nil | registry is not supported on this platform"},
                });
  EXPECT_EQ(vm.Eval("kestrix.hash('abc', 'sha256')"),
            "nil | unsupported hash algorithm \"sha256\" (use kestrix.hash_algorithms constants, e.g. "
            "kestrix.hash_algorithms.SHA256)");
  // search_binary wants an executable format and turns down a text file, while search_binary_raw
  // searches the plain bytes and returns the leftmost match, tw before th.
  EXPECT_EQ(vm.Eval("kestrix.search_binary(" + Q("app/a.txt") + ", 'x')"), "nil | unsupported binary type");
  EXPECT_EQ(vm.Eval("kestrix.search_binary_raw(" + Q("app/a.txt") + ", 't[wh]')"), "tw");
}

// Debian's layout puts links where plug-ins look (catalina.jar,
// redis-server): a link whose end lies inside the target is read there, a
// link that leads out is refused, and file_stat still describes the link.
TEST_F(Bound, LinksInsideTheTargetAreFollowed) {
  testutil::WriteFile(P("java/catalina-10.jar"), "jar");
  std::filesystem::create_directories(P("usr/lib"));
  // The relative target counts from usr/lib, so two steps up lead to the tree's root and then into
  // java.
  ASSERT_EQ(::symlink("../../java/catalina-10.jar", P("usr/lib/catalina.jar").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/hostname", P("app/out").c_str()), 0);
  ASSERT_EQ(::symlink("../usr", P("app/usr").c_str()), 0);
  Snippets vm(&target_);
  // A link to a regular file shows is_regular and is_dir both false, since file_stat describes the
  // link. It still refuses app/out, because the end of a link is checked even when the link is not
  // followed.
  expectAll(vm, {
                    {"kestrix.read_file(" + Q("usr/lib/catalina.jar") + ")", "jar"},
                    {"kestrix.read_file(" + Q("app/usr/bin/curl-config") + ")", "cfg"},
                    {"kestrix.search_binary_raw(" + Q("usr/lib/catalina.jar") + ", 'j.r')", "jar"},
                    {"kestrix.read_file(" + Q("app/out") + ")", "nil | path resolves outside the artifact"},
                    {"kestrix.file_stat(" + Q("usr/lib/catalina.jar") + ").is_regular", "false"},
                    {"kestrix.file_stat(" + Q("usr/lib/catalina.jar") + ").is_dir", "false"},
                    {"kestrix.file_stat(" + Q("app/out") + ")", "nil | path resolves outside the artifact"},
                });
}

// What a plug-in reads into memory at once has a cap of its own while
// --max-read-file-size keeps its default; the option still sets it.
TEST_F(Bound, DefaultReadCapOfPluginReads) {
  auto log = std::make_shared<testutil::LogCapture>();
  logger::SetLogger(log);
  // Sparse: big on paper, nothing on disk.
  ASSERT_EQ(::truncate(P("app/VERSION").c_str(), kDefaultPluginReadBytes + 1), 0);
  target_.Config->MaxReadFileBytes = config::kDefaultMaxReadFileBytes;
  {
    // The file is one byte over the 64 MiB default: 64 * 1024 * 1024 = 67108864. read_file refuses
    // it, while hash_file returns 40 hex digits, the length of a SHA-1.
    Snippets vm(&target_);
    EXPECT_EQ(vm.Eval("kestrix.read_file(" + Q("app/VERSION") + ")"),
              "nil | file " + P("app/VERSION") + " is 67108865 bytes, over the read cap of 67108864 bytes "
              "(--max-read-file-size)");
    // Hashing streams: only the run's read cap applies.
    EXPECT_EQ(vm.Eval("#kestrix.hash_file(" + Q("app/VERSION") + ", 'SHA-1')"), "40");
  }
  EXPECT_THAT(log->Warnings(), Contains(HasSubstr("skipping read_file of \"" + P("app/VERSION") +
                                                  "\": size 67108865 bytes exceeds the plugin read cap (67108864 "
                                                  "bytes); --max-read-file-size sets it")));
  target_.Config->MaxReadFileBytes = kDefaultPluginReadBytes + 2;
  {
    Snippets vm(&target_);
    EXPECT_EQ(vm.Eval("#kestrix.read_file(" + Q("app/VERSION") + ")"), "67108865");
  }
  // The logger is shared by the whole process, so the capture is taken out again before other
  // tests run.
  logger::SetLogger(nullptr);
}

TEST_F(Bound, DefaultReadCapOfZipEntries) {
  if (!testutil::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  auto log = std::make_shared<testutil::LogCapture>();
  logger::SetLogger(log);
  testutil::WriteFile(P("jar/META-INF/MANIFEST.MF"), "Manifest-Version: 1.0\n");
  // big is one byte over the default cap but, being all zeros, packs into a small archive. The
  // refusal below therefore depends on the unpacked size.
  ASSERT_EQ(testutil::Sh("cd " + testutil::ShellQuote(P("jar")) + " && truncate -s 67108865 big && zip -q -r ../x.jar META-INF big"), 0);
  target_.Config->MaxReadFileBytes = config::kDefaultMaxReadFileBytes;
  {
    Snippets vm(&target_);
    EXPECT_EQ(vm.Eval("kestrix.read_zip_entry(" + Q("x.jar") + ", 'META-INF/MANIFEST.MF')"), "Manifest-Version: 1.0\n");
    EXPECT_THAT(vm.Eval("kestrix.read_zip_entry(" + Q("x.jar") + ", 'big')"),
                HasSubstr("over the read cap of 67108864 bytes"));
  }
  EXPECT_THAT(log->Warnings(), Contains(HasSubstr("skipping read_zip_entry of \"big\" in \"" + P("x.jar") +
                                                  "\": size 67108865 bytes exceeds the plugin read cap")));
  logger::SetLogger(nullptr);
}

TEST_F(Bound, ReadCapGivesAMessage) {
  target_.Config->MaxReadFileBytes = 2;
  Snippets vm(&target_);
  EXPECT_THAT(vm.Eval("kestrix.read_file(" + Q("app/a.txt") + ")"), HasSubstr("over the read cap of 2 bytes"));
  EXPECT_THAT(vm.Eval("kestrix.hash_file(" + Q("app/a.txt") + ", 'SHA-256')"), HasSubstr("over the read cap of 2 bytes"));
  EXPECT_EQ(vm.Eval("kestrix.read_file(" + Q("app/VERSION") + ")"), "1");
  // The handle from open_file is not held to the cap of two bytes: asking for 100 bytes returns
  // the 14 that the file has.
  EXPECT_EQ(vm.Eval("(function() local h = kestrix.open_file(" + Q("app/a.txt") + ") return h:read(100) end)()"),
            "one\r\ntwo\nthree");
}

TEST_F(Bound, FileHandles) {
  std::string big(70000, 'x');
  testutil::WriteFile(P("app/long"), big + "\n");
  Snippets vm(&target_);
  ASSERT_EQ(vm.Run("h = kestrix.open_file(" + Q("app/a.txt") + ")"), "");
  // read_line strips both CR LF and LF and returns the last line though no newline ends it; from
  // then on it gives nil each time. select('#') counts returned values, so 0 | 0 shows that
  // closing twice returns nothing and raises nothing.
  expectAll(vm, {
                    {"h:read_line(), h:read_line(), h:read_line()", "one | two | three"},
                    {"h:read_line()", "nil"},
                    {"h:read_line()", "nil"},
                    {"h:read(0)", "nil"},
                    {"select('#', h:close()), select('#', h:close())", "0 | 0"},
                });
  // h is closed by now, so this shows the count being checked before the state of the handle.
  EXPECT_THAT(vm.Eval("h:read(-1)"), HasSubstr("count must not be negative"));
  EXPECT_THAT(vm.Eval("h.read_line('x')"), HasSubstr("bad argument #1"));
  // Some other userdata (a script can make none of its own).
  lua_newuserdata(vm.L, 1);
  lua_setglobal(vm.L, "other");
  // registry_open_key gives nil here, so the or hands over other, a userdata of a foreign type,
  // which the handle's type check must turn down before using its memory.
  EXPECT_THAT(vm.Eval("h.read_line(kestrix.registry_open_key('x') or other)"), HasSubstr("FileHandle expected"));
  ASSERT_EQ(vm.Run("g = kestrix.open_file(" + Q("app/VERSION") + ")"), "");
  expectAll(vm, {{"g:read(10)", "1"}, {"g:read(10)", "nil"}});
  ASSERT_EQ(vm.Run("l = kestrix.open_file(" + Q("app/long") + ")"), "");
  EXPECT_THAT(vm.Eval("l:read_line()"), StartsWith("nil | line too long"));
  EXPECT_THAT(vm.Eval("l:read_line()"), StartsWith("nil | line too long"));
  EXPECT_EQ(vm.Eval("select('#', kestrix.registry_close(other)), select('#', kestrix.registry_close(g))"), "0 | 0");
  // The handle's type keeps its metatable to itself: no finaliser can be put there.
  expectAll(vm, {{"getmetatable(g)", "false"}, {"newproxy", "nil"}});
  EXPECT_THAT(vm.Eval("setmetatable(g, {__gc = function() while true do end end})"), HasSubstr("bad argument #1"));
}

// Whatever is no regular file is refused by every function that reads,
// before it is opened for reading: a named pipe without a writer would hold
// a blocking open, and its reads, for ever.
TEST_F(Bound, NoFunctionReadsWhatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo(P("app/catalina.jar").c_str(), 0644), 0);
  target_.Files.push_back(P("app/catalina.jar"));
  // The refusal must hold for a target bounded to a root and for one that is not, so the same
  // calls run against both.
  for (bool scoped : {true, false}) {
    HostTarget host;
    host.Files = target_.Files;
    Snippets vm(scoped ? static_cast<artifacts::Artifact*>(&target_) : &host);
    std::string pipe = Q("app/catalina.jar");
    std::string refused = "nil | " + P("app/catalina.jar") + " is a named pipe, not a regular file";
    for (const std::string& call :
         {"kestrix.read_file(" + pipe + ")", "kestrix.open_file(" + pipe + ")",
          "kestrix.read_zip_entry(" + pipe + ", 'META-INF/MANIFEST.MF')", "kestrix.search_binary(" + pipe + ", 'x')",
          "kestrix.search_binary_all(" + pipe + ", '(x)')", "kestrix.search_binary_raw(" + pipe + ", 'x')",
          "kestrix.contains_bytes(" + pipe + ", {'x'})", "kestrix.hash_file(" + pipe + ", 'SHA-1')",
          "kestrix.sha256(" + pipe + ")", "kestrix.get_pe_version_info(" + pipe + ")",
          "kestrix.parse_product_version(" + pipe + ")", "kestrix.parse_file_version(" + pipe + ")"}) {
      EXPECT_EQ(vm.Eval(call), refused) << call << (scoped ? " (scoped)" : "");
    }
    EXPECT_EQ(vm.Eval("kestrix.open_file(" + Q("app") + ")"), "nil | " + P("app") + " is a directory, not a regular file");
    // file_stat answers for the pipe, since it describes the path and reads nothing from it.
    EXPECT_EQ(vm.Eval("kestrix.file_stat(" + pipe + ").is_regular"), "false");
  }
}

TEST_F(Bound, ZipEntries) {
  if (!testutil::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  testutil::WriteFile(P("jar/META-INF/MANIFEST.MF"), "Manifest-Version: 1.0\n");
  testutil::WriteFile(P("jar/big"), std::string(1 << 20, '0'));
  ASSERT_EQ(testutil::Sh("cd " + testutil::ShellQuote(P("jar")) + " && zip -q -r ../x.jar META-INF big"), 0);
  target_.Config->MaxReadFileBytes = 1000;
  Snippets vm(&target_);
  EXPECT_EQ(vm.Eval("kestrix.read_zip_entry(" + Q("x.jar") + ", 'META-INF/MANIFEST.MF')"), "Manifest-Version: 1.0\n");
  EXPECT_EQ(vm.Eval("kestrix.read_zip_entry(" + Q("x.jar") + ", 'meta-inf/manifest.mf')"),
            "nil | entry \"meta-inf/manifest.mf\" not found in " + P("x.jar"));
  EXPECT_THAT(vm.Eval("kestrix.read_zip_entry(" + Q("x.jar") + ", 'big')"), HasSubstr("over the read cap of 1000 bytes"));
  EXPECT_THAT(vm.Eval("kestrix.read_zip_entry(" + Q("app/a.txt") + ", 'x')"), StartsWith("nil | failed to open zip: "));
}

TEST_F(Bound, SearchesOverExecutables) {
  if (!testutil::HaveTool("gcc")) GTEST_SKIP() << "gcc is not installed";
  testutil::WriteFile(P("src/v.c"), "const char v[] = \"demo/1.2.3 Version: 4.5.6\";\nint main(void) { return v[0]; }\n");
  // The first gcc call fails when bin does not exist yet; the fallback makes the directory and
  // compiles again, and 2>/dev/null hides the first error.
  ASSERT_EQ(testutil::Sh("gcc -O0 -o " + testutil::ShellQuote(P("bin/demo")) + " " + testutil::ShellQuote(P("src/v.c")) +
                         " 2>/dev/null || (mkdir -p " + testutil::ShellQuote(P("bin")) + " && gcc -O0 -o " +
                         testutil::ShellQuote(P("bin/demo")) + " " + testutil::ShellQuote(P("src/v.c")) + ")"),
            0);
  Snippets vm(&target_);
  // search_binary returns the whole match even when the pattern has a group, so Version: stays in
  // the text. search_binary_all returns what the group caught, and nil for a pattern without a
  // group.
  expectAll(vm, {
                    {"kestrix.search_binary(" + Q("bin/demo") + ", 'demo/[0-9.]+')", "demo/1.2.3"},
                    {"kestrix.search_binary(" + Q("bin/demo") + ", 'Version: ([0-9.]+)')", "Version: 4.5.6"},
                    {"kestrix.search_binary_all(" + Q("bin/demo") + ", 'Version: ([0-9.]+)')", "{4.5.6}"},
                    {"kestrix.search_binary_all(" + Q("bin/demo") + ", 'Version: [0-9.]+')", "nil"},
                    {"kestrix.search_binary(" + Q("bin/demo") + ", 'nothing-here')", "nil"},
                });
  EXPECT_THAT(vm.Eval("kestrix.search_binary_all(" + Q("bin/demo") + ", 'x', nil)"), HasSubstr("bad argument #3"));
  EXPECT_THAT(vm.Eval("kestrix.search_binary(" + Q("bin/demo") + ", '(')"), StartsWith("nil | invalid regex: "));
}

TEST_F(Bound, MatchesStraddlingTheWindow) {
  // A match that starts 4 bytes before the 131072-byte boundary.
  std::string data(131072 - 4, 'a');
  // The ten bytes take offsets 131068 to 131077: demo lies before the boundary and /1.2.3 after
  // it, so a search that looked at each window alone would miss the match.
  data += "demo/1.2.3";
  data += std::string(1000, 'b');
  testutil::WriteFile(P("raw.bin"), data);
  Snippets vm(&target_);
  EXPECT_EQ(vm.Eval("kestrix.search_binary_raw(" + Q("raw.bin") + ", 'demo/[0-9.]+')"), "demo/1.2.3");
  EXPECT_EQ(vm.Eval("kestrix.contains_bytes(" + Q("raw.bin") + ", {'demo/1.2.3', 'bbb', 'zzz'})"), "{true,true,false}");
}

TEST(BoundPE, VersionAndSections) {
  if (!testutil::HaveTool("x86_64-w64-mingw32-windres")) GTEST_SKIP() << "mingw-w64 binutils are not installed";
  testutil::TempDir dir;
  // The four numbers of each version come back joined by dots, and ProductName comes back in a
  // string table under its block's key, 040904B0.
  testutil::WriteFile(dir / "v.rc",
                      "1 VERSIONINFO\nFILEVERSION 4,3,2,1\nPRODUCTVERSION 25,1,0,0\nBEGIN\n BLOCK \"StringFileInfo\"\n "
                      "BEGIN\n  BLOCK \"040904B0\"\n  BEGIN\n   VALUE \"ProductName\", \"Demo\"\n  END\n END\nEND\n");
  testutil::WriteFile(dir / "d.s", ".section .rdata,\"dr\"\n.ascii \"xx demo/1.2.3 yy\"\n.text\n.globl start\nstart:\nret\n");
  std::string q = testutil::ShellQuote(dir.path());
  ASSERT_EQ(testutil::Sh("cd " + q +
                         " && x86_64-w64-mingw32-windres --preprocessor=cat v.rc -O coff -o v.o && "
                         "x86_64-w64-mingw32-as d.s -o d.o && x86_64-w64-mingw32-ld -e start -o demo.exe d.o v.o"),
            0);
  HostTarget t;
  Snippets vm(&t);
  std::string exe = Quote(dir / "demo.exe");
  expectAll(vm, {
                    {"kestrix.search_binary(" + exe + ", 'demo/[0-9.]+')", "demo/1.2.3"},
                    {"kestrix.parse_file_version(" + exe + ")", "4.3.2.1"},
                    {"kestrix.parse_product_version(" + exe + ")", "25.1.0.0"},
                    {"kestrix.get_pe_version_info(" + exe + ")",
                     "{file_version=4.3.2.1,product_version=25.1.0.0,string_table={040904B0={ProductName=Demo}}}"},
                });
  EXPECT_THAT(vm.Eval("kestrix.get_pe_version_info(" + Quote(dir / "v.rc") + ")"), StartsWith("nil | "));
}

// A volume-like target whose "/" is a host directory.
class TreeTarget : public HostTarget {
 public:
  // Calls with target paths such as /home go to tree_, which looks them up under the root; other
  // facts come from HostTarget.
  explicit TreeTarget(std::string root) : tree_(std::move(root)) {}
  Result<std::unique_ptr<artifacts::File>> Open(const std::string& p) override { return tree_.Open(p); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) override { return tree_.ReadDir(p); }
  Result<FileInfo> Stat(const std::string& p) override { return tree_.Stat(p); }

 private:
  artifacts::artifactstest::HostTreeFS tree_;
};

TEST(BoundRegistry, VolumeHive) {
  using namespace windows::windowstest;
  HiveSpec spec;
  HiveKey demo;
  demo.name = "Demo";
  // Types 1, 4 and 7 are the registry's string, 32-bit integer and string list. The list ends with
  // an empty string, which is not part of the result {a,b}.
  demo.values = {{"Version", 1, U16("1.2.3", true)}, {"Count", 4, DWord(7)},
                 {"Names", 7, U16("a", true) + U16("b", true) + U16("", true)}};
  HiveKey sub;
  sub.name = "Child";
  demo.subkeys = {sub};
  spec.root.subkeys = {demo};
  testutil::TempDir dir;
  testutil::WriteFile(dir / "Windows/System32/config/SOFTWARE", BuildHive(spec).bytes);
  TreeTarget t(dir.path());
  t.Platform = "windows";
  t.Config->ResourceType = 5;
  Snippets vm(&t);
  // C++ and then Lua each halve the backslashes, so the function sees one between SOFTWARE and
  // Demo. k stays a global for the calls that follow.
  ASSERT_EQ(vm.Run("k = kestrix.registry_open_key('SOFTWARE\\\\Demo')"), "");
  expectAll(vm, {
                    {"kestrix.registry_get_string(k, 'Version')", "1.2.3"},
                    {"kestrix.registry_get_integer(k, 'Count')", "7"},
                    {"kestrix.registry_get_strings(k, 'Names')", "{a,b}"},
                    {"kestrix.registry_get_subkeys(k)", "{Child}"},
                    {"select('#', kestrix.registry_close(k)), select('#', kestrix.registry_close(k))", "0 | 0"},
                });
  // After closing, k no longer passes as a key, so using it raises an error; closing it twice
  // above did not.
  EXPECT_THAT(vm.Eval("kestrix.registry_get_string(k, 'Version')"), HasSubstr("RegistryKey expected"));
  EXPECT_THAT(vm.Eval("kestrix.registry_open_key('SOFTWARE\\\\Nope')"), StartsWith("nil | key: "));
}

TEST(BoundFacts, EnvironmentHidesTheProgramsSecrets) {
  HostTarget t;
  t.Env = {{"PATH", "/bin"}, {"QUILLAN_KESTRIX_PASSWORD", "s3cret"}, {"ZEL_SECRET_ACCESS_KEY", "k"}};
  Snippets vm(&t);
  EXPECT_EQ(vm.Eval("kestrix.get_env_vars()"), "{{key=PATH,value=/bin}}");
  // The expected drive comes from the test process's own environment, with C: when SystemDrive is
  // unset or empty.
  EXPECT_EQ(vm.Eval("kestrix.get_system_drive()"), getenv("SystemDrive") && *getenv("SystemDrive") ? getenv("SystemDrive") : "C:");
}

TEST(BoundFacts, HomeDirectoriesOfALocalHost) {
  testutil::TempDir dir;
  // Writing a file x makes each directory. Both spellings of lost+found must be skipped, whatever
  // their case.
  for (const char* d : {"home/alice", "home/lost+found", "home/Lost+Found", "root"}) testutil::WriteFile(dir / (std::string(d) + "/x"), "");
  TreeTarget t(dir.path());
  t.Config->ResourceType = 1;
  Snippets vm(&t);
  // The paths are the target's own, without the temporary directory in front.
  EXPECT_EQ(vm.Eval("kestrix.get_home_dirs()"), "{/home/alice,/root}");
  // The same machine is used again: the type is read from the config at each call and not stored
  // at binding.
  t.Config->ResourceType = 6;
  EXPECT_EQ(vm.Eval("kestrix.get_artifact_type(), #kestrix.get_home_dirs()"), "archive | 0");
}

}  // namespace
}  // namespace kestrix::luaplugin::plugin
