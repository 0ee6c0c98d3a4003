/*
 * Settles what a plug-in may read. PluginReadAllowed tests a path against an artifact's scan
 * roots, while OpenFile tests the type of the file; neither calls the other, so a caller that
 * needs both must make both calls.
 */
#include "internal/artifacts/pluginread.h"

#include "internal/common/format.h"
#include "internal/strutils/filepath.h"

namespace kestrix::artifacts {

std::pair<std::string, bool> PluginReadAllowed(const Artifact& artifact, const std::string& path) {
  const auto* scoped = dynamic_cast<const RootScoped*>(&artifact);
  if (scoped == nullptr) return {path, true};
  return strutils::VerifyWithinRoots(scoped->ScanRoots(), path);
}

std::string DescribeMode(FileMode mode) {
  if (mode & ModeDir) return "a directory";
  if (mode & ModeSymlink) return "a symbolic link";
  if (mode & ModeNamedPipe) return "a named pipe";
  if (mode & ModeSocket) return "a socket";
  // Tested before ModeDevice, so a mode that carries both bits reads as a character device.
  if (mode & ModeCharDevice) return "a character device";
  if (mode & ModeDevice) return "a block device";
  if ((mode & ModeType) == 0) return "a regular file";
  return "a special file";
}

Result<std::unique_ptr<File>> OpenFile(Artifact& artifact, const std::string& path) {
  // Refused by its entry before anything is opened, where the entry tells.
  if (auto st = artifact.Stat(path); st.ok() && (st->Mode & ModeSymlink) == 0 && !st->IsRegular()) {
    return Errorf("%s is %s, not a regular file", path, DescribeMode(st->Mode));
  }
  // A failed Stat above is not reported there: control reaches this open, whose own error is then
  // the one returned.
  ASSIGN_OR_RETURN(auto f, artifact.Open(path));
  // The file opened (a link followed) is what counts.
  auto st = f->Stat();
  if (!st.ok()) {
    (void)f->Close();
    return st.error();
  }
  if (!st->IsRegular()) {
    (void)f->Close();
    return Errorf("%s is %s, not a regular file", path, DescribeMode(st->Mode));
  }
  return f;
}

}  // namespace kestrix::artifacts
