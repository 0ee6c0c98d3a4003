/*
 * Finds the image named by the input by trying it as a tarball on disk, then as an image of the
 * local engine, then as a registry reference, and returns the first one that opens. An ordinary
 * error passes the input on to the next source; one wrapped by settles ends the search. An engine
 * image is first exported to a tar file in the staging directory and then opened like a tarball
 * given by path. Separate helpers check media types and hold a manifest's declared layer sizes
 * against the pull limits.
 */
#include "internal/artifacts/container/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "internal/artifacts/container/engine.h"
#include "internal/artifacts/container/reference.h"
#include "internal/artifacts/container/remote.h"
#include "internal/artifacts/container/tarball.h"
#include "internal/artifacts/directory/archive/mimetype.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/stagingdir.h"
#include "internal/strutils/filepath.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifacts::container {

namespace {

namespace errtype = sbomclient::errtype;
constexpr const char* kTarMime = "application/x-tar";

// A source's failure that settles the load: the image was found there but
// could not be read, so a later source would only hide the cause.
class finalSourceError final : public ErrorBase {
 public:
  finalSourceError(std::string source, Error cause) : source(std::move(source)), cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  Error Unwrap() const override { return cause_; }
  std::string source;

 private:
  Error cause_;
};

Error settles(std::string source, Error cause) {
  return Error::Make<finalSourceError>(std::move(source), std::move(cause));
}

}  // namespace

// Empty for an error that does not settle the load. loadImage relies on this, so the source name
// given to settles must not be empty.
std::string FinalSourceOf(const Error& e) {
  const auto* f = e.As<finalSourceError>();
  return f == nullptr ? "" : f->source;
}

ImageBackends DefaultImageBackends() {
  ImageBackends b;
  // The lambda supplies the default timeouts, which a plain pointer to the function would not
  // carry.
  b.newEngineClient = [] { return NewEngineClientFromEnv(); };
  b.fetchRemote = fetchRemoteImage;
  return b;
}

// A client that cannot be set up is not a failure here: dockerClient stays null and the local
// source later reports that, so tarballs and registry images can still load.
imageLoader::imageLoader(const config::Config& cfg, ImageBackends b) : config(cfg), backends(std::move(b)) {
  auto client = backends.newEngineClient ? backends.newEngineClient()
                                         : Result<std::unique_ptr<EngineClient>>(Error::New("no engine client"));
  if (!client.ok()) {
    logger::Debug("failed to initialize docker client: ", client.error().Message());
  } else {
    dockerClient = std::move(*client);
  }
}

void imageLoader::close() {
  if (!dockerClient) return;
  if (Error e = dockerClient->Close()) logger::Warn("failed to close docker client: ", e.Message());
  dockerClient.reset();
}

Result<imageLoader::Loaded> imageLoader::loadImage() {
  const std::pair<const char*, loadImageFunc> sources[] = {
      {"tarball", [this](const std::string& p) { return tryInitTarball(p); }},
      {"local", [this](const std::string& p) { return tryInitLocalImage(p); }},
      {"remote", [this](const std::string& p) { return tryDownloadRemoteImage(p); }},
  };
  Error last;
  for (const auto& [name, source] : sources) {
    auto img = source(config.PathToInputArtifact);
    if (img.ok()) return Loaded{*img, std::string(name) != "remote", name};
    last = img.error();
    if (!FinalSourceOf(last).empty()) return last;
    logger::Debug(RedactUserInfo(last.Message()));
  }
  // Reached only when no source settled the load, so this is the registry's error; those of the
  // earlier sources appear only in the debug log.
  return last;
}

namespace {

// Why an existing entry that is not a regular file is no image tarball, and
// what to do instead.
Error notARegularFile(const std::string& path, const FileInfo& st) {
  if (!st.IsDir()) {
    return Errorf("%s is not a regular file: it is %s, and an image tarball must be a regular file", path,
                  directory::archive::FileKindWords(st.Mode));
  }
  // Only looked at, never opened: the layout's own files tell which tool packs it.
  auto has = [&path](const char* name) { return Lstat(strutils::Join(path, name)).ok(); };
  // Tested first: for a folder holding both manifest.json and index.json the advice is to pack it
  // with tar, not to copy it as an OCI layout.
  if (has("manifest.json")) {
    return Errorf("%s is a directory holding an unpacked image tarball, and image folders are not read: pack it "
                  "first (tar -cf IMAGE.tar -C DIR .) and name IMAGE.tar",
                  path);
  }
  if (has("oci-layout") || has("index.json")) {
    return Errorf("%s is an OCI image layout folder, and image layout folders are not read: copy it into an image "
                  "tarball first (skopeo copy oci:DIR docker-archive:IMAGE.tar) and name IMAGE.tar",
                  path);
  }
  return Errorf("%s is a directory, not an image tarball: an image layout folder is not read (pack it first: skopeo "
                "copy oci:DIR docker-archive:IMAGE.tar, or tar -cf IMAGE.tar -C DIR . for an unpacked docker save); "
                "a folder of files is scanned with the directory subcommand",
                path);
}

// How to undo a compression the content type names; "" for other types.
std::string unpackAdvice(const std::string& mime) {
  if (mime == "application/gzip") return "gzip-compressed; unpack it first (gunzip -k FILE)";
  if (mime == "application/zstd") return "zstd-compressed; unpack it first (zstd -d FILE)";
  if (mime == "application/x-bzip2") return "bzip2-compressed; unpack it first (bunzip2 -k FILE)";
  if (mime == "application/x-xz") return "xz-compressed; unpack it first (unxz -k FILE)";
  if (mime == "application/x-lz4") return "lz4-compressed; unpack it first (lz4 -d FILE)";
  return "";
}

}  // namespace

