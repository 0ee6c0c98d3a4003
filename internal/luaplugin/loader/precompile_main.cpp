// Build step: writes the bytecode of the built-in tree's Lua files as a C++
// source (EmbeddedChunks of internal/luaplugin/embedded.h), what loading
// each collection plug-in reads from it (EmbeddedCollectors), and what a scan
// asks of each discovery plug-in until it matches a file (EmbeddedScanners).
//   kx_luaplugin_precompile OUT.cpp ROOT FILE...   (FILE relative to ROOT)
// A file that does not compile is left out: the program then compiles its
// source and reports the error as it would for any plug-in.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "internal/logger/logger.h"
#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/loader/precompile.h"

namespace {

using kestrix::luaplugin::loader::PrecompiledChunk;

// Counts what loading logs: a tree whose load says anything is loaded in
// full by the program, so that it says the same.
class countingLogger : public kestrix::logiface::Logger {
 public:
  void Debug(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override { ++lines; }
  void Error(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override { ++lines; }
  void Info(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override { ++lines; }
  void Warn(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override { ++lines; }
  std::atomic<int> lines{0};
};

// A raw string literal of s; empty when s cannot be written as one.
std::optional<std::string> literal(const std::string& s) {
  if (s.find(")kx\"") != std::string::npos || s.find('\0') != std::string::npos) return std::nullopt;
  return "R\"kx(" + s + ")kx\"";
}

struct tables {
  std::string collectors, scanners;
};

// The entry of a discovery plug-in's record; nothing when it cannot be
// written or read back as it is.
std::optional<std::string> scannerEntry(const std::string& dir, const kestrix::luaplugin::plugin::DiscoveryRecord& r) {
  namespace loader = kestrix::luaplugin::loader;
  std::string groups;
  for (const auto& g : r.Groups) groups += (groups.empty() ? "" : "\n") + g;
  loader::RecordedScanner back{r.Event, r.Name, r.Description, groups, r.HasLocalhost, r.HasFileless,
                               r.FilelessCalls, r.Fileless, r.DiscoverCalls, r.Discover};
  if (loader::ToDiscoveryRecord(back).Groups != r.Groups) return std::nullopt;
  auto d = literal(dir);
  if (!d) return std::nullopt;
  std::string out = "      {" + *d + ", {";
  for (const std::string* s : {&r.Event, &r.Name, &r.Description, static_cast<const std::string*>(&groups)}) {
    auto l = literal(*s);
    if (!l) return std::nullopt;
    out += *l + ", ";
  }
  out += r.HasLocalhost ? "true, " : "false, ";
  out += r.HasFileless ? "true" : "false";
  for (const std::string* s : {&r.FilelessCalls, &r.Fileless, &r.DiscoverCalls, &r.Discover}) {
    auto l = literal(*s);
    if (!l) return std::nullopt;
    out += ", " + *l;
  }
  return out + "}},\n";
}

// The plug-ins of the tree, loaded as the program loads them, by directory.
tables recordTables(std::map<std::string, std::string> files, const std::map<std::string, PrecompiledChunk>& chunks) {
  namespace loader = kestrix::luaplugin::loader;
  auto logs = std::make_shared<countingLogger>();
  kestrix::logger::SetLogger(logs);
  std::ostringstream table, scanners;
  {
    loader::PluginLoader l(loader::NewMemFS(std::move(files), &chunks), "embedded");
    kestrix::Error err = l.LoadPlugins();
    for (const auto& p : l.GetLoadedCollectionPlugins()) {
      auto event = p->GetSubscribedEvent();
      auto name = p->GetCollectorName();
      auto dir = literal("collection/" + p->Platform() + "/" + p->Category() + "/" + p->Ecosystem());
      auto e = event.ok() ? literal(*event) : std::nullopt;
      auto n = name.ok() ? literal(*name) : std::nullopt;
      if (!dir || !e || !n) {
        ++logs->lines;
        break;
      }
      table << "      {" << *dir << ", {" << *e << ", " << *n << "}},\n";
    }
    if (err) ++logs->lines;
    // A plug-in whose scan cannot be recorded gets its interpreter at load.
    for (const auto& p : l.GetLoadedDiscoveryPlugins()) {
      std::string dir = "discovery/" + p->Platform() + "/" + p->Category() + "/" + p->Ecosystem();
      auto r = kestrix::luaplugin::plugin::RecordDiscovery(*p);
      auto entry = r.ok() ? scannerEntry(dir, *r) : std::nullopt;
      if (!entry) {
        std::cerr << "note: " << dir << " gets its interpreter at load: "
                  << (r.ok() ? std::string("its record cannot be written") : r.error().Message()) << "\n";
        continue;
      }
      scanners << *entry;
    }
  }
  kestrix::logger::SetLogger(nullptr);
  if (logs->lines > 0) {
    std::cerr << "warning: loading the tree logs or fails; its plug-ins are loaded in full at run time\n";
    return {};
  }
  return {table.str(), scanners.str()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " OUT.cpp ROOT FILE...\n";
    return 2;
  }
  const std::string root = argv[2];
  std::ostringstream arrays, table;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> codes;
  int n = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string path = argv[i];
    std::ifstream in(root + "/" + path, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << root << "/" << path << "\n";
      return 1;
    }
    std::stringstream src;
    src << in.rdbuf();
    const std::string chunkName = kestrix::luaplugin::loader::ChunkNameOf(path);
    files[path] = src.str();
    auto code = kestrix::luaplugin::loader::Precompile(src.str(), chunkName);
    if (!code.ok()) {
      std::cerr << "warning: " << path << " left as source: " << code.error().Message() << "\n";
      continue;
    }
    arrays << "const unsigned char c" << n << "[] = {";
    for (unsigned char c : *code) arrays << static_cast<unsigned>(c) << ',';
    arrays << "};\n";
    table << "      {\"" << path << "\", {\"" << chunkName << "\", std::string_view(reinterpret_cast<const char*>(c" << n
          << "), " << code->size() << ")}},\n";
    codes[path] = *code;
    ++n;
  }
  std::map<std::string, PrecompiledChunk> chunks;
  std::map<std::string, std::string> names;
  for (const auto& [path, code] : codes) {
    names[path] = kestrix::luaplugin::loader::ChunkNameOf(path);
    chunks[path] = PrecompiledChunk{names[path], code};
  }
  const tables records = recordTables(std::move(files), chunks);
  std::ostringstream out;
  out << "// Generated from the plug-in tree by kx_luaplugin_precompile; do not edit.\n"
         "#include \"internal/luaplugin/embedded.h\"\n\n"
         "namespace kestrix::luaplugin {\nnamespace {\n"
      << arrays.str()
      << "}  // namespace\n\n"
         "const std::map<std::string, loader::PrecompiledChunk>& EmbeddedChunks() {\n"
         "  static const std::map<std::string, loader::PrecompiledChunk> chunks = {\n"
      << table.str()
      << "  };\n  return chunks;\n}\n\n"
         "const std::map<std::string, loader::RecordedCollector>& EmbeddedCollectors() {\n"
         "  static const std::map<std::string, loader::RecordedCollector> collectors = {\n"
      << records.collectors
      << "  };\n  return collectors;\n}\n\n"
         "const std::map<std::string, loader::RecordedScanner>& EmbeddedScanners() {\n"
         "  static const std::map<std::string, loader::RecordedScanner> scanners = {\n"
      << records.scanners << "  };\n  return scanners;\n}\n\n}  // namespace kestrix::luaplugin\n";
  // Rewritten only on change, so an unchanged tree recompiles nothing.
  const std::string text = out.str();
  {
    std::ifstream old(argv[1], std::ios::binary);
    std::stringstream cur;
    if (old) {
      cur << old.rdbuf();
      if (cur.str() == text) return 0;
    }
  }
  std::ofstream o(argv[1], std::ios::binary | std::ios::trunc);
  o << text;
  return o.good() ? 0 : 1;
}
