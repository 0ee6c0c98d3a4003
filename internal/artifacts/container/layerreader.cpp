#include "internal/artifacts/container/layerreader.h"

#include "internal/common/format.h"
#include "internal/common/hash.h"

namespace kestrix::artifacts::container {

namespace {

class verifyingLayerReader final : public LayerReader {
 public:
  verifyingLayerReader(ReadFn raw, std::int64_t size, Compression c, std::optional<Hash> digest,
                       std::optional<Hash> diffID)
      : size_(size), compressed_(c != Compression::None), digest_(std::move(digest)), diffID_(std::move(diffID)) {
    ReadFn counted = [this, raw = std::move(raw)](char* buf, std::size_t n) -> Result<std::size_t> {
      auto r = raw(buf, n);
      if (r.ok()) {
        rawHash_.Update(std::string_view(buf, *r));
        rawCount_ += static_cast<std::int64_t>(*r);
        // A source that sends more than the blob's declared size is cut off
        // here, before the surplus reaches the disk.
        if (rawCount_ > size_) return SizeError(rawCount_, size_);
      }
      return r;
    };
    out_ = Decompressed(std::move(counted), c);
  }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    auto r = out_(buf, n);
    if (r.ok() && compressed_) {
      plainHash_.Update(std::string_view(buf, *r));
      plainCount_ += static_cast<std::int64_t>(*r);
    }
    return r;
  }

  Error Verify() override {
    char buf[32768];
    for (;;) {
      auto r = Read(buf, sizeof buf);
      if (!r.ok()) return r.error();
      if (*r == 0) break;
    }
    if (rawCount_ != size_) return SizeError(rawCount_, size_);
    std::string raw = "sha256:" + Hex(rawHash_.Sum());
    if (digest_ && raw != digest_->String()) return ChecksumError(rawCount_, raw, digest_->String());
    if (diffID_) {
      std::string plain = compressed_ ? "sha256:" + Hex(plainHash_.Sum()) : raw;
      std::int64_t n = compressed_ ? plainCount_ : rawCount_;
      if (plain != diffID_->String()) return ChecksumError(n, plain, diffID_->String());
    }
    return {};
  }

 private:
  ReadFn out_;
  std::int64_t size_;
  bool compressed_;
  std::optional<Hash> digest_, diffID_;
  Hasher rawHash_{HashAlgorithm::SHA256}, plainHash_{HashAlgorithm::SHA256};
  std::int64_t rawCount_ = 0, plainCount_ = 0;
};

}  // namespace

std::unique_ptr<LayerReader> NewVerifyingLayerReader(ReadFn raw, std::int64_t size, Compression c,
                                                     std::optional<Hash> digest, std::optional<Hash> diffID) {
  return std::make_unique<verifyingLayerReader>(std::move(raw), size, c, std::move(digest), std::move(diffID));
}

Error ChecksumError(std::int64_t n, const std::string& got, const std::string& want) {
  return Errorf("error verifying sha256 checksum after reading %d bytes; got %q, want %q", n, got, want);
}

Error SizeError(std::int64_t got, std::int64_t want) {
  return Errorf("error verifying size; got %d, want %d", got, want);
}

}  // namespace kestrix::artifacts::container