Result<std::shared_ptr<Image>> imageLoader::tryInitTarball(const std::string& path) {
  logger::Info("checking if image is a tarball");
  // A path that names an entry of the file system is the user's image,
  // whatever kind of entry it is: its own fault is the answer, and the name
  // is never sent to the engine or a registry as a reference.
  auto lst = Lstat(path);
  if (!lst.ok()) {
    // A missing entry is the normal case for a reference such as alpine:latest and sends it on to
    // the engine. Denied permission settles the load, since the entry may well exist.
    if (lst.error().Is(ErrPermission())) return settles("tarball", lst.error());
    return lst.error();
  }
  // Lstat has succeeded, so a failure here points to a link whose target cannot be reached.
  // Because Stat follows links, a link to a regular file is accepted.
  auto st = Stat(path);
  if (!st.ok()) {
    return settles("tarball", Errorf("%s is a symbolic link whose target cannot be read: %w", path, st.error()));
  }
  // Comes before the content check, so that a pipe or device is not opened to find its type.
  if (!st->IsRegular()) return settles("tarball", notARegularFile(path, *st));
  auto mime = directory::archive::getMimeType(path);
  if (!mime.ok()) return settles("tarball", mime.error());
  if (*mime != kTarMime) {
    logger::Error(Sprintf("expected MIME type to be '%v' but received '%v'", kTarMime, *mime));
    std::string advice = unpackAdvice(*mime);
    if (!advice.empty()) {
      // The advice is worded to fit into this sentence: app.tgz gives "app.tgz is gzip-compressed;
      // unpack it first (gunzip -k FILE) and name the .tar it gives".
      return settles("tarball", Errorf("provided file is not a tape archive: %v is %s and name the .tar it gives",
                                       path, advice));
    }
    return settles("tarball", Errorf("provided file is not a tape archive: %v (its content is %s)", path, *mime));
  }
  auto img = OpenImageTarball(path);
  if (!img.ok()) return settles("tarball", img.error());
  return img;
}

Result<std::shared_ptr<Image>> imageLoader::tryInitLocalImage(const std::string& ref) {
  logger::Info("checking if image exists in the local Docker daemon");
  if (!dockerClient) return Error::New("docker client is not initialized");
  auto path = saveLocalImageToStagingDir(ref);
  if (!path.ok()) {
    // Only an engine that is not there or lacks the image sends the
    // reference on to the registry; a failed export (disk full) is the cause.
    const Error& e = path.error();
    if (e.Is(ErrEngineUnreachable()) || e.Is(ErrEngineNoSuchImage())) return e;
    return settles("local", e);
  }
  logger::Info("getting TAR pointer from image");
  auto img = OpenImageTarball(*path);
  if (!img.ok()) return settles("local", img.error());
  // The open image keeps reading its file; unlinked, it cannot meet a staged
  // /image.tar of the image's own tree.
  if (img.ok()) ::unlink(path->c_str());
  return img;
}

// Streams the engine's export into image.tar in the staging root and returns its path. The name is
// fixed and O_TRUNC empties an older file, so one staging root serves one export at a time.
Result<std::string> imageLoader::saveLocalImageToStagingDir(const std::string& ref) {
  auto stream = dockerClient->ImageSave({ref});
  RETURN_IF_ERROR(stream);
  logger::Info("temporarily writing image to disk");
  std::string path = strutils::Join(stagingdir::GetStagingRoot(), "image.tar");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return PathError("open", path, errno);
  // Closes the file on each way out, including the early return hidden in ASSIGN_OR_RETURN.
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } c{fd};
  char buf[65536];
  for (;;) {
    ASSIGN_OR_RETURN(auto r, (*stream)(buf, sizeof buf));
    if (r == 0) break;
    std::size_t off = 0;
    // write may take fewer bytes than asked: if 40000 of 65536 go out, off becomes 40000 and the
    // next call gets the remaining 25536. EINTR means nothing was written, so the same call is
    // repeated.
    while (off < r) {
      ssize_t w = ::write(fd, buf + off, r - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return PathError("write", path, errno);
      }
      off += static_cast<std::size_t>(w);
    }
  }
  return path;
}

