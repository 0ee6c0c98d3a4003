/*
 * Turns npm package names into Package records and package URLs, reads versions out of local
 * folders and tarballs, and finds the project folders that a package.json or a lock file names.
 * File contents come through ReadInsideRoot; unreadable or malformed input leads to an empty
 * result or to the version as it was given, not to an error. LockFolders chooses a parser by the
 * lock's file name, and the parsers gather cleaned paths in one set. AddFolderPackages turns
 * folders into packages by way of FolderPackage and NpmPackage.
 */
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <utility>

#include <yaml-cpp/yaml.h>
#include <zlib.h>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/artifacts/artifact.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {

namespace {

// The name without surrounding blanks and slashes.
std::string_view trimmed(std::string_view name) { return TrimChar(strutils::Trim(name), '/'); }

// A scoped name's scope and name, as views of it.
struct Split {
  // Both view the caller's text, which has to outlive the Split.
  std::string_view ns, name;
};

// Cuts at the first slash: "@p1/wa" gives "@p1" and "wa", while "left-pad" gives an empty scope
// and the whole name.
Split split(std::string_view clean) {
  const auto slash = clean.find('/');
  if (slash == std::string_view::npos) return {{}, clean};
  return {clean.substr(0, slash), clean.substr(slash + 1)};
}

}  // namespace

std::string Sanitize(std::string_view name) { return std::string(trimmed(name)); }

packageurl::PackageURLPtr GeneratePURL(std::string_view name, std::string_view version) {
  const Split parts = split(trimmed(name));
  return packageurl::NewPackageURL("npm", parts.ns, parts.name, version);
}

namespace {

// Goes by the name alone; whether the bytes are gzipped is found out later by TarStream.
bool isTarball(std::string_view path) {
  return path.ends_with(".tgz") || path.ends_with(".tar.gz") || path.ends_with(".tar");
}

// The octal number of a tar header field; -1 when it holds none.
std::int64_t octal(std::string_view field) {
  std::int64_t n = 0;
  bool any = false;
  for (char c : field) {
    // Blanks and NULs before the first digit are padding, and one after a digit ends the number:
    // "00000001750" followed by NUL gives 1000.
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    // The bound is tested before multiplying, so n stays far below overflow. Sizes in tar's binary
    // form start with a byte that is no octal digit and are refused here too.
    if (c < '0' || c > '7' || n > (std::int64_t{1} << 40)) return -1;
    n = n * 8 + (c - '0');
    any = true;
  }
  return any ? n : -1;
}

// The bytes of a tar stream taken in turn: the inflated ones of a gzip
// member, or the archive's own.
class TarStream {
 public:
  // At most cap bytes of the stream are read.
  TarStream(std::string_view archive, std::int64_t cap) : in_(archive), cap_(cap) {
    // The two gzip magic bytes decide; anything else is read as a plain tar.
    gzip_ = archive.size() >= 2 && static_cast<unsigned char>(archive[0]) == 0x1f &&
            static_cast<unsigned char>(archive[1]) == 0x8b;
    if (gzip_) {
      // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
      ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_.data()));
      // avail_in is narrower than size_t, hence the clamp to 1 GiB. The input is not refilled, so
      // a longer archive is inflated from its first GiB only.
      z_.avail_in = static_cast<uInt>(std::min<std::size_t>(in_.size(), 1u << 30));
    }
  }
  ~TarStream() {
    if (gzip_ && ok_) inflateEnd(&z_);
  }
  // zlib's internal state points back at its z_stream, so a copied object could not go on
  // inflating.
  TarStream(const TarStream&) = delete;
  TarStream& operator=(const TarStream&) = delete;

  // The next n bytes into out; false at the end, on damage or past the cap.
  bool Read(std::size_t n, std::string& out) {
    // Subtracting keeps the comparison from overflowing, and taken_ never exceeds cap_. With a cap
    // of 1000, one block of 512 is read and a second is refused, since only 488 are left.
    if (static_cast<std::int64_t>(n) > cap_ - taken_) return false;
    taken_ += static_cast<std::int64_t>(n);
    out.resize(n);
    if (n == 0) return true;
    if (!gzip_) {
      if (pos_ + n > in_.size()) return false;
      out.assign(in_.substr(pos_, n));
      pos_ += n;
      return true;
    }
    if (!ok_) return false;
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(n);
    // inflate may need several calls to fill out. A stream that ends exactly when out is full is a
    // success; one that ends earlier is too short, and running out of input shows up as another
    // code and fails.
    while (z_.avail_out > 0) {
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END && z_.avail_out > 0) return false;
      if (rc != Z_OK && rc != Z_STREAM_END) return false;
    }
    return true;
  }

  // Passes over the next n bytes, a piece at a time.
  bool Skip(std::size_t n) {
    // Goes through Read because gzipped data can only be passed over by inflating it. Skipped
    // bytes thus count against the cap, and memory stays at 64 KiB whatever the entry's size.
    std::string piece;
    while (n > 0) {
      const std::size_t step = std::min<std::size_t>(n, 1u << 16);
      if (!Read(step, piece)) return false;
      n -= step;
    }
    return true;
  }

 private:
  // Only a view: the archive's bytes have to stay alive as long as the stream.
  std::string_view in_;
  std::int64_t cap_;
  std::int64_t taken_ = 0;
  std::size_t pos_ = 0;
  bool gzip_ = false;
  bool ok_ = false;
  z_stream z_{};
};

