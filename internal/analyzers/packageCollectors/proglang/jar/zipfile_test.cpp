#include "internal/analyzers/packageCollectors/proglang/jar/zipfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/testutil/files.h"

namespace kestrix::analyzers::packageCollectors::proglang::jar {
namespace {

namespace fs = std::filesystem;

struct Listing {
  std::vector<std::string> names;          // "name" or "name/ (dir)"
  std::vector<std::string> contentOrError;  // of every file entry
};

std::string readBack(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every entry of the archive and what copying each file entry out gives.
Listing list(bool direct, const fs::path& archive, const fs::path& scratch) {
  Listing out;
  auto r = FileReaderAt::Open(archive.string());
  if (!r.ok()) return out;
  auto zip = direct ? ZipFile::Open(*r) : ZipFile::OpenWithLibarchive(*r);
  if (!zip.ok()) {
    out.names.push_back("open: " + zip.error().Message());
    return out;
  }
  for (;;) {
    auto next = (*zip)->Next();
    if (!next.ok()) {
      out.names.push_back("next: " + next.error().Message());
      break;
    }
    if (!next->has_value()) break;
    out.names.push_back((**next).Name + ((**next).IsDir ? " (dir)" : ""));
    if ((**next).IsDir) continue;
    const fs::path staged = scratch / "staged";
    int fd = ::open(staged.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    auto n = (*zip)->CopyTo(fd, 1 << 20, staged.string());
    ::close(fd);
    out.contentOrError.push_back(n.ok() ? readBack(staged) : "error: " + n.error().Message());
  }
  return out;
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Archives as the zip tool writes them, read directly and through libarchive
// alone: the same entries in the same order, the same content, the same
// errors for a damaged entry, whichever way each archive is read.
TEST(ZipFile, DirectReadingAgreesWithLibarchive) {
  if (!run("command -v zip >/dev/null 2>&1")) GTEST_SKIP() << "needs the zip tool (Debian zip)";
  testutil::TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path src = root / "src";
  fs::create_directories(src / "META-INF/maven/g/a");
  std::ofstream(src / "META-INF/maven/g/a/pom.properties") << "groupId=g\nartifactId=a\nversion=1\n";
  std::ofstream(src / "META-INF/maven/g/a/pom.xml") << std::string(5000, 'x');
  std::ofstream(src / "empty.txt");
  std::string several;  // more than one read's worth, compressible in part
  for (int i = 0; i < 40000; ++i) several += std::to_string(i * 7919 % 10007) + (i % 3 ? "," : "\n");
  std::ofstream(src / "several-chunks.csv") << several;
  std::ofstream(src / "big.bin") << std::string(3 << 20, 'y');  // past the copy limit
  const std::string in = "cd '" + src.string() + "' && ";
  struct Case {
    std::string file, make;
  } cases[] = {
      {"deflated.jar", "zip -qr ../deflated.jar ."},
      {"stored.jar", "zip -qr0 ../stored.jar ."},
      {"nodirs.jar", "zip -qrD ../nodirs.jar ."},
      {"z64.jar", "zip -qr -fz ../z64.jar ."},
      {"comment.jar", "zip -qr ../comment.jar . && echo note | zip -qz ../comment.jar"},
      // One byte of the pom.properties content changed: its check sum fails.
      {"damaged.jar", "zip -qr0 ../damaged.jar . && python3 -c \"p='../damaged.jar'; "
                      "b=bytearray(open(p,'rb').read()); i=b.find(b'groupId=g'); b[i]=ord('G'); "
                      "open(p,'wb').write(b)\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(run(in + c.make)) << c.make;
    const fs::path archive = root / c.file;
    Listing direct = list(true, archive, root);
    Listing viaLib = list(false, archive, root);
    EXPECT_FALSE(direct.names.empty());
    EXPECT_EQ(direct.names, viaLib.names);
    EXPECT_EQ(direct.contentOrError, viaLib.contentOrError);
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::jar