Result<std::shared_ptr<Image>> imageLoader::tryDownloadRemoteImage(const std::string& ref) {
  logger::Info("checking if image can be downloaded from a remote registry");
  if (!backends.fetchRemote) return Error::New("no registry client");
  return backends.fetchRemote(ref, config);
}

bool isTarball(const std::string& path) {
  auto mime = directory::archive::getMimeType(path);
  if (!mime.ok()) {
    logger::Error(mime.error().Message());
    return false;
  }
  if (*mime == kTarMime) return true;
  logger::Error(Sprintf("expected MIME type to be '%v' but received '%v'", kTarMime, *mime));
  return false;
}

bool isAcceptedConfigMediaType(const std::string& mt) {
  return mt == "application/vnd.oci.image.config.v1+json" || mt == "application/vnd.docker.container.image.v1+json";
}

// Compared exactly: a type with different case or added parameters is not accepted.
bool isAcceptedLayerMediaType(const std::string& mt) {
  static const char* const kTypes[] = {
      "application/vnd.oci.image.layer.v1.tar",
      "application/vnd.oci.image.layer.v1.tar+gzip",
      "application/vnd.oci.image.layer.v1.tar+zstd",
      "application/vnd.docker.image.rootfs.diff.tar",
      "application/vnd.docker.image.rootfs.diff.tar.gzip",
      "application/vnd.oci.image.layer.nondistributable.v1.tar",
      "application/vnd.oci.image.layer.nondistributable.v1.tar+gzip",
      "application/vnd.docker.image.rootfs.foreign.diff.tar.gzip",
  };
  for (const char* t : kTypes) {
    if (mt == t) return true;
  }
  return false;
}

// A limit of zero or less is off. With both off, or without a manifest, nothing is checked, not
// even for negative sizes. Only layers count towards the total; the size of the configuration blob
// does not.
Error pullSizeLimits::enforce(const Manifest* m) const {
  if (m == nullptr || (image <= 0 && layer <= 0)) return {};
  const std::size_t n = m->Layers.size();
  std::int64_t total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::int64_t size = m->Layers[k].Size;
    if (size < 0) {
      return sbomclient::NewKestrixError(
          errtype::InvalidImageFormat,
          Sprintf("container image manifest declares a negative size (%d bytes) for layer %d of %d", size, k + 1, n));
    }
    // Compares before adding, because signed overflow is undefined. Negative sizes were refused
    // above, so total is not negative and the subtraction cannot overflow: with total at INT64_MAX
    // - 10, a size of 10 still fits and 11 is refused.
    if (size > INT64_MAX - total) {
      return sbomclient::NewKestrixError(
          errtype::InvalidImageFormat,
          Sprintf("container image manifest declares layer sizes that overflow a 64-bit total at layer %d of %d",
                  k + 1, n));
    }
    total += size;
  }
  // Runs after the whole list has been validated, so a malformed manifest is reported as such even
  // if an earlier layer is too large. With a limit of 100, sizes 60, 100 and 101 fail at layer 3
  // of 3.
  if (layer > 0) {
    for (std::size_t k = 0; k < n; ++k) {
      const auto& d = m->Layers[k];
      if (d.Size > layer) {
        return sbomclient::NewKestrixError(
            errtype::LayerMaxPullSizeExceeded,
            Sprintf("container image layer %d of %d (%s) is %d compressed bytes, which exceeds the configured layer "
                    "pull size limit of %d bytes; the image was rejected before any layer data was downloaded",
                    k + 1, n, d.Digest.String(), d.Size, layer));
      }
    }
  }
  // A total equal to the limit passes: sizes 60, 100 and 101 add up to 261, which a limit of 260
  // refuses and one of 261 allows.
  if (image > 0 && total > image) {
    return sbomclient::NewKestrixError(
        errtype::ImageMaxPullSizeExceeded,
        Sprintf("container image is %d compressed bytes across %d layers, which exceeds the configured image pull "
                "size limit of %d bytes; the image was rejected before any layer data was downloaded",
                total, n, image));
  }
  logger::Info(Sprintf("container image pull size is %d compressed bytes across %d layers, within the configured limits",
                       total, n));
  return {};
}

}  // namespace kestrix::artifacts::container