// Entries a tarball is searched through at most for its package.json.
constexpr int kMostTarEntries = 100000;

}  // namespace

// Walks the tar header by header and returns the first package.json that lies directly in a top
// folder. Damage, the cap, the end blocks or too many entries all give nothing.
std::optional<std::string> TarballManifest(std::string_view archive, std::int64_t cap) {
  TarStream tar(archive, cap);
  std::string header, data;
  for (int i = 0; i < kMostTarEntries; ++i) {
    if (!tar.Read(512, header)) return std::nullopt;
    if (header.find_first_not_of('\0') == std::string::npos) return std::nullopt;  // the end blocks
    // The tar header keeps the entry's size as 12 bytes of octal text at offset 124.
    const std::int64_t size = octal(std::string_view(header).substr(124, 12));
    if (size < 0) return std::nullopt;
    const char type = header[156];
    auto field = [&](std::size_t at, std::size_t n) {
      std::string_view f = std::string_view(header).substr(at, n);
      // A field that fills its whole width has no NUL; find then returns npos and min keeps the
      // full width.
      return f.substr(0, std::min(f.size(), f.find('\0')));
    };
    std::string name(field(0, 100));
    // ustar splits a long path in two: the prefix field at 345 holds the leading folders, which
    // are put back before the name.
    if (header.compare(257, 5, "ustar") == 0 && !field(345, 155).empty()) {
      name = std::string(field(345, 155)) + "/" + name;
    }
    if (name.starts_with("./")) name.erase(0, 2);
    // Contents are padded to whole 512-byte blocks: a size of 700 takes 1024 bytes, 512 takes 512
    // and 0 takes none.
    const std::size_t padded = static_cast<std::size_t>((size + 511) / 512 * 512);
    // npm packs everything under one top folder ("package/").
    const auto slash = name.find('/');
    // Type '0' or NUL is a regular file. "package/package.json" qualifies, while
    // "package/lib/package.json" leaves "lib/package.json" after the first slash and does not.
    const bool manifest = (type == '0' || type == '\0') && slash != std::string::npos && slash > 0 &&
                          name.substr(slash + 1) == "package.json";
    if (!manifest) {
      if (!tar.Skip(padded)) return std::nullopt;
      continue;
    }
    // Reads the padded blocks and then cuts the padding off, which would otherwise trail the JSON
    // text.
    if (!tar.Read(padded, data)) return std::nullopt;
    data.resize(static_cast<std::size_t>(size));
    return data;
  }
  return std::nullopt;
}

bool IsLocalReference(std::string_view version) { return version.starts_with("file:") || version.starts_with("link:"); }

