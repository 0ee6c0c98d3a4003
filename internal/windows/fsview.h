#pragma once
// The view of a scan target's files that the Windows readers need: opened
// files with positioned reads, and sorted directory listings. ViewOf adapts
// any target view with the same operations (the artifacts' FS among them).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/fs.h"
#include "internal/common/result.h"
#include "internal/windows/bytes.h"

namespace kestrix::windows {

class File : public ReaderAt {
 public:
  virtual Error Close() = 0;
  virtual Result<FileInfo> Stat() = 0;
};

class FS {
 public:
  virtual ~FS() = default;
  virtual Result<std::unique_ptr<File>> Open(const std::string& path) = 0;
  // Entries sorted by name.
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
};

namespace detail {

template <class F>
class FileAdapter final : public File {
 public:
  explicit FileAdapter(std::unique_ptr<F> f) : f_(std::move(f)) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override { return f_->ReadAt(buf, n, off); }
  Result<FileInfo> Stat() override { return f_->Stat(); }
  Error Close() override { return f_->Close(); }

 private:
  std::unique_ptr<F> f_;
};

template <class V>
class FSAdapter final : public FS {
 public:
  explicit FSAdapter(V* v) : v_(v) {}
  Result<std::unique_ptr<File>> Open(const std::string& path) override {
    ASSIGN_OR_RETURN(auto r, v_->Open(path));
    using F = typename std::remove_reference_t<decltype(r)>::element_type;
    if constexpr (std::is_base_of_v<File, F>) {
      return std::unique_ptr<File>(std::move(r));
    } else {
      return std::unique_ptr<File>(std::make_unique<FileAdapter<F>>(std::move(r)));
    }
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override { return v_->ReadDir(path); }

 private:
  V* v_;
};

}  // namespace detail

// A view over v, which must outlive it. V has Open(path) ->
// Result<unique_ptr<F>> (F with ReadAt, Stat and Close) and ReadDir(path).
template <class V>
std::shared_ptr<FS> ViewOf(V& v) {
  return std::make_shared<detail::FSAdapter<V>>(&v);
}

}  // namespace kestrix::windows
