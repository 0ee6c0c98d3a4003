/*
 * Opens an image tarball as an Image without unpacking it. One pass over the tar headers records
 * where each file's bytes lie; manifest.json then names the configuration and the layers, which
 * are looked up in that index. Opening reads both metadata files whole but only the first bytes of
 * each layer, whose content is streamed on request. The layers and their readers share one open
 * descriptor, closed with its last holder, and after the indexing pass they read it at explicit
 * offsets.
 */
#include "internal/artifacts/container/tarball.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "internal/artifacts/container/decompress.h"
#include "internal/artifacts/container/layerreader.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/common/hash.h"
#include "internal/strutils/filepath.h"

namespace kestrix::artifacts::container {

namespace {

using json = nlohmann::json;

// The tarball's file, shared by the image and its layer readers.
struct tarFile {
  // Negative until the open succeeds, so the destructor has nothing to close after a failed one.
  int fd = -1;
  std::string path;
  ~tarFile() {
    if (fd >= 0) ::close(fd);
  }
};

struct entry {
  // Where the entry's data starts in the tarball, past its header; links leave offset and size at
  // zero.
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::optional<std::string> linkTo;  // a symbolic link to another entry
  bool sparse = false;                // stored in pieces: not a blob to read at an offset
};

// Both the index and the lookups use this form, so "./manifest.json", "/manifest.json" and
// "manifest.json" meet at one key.
std::string entryKey(std::string name) {
  std::string c = strutils::Clean(name);
  if (c.starts_with("/")) c = c.substr(1);
  return c;
}

// A bounded stream over part of the file, read at positions.
ReadFn sectionReader(std::shared_ptr<tarFile> f, std::int64_t offset, std::int64_t size) {
  // Copies of the returned function advance this one position together, while another
  // sectionReader call starts its own at zero.
  auto pos = std::make_shared<std::int64_t>(0);
  return [f, offset, size, pos](char* buf, std::size_t n) -> Result<std::size_t> {
    std::int64_t left = size - *pos;
    if (left <= 0) return std::size_t{0};
    // The request is cut to what is left: with size 10 and 8 bytes already read, a request for 64
    // becomes 2, so a read never runs on into the next tar header.
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(n)));
    ASSIGN_OR_RETURN(auto r, ReadFullAt(f->fd, buf, want, offset + *pos, f->path));
    // Bytes are still due at this point, so an end of file means a shortened tarball, not the end
    // of the section.
    if (r == 0) return ErrUnexpectedEOF();
    *pos += static_cast<std::int64_t>(r);
    return r;
  };
}

// Layers are read in small pieces (a tar header, a small file); reading
// ahead in large blocks saves a system call for each of them.
constexpr std::size_t kLayerReadAhead = 1 << 20;

// The buffer is refilled only once it is used up, so a call may return less than asked: with 10
// bytes left and 100 wanted it gives 10, and the next call refills. Zero still means the end.
ReadFn readAhead(ReadFn src) {
  struct state {
    std::vector<char> buf;
    std::size_t begin = 0, end = 0;
  };
  auto st = std::make_shared<state>();
  return [src = std::move(src), st](char* out, std::size_t n) -> Result<std::size_t> {
    if (st->begin == st->end) {
      // A large read may go around the buffer only while that is empty; otherwise the buffered
      // bytes would come out after later ones.
      if (n >= kLayerReadAhead) return src(out, n);
      // Allocated on first need, so a layer that is never read, or is read only in large pieces,
      // takes no buffer.
      if (st->buf.empty()) st->buf.resize(kLayerReadAhead);
      ASSIGN_OR_RETURN(auto r, src(st->buf.data(), st->buf.size()));
      st->begin = 0;
      st->end = r;
      if (r == 0) return std::size_t{0};
    }
    std::size_t k = std::min(n, st->end - st->begin);
    std::memcpy(out, st->buf.data() + st->begin, k);
    st->begin += k;
    return k;
  };
}