// Replaces a "file:" reference by the version its target's package.json gives. Whatever goes wrong
// on the way, the reference itself comes back, and so does any other version, "link:" ones
// included.
std::string FolderVersion(artifacts::FS& files, const Environment& env, const std::string& lockPath,
                          std::string_view version) {
  if (!version.starts_with("file:")) return std::string(version);
  std::string local(version.substr(5));
  // The reference is relative to the folder of the lock: for /app/package-lock.json, "file:libs/x"
  // means /app/libs/x.
  const std::string at = strutils::Join(strutils::Dir(lockPath), local);
  std::string manifest;
  if (isTarball(local)) {
    auto archive = ReadInsideRoot(files, env, at);
    if (!archive.ok() || archive->empty()) return std::string(version);
    const artifacts::ReadCap cap = artifacts::ReadCapOf(env.Target != nullptr ? env.Target->GetConfig().get() : nullptr);
    // A cap that is not positive is replaced by the default, so inflating the tarball always has a
    // bound.
    auto found = TarballManifest(*archive, cap.Bytes > 0 ? cap.Bytes : artifacts::kDefaultReadCapBytes);
    if (!found) return std::string(version);
    manifest = std::move(*found);
  } else {
    auto text = ReadInsideRoot(files, env, strutils::Join(at, "package.json"));
    if (!text.ok()) return std::string(version);
    manifest = std::move(*text);
  }
  static const jsonfields::Shape shape = jsonfields::Shape::Fields({{"version", jsonfields::Shape::Whole()}});
  auto doc = jsonfields::Parse(manifest, shape);
  std::string found;
  if (!doc.ok() || jsonfields::Object(*doc, jsonfields::Key{"version", found}) || strutils::Trim(found).empty()) {
    return std::string(version);
  }
  return std::string(strutils::Trim(found));
}

// Gives a package only if the folder's package.json yields both a name and a version.
std::optional<Package> FolderPackage(artifacts::FS& files, const Environment& env, const std::string& folder) {
  auto text = ReadInsideRoot(files, env, strutils::Join(folder, "package.json"));
  if (!text.ok() || text->empty()) return std::nullopt;
  static const jsonfields::Shape shape =
      jsonfields::Shape::Fields({{"name", jsonfields::Shape::Whole()}, {"version", jsonfields::Shape::Whole()}});
  auto doc = jsonfields::Parse(*text, shape);
  std::string name, version;
  // The name is tested after trimming, so one made only of blanks or slashes counts as missing.
  if (!doc.ok() || jsonfields::Object(*doc, jsonfields::Key{"name", name}, jsonfields::Key{"version", version}) ||
      trimmed(name).empty() || strutils::Trim(version).empty()) {
    logger::Debugf("found package.json with missing package name or version at %s",
                   strutils::Join(folder, "package.json"));
    return std::nullopt;
  }
  return NpmPackage(name, std::string(strutils::Trim(version)));
}

// Joins folder to the lock's directory and accepts the result only if it is that directory or lies
// under it. This compares path texts and does not look at the disk.
std::optional<std::string> FolderBelow(const std::string& lockDir, std::string_view folder) {
  if (folder.empty()) return std::nullopt;
  const std::string dir = strutils::Clean(lockDir);
  std::string joined = strutils::Join(dir, folder);
  // The slash in the prefix keeps /app2 from passing as a folder below /app. The root is compared
  // as it is, because adding a slash would give "//", which no such path starts with.
  if (strutils::IsAbs(folder) || (joined != dir && !joined.starts_with(dir == "/" ? dir : dir + "/"))) {
    logger::Debugf("folder %q is not below %s", folder, dir);
    return std::nullopt;
  }
  return joined;
}

namespace {

// Folders one workspace search lists at most, and the levels a "**" descends.
constexpr std::size_t kMostWorkspaceListings = 4096;
// Counted from the folder where the "**" begins: folders at level 16 are still returned but no
// longer listed.
constexpr int kMostWorkspaceDepth = 16;

// Expands workspace patterns with one budget of directory listings. DeclaredWorkspaces uses a
// single instance for all its patterns, so they draw on the same budget, and cut tells that a
// listing was refused.
struct WorkspaceSearch {
  artifacts::FS& files;
  std::size_t listings = 0;
  bool cut = false;

