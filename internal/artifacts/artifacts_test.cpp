/*
 * Tests the helpers that artifacts share: the event bus, the cap on whole-file reads, environment
 * variable splitting, host file access and plug-in reads. Tests that touch files use the TempDir
 * fixture, which gives each its own directory and sends the process-wide logger to a capture, so
 * warnings can be compared word for word. The cap is checked both with made-up stat functions,
 * which need no file, and with real sparse files on each host read path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "internal/artifacts/artifactstest/nullartifact.h"
#include "internal/artifacts/envvars.h"
#include "internal/artifacts/eventbus.h"
#include "internal/artifacts/fdfile.h"
#include "internal/artifacts/hostfs.h"
#include "internal/artifacts/pluginread.h"
#include "internal/artifacts/readcap.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::artifacts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using captureLogger = testutil::LogCapture;

// The logger is global, so TearDown takes the capture out again; otherwise later tests would log
// into it. The fixture keeps its own reference to read the warnings.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::MakeTempDir("kx-artifacts-");
    log_ = std::make_shared<captureLogger>();
    logger::SetLogger(log_);
  }
  void TearDown() override {
    logger::SetLogger(nullptr);
    testutil::RemoveTree(dir_);
  }
  // The stream is a temporary, closed at the end of its statement, so the content is on file
  // before the path is returned. Parent directories are not created.
  std::string Write(const std::string& name, const std::string& content) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string dir_;
  std::shared_ptr<captureLogger> log_;
};

TEST(EventBus, HandlersRunInSubscriptionOrderWithTheThreeValues) {
  EventBus bus;
  std::vector<std::string> calls;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the
  // subscription was accepted.
  ASSERT_FALSE(bus.Subscribe("found-dpkg-file", [&](const std::string& s, const std::vector<std::string>& p,
                                                    const PropertyList& props) {
    calls.push_back("first:" + s + ":" + p.at(0) + ":" + props.at(0).Value);
  }));
  ASSERT_FALSE(bus.Subscribe("found-dpkg-file", [&](const std::string&, const std::vector<std::string>& p,
                                                    const PropertyList&) { calls.push_back("second:" + p.at(0)); }));
  ASSERT_FALSE(bus.Subscribe("other", [&](auto&&...) { calls.push_back("other"); }));
  // Publish runs the handlers before it returns, which is why calls can be read on the next line
  // without waiting.
  bus.Publish("found-dpkg-file", "dpkg", {"/var/lib/dpkg/status"}, {{"k", "v"}});
  EXPECT_THAT(calls, ElementsAre("first:dpkg:/var/lib/dpkg/status:v", "second:/var/lib/dpkg/status"));
}

TEST(EventBus, TopicWithoutHandlersDoesNothing) {
  EventBus bus;
  bus.Publish("nobody", "x", {}, {});
  EXPECT_FALSE(bus.HasCallback("nobody"));
}

// An empty std::function throws when called, so it is refused at subscription, where the mistake
// is made, and leaves no entry behind for the topic.
TEST(EventBus, EmptyHandlerIsRefused) {
  EventBus bus;
  Error err = bus.Subscribe("t", EventHandler());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("not callable"));
  EXPECT_FALSE(bus.HasCallback("t"));
}

TEST(EventBus, HandlersNeverRunAtTheSameTime) {
  EventBus bus;
  std::atomic<int> inside{0}, maxInside{0}, total{0};
  ASSERT_FALSE(bus.Subscribe("t", [&](auto&&...) {
    // inside counts the handlers running at this moment, and maxInside keeps the highest count
    // seen; any overlap would raise it to 2 or more.
    int now = ++inside;
    int seen = maxInside.load();
    // A failed exchange reloads seen, so the loop ends once this thread has stored its count or
    // another has stored one at least as high.
    while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
    }
    // Gives other threads a chance to enter while this handler is still counted, which makes a
    // missing lock more likely to show.
    std::this_thread::yield();
    ++total;
    --inside;
  }));
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      for (int j = 0; j < 200; ++j) bus.Publish("t", "s", {}, {});
    });
  }
  for (auto& t : ts) t.join();
  // Eight threads with 200 publications each make 1600 calls, so none was dropped to avoid an
  // overlap.
  EXPECT_EQ(total.load(), 1600);
  EXPECT_EQ(maxInside.load(), 1);
}

// The outer handler publishes while its own publication is still running. The bus must let the
// same thread in again while keeping other threads out, as the test above demands; a plain mutex
// held around the handlers would hang here.
TEST(EventBus, HandlerThatPublishesDoesNotDeadlock) {
  EventBus bus;
  int inner = 0;
  ASSERT_FALSE(bus.Subscribe("outer", [&](auto&&...) { bus.Publish("inner", "s", {}, {}); }));
  ASSERT_FALSE(bus.Subscribe("inner", [&](auto&&...) { ++inner; }));
  bus.Publish("outer", "s", {}, {});
  EXPECT_EQ(inner, 1);
}

// The cap is inclusive: with a limit of 4, the file of 4 bytes is read without a warning and the
// one of 5 bytes is skipped with one.
TEST_F(TempDir, ReadCapAtAndAboveTheLimit) {
  config::Config cfg;
  cfg.MaxReadFileBytes = 4;
  std::string exact = Write("exact", "1234");
  std::string over = Write("over", "12345");
  StatFunc stat = [](const std::string& p) { return Lstat(p); };
  EXPECT_FALSE(ShouldSkipReadFile(exact, &cfg, stat));
  EXPECT_TRUE(log_->Warnings().empty());
  EXPECT_TRUE(ShouldSkipReadFile(over, &cfg, stat));
  EXPECT_THAT(log_->Warnings(),
              ElementsAre("skipping ReadFile of " + Quote(over) +
                          ": size 5 bytes exceeds MaxReadFileBytes (4). Increase --max-read-file-size to buffer this file."));
}

TEST(ReadCap, NoCapMakesNoStat) {
  int stats = 0;
  StatFunc stat = [&](const std::string&) -> Result<FileInfo> {
    ++stats;
    // A size of 1 GiB would exceed nearly any cap, but the counter is the real check: with a cap
    // of 0 or below, or without a configuration, the file must not even be looked at.
    return FileInfo{"x", 1 << 30};
  };
  config::Config cfg;
  for (std::int64_t cap : {0, -1}) {
    cfg.MaxReadFileBytes = cap;
    EXPECT_FALSE(ShouldSkipReadFile("/x", &cfg, stat));
  }
  EXPECT_FALSE(ShouldSkipReadFile("/x", nullptr, stat));
  EXPECT_EQ(stats, 0);
}

// When the size cannot be learned the read is not skipped, so the read itself runs into the
// problem and reports it as an error instead of passing for an empty file.
TEST(ReadCap, StatFailureDoesNotSkip) {
  config::Config cfg;
  cfg.MaxReadFileBytes = 1;
  StatFunc stat = [](const std::string& p) -> Result<FileInfo> { return PathError("lstat", p, ENOENT); };
  EXPECT_FALSE(ShouldSkipReadFile("/missing", &cfg, stat));
  EXPECT_FALSE(ExceedsReadFileCapStat("/x", nullptr, 1));
}

TEST(ReadCap, OfTheConfiguration) {
  struct Case {
    std::int64_t option;
    ReadCap want;
  };
  // The option's default value means "not given" and becomes the smaller built-in cap, marked
  // Default. Any other positive value is taken as it is, even one byte above either constant, and
  // 0 or a negative value gives 0, no cap. A user who passes exactly the default value cannot be
  // told from one who passes nothing.
  for (const auto& c : std::vector<Case>{{config::kDefaultMaxReadFileBytes, {kDefaultReadCapBytes, true}},
                                         {config::kDefaultMaxReadFileBytes + 1, {config::kDefaultMaxReadFileBytes + 1, false}},
                                         {kDefaultReadCapBytes + 1, {kDefaultReadCapBytes + 1, false}},
                                         {4, {4, false}},
                                         {0, {0, false}},
                                         {-1, {0, false}}}) {
    config::Config cfg;
    cfg.MaxReadFileBytes = c.option;
    ReadCap got = ReadCapOf(&cfg);
    EXPECT_EQ(got.Bytes, c.want.Bytes) << c.option;
    EXPECT_EQ(got.Default, c.want.Default) << c.option;
  }
  EXPECT_EQ(ReadCapOf(nullptr).Bytes, 0);
}

// Without --max-read-file-size (its own default stands for that) a whole
// read stops at kDefaultReadCapBytes, on every read path of the host kinds,
// with a warning that names the default cap; the option given sets it.
TEST_F(TempDir, DefaultReadCapOnEveryHostReadPath) {
  const std::string head = "head\n";
  // Truncating upwards extends the file with a hole that reads as zeros, so it has the full size
  // without that many bytes being written.
  auto sparse = [&](const std::string& name, std::int64_t size) {
    std::string p = Write(name, head);
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  };
  const std::string exact = sparse("exact", kDefaultReadCapBytes);
  const std::string over = sparse("over", kDefaultReadCapBytes + 1);
  std::filesystem::create_directories(dir_ + "/root/bin");
  // A relative target is resolved from the link's own directory: root/bin/../../over is the file
  // over directly under dir_.
  std::filesystem::create_symlink("../../over", dir_ + "/root/bin/over-link");
  const std::vector<std::string> roots{dir_};
  const std::string over2 = dir_ + "/root/bin/over-link";

  config::Config cfg;
  cfg.MaxReadFileBytes = config::kDefaultMaxReadFileBytes;
  const std::string warning = ": size " + std::to_string(kDefaultReadCapBytes + 1) +
                              " bytes exceeds the default read cap (" + std::to_string(kDefaultReadCapBytes) +
                              " bytes). Set --max-read-file-size to buffer this file.";
  using Read = std::function<Result<std::string>(const std::string&, const config::Config&)>;
  struct Path {
    std::string what;
    Read read;
    // For the link case this is the link's path, since the warning must name the path that was
    // asked for, not the file it leads to.
    std::string target;  // the file over the cap, as that path reads it
  };
  const std::vector<Path> paths{
      {"capped", [](const std::string& p, const config::Config& c) { return ReadHostFileCapped(p, &c); }, over},
      {"no links", [](const std::string& p, const config::Config& c) { return ReadHostFileNoLinks(p, &c); }, over},
      {"in roots", [&](const std::string& p, const config::Config& c) { return ReadHostFileInRoots(p, roots, &c); },
       over},
      {"a link in a root", [&](const std::string& p, const config::Config& c) { return ReadHostFileInRoots(p, roots, &c); },
       over2},
      {"the rest of an open file",
       [](const std::string& p, const config::Config& c) -> Result<std::string> {
         int fd = ::open(p.c_str(), O_RDONLY);
         if (fd < 0) return Error::New("open");
         // The reader takes an open descriptor and leaves it open, so the result is kept first and
         // the descriptor closed afterwards, whether or not the read worked.
         auto r = readAllFd(fd, p, ReadCapOf(&c));
         ::close(fd);
         return r;
       },
       over},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.what);
    // Without this, warnings of the previous path would remain and the check for exactly one would
    // fail.
    log_->Clear();
    auto got = path.read(path.target, cfg);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // A skipped read is a success with empty content, so only the warning tells it from a file
    // that is really empty.
    EXPECT_EQ(*got, "");
    EXPECT_THAT(log_->Warnings(), ElementsAre("skipping ReadFile of " + Quote(path.target) + warning));
  }
  // The cap itself is read whole, and no warning.
  log_->Clear();
  {
    // The surrounding block frees this large string before the still larger reads below.
    auto whole = ReadHostFileCapped(exact, &cfg);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->size(), static_cast<std::size_t>(kDefaultReadCapBytes));
    EXPECT_EQ(whole->substr(0, head.size()), head);
  }
  EXPECT_TRUE(log_->Warnings().empty());
  // The option given, or 0, lifts it.
  for (std::int64_t option : {kDefaultReadCapBytes + 1, std::int64_t{0}}) {
    // The first option equals the file's size, so the file just fits; 0 removes the cap. Both must
    // return one byte more than the default cap allows.
    cfg.MaxReadFileBytes = option;
    auto got = ReadHostFileCapped(over, &cfg);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), static_cast<std::size_t>(kDefaultReadCapBytes + 1)) << option;
  }
  EXPECT_TRUE(log_->Warnings().empty());
}

// The stat of the container kind, through the shared check.
TEST(ReadCap, DefaultCapByTheStatGiven) {
  struct Case {
    std::int64_t size;
    bool skip;
  };
  auto log = std::make_shared<captureLogger>();
  logger::SetLogger(log);
  config::Config cfg;
  cfg.MaxReadFileBytes = config::kDefaultMaxReadFileBytes;
  // Only the stat result decides here, as no file named /x is opened: the cap itself passes, one
  // byte more and 1 GiB are skipped, which gives the two warnings counted below.
  for (const auto& c : std::vector<Case>{{kDefaultReadCapBytes, false}, {kDefaultReadCapBytes + 1, true},
                                         {std::int64_t{1} << 30, true}}) {
    StatFunc stat = [&](const std::string&) -> Result<FileInfo> { return FileInfo{"x", c.size}; };
    EXPECT_EQ(ShouldSkipReadFile("/x", &cfg, stat), c.skip) << c.size;
  }
  EXPECT_EQ(log->Warnings().size(), 2u);
  // This test has no fixture, so it must detach its capture itself.
  logger::SetLogger(nullptr);
}

TEST(ExtractEnvironmentVariables, SplitsAtTheFirstEquals) {
  // Only the first equals sign splits, so E=F=G gives the value F=G. B= is kept with an empty
  // value, while =C, with no name, and D, with no equals sign, are dropped.
  auto vars = ExtractEnvironmentVariables({"A=1", "B=", "=C", "D", "E=F=G"});
  EXPECT_THAT(vars, ElementsAre(EnvVars{"A", "1"}, EnvVars{"B", ""}, EnvVars{"E", "F=G"}));
}

TEST_F(TempDir, HostFileRandomAccess) {
  std::string p = Write("data", "hello world");
  auto f = OpenHostFile(p);
  ASSERT_THAT(f, IsOk());
  char buf[16] = {};
  // The content has 11 bytes and "world" begins at offset 6. ReadAt is given its offset with each
  // call, whereas Read below continues from the position that Seek sets.
  auto n = (*f)->ReadAt(buf, 5, 6);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(std::string(buf, *n), "world");
  // Asks for 16 bytes where 5 are left; this is a short count, not an error.
  n = (*f)->ReadAt(buf, 16, 6);
  EXPECT_EQ(*n, 5u) << "a short count marks the end";
  // Five back from the end of 11 bytes is position 6, so the next Read gets "world" and the one
  // after it 0, the end of the file.
  auto off = (*f)->Seek(-5, SEEK_END);
  ASSERT_THAT(off, IsOk());
  EXPECT_EQ(*off, 6);
  n = (*f)->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, *n), "world");
  EXPECT_EQ(*(*f)->Read(buf, sizeof buf), 0u);
  EXPECT_EQ((*f)->Stat()->Size, 11);
  EXPECT_FALSE((*f)->Close());
  // Reading after Close must give an error that still names the file.
  EXPECT_THAT((*f)->Read(buf, 1), ::kestrix::testutil::HasMessage(::testing::EndsWith("/data: bad file descriptor")));
}

TEST_F(TempDir, HostOpenOfMissingFileNamesThePath) {
  auto f = OpenHostFile(dir_ + "/missing");
  ASSERT_FALSE(f.ok());
  // The error can be matched by kind, for callers that treat a missing file as normal, and also
  // carries the operation and path in its text.
  EXPECT_TRUE(f.error().Is(ErrNotExist()));
  EXPECT_EQ(f.error().Message(), "open " + dir_ + "/missing: no such file or directory");
}

// The entries are created as b, a, c, so creation order would not pass. Type 0 stands for a
// regular file, and the link is reported as a link although it leads to one.
TEST_F(TempDir, HostReadDirIsSortedWithTypes) {
  Write("b", "");
  std::filesystem::create_directory(dir_ + "/a");
  std::filesystem::create_symlink("b", dir_ + "/c");
  auto entries = ReadHostDir(dir_);
  ASSERT_THAT(entries, IsOk());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].Name, "a");
  EXPECT_TRUE((*entries)[0].IsDir());
  EXPECT_EQ((*entries)[1].Name, "b");
  EXPECT_EQ((*entries)[1].Type, 0u);
  EXPECT_EQ((*entries)[2].Type, ModeSymlink);
}

// An artifact without scan roots; only the two operations the test uses matter.
class unscopedArtifact : public artifactstest::NullArtifact {
 public:
  // These overrides go straight to the host functions, so a plug-in read through this artifact
  // reaches real files.
  Result<std::unique_ptr<File>> Open(const std::string& p) override { return OpenHostFile(p); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) override { return ReadHostDir(p); }
  Result<std::string> ReadFile(const std::string& p) override { return ReadHostFile(p); }
  Result<FileInfo> Stat(const std::string& p) override { return Lstat(p); }
};

TEST_F(TempDir, PluginReadsWithoutScanRootsAreUnchanged) {
  unscopedArtifact a;
  // The pair holds the path to use and whether the read is allowed. Without roots the path comes
  // back exactly as given; cleaning it would have made it "x".
  auto r = PluginReadAllowed(a, "relative/../x");
  EXPECT_TRUE(r.second);
  EXPECT_EQ(r.first, "relative/../x");
  std::string p = Write("f", "content");
  auto f = OpenFile(a, p);
  ASSERT_THAT(f, IsOk());
  // Holds just the seven bytes of "content" with no room for a terminator, so only the count is
  // compared.
  char buf[7];
  EXPECT_EQ(*(*f)->ReadAt(buf, 7, 0), 7u);
}

}  // namespace
}  // namespace kestrix::artifacts