// The digest that a blob's name declares: "blobs/sha256/<hex>" or "<hex>.json".
std::optional<Hash> declaredDigest(const std::string& name) {
  std::string base = strutils::Base(name);
  std::string dir = strutils::Dir(name);
  // The ".json" form counts in whatever directory it lies; other names must sit directly in one
  // called sha256, so "abc/layer.tar" declares nothing.
  if (base.ends_with(".json")) base = base.substr(0, base.size() - 5);
  else if (strutils::Base(dir) != "sha256") return std::nullopt;
  auto h = ParseHash("sha256:" + base);
  // A name that is no digest, such as "config.json", is not an error: there is just nothing to
  // compare with.
  if (!h.ok()) return std::nullopt;
  return *h;
}

class tarballImage;

// A layer is a byte range of the shared tarball, and its hold on the file keeps the descriptor
// open even after the image is gone. The declared digest and the diff ID are what the tarball
// claims; either may be missing, and both go to the verifying reader.
class tarLayer final : public Layer {
 public:
  tarLayer(std::shared_ptr<tarFile> f, entry e, Compression c, std::optional<Hash> declared, std::optional<Hash> diffID)
      : f_(std::move(f)), e_(e), c_(c), declared_(std::move(declared)), diffID_(std::move(diffID)) {}

  Result<Hash> DiffID() const override {
    // Reported only when asked for, so an image whose configuration lists too few diff IDs can
    // still be opened.
    if (!diffID_) return Error::New("the image configuration declares no diff ID for this layer");
    return *diffID_;
  }

  Result<std::unique_ptr<LayerReader>> Uncompressed() const override {
    // Each call builds its own position and buffer, so a layer can be read again from its start.
    // The read-ahead lies below decompression and holds stored bytes.
    return NewVerifyingLayerReader(readAhead(sectionReader(f_, e_.offset, e_.size)), e_.size, c_, declared_,
                                   diffID_);
  }

  // The descriptor of the stored blob.
  Result<Descriptor> descriptor() const {
    Descriptor d;
    d.Size = e_.size;
    switch (c_) {
      case Compression::None: d.MediaType = kDockerLayerMediaType; break;
      case Compression::Gzip: d.MediaType = kDockerGzipLayerMediaType; break;
      case Compression::Zstd: d.MediaType = kOCIZstdLayerMediaType; break;
    }
    // Held during the hashing as well, so two callers do not both read the blob. A failed read
    // leaves digest_ unset and the next call tries again.
    std::lock_guard<std::mutex> l(mu_);
    if (!digest_) {
      if (declared_) {
        digest_ = declared_;
      } else if (c_ == Compression::None && diffID_) {
        // Without compression the stored bytes are the layer's tar itself, so the diff ID is the
        // blob's digest too and no hashing is needed.
        digest_ = diffID_;
      } else {
        // A compressed blob without a declared digest is hashed once.
        Hasher h(HashAlgorithm::SHA256);
        auto rd = sectionReader(f_, e_.offset, e_.size);
        char buf[65536];
        for (;;) {
          ASSIGN_OR_RETURN(auto r, rd(buf, sizeof buf));
          if (r == 0) break;
          h.Update(std::string_view(buf, r));
        }
        digest_ = Hash{"sha256", Hex(h.Sum())};
      }
    }
    d.Digest = *digest_;
    return d;
  }

 private:
  std::shared_ptr<tarFile> f_;
  entry e_;
  Compression c_;
  std::optional<Hash> declared_, diffID_;
  // Guards digest_, which the const descriptor() fills on demand.
  mutable std::mutex mu_;
  mutable std::optional<Hash> digest_;
};

// Keeps the raw configuration beside the parsed one, because the size and digest in the manifest
// are those of the exact bytes, which writing the parsed form out again might change.
class tarballImage final : public Image {
 public:
  tarballImage(std::string raw, Hash configName, std::shared_ptr<const ImageConfigFile> cfg,
               std::vector<std::shared_ptr<tarLayer>> layers)
      : raw_(std::move(raw)), name_(std::move(configName)), cfg_(std::move(cfg)), layers_(std::move(layers)) {}