  // The folders in dir a pattern may enter: no links, no node_modules, and
  // hidden ones only when the pattern's name asks for them.
  std::vector<std::string> children(const std::string& dir, bool hidden) {
    // Once the budget is spent, folders look empty instead of failing, so what was found so far is
    // kept.
    if (listings >= kMostWorkspaceListings) {
      cut = true;
      return {};
    }
    ++listings;
    auto entries = files.ReadDir(dir);
    if (!entries.ok()) return {};
    std::vector<std::string> out;
    for (const auto& e : *entries) {
      if (!e.IsDir() || e.Name == "node_modules" || (!hidden && e.Name.starts_with('.'))) continue;
      out.push_back(strutils::Join(dir, e.Name));
    }
    return out;
  }

  // The folders below dir that pattern names, each once.
  std::vector<std::string> expand(const std::string& dir, std::string_view pattern) {
    std::vector<std::string> frontier{dir};
    for (auto name : SplitAll(pattern, "/")) {
      if (name.empty() || name == ".") continue;
      std::vector<std::string> next;
      if (name == "**") {
        // Every folder from here down, these included; a stack, however deep.
        std::vector<std::pair<std::string, int>> stack;
        // Pushed in reverse so that folders are popped in listing order, each parent before its
        // children.
        for (auto it = frontier.rbegin(); it != frontier.rend(); ++it) stack.emplace_back(*it, 0);
        while (!stack.empty()) {
          auto [folder, depth] = std::move(stack.back());
          stack.pop_back();
          if (depth < kMostWorkspaceDepth) {
            auto below = children(folder, false);
            for (auto it = below.rbegin(); it != below.rend(); ++it) stack.emplace_back(*it, depth + 1);
          }
          next.push_back(std::move(folder));
        }
      } else if (name.find_first_of("*?[") != std::string_view::npos) {
        for (const auto& folder : frontier) {
          for (auto& child : children(folder, name.starts_with('.'))) {
            // A segment that Match reports as malformed matches nothing.
            auto m = strutils::Match(name, strutils::Base(child));
            if (m.ok() && *m) next.push_back(std::move(child));
          }
        }
      } else {
        // A plain name is appended without checking that the folder exists; FolderPackage gives
        // nothing for one without a readable package.json.
        for (const auto& folder : frontier) next.push_back(strutils::Join(folder, name));
      }
      std::set<std::string> seen;
      frontier.clear();
      for (auto& f : next) {
        if (seen.insert(f).second) frontier.push_back(std::move(f));
      }
    }
    return frontier;
  }
};

}  // namespace

// Expands the "workspaces" patterns of dir's package.json into folders, in the order found.
// Without a readable manifest or a usable list the result is empty.
std::vector<std::string> DeclaredWorkspaces(artifacts::FS& files, const Environment& env, const std::string& dir) {
  const std::string manifest = strutils::Join(dir, "package.json");
  auto text = ReadInsideRoot(files, env, manifest);
  if (!text.ok() || text->empty()) return {};
  static const jsonfields::Shape shape = jsonfields::Shape::Fields({{"workspaces", jsonfields::Shape::Whole()}});
  auto doc = jsonfields::Parse(*text, shape);
  if (!doc.ok()) return {};
  const jsonfields::Json* patterns = jsonfields::Find(*doc, "workspaces");
  // The list stands either directly under "workspaces" or in an object's "packages" member.
  if (patterns != nullptr && patterns->is_object()) patterns = jsonfields::Find(*patterns, "packages");
  if (patterns == nullptr || !patterns->is_array()) return {};
  WorkspaceSearch search{files};
  std::vector<std::string> found;
  // Seeded with the project's own folder, which a pattern such as "**" would otherwise return as a
  // workspace of itself.
  std::set<std::string> excluded{strutils::Clean(dir)};
  for (const auto& p : *patterns) {
    if (!p.is_string()) continue;
    std::string_view pattern = strutils::Trim(p.get_ref<const std::string&>());
    // Exclusions are only collected here and applied after the loop, so a "!" pattern also removes
    // folders that a later pattern finds.
    const bool exclude = pattern.starts_with('!');
    if (exclude) pattern.remove_prefix(1);
    // A workspace lies in the project's folder.
    if (pattern.empty() || strutils::IsAbs(pattern) || strutils::HasParentReference(pattern)) continue;
    for (auto& f : search.expand(dir, pattern)) {
      if (exclude) {
        excluded.insert(std::move(f));
      } else {
        found.push_back(std::move(f));
      }
    }
  }
  if (search.cut) {
    logger::Warnf("workspaces of %s: the search stopped after %d folders", manifest, kMostWorkspaceListings);
  }
  std::vector<std::string> out;
  for (auto& f : found) {
    // One set serves both purposes: inserting fails for an excluded folder and for one already
    // returned.
    if (excluded.insert(f).second) out.push_back(std::move(f));
  }
  return out;
}

