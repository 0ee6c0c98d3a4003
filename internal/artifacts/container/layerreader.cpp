#include "internal/artifacts/container/layerreader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/common/format.h"
#include "internal/common/hash.h"

namespace kestrix::artifacts::container {

namespace {

// Blocks handed from the reading task to the unpacking one: enough to keep
// both busy, few enough that memory stays small whatever the layer's size.
constexpr std::size_t kBlockSize = 256 << 10;
constexpr std::size_t kBlocks = 4;

// Reading the blob, checking its digest and decompressing it run in a task
// of their own, a few blocks ahead of the reader: inflating and hashing then
// overlap with writing the staged files. The reader sees the same bytes and
// the same errors, at the same places of the stream, as a direct read.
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

  ~verifyingLayerReader() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (producer_.joinable()) producer_.join();
  }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (n == 0) return std::size_t{0};
    if (!started_) {
      // The first read goes straight through: a blob that fails at once
      // fails before a task is started for it.
      started_ = true;
      auto r = out_(buf, n);
      if (!r.ok() || *r == 0) {
        ended_ = true;
        return r;
      }
      hashPlain(buf, *r);
      start();
      return r;
    }
    if (ended_ || direct_) {
      auto r = out_(buf, n);
      if (r.ok()) hashPlain(buf, *r);
      return r;
    }
    if (!cur_) {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [this] { return !full_.empty(); });
      cur_ = full_.front();
      full_.pop_front();
      curPos_ = 0;
    }
    if (curPos_ == cur_->len) {
      // Only the last block can be used up: it carries the end or the error.
      if (cur_->err) return *cur_->err;
      return std::size_t{0};
    }
    std::size_t k = std::min(n, cur_->len - curPos_);
    std::memcpy(buf, cur_->data.data() + curPos_, k);
    curPos_ += k;
    hashPlain(buf, k);
    if (curPos_ == cur_->len && !cur_->last) {
      {
        std::lock_guard<std::mutex> l(mu_);
        free_.push_back(cur_);
      }
      cv_.notify_all();
      cur_ = nullptr;
    }
    return k;
  }

  Error Verify() override {
    char buf[32768];
    for (;;) {
      ASSIGN_OR_RETURN(auto r, Read(buf, sizeof buf));
      if (r == 0) break;
    }
    // The reading task has ended: the last block was handed over.
    if (producer_.joinable()) producer_.join();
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
  struct block {
    std::vector<char> data;
    std::size_t len = 0;
    bool last = false;           // the stream's end or its error follows
    std::optional<Error> err;
  };

  void hashPlain(const char* buf, std::size_t k) {
    if (!compressed_) return;
    plainHash_.Update(std::string_view(buf, k));
    plainCount_ += static_cast<std::int64_t>(k);
  }

  void start() {
    blocks_.resize(kBlocks);
    for (auto& b : blocks_) free_.push_back(&b);
    try {
      producer_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      direct_ = true;  // no task to be had: read in turn
    }
  }

  void produce() {
    for (;;) {
      block* b = nullptr;
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        b = free_.front();
        free_.pop_front();
      }
      if (b->data.empty()) b->data.resize(kBlockSize);
      b->len = 0;
      // Full blocks: the reader takes fewer turns.
      while (b->len < kBlockSize) {
        auto r = out_(b->data.data() + b->len, kBlockSize - b->len);
        if (!r.ok()) {
          b->err = r.error();
          b->last = true;
          break;
        }
        if (*r == 0) {
          b->last = true;
          break;
        }
        b->len += *r;
      }
      {
        std::lock_guard<std::mutex> l(mu_);
        full_.push_back(b);
      }
      cv_.notify_all();
      if (b->last) return;
    }
  }

  ReadFn out_;
  std::int64_t size_;
  bool compressed_;
  std::optional<Hash> digest_, diffID_;
  // Written by the reading task only; read once it has ended.
  Hasher rawHash_{HashAlgorithm::SHA256};
  std::int64_t rawCount_ = 0;
  // The reader's side.
  Hasher plainHash_{HashAlgorithm::SHA256};
  std::int64_t plainCount_ = 0;
  block* cur_ = nullptr;
  std::size_t curPos_ = 0;
  bool started_ = false;
  bool ended_ = false;   // the first read ended the stream: no task
  bool direct_ = false;  // no task could be started

  std::vector<block> blocks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<block*> free_, full_;
  bool stop_ = false;
  std::thread producer_;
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
