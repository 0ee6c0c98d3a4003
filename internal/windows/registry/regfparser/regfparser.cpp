/*
 * Reads one hive file and finds keys in it by following cells. newSingleRegistryFileParser opens
 * the file just long enough to read its base block; openKey later opens it afresh, descends from
 * the root cell one path component at a time through the subkey lists, and hands the still open
 * file to the resulting Key. When the lookup fails or meets a tombstone, openKey closes the file
 * itself. The list walk bounds depth, element count and repeat visits, so a malformed list ends in
 * an error.
 */
#include "internal/windows/registry/regfparser/regfparser.h"

#include <map>
#include <set>

#include "internal/common/format.h"
#include "internal/logger/logger.h"

namespace kestrix::windows::registry::regfparser {

namespace {

// Real hives nest index roots one level deep and hold at most some hundred
// thousand subkeys under one key; these bounds only stop crafted files.
constexpr int kMaxSubkeyListDepth = 16;
constexpr std::size_t kMaxSubkeyElements = 1u << 21;

// The hive file opened for one key: the file and a window over [0, size).
class openedHive final : public ReaderAt {
 public:
  // window_ borrows the raw pointer from f_, so f_ has to be declared before it and outlive it.
  openedHive(std::unique_ptr<File> f, std::int64_t size) : f_(std::move(f)), window_(f_.get(), 0, size) {}
  ~openedHive() override {
    if (!closed_) (void)f_->Close();
  }
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override { return window_.ReadAt(buf, n, off); }
  Error Close() {
    if (closed_) return Error();
    closed_ = true;
    return f_->Close();
  }

 private:
  std::unique_ptr<File> f_;
  SectionReader window_;
  bool closed_ = false;
};

// State shared by the whole recursion of one list walk. The name is a view, so the caller's string
// must outlive the walk; out can hold the same node pointer several times when elements repeat an
// offset.
struct listWalk {
  ReaderAt& r;
  std::optional<std::string_view> name;
  std::set<std::uint32_t> visited;
  std::map<std::uint32_t, std::shared_ptr<cell::KeyNodeCell>> nodes;  // each cell decoded once
  std::size_t elements = 0;
  std::vector<std::shared_ptr<cell::KeyNodeCell>> out;
};

// Descends depth first, so out keeps the order in which an index root names its children. The
// first error ends the walk, and GetSubKeyNodeCells then returns no partial result.
Error walkSubkeyList(listWalk& w, std::uint32_t offset, int depth) {
  if (depth > kMaxSubkeyListDepth) return Errorf("subkey lists are nested too deeply at offset %d", offset);
  // The offset is recorded before the cell is read, which stops a list naming itself at the second
  // visit instead of at the depth limit. It also refuses two parents sharing one child list.
  if (!w.visited.insert(offset).second) return Errorf("subkey list at offset %d is referenced more than once", offset);
  ASSIGN_OR_RETURN(auto data, cell::ReadCellData(w.r, offset, cell::kLargestRecord), _ << "failed to read subkey list cell");
  auto decoded = cell::DecodeCell(std::move(data));
  RETURN_IF_ERROR(decoded) << "failed to parse subkey list cell";
  const std::shared_ptr<cell::Cell>& c = *decoded;
  if (auto root = std::dynamic_pointer_cast<cell::IndexRootCell>(c)) {
    for (const auto& e : root->Elements) {
      RETURN_IF_ERROR(walkSubkeyList(w, e.ListOffset, depth + 1)) << "failed to parse child leaf cell at offset " << e.ListOffset;
    }
    return Error();
  }
  if (auto leaf = std::dynamic_pointer_cast<cell::LeafCell>(c)) {
    for (const cell::Element* e : leaf->GetElements(w.name)) {
      // Repeated offsets count too, since each adds an entry to out even though its node is
      // decoded once.
      if (++w.elements > kMaxSubkeyElements) return Errorf("subkey lists hold more than %d elements", kMaxSubkeyElements);
      auto& cached = w.nodes[e->GetKeyOffset()];
      if (!cached) {
        ASSIGN_OR_RETURN(auto node, cell::ParseCellAs<cell::KeyNodeCell>(w.r, e->GetKeyOffset()), _ << "failed to parse key node cell at offset " << e->GetKeyOffset());
        cached = std::move(node);
      }
      w.out.push_back(cached);
    }
    return Error();
  }
  return Errorf("type of cell for sub key list is unexpected at offset %d: cell type: %s", offset, c->GetCellType());
}

struct walkResult {
  std::shared_ptr<cell::KeyNodeCell> node;
  cell::LayerSemantics semantics = cell::kLayerNone;
};

// Layer flags in a key node count only when the base block says the hive has layered keys.
cell::LayerSemantics semanticsOf(const cell::KeyNodeCell& n, const baseBlock& b) {
  return b.HasLayeredKeys() ? n.GetLayerSemantics() : cell::kLayerNone;
}

Result<std::shared_ptr<cell::KeyNodeCell>> findSubkey(ReaderAt& r, const cell::KeyNodeCell& parent,
                                                      const std::string& component) {
  ASSIGN_OR_RETURN(auto candidates, GetSubKeyNodeCells(r, parent.Base.SubkeyListOffset, component), _ << "failed to read subkey cell");
  for (auto& c : candidates) {
    // The lists' name tests only narrow the candidates, so the exact name decides.
    if (c->GetKeyName() == component) return c;
  }
  return ErrKeyNotFound();
}

// A tombstone on the root or on any component ends the descent without a node, so deleting a
// parent deletes everything under it.
Result<walkResult> traverseRegistryKey(ReaderAt& r, const baseBlock& b, const std::vector<std::string>& components) {
  ASSIGN_OR_RETURN(auto root, cell::ParseCellAs<cell::KeyNodeCell>(r, b.RootCellOffset), _ << "failed to find root key");
  walkResult res{root, semanticsOf(*root, b)};
  if (res.semantics == cell::kLayerTombstone) return walkResult{nullptr, cell::kLayerTombstone};
  for (const auto& comp : components) {
    ASSIGN_OR_RETURN(auto child, findSubkey(r, *res.node, comp), _ << "failed to find subkey '" << comp << "'");
    const cell::LayerSemantics s = semanticsOf(*child, b);
    if (s == cell::kLayerTombstone) return walkResult{nullptr, cell::kLayerTombstone};
    // Ancestors' flags accumulate: a parent that hides lower layers makes its children do so too,
    // even when their own flags are none.
    res.semantics |= s;
    res.node = std::move(child);
  }
  return res;
}

}  // namespace

const Error& ErrKeyNotFound() {
  static const Error e = Error::New("key not found");
  return e;
}

const Error& ErrKeyValueTombstoned() {
  static const Error e = Error::New("key value is tombstoned");
  return e;
}

// Runs of backslashes and those at the ends yield no component: HKLM\A\\B gives A and B, while
// HKLM alone gives an empty list, which means the root key.
Result<std::vector<std::string>> splitRegistryKeyIntoComponents(std::string_view keyPath) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= keyPath.size()) {
    std::size_t j = keyPath.find('\\', i);
    if (j == std::string_view::npos) j = keyPath.size();
    if (j > i) parts.emplace_back(keyPath.substr(i, j - i));
    i = j + 1;
  }
  if (parts.empty()) return Error::New("a given registy key does not have any component: " + Quote(keyPath));
  parts.erase(parts.begin());
  return parts;
}