namespace {

// A folder a lock names relative to dir; nothing for an empty or absolute one.
void addFolder(std::set<std::string>& out, const std::string& dir, std::string_view folder) {
  folder = strutils::Trim(folder);
  if (folder.empty() || strutils::IsAbs(folder)) return;
  // Cleaning makes "libs/x" and "./libs/x" one entry of the set. Parent references are not refused
  // here.
  out.insert(strutils::Clean(strutils::Join(dir, folder)));
}

// Reads both layouts of an npm lock, the "packages" map keyed by path and the "dependencies" map
// keyed by name; a lock may carry both, and the set merges what they name.
void npmLockFolders(const std::string& text, const std::string& dir, std::set<std::string>& out) {
  namespace jf = jsonfields;
  static const jf::Shape shape = jf::Shape::Fields(
      {{"packages", jf::Shape::EachMember(jf::Shape::Fields({{"resolved", jf::Shape::Whole()}, {"link", jf::Shape::Whole()}}))},
       {"dependencies", jf::Shape::EachMember(jf::Shape::Fields({{"version", jf::Shape::Whole()}}))}});
  auto doc = jf::Parse(text, shape);
  if (!doc.ok() || !doc->is_object()) return;
  if (const jf::Json* pkgs = jf::Find(*doc, "packages"); pkgs != nullptr && pkgs->is_object()) {
    for (const auto& [key, entry] : pkgs->items()) {
      // An install place ("node_modules/x", "packages/a/node_modules/x") is no folder of the project.
      if (key.empty() || key == "node_modules" || key.starts_with("node_modules/") ||
          key.find("/node_modules/") != std::string::npos || key.ends_with("/node_modules")) {
        // An install place counts only when it is a link; its "resolved" then names the project
        // folder it points to. The empty key, the project itself, normally has no link and adds
        // nothing.
        if (const jf::Json* link = jf::Find(entry, "link"); link != nullptr && link->is_boolean() && link->get<bool>()) {
          if (const jf::Json* r = jf::Find(entry, "resolved"); r != nullptr && r->is_string()) {
            addFolder(out, dir, r->get_ref<const std::string&>());
          }
        }
        continue;
      }
      // Any other key is itself the path of a folder of the project.
      addFolder(out, dir, key);
    }
  }
  if (const jf::Json* deps = jf::Find(*doc, "dependencies"); deps != nullptr && deps->is_object()) {
    // Only the top level of "dependencies" is visited, not the dependencies nested in its entries.
    for (const auto& [key, entry] : deps->items()) {
      const jf::Json* v = jf::Find(entry, "version");
      if (v == nullptr || !v->is_string()) continue;
      std::string_view version = v->get_ref<const std::string&>();
      if (version.starts_with("file:")) addFolder(out, dir, version.substr(5));
    }
  }
}

// The folder of a "link:" or "file:" reference, relative to dir.
void referenceFolder(std::set<std::string>& out, const std::string& dir, std::string_view ref) {
  for (std::string_view protocol : {"link:", "file:"}) {
    if (ref.starts_with(protocol)) addFolder(out, dir, ref.substr(protocol.size()));
  }
}

void pnpmLockFolders(const std::string& text, const std::string& dir, std::set<std::string>& out) {
  // Nesting is checked on the text before yaml-cpp builds its tree, and a lock that fails the
  // check names no folders.
  if (nesting::CheckYAML(text)) return;
  // A YAML error ends the parsing quietly; folders added before it stay in out.
  try {
    const YAML::Node doc = YAML::Load(text);
    if (!doc.IsMap()) return;
    // A dependency's version, in a section of an importer (or of the whole
    // file, before importers), names a folder relative to the importer.
    auto sections = [&](const YAML::Node& importer, const std::string& importerDir) {
      if (!importer.IsMap()) return;
      for (const char* section : {"dependencies", "devDependencies", "optionalDependencies"}) {
        const YAML::Node deps = importer[section];
        if (!deps || !deps.IsMap()) continue;
        for (const auto& kv : deps) {
          YAML::Node v = kv.second;
          // A dependency is either the version itself or a map that holds it under "version".
          if (v.IsMap()) v = v["version"];
          if (v && v.IsScalar()) referenceFolder(out, importerDir, v.Scalar());
        }
      }
    };
    const YAML::Node importers = doc["importers"];
    if (importers && importers.IsMap()) {
      for (const auto& kv : importers) {
        if (!kv.first.IsScalar()) continue;
        const std::string folder = kv.first.Scalar();
        const std::string importerDir = strutils::Clean(strutils::Join(dir, folder));
        // The importer "." is the lock's own folder and is not listed, but its sections are still
        // read below.
        if (folder != "." && !folder.empty()) addFolder(out, dir, folder);
        sections(kv.second, importerDir);
      }
    } else {
      // Without importers the sections stand at the top of the file, and their references are
      // relative to the lock's folder.
      sections(doc, dir);
    }
    // Keys of local folders: "file:libs/x" (lock 6), "x@file:libs/x" (lock 9).
    const YAML::Node packages = doc["packages"];
    if (packages && packages.IsMap()) {
      for (const auto& kv : packages) {
        if (!kv.first.IsScalar()) continue;
        std::string_view key = kv.first.Scalar();
        // Drops the package name and its "@", so "x@file:libs/x" becomes "file:libs/x". Searching
        // from 1 requires a name before the "@".
        if (auto at = key.find("@file:", 1); at != std::string_view::npos) key.remove_prefix(at + 1);
        referenceFolder(out, dir, key);
      }
    }
  } catch (const YAML::Exception&) {
  }
}

// Scans the entry headers line by line and takes folders from their "link:", "portal:",
// "workspace:" and "file:" specifiers; the indented bodies of entries are passed over.
void yarnLockFolders(std::string_view text, const std::string& dir, std::set<std::string>& out) {
  for (auto line : SplitLines(text)) {
    // Entry headers start the line and end with ":"; each lists specifiers.
    if (line.empty() || line.front() == ' ' || line.front() == '#' || !line.ends_with(':')) continue;
    line.remove_suffix(1);
    for (auto spec : SplitAll(line, ",")) {
      // Quotes may surround the whole list, so after the split the first specifier can carry the
      // opening one and the last the closing one.
      spec = TrimChar(strutils::Trim(spec), '"');
      // A link's path is relative to the workspace its locator names.
      if (auto linked = YarnLinkedFolder(spec)) {
        // Handled before the other protocols, because this result is already resolved against the
        // linking workspace. The lock's own folder, ".", is left out.
        if (*linked != ".") addFolder(out, dir, *linked);
        continue;
      }
      for (std::string_view protocol : {"@workspace:", "@file:"}) {
        auto at = spec.find(protocol, 1);
        if (at == std::string_view::npos) continue;
        // "wa@workspace:packages/wa" gives "packages/wa"; the cuts below then take off anything
        // after "::" and "#".
        std::string_view folder = spec.substr(at + protocol.size());
        // Berry appends the dependent's locator, "::locator=...", and a hash after "#".
        if (auto cut = folder.find("::"); cut != std::string_view::npos) folder = folder.substr(0, cut);
        if (auto cut = folder.find('#'); cut != std::string_view::npos) folder = folder.substr(0, cut);
        if (folder != ".") addFolder(out, dir, folder);
      }
    }
  }
}

}  // namespace

