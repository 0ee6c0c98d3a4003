// libcurl is opened on the first request, not when the program starts; a
// machine without it gets a clear error from that request.
#include "wexby/transport/http/curl_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "internal/common/hash.h"
#include "wexby/transport/http/curl_client.h"

namespace wexby::transport::http {
namespace {

using ::testing::HasSubstr;

// The file of the libcurl mapped into this process, or "".
std::string mappedCurl() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    auto at = line.find('/');
    if (at != std::string::npos && line.find("/libcurl.so.4", at) != std::string::npos) return line.substr(at);
  }
  return "";
}

TEST(CurlLibrary, OpenedOnFirstUseOnly) {
  EXPECT_EQ(mappedCurl(), "") << "libcurl is mapped before any request";
  EXPECT_FALSE(LoadCurl());
  EXPECT_NE(mappedCurl(), "");
}

// libcurl starts OpenSSL when it is opened; a worker still signing or
// hashing while the process exits must find OpenSSL working all the same
// (an exit handler registered first runs after any OpenSSL registers).
TEST(CurlLibraryDeathTest, OpenSSLStillWorksWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process that never opened libcurl
  EXPECT_EXIT(
      {
        std::atexit(+[] { ::_exit(kestrix::Hex(kestrix::SHA256("abc")).substr(0, 8) == "ba7816bf" ? 7 : 8); });
        if (LoadCurl()) ::_exit(9);
        std::exit(0);
      },
      testing::ExitedWithCode(7), "");
}

// Run by MissingLibraryIsAClearError in a mount namespace where libcurl is
// an empty file.
TEST(CurlLibrary, ChildWithoutLibcurl) {
  if (std::getenv("KX_TEST_CURL_HIDDEN") == nullptr) GTEST_SKIP() << "run by MissingLibraryIsAClearError";
  Error err = LoadCurl();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("cannot load libcurl.so.4 (Debian package libcurl4): "));
  EXPECT_EQ(LoadCurl().Message(), err.Message());
  auto req = std::make_shared<RawRequest>();
  req->url = *URL::Parse("http://127.0.0.1:9/");
  auto r = CurlClient().Do(req);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "Get \"http://127.0.0.1:9/\": " + err.Message());
}

TEST(CurlLibrary, MissingLibraryIsAClearError) {
  if (::getuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and unshare to hide libcurl";
  }
  ASSERT_FALSE(LoadCurl());
  std::string lib = mappedCurl();
  ASSERT_NE(lib, "");
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string cmd = "unshare -m sh -c 'mount --bind /dev/null \"" + lib + "\" && KX_TEST_CURL_HIDDEN=1 exec \"" +
                    self + "\" --gtest_filter=CurlLibrary.ChildWithoutLibcurl' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, p)) out.append(buf, got);
  int status = ::pclose(p);
  if (out.find("mount:") != std::string::npos || out.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "cannot make a mount namespace here: " << out;
  }
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("[  PASSED  ] 1 test")) << out;
}

}  // namespace
}  // namespace wexby::transport::http