Result<std::vector<std::shared_ptr<cell::KeyNodeCell>>> GetSubKeyNodeCells(ReaderAt& r, std::uint32_t listOffset,
                                                                           std::optional<std::string_view> name) {
  listWalk w{r, name, {}, {}, 0, {}};
  RETURN_IF_ERROR(walkSubkeyList(w, listOffset, 0));
  return std::move(w.out);
}

Result<registryFileParser> newSingleRegistryFileParser(std::shared_ptr<FS> fs, const std::string& path) {
  ASSIGN_OR_RETURN(auto f, fs->Open(path));
  std::unique_ptr<File> file = std::move(f);
  auto info = file->Stat();
  if (!info.ok()) {
    (void)file->Close();
    return info.error();
  }
  SectionReader window(file.get(), 0, info->Size);
  auto block = readBaseBlock(window);
  (void)file->Close();
  // The error check waits until the file is closed, so a bad base block leaves no handle open.
  RETURN_IF_ERROR(block);
  registryFileParser p;
  p.baseBlock_ = std::move(*block);
  p.size = info->Size;
  p.regfPath = path;
  p.fs = std::move(fs);
  return p;
}

Result<hiveFileReader> registryFileParser::getRegistryFileSectionReader() const {
  ASSIGN_OR_RETURN(auto f, fs->Open(regfPath));
  auto hive = std::make_shared<openedHive>(std::move(f), size);
  // The lambda shares ownership of hive, so the file object lives until both the reader and the
  // close function are gone; its destructor then closes the file if that has not happened yet.
  return hiveFileReader{hive, [hive] { return hive->Close(); }};
}

Result<registryFileParser::openedKey> registryFileParser::openKey(std::string_view keyPath,
                                                                  const std::vector<std::string>& components) const {
  auto opened = getRegistryFileSectionReader();
  RETURN_IF_ERROR(opened);
  auto closeFile = [&opened] {
    if (Error err = opened->close()) logger::Warn("failed to close registry file: ", err);
  };
  auto walked = traverseRegistryKey(*opened->reader, baseBlock_, components);
  if (!walked.ok()) {
    closeFile();
    return walked.error();
  }
  if (walked->semantics == cell::kLayerTombstone) {
    closeFile();
    return openedKey{std::nullopt, cell::kLayerTombstone};
  }
  // Success leaves the file open: from here the Key holds the reader and the close function.
  return openedKey{Key(std::string(keyPath), walked->node, opened->reader, opened->close, baseBlock_, size),
                   walked->semantics};
}

Result<Key> registryFileParser::OpenKey(std::string_view keyPath) const {
  ASSIGN_OR_RETURN(auto components, splitRegistryKeyIntoComponents(keyPath), _ << "invalid registry key path");
  auto opened = openKey(keyPath, components);
  RETURN_IF_ERROR(opened);
  if (!opened->key) return Errorf("key: %s not found", keyPath);
  return std::move(*opened->key);
}

}  // namespace kestrix::windows::registry::regfparser