namespace {

// "%40" and the like, as a locator writes them.
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits are checked first, so stoi cannot throw; an incomplete escape such as a trailing
    // "%4" is copied as it stands. "%40p1%2Fwa" becomes "@p1/wa".
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Gives the folder of a link or portal relative to the lock's folder, or nothing for other
// specifiers and for empty or absolute paths. In
// "x@link:../lib::locator=a%40workspace%3Apackages%2Fa" the locator names packages/a, so the
// result is packages/lib.
std::optional<std::string> YarnLinkedFolder(std::string_view resolution) {
  for (std::string_view protocol : {"@link:", "@portal:"}) {
    auto at = resolution.find(protocol, 1);
    if (at == std::string_view::npos) continue;
    std::string_view rest = resolution.substr(at + protocol.size());
    std::string_view params;
    if (auto cut = rest.find("::"); cut != std::string_view::npos) {
      params = rest.substr(cut + 2);
      rest = rest.substr(0, cut);
    }
    if (rest.empty() || strutils::IsAbs(rest)) return std::nullopt;
    // Without a locator that names a workspace, the path is taken as relative to the lock's
    // folder.
    std::string base = ".";
    if (auto loc = params.find("locator="); loc != std::string_view::npos) {
      // The value of "locator=" runs to the next "&". If there is none, the count becomes huge and
      // substr stops at the end of the text.
      std::string locator = percentDecoded(params.substr(loc + 8, params.find('&', loc) - (loc + 8)));
      if (auto ws = locator.find("@workspace:", 1); ws != std::string::npos) base = locator.substr(ws + 11);
    }
    return strutils::Clean(strutils::Join(base, rest));
  }
  return std::nullopt;
}

// Returns the cleaned folders in sorted order. An unreadable or empty lock, or a file name not
// handled below, gives an empty set.
std::set<std::string> LockFolders(artifacts::FS& files, const Environment& env, const std::string& lockPath) {
  std::set<std::string> out;
  auto text = ReadInsideRoot(files, env, lockPath);
  if (!text.ok() || text->empty()) return out;
  const std::string dir = strutils::Clean(strutils::Dir(lockPath));
  const std::string base = strutils::Base(lockPath);
  if (base == "package-lock.json" || base == "npm-shrinkwrap.json") {
    npmLockFolders(*text, dir, out);
  } else if (base == "pnpm-lock.yaml") {
    pnpmLockFolders(*text, dir, out);
  } else if (base == "yarn.lock") {
    yarnLockFolders(*text, dir, out);
  }
  return out;
}

// Appends the package of each folder unless its name and version are already in pkgs. Existing
// entries are left as they are, and folders that give no package are skipped.
void AddFolderPackages(artifacts::FS& files, const Environment& env, const std::vector<std::string>& folders,
                       std::vector<Package>& pkgs) {
  std::set<std::pair<std::string, std::string>> have;
  for (const auto& p : pkgs) have.emplace(p.Name, p.Version);
  for (const auto& folder : folders) {
    auto p = FolderPackage(files, env, folder);
    // emplace both tests and records the pair, so two folders with the same name and version add
    // one package.
    if (p && have.emplace(p->Name, p->Version).second) pkgs.push_back(std::move(*p));
  }
}

// "@p1/wa" keeps its full form in Name, while the URL fields get "@p1" and "wa". The version is
// stored as given, so trimming it is up to the caller.
Package NpmPackage(std::string_view name, std::string version) {
  Package p;
  const std::string_view clean = trimmed(name);
  const Split parts = split(clean);
  // The pieces are read where they stand in the name, not made texts of their own first.
  p.Name.assign(clean);
  p.PurlNamespace.assign(parts.ns);
  p.PurlName.assign(parts.name);
  p.Version = std::move(version);
  p.PurlType = "npm";
  return p;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