  Result<std::vector<std::shared_ptr<Layer>>> Layers() const override {
    return std::vector<std::shared_ptr<Layer>>(layers_.begin(), layers_.end());
  }
  Result<std::shared_ptr<const ImageConfigFile>> ConfigFile() const override { return cfg_; }
  Result<std::string> RawConfigFile() const override { return raw_; }
  Result<Hash> ConfigName() const override { return name_; }
  // Builds a manifest in Docker's form from the configuration and the layer descriptors. The first
  // call can be slow, as it may read whole compressed layers to hash them.
  Result<Manifest> GetManifest() const override {
    Manifest m;
    m.MediaType = kDockerManifestMediaType;
    m.Config = Descriptor{kDockerConfigMediaType, static_cast<std::int64_t>(raw_.size()), name_};
    for (const auto& l : layers_) {
      ASSIGN_OR_RETURN(auto d, l->descriptor());
      m.Layers.push_back(std::move(d));
    }
    return m;
  }

 private:
  std::string raw_;
  Hash name_;
  std::shared_ptr<const ImageConfigFile> cfg_;
  std::vector<std::shared_ptr<tarLayer>> layers_;
};

// Maps each name to its data range or link target; a later entry of the same name replaces the
// earlier one. Types other than files and links, such as directories, are left out, so looking one
// up fails as not found.
Result<std::map<std::string, entry>> indexTarball(const std::shared_ptr<tarFile>& f) {
  ReadFn rd = [f](char* buf, std::size_t n) -> Result<std::size_t> {
    for (;;) {
      // This pass uses the descriptor's own position and so relies on a freshly opened file.
      ssize_t r = ::read(f->fd, buf, n);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno != EINTR) return PathError("read", f->path, errno);
    }
  };
  SkipFn skip = [f](std::int64_t n) -> Error {
    // Seeking past the end of a file succeeds, so a shortened tarball goes unnoticed here; the
    // size check after the loop catches it.
    if (::lseek(f->fd, n, SEEK_CUR) < 0) return PathError("seek", f->path, errno);
    return {};
  };
  TarReader tr(rd, skip);
  std::map<std::string, entry> out;
  for (;;) {
    ASSIGN_OR_RETURN(auto h, tr.Next());
    if (!h) break;
    const TarHeader& hd = *h;
    if (hd.Typeflag == '0') {
      out[entryKey(hd.Name)] = entry{tr.DataOffset(), hd.Size, std::nullopt, hd.Sparse};
    } else if (hd.Typeflag == '2' || hd.Typeflag == '1') {
      // A symbolic link is relative to its own directory, a hard link names its target from the
      // archive's root. A symbolic link "a/layer.tar" to "../b/layer.tar" thus gets the key
      // "b/layer.tar".
      std::string target = hd.Typeflag == '2' ? strutils::Join(strutils::Dir(entryKey(hd.Name)), hd.Linkname)
                                              : hd.Linkname;
      out[entryKey(hd.Name)] = entry{0, 0, entryKey(target)};
    }
  }
  // The file must really hold what the headers claim.
  struct stat st {};
  if (::fstat(f->fd, &st) == 0) {
    for (const auto& [name, e] : out) {
      // An entry at offset 1536 with 1000 bytes needs a file of at least 2536. Links hold no data,
      // and a sparse file's size need not match its stored bytes.
      if (!e.linkTo && !e.sparse && e.offset + e.size > st.st_size) return ErrUnexpectedEOF();
    }
  }
  return out;
}

// Follows links until a stored file turns up. Sixteen lookups allow 15 links in a row and end a
// loop such as a to b to a. Errors give the name asked for, not the link target reached.
Result<entry> lookup(const std::map<std::string, entry>& idx, const std::string& name) {
  std::string key = entryKey(name);
  for (int hops = 0; hops < 16; ++hops) {
    auto it = idx.find(key);
    if (it == idx.end()) return Errorf("file %s not found in tar", name);
    if (it->second.sparse) {
      return Errorf("file %s in the image tarball is stored as a sparse file, which is not read; pack the image "
                    "tarball without tar's --sparse option",
                    name);
    }
    if (!it->second.linkTo) return it->second;
    key = *it->second.linkTo;
  }
  return Errorf("file %s not found in tar: too many links", name);
}

