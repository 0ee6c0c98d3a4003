/*
 * Tests the package-to-finding path and the file helpers beneath it. The generator tests build a
 * fake package record, pass it through a configured generator and check the name, package URL,
 * properties, nested packages and owned files of the finding. The kernel tests check how owned
 * module paths select the packages of a kernel version. The rest work on real files in temporary
 * trees: staged copies, which exist only while a callback runs, and the line reader with its
 * bounds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/analyzers/packageCollectors/os/findinggenerator.h"
#include "internal/analyzers/packageCollectors/os/linereader.h"
#include "internal/analyzers/packageCollectors/os/runningkernel.h"
#include "internal/analyzers/packageCollectors/os/stagedfile.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/artifacts/hostfs.h"
#include "internal/termination/termination.h"
#include "internal/testutil/env.h"
#include "internal/testutil/matchers.h"

namespace kestrix::analyzers::packageCollectors::os {
namespace {

using testartifact::NewTestArtifact;
using testartifact::TempTree;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testutil::HasMessage;
using testutil::IsOk;

// A package record held in plain fields, so a test can set just what its case needs. GeneratePURL
// ignores the system information and adds only the distro qualifier, which is why the expected
// URLs below carry no other one.
struct FakePackage : PackageMetadata {
  std::string name, version, arch, vendor, ns = "debian";
  std::vector<std::string> licenses;
  std::vector<PackageMetadataPtr> binaries;
  bool kernel = false;

  packageurl::PackageURLPtr GeneratePURL(const std::string& distro, const systeminfo::SystemInfo&) const override {
    auto p = packageurl::NewPackageURL("deb", ns, name, version);
    p->AddQualifier("distro", distro);
    return p;
  }
  std::vector<PackageMetadataPtr> GetBinaries() const override { return binaries; }
  std::string GetCpuArch() const override { return arch; }
  std::vector<std::string> GetLicenses() const override { return licenses; }
  std::string GetName() const override { return name; }
  std::string GetVendor() const override { return vendor; }
  std::string GetVersion() const override { return version; }
  bool IsKernelPackage() const override { return kernel; }
};

// Returns a pointer to the non-const fake so that a test can still change its fields. The
// namespace stays "debian" unless the test replaces it.
std::shared_ptr<FakePackage> pkg(std::string name, std::string version) {
  auto p = std::make_shared<FakePackage>();
  p->name = std::move(name);
  p->version = std::move(version);
  return p;
}

// Keeps the order of GetProperties, so that a matcher such as ElementsAre can pin the order as
// well as the set of names.
std::vector<std::string> propNames(const findings::PackageFinding& f) {
  std::vector<std::string> out;
  for (const auto& p : f.GetProperties()) out.push_back(p.Name);
  return out;
}

// Binaries must come out as nested findings in the order in which the source lists them, with the
// same distro and source path as their parent.
TEST(FindingGenerator, SourceWithThreeBinariesNestsThemInOrder) {
  auto src = pkg("openssl", "3.0.11-1");
  src->licenses = {" Apache-2.0 ", ""};
  for (const char* b : {"libssl3", "openssl", "libssl-dev"}) src->binaries.push_back(pkg(b, "3.0.11-1"));
  // The source path holds a doubled slash. The finding must report it as /var/lib/dpkg/status, on
  // the parent and on the nested packages alike.
  auto gen = NewFindingGeneratorBuilder()
                 .WithProps({{"pelnor:quillan:sbom_generator:layer_diff_id", "sha256:1"}})
                 .WithScannerName("dpkg")
                 .WithCollectorName("dpkg")
                 .WithSourcePath("/var/lib/dpkg//status")
                 .WithDistro("bookworm")
                 .Build();
  auto f = gen.CreateNewPackageFinding(*src);
  EXPECT_EQ(f->GetName(), "openssl");
  EXPECT_EQ(f->GetVersion(), "3.0.11-1");
  EXPECT_EQ(f->GetComponentType(), "application");
  EXPECT_EQ(f->GetPURL()->String(), "pkg:deb/debian/openssl@3.0.11-1?distro=bookworm");
  // The order is part of the expectation: scanner, collector and path come first, and the property
  // handed to WithProps follows them.
  EXPECT_THAT(propNames(*f), ElementsAre("pelnor:quillan:sbom_generator:source_file_scanner",
                                         "pelnor:quillan:sbom_generator:source_package_collector",
                                         "pelnor:quillan:sbom_generator:source_path",
                                         "pelnor:quillan:sbom_generator:layer_diff_id"));
  EXPECT_EQ(f->GetPropertyValue("pelnor:quillan:sbom_generator:source_path"), "/var/lib/dpkg/status");
  const auto& nested = f->GetNestedPackages();
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_EQ(nested[0]->GetName(), "libssl3");
  EXPECT_EQ(nested[2]->GetPURL()->String(), "pkg:deb/debian/libssl-dev@3.0.11-1?distro=bookworm");
  EXPECT_EQ(nested[1]->GetPropertyValue("pelnor:quillan:sbom_generator:source_path"), "/var/lib/dpkg/status");
  EXPECT_THAT(nested[0]->GetNestedPackages(), IsEmpty());
  // The generator is used a second time here, so binaries kept from the openssl call would show up
  // under zlib.
  EXPECT_THAT(gen.CreateNewPackageFinding(*pkg("zlib", "1"))->GetNestedPackages(), IsEmpty());
}

// The mark needs the pelnor namespace and a non-empty vendor other than "Pelnor Linux". The
// comparison is case-sensitive, so "pelnor linux" counts as a foreign vendor and is marked.
TEST(FindingGenerator, VendorMarkOnlyUnderPelnorNamespace) {
  struct Case {
    std::string ns, vendor;
    bool want;
  };
  const std::vector<Case> cases = {{"pelnor", "Pelnor Linux", false}, {"pelnor", "", false},
                                   {"pelnor", "Acme Corp", true},     {"pelnor", "pelnor linux", true},
                                   {"centos", "Acme Corp", false}};
  auto gen = NewFindingGeneratorBuilder().Build();
  for (const auto& c : cases) {
    auto p = pkg("bash", "5.1");
    p->ns = c.ns;
    p->vendor = c.vendor;
    auto f = gen.CreateNewPackageFinding(*p);
    // An absent property reads as an empty text. This check alone cannot tell an absent mark from
    // an empty one, so the unmarked cases also look at the property names.
    EXPECT_EQ(f->GetPropertyValue(kVendorProperty), c.want ? c.vendor : "") << c.ns << "/" << c.vendor;
    if (!c.want) {
      EXPECT_THAT(propNames(*f), Not(Contains(kVendorProperty)));
    }
  }
}

TEST(FindingGenerator, OwnedFilesByVersionedKeyThenBareName) {
  ArtifactMap m{{"libc6@2.36", {"/lib/x86_64-linux-gnu/libc.so.6"}}, {"bash", {"/bin/bash", "/usr//bin/rbash"}}};
  auto gen = NewFindingGeneratorBuilder().WithArtifactMap(m).Build();
  EXPECT_THAT(gen.CreateNewPackageFinding(*pkg("libc6", "2.36"))->GetArtifacts(),
              ElementsAre("/lib/x86_64-linux-gnu/libc.so.6"));
  EXPECT_THAT(gen.CreateNewPackageFinding(*pkg("libc6", "2.37"))->GetArtifacts(), IsEmpty());
  EXPECT_THAT(gen.CreateNewPackageFinding(*pkg("bash", "9"))->GetArtifacts(), ElementsAre("/bin/bash", "/usr/bin/rbash"));
}

// The running mark needs the local host and the platform "linux" together. The kernel component
// mark follows from the package alone and is expected in all the cases.
TEST(FindingGenerator, RunningKernelMarksOnlyOnLinuxLocalHost) {
  struct Case {
    sbomclient::ResourceType type;
    std::string platform;
    bool want;
  };
  const std::vector<Case> cases = {{sbomclient::kLocalhost, "linux", true},
                                   {sbomclient::kLocalhost, "windows", false},
                                   {sbomclient::kContainerImage, "linux", false},
                                   {sbomclient::kVolume, "linux", false}};
  for (const auto& c : cases) {
    // The name equals the entry in the running set below, so only the resource type and the
    // platform can change the outcome.
    auto k = pkg("linux-image-6.8.0-1015-azure", "6.8.0-1015.16");
    k->kernel = true;
    auto gen = NewFindingGeneratorBuilder()
                   .WithRunningKernelPackages(RunningKernelSet{"linux-image-6.8.0-1015-azure"})
                   .WithResourceType(c.type)
                   .WithOSType(c.platform)
                   .Build();
    auto f = gen.CreateNewPackageFinding(*k);
    EXPECT_EQ(f->GetPropertyValue(kKernelComponentProperty), "true");
    EXPECT_EQ(f->GetPropertyValue(kRunningKernelProperty), c.want ? "true" : "") << c.type << c.platform;
  }
}

// A package belongs to the running kernel when it owns something below that version's module
// directory.
TEST(RunningKernel, ModuleFilesDecide) {
  const std::string v = "6.8.0-1015-azure";
  // The build and source entries themselves do not count, yet a file under build does. A directory
  // path with its closing slash counts and the same path without it does not. The /usr/lib
  // spelling is accepted like /lib, and another kernel's version is not.
  ArtifactMap m{
      {"headers", {"/lib/modules/" + v + "/build", "/lib/modules/" + v + "/source"}},
      {"modules@1", {"/usr/lib/modules/" + v + "/kernel/fs/ext4.ko"}},
      {"dir", {"/lib/modules/" + v + "/"}},
      {"inbuild", {"/lib/modules/" + v + "/build/Makefile"}},
      {"nodir", {"/lib/modules/" + v}},
      {"other", {"/lib/modules/5.10.0/kernel/x.ko"}},
  };
  auto set = FindRunningKernelPackages(m, v);
  ASSERT_TRUE(set.has_value());
  // The set holds the map's keys unchanged, so "modules@1" keeps its version part.
  EXPECT_THAT(*set, ElementsAre("dir", "inbuild", "modules@1"));
  // Without a version or without owned files there is no answer at all, which is kept apart from
  // an empty set.
  EXPECT_FALSE(FindRunningKernelPackages(m, "").has_value());
  EXPECT_FALSE(FindRunningKernelPackages({}, v).has_value());

  // The azure package is added because the name it depends on contains the running version. That
  // name is not in the set itself, so the version text decides. The gcp package depends on 6.1 and
  // stays out.
  PropagateToDependent(set, {{"linux-image-azure", "linux-image-" + v}, {"linux-image-gcp", "linux-image-6.1"}}, v);
  EXPECT_THAT(*set, Contains("linux-image-azure"));
  EXPECT_THAT(*set, Not(Contains("linux-image-gcp")));

  // Propagation only extends a set that already has a member. The dependency on v would match in
  // both calls below, yet an absent set stays absent and an empty one stays empty.
  std::optional<RunningKernelSet> none;
  PropagateToDependent(none, {{"a", v}}, v);
  EXPECT_FALSE(none.has_value());
  std::optional<RunningKernelSet> empty = RunningKernelSet{};
  PropagateToDependent(empty, {{"a", v}}, v);
  EXPECT_THAT(*empty, IsEmpty());
}

TEST(IsValidPackage, BlankNameOrVersionIsInvalid) {
  EXPECT_TRUE(IsValidPackage("bash", "5.1"));
  EXPECT_FALSE(IsValidPackage(" ", "5.1"));
  EXPECT_FALSE(IsValidPackage("bash", "\t"));
  EXPECT_FALSE(IsValidPackage("", ""));
  EXPECT_EQ(ArtifactKey("bash", "5.1"), "bash@5.1");
}

TEST(WithStagedFile, CopiesCallsAndAlwaysRemoves) {
  TempTree t;
  t.Write("/var/lib/rpm/Packages", "database bytes");
  auto a = NewTestArtifact(t.Root());
  std::string seen;
  std::string content;
  // The callback's error must come back unchanged, and the copy must be gone although the callback
  // failed. The content and mode are therefore looked at inside the callback, while the copy
  // exists.
  Error err = WithStagedFile(*a, "/var/lib/rpm/Packages", [&](const std::string& p) {
    seen = p;
    auto data = artifacts::ReadHostFile(p);
    if (data.ok()) content = *data;
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // nobody else may do anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    return Error::New("callback failed");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "callback failed");
  EXPECT_EQ(content, "database bytes");
  // Named as this program's and this process's, so a later run can sweep a
  // copy that a killed run left behind.
  EXPECT_THAT(std::filesystem::path(seen).filename().string(),
              ::testing::StartsWith("quillan-kestrix-" + std::to_string(::getpid()) + "-Packages-"));
  EXPECT_FALSE(std::filesystem::exists(seen));
}

// The failure to open the source must still be recognisable as ErrNotExist, and the callback must
// not run without a copy.
TEST(WithStagedFile, MissingPathReturnsTheOpenErrorWithoutCalling) {
  auto a = NewTestArtifact("/nonexistent-root");
  bool called = false;
  Error err = WithStagedFile(*a, "/nope", [&](const std::string&) {
    called = true;
    return Error();
  });
  EXPECT_TRUE(err.Is(ErrNotExist()));
  EXPECT_FALSE(called);
}

// Bytes a file takes on disk.
std::int64_t allocated(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  // On Linux st_blocks counts units of 512 bytes whatever the block size of the file system. Holes
  // take no blocks, so this can be far below st_size.
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// Both sources are 64 MiB long with 16 bytes of real data. One has a hole before the data, the
// other has zeros written there, and the copy must be small in both cases.
TEST(WithStagedFile, HolesAndZerosStayHolesAndTheDataStays) {
  struct Case {
    std::string name;
    bool writtenZeros;  // zeros written out rather than a hole
  };
  for (const Case& c : {Case{"sparse", false}, Case{"written zeros", true}}) {
    TempTree t;
    std::string host = t.Write("/var/lib/rpm/rpmdb.sqlite", "");
    {
      int fd = ::open(host.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      if (c.writtenZeros) {
        // Eight MiB of written zeros, so a copy that wrote them out again would exceed the limit
        // of 1 MiB checked below.
        std::string zeros(8 << 20, '\0');
        ASSERT_EQ(::write(fd, zeros.data(), zeros.size()), static_cast<ssize_t>(zeros.size()));
      }
      // pwrite takes its own offset, so the data lands at 1 MiB whether or not the zeros moved the
      // file position.
      ASSERT_EQ(::pwrite(fd, "sixteen bytes!!!", 16, 1 << 20), 16);
      // Lengthens the file to 64 MiB without writing, which leaves the tail a hole.
      ASSERT_EQ(::ftruncate(fd, off_t{64} << 20), 0);
      ::close(fd);
    }
    auto a = NewTestArtifact(t.Root());
    std::int64_t size = -1, onDisk = -1;
    std::string at;
    Error err = WithStagedFile(*a, "/var/lib/rpm/rpmdb.sqlite", [&](const std::string& p) {
      struct stat st {};
      ::stat(p.c_str(), &st);
      size = st.st_size;
      onDisk = allocated(p);
      auto data = artifacts::ReadHostFile(p);
      // The size check comes first because substr throws when its start lies past the end of the
      // text.
      if (data.ok() && data->size() > (1 << 20) + 16) at = data->substr(1 << 20, 16);
      return Error();
    });
    ASSERT_THAT(err, IsOk()) << c.name;
    // The length must survive although the zeros are not stored, since a reader finds the data by
    // its offset.
    EXPECT_EQ(size, std::int64_t{64} << 20) << c.name;
    EXPECT_LT(onDisk, std::int64_t{1} << 20) << c.name;
    EXPECT_EQ(at, "sixteen bytes!!!") << c.name;
  }
}

TEST(WithStagedFile, PastTheReadCapNothingIsCopied) {
  TempTree t;
  TempTree tmp;
  // Temporary files go to a tree of their own, so its being empty afterwards shows that neither a
  // directory nor a partial copy was left.
  testutil::ScopedEnv env("TMPDIR", tmp.Root().c_str());
  t.Write("/var/lib/rpm/Packages", std::string(2000, 'x'));
  auto a = NewTestArtifact(t.Root());
  a->Config().MaxReadFileBytes = 1000;
  bool called = false;
  Error err = WithStagedFile(*a, "/var/lib/rpm/Packages", [&](const std::string&) {
    called = true;
    return Error();
  });
  EXPECT_TRUE(err.Is(ErrStagedFileTooLarge()));
  EXPECT_THAT(err, HasMessage("size 2000 bytes exceeds the read cap of 1000 bytes (--max-read-file-size)"));
  EXPECT_FALSE(called);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Root()));

  // At the cap it is copied.
  a->Config().MaxReadFileBytes = 2000;
  // The cap is inclusive: 2000 bytes pass with a cap of 2000.
  EXPECT_THAT(WithStagedFile(*a, "/var/lib/rpm/Packages", [](const std::string&) { return Error(); }), IsOk());
}

TEST(WithStagedFile, TheCopyIsRegisteredWithTheRunsCleanUpWhileItExists) {
  TempTree t;
  t.Write("/var/lib/rpm/Packages", "database bytes");
  auto a = NewTestArtifact(t.Root());
  auto run = termination::NewRun();
  // Staging learns of the run through the artifact's context, so this has to be set before the
  // first copy is made.
  a->SetRunContext(run->Ctx());
  std::vector<std::string> during;
  std::string staged;
  Error err = WithStagedFile(*a, "/var/lib/rpm/Packages", [&](const std::string& p) {
    staged = p;
    // The list is taken while the copy exists. It must name exactly that copy, and it must be
    // empty once the call has returned.
    during = run->Removals().Paths();
    return Error();
  });
  ASSERT_THAT(err, IsOk());
  EXPECT_THAT(during, ElementsAre(staged));
  EXPECT_THAT(run->Removals().Paths(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(staged));

  // An interrupted run removes the copy even while the reader still uses it.
  err = WithStagedFile(*a, "/var/lib/rpm/Packages", [&](const std::string& p) {
    staged = p;
    // Takes the copy away under the callback. The call's own removal then finds nothing left to
    // remove, and that must not turn into an error.
    run->Removals().RemoveAll();
    return Error();
  });
  ASSERT_THAT(err, IsOk());
  EXPECT_FALSE(std::filesystem::exists(staged));
  // A run that has ended stages nothing more.
  bool called = false;
  // RemoveAll above also closed the run for new copies, so this call fails before its callback.
  err = WithStagedFile(*a, "/var/lib/rpm/Packages", [&](const std::string&) {
    called = true;
    return Error();
  });
  EXPECT_THAT(err, ::kestrix::testutil::HasMessage("the run is ending: no directory is made"));
  EXPECT_FALSE(called);
}

TEST(LineReader, LinesOfAnyLengthAndABoundWhenAsked) {
  TempTree t;
  std::string longLine(200000, 'x');
  // Four lines: a short one, one of 200000 bytes, an empty one and a last one without a line end.
  // The empty line must be returned as a line and not taken for the end.
  std::string host = t.Write("/f", "a\n" + longLine + "\n\nlast");
  {
    auto f = artifacts::OpenHostFile(host);
    ASSERT_TRUE(f.ok());
    LineReader r(**f);
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
      // The result has three outcomes: an error, false at the end of the file, and true with the
      // line filled in.
      auto more = r.Next(line);
      ASSERT_TRUE(more.ok());
      if (!*more) break;
      lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].size(), 200000u);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "last");
  }
  {
    auto f = artifacts::OpenHostFile(host);
    // With a bound the short first line still passes, and the long second one is an error rather
    // than a shortened line.
    LineReader r(**f, 65536);
    std::string line;
    ASSERT_TRUE(*r.Next(line));
    auto second = r.Next(line);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().Is(ErrLineTooLong()));
  }
  {
    // Exactly at the bound with its line end: still read.
    std::string p = t.Write("/g", std::string(65535, 'y') + "\nz");
    auto f = artifacts::OpenHostFile(p);
    // The bound counts the line end too: 65535 characters and the line break make exactly 65536.
    LineReader r(**f, 65536);
    std::string line;
    ASSERT_TRUE(*r.Next(line));
    EXPECT_EQ(line.size(), 65535u);
  }
}

TEST(LineReader, CuttingKeepsTheBoundAndPassesOverTheRest) {
  TempTree t;
  // Longer than one read of the reader, to pass over in pieces.
  std::string host = t.Write("/f", "a\n" + std::string(200000, 'x') + "\n" + std::string(7, 'y') + "\nlast");
  auto f = artifacts::OpenHostFile(host);
  ASSERT_TRUE(f.ok());
  // In this mode a line over the bound is shortened instead of failing, and reading goes on at the
  // start of the next line.
  LineReader r = LineReader::Cutting(**f, 8);
  std::vector<std::pair<std::string, bool>> lines;
  std::string line;
  for (;;) {
    auto more = r.Next(line);
    ASSERT_TRUE(more.ok());
    if (!*more) break;
    // Cut speaks of the line just returned, so it is read after each call of Next and before the
    // following one.
    lines.emplace_back(line, r.Cut());
  }
  using L = std::pair<std::string, bool>;
  // With a bound of 8 the long line keeps 8 characters and is marked as cut. Seven characters and
  // their line end fill the bound exactly, so the third line is whole.
  EXPECT_THAT(lines, ElementsAre(L{"a", false}, L{"xxxxxxxx", true}, L{"yyyyyyy", false}, L{"last", false}));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os
