#include "internal/artifacts/container/decompress.h"

#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <vector>

#include "internal/common/format.h"

namespace kestrix::artifacts::container {

namespace {

constexpr std::size_t kInChunk = 65536;

class gunzip {
 public:
  explicit gunzip(ReadFn src) : src_(std::move(src)), in_(kInChunk) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~gunzip() {
    if (ok_) inflateEnd(&z_);
  }

  Result<std::size_t> Read(char* buf, std::size_t n) {
    if (!ok_) return Error::New("gzip: cannot initialise the decompressor");
    if (ended_ || n == 0) return std::size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out == n) {
      if (z_.avail_in == 0) {
        ASSIGN_OR_RETURN(auto r, src_(in_.data(), in_.size()));
        if (r == 0) {
          if (memberDone_) {
            ended_ = true;
            break;
          }
          return ErrUnexpectedEOF();
        }
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(r);
      }
      if (memberDone_) {
        // Another member follows the one that ended.
        if (inflateReset(&z_) != Z_OK) return ErrGzipHeader();
        memberDone_ = false;
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        memberDone_ = true;
        continue;
      }
      if (rc == Z_DATA_ERROR) {
        std::string msg = z_.msg ? z_.msg : "";
        if (msg == "incorrect data check" || msg == "incorrect length check") return ErrGzipChecksum();
        if (msg == "incorrect header check" || msg == "unknown compression method" ||
            msg == "unknown header flags set" || msg == "invalid window size") {
          return ErrGzipHeader();
        }
        return Errorf("flate: corrupt input: %s", msg);
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Errorf("gzip: decompression failed (%d)", rc);
    }
    return n - z_.avail_out;
  }

 private:
  ReadFn src_;
  std::vector<char> in_;
  z_stream z_;
  bool ok_ = false;
  bool memberDone_ = false;
  bool ended_ = false;
};

class unzstd {
 public:
  explicit unzstd(ReadFn src) : src_(std::move(src)), in_(ZSTD_DStreamInSize()), ds_(ZSTD_createDStream()) {
    ZSTD_initDStream(ds_);
  }
  ~unzstd() { ZSTD_freeDStream(ds_); }

  Result<std::size_t> Read(char* buf, std::size_t n) {
    if (ended_ || n == 0) return std::size_t{0};
    ZSTD_outBuffer out{buf, n, 0};
    while (out.pos == 0) {
      if (inBuf_.pos == inBuf_.size) {
        ASSIGN_OR_RETURN(auto r, src_(in_.data(), in_.size()));
        if (r == 0) {
          if (frameDone_) {
            ended_ = true;
            break;
          }
          return ErrUnexpectedEOF();
        }
        inBuf_ = ZSTD_inBuffer{in_.data(), r, 0};
      }
      std::size_t rc = ZSTD_decompressStream(ds_, &out, &inBuf_);
      if (ZSTD_isError(rc)) return Errorf("zstd: %s", ZSTD_getErrorName(rc));
      frameDone_ = rc == 0;
    }
    return out.pos;
  }

 private:
  ReadFn src_;
  std::vector<char> in_;
  ZSTD_DStream* ds_;
  ZSTD_inBuffer inBuf_{nullptr, 0, 0};
  bool frameDone_ = true;
  bool ended_ = false;
};

}  // namespace

const Error& ErrGzipHeader() {
  static const Error e = Error::New("gzip: invalid header");
  return e;
}

const Error& ErrGzipChecksum() {
  static const Error e = Error::New("gzip: invalid checksum");
  return e;
}

Compression DetectCompression(std::string_view head) {
  if (head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b') return Compression::Gzip;
  if (head.size() >= 4 && head.substr(0, 4) == std::string_view("\x28\xb5\x2f\xfd", 4)) return Compression::Zstd;
  return Compression::None;
}

ReadFn Decompressed(ReadFn src, Compression c) {
  switch (c) {
    case Compression::Gzip: {
      auto g = std::make_shared<gunzip>(std::move(src));
      return [g](char* buf, std::size_t n) { return g->Read(buf, n); };
    }
    case Compression::Zstd: {
      auto z = std::make_shared<unzstd>(std::move(src));
      return [z](char* buf, std::size_t n) { return z->Read(buf, n); };
    }
    case Compression::None:
      break;
  }
  return src;
}

}  // namespace kestrix::artifacts::container