Result<std::string> readEntry(const std::shared_ptr<tarFile>& f, const std::map<std::string, entry>& idx,
                              const std::string& name) {
  ASSIGN_OR_RETURN(auto e, lookup(idx, name));
  // Checked before the allocation below, since the size comes from the tar header and sets how
  // much memory is taken.
  if (e.size > kMaxMetadataFileSize) {
    return Errorf("file %s in the image tarball is %d bytes, more than the %d bytes read for it", name, e.size,
                  kMaxMetadataFileSize);
  }
  std::string data(static_cast<std::size_t>(e.size), '\0');
  auto rd = sectionReader(f, e.offset, e.size);
  std::size_t got = 0;
  // Ends without a check for zero: while bytes are missing, the section reader returns some or
  // fails.
  while (got < data.size()) {
    ASSIGN_OR_RETURN(auto r, rd(data.data() + got, data.size() - got));
    got += r;
  }
  return data;
}

}  // namespace

Result<std::shared_ptr<Image>> OpenImageTarball(const std::string& path) {
  auto f = std::make_shared<tarFile>();
  f->path = path;
  f->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f->fd < 0) return PathError("open", path, errno);
  ASSIGN_OR_RETURN(auto idx, indexTarball(f));

  auto manifestText = readEntry(f, idx, "manifest.json");
  RETURN_IF_ERROR(manifestText);
  // The last argument turns exceptions off, so bad text gives a discarded value to test for.
  json doc = json::parse(*manifestText, nullptr, false);
  if (doc.is_discarded()) {
    return Errorf("invalid character '%s' looking for beginning of value in manifest.json",
                  manifestText->empty() ? std::string(" ") : manifestText->substr(0, 1));
  }
  if (!doc.is_array()) return Errorf("json: cannot unmarshal %s into the tarball manifest", doc.type_name());
  if (doc.size() != 1) {
    return Errorf("the image tarball holds %d images; exactly one is needed (no tag is chosen)", doc.size());
  }
  const json& m = doc[0];
  // The order matters: m is const, and the const operator[] must not be given an absent key.
  if (!m.is_object() || !m.contains("Config") || !m["Config"].is_string()) {
    return Error::New("json: cannot unmarshal manifest.json: the image has no Config entry");
  }
  std::string configName = m["Config"].get<std::string>();
  std::vector<std::string> layerNames;
  // An absent or null Layers entry gives an image without layers.
  if (auto it = m.find("Layers"); it != m.end() && !it->is_null()) {
    if (!it->is_array()) return Error::New("json: cannot unmarshal manifest.json: Layers is not a list");
    for (const auto& l : *it) {
      if (!l.is_string()) return Error::New("json: cannot unmarshal manifest.json: a layer name is not a text");
      layerNames.push_back(l.get<std::string>());
    }
  }

  auto raw = readEntry(f, idx, configName);
  RETURN_IF_ERROR(raw);
  Hash name{"sha256", Sha256Hex(*raw)};
  // The name is always the hash of the bytes read; a digest in the file name only has to agree
  // with it.
  if (auto want = declaredDigest(configName); want && !(*want == name)) {
    return ChecksumError(static_cast<std::int64_t>(raw->size()), name.String(), want->String());
  }
  ASSIGN_OR_RETURN(auto cfg, ParseConfigFile(*raw));

  std::vector<std::shared_ptr<tarLayer>> layers;
  for (std::size_t i = 0; i < layerNames.size(); ++i) {
    auto e = lookup(idx, layerNames[i]);
    RETURN_IF_ERROR(e);
    // Compression is judged by the leading bytes, not the file name. A layer under four bytes
    // passes on only what it has, an empty one nothing.
    char head[4] = {0, 0, 0, 0};
    std::size_t headLen = 0;
    if (e->size > 0) {
      ASSIGN_OR_RETURN(auto r, ReadFullAt(f->fd, head, static_cast<std::size_t>(std::min<std::int64_t>(4, e->size)), e->offset, path));
      headLen = r;
    }
    std::optional<Hash> diffID;
    // Names and diff IDs pair up by position. A layer beyond the list, or one whose ID does not
    // parse, is kept without a diff ID.
    if (i < cfg->RootFS.DiffIDs.size()) {
      if (auto h = ParseHash(cfg->RootFS.DiffIDs[i]); h.ok()) diffID = *h;
    }
    layers.push_back(std::make_shared<tarLayer>(f, *e, DetectCompression(std::string_view(head, headLen)),
                                                declaredDigest(layerNames[i]), diffID));
  }
  return std::shared_ptr<Image>(std::make_shared<tarballImage>(std::move(*raw), name, cfg, std::move(layers)));
}

}  // namespace kestrix::artifacts::container
