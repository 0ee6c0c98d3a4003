// Build step: writes the bytecode of the built-in tree's Lua files as a C++
// source (EmbeddedChunks of internal/luaplugin/embedded.h).
//   kx_luaplugin_precompile OUT.cpp ROOT FILE...   (FILE relative to ROOT)
// A file that does not compile is left out: the program then compiles its
// source and reports the error as it would for any plug-in.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "internal/luaplugin/loader/precompile.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " OUT.cpp ROOT FILE...\n";
    return 2;
  }
  const std::string root = argv[2];
  std::ostringstream arrays, table;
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
    ++n;
  }
  std::ostringstream out;
  out << "// Generated from the plug-in tree by kx_luaplugin_precompile; do not edit.\n"
         "#include \"internal/luaplugin/embedded.h\"\n\n"
         "namespace kestrix::luaplugin {\nnamespace {\n"
      << arrays.str()
      << "}  // namespace\n\n"
         "const std::map<std::string, loader::PrecompiledChunk>& EmbeddedChunks() {\n"
         "  static const std::map<std::string, loader::PrecompiledChunk> chunks = {\n"
      << table.str()
      << "  };\n  return chunks;\n}\n\n}  // namespace kestrix::luaplugin\n";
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
