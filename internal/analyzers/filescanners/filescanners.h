#pragma once
// What every native file scanner shares: its artifact, its three registered
// texts, and the small path tests the selection rules are written in.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/analyzers.h"

namespace kestrix::analyzers::filescanners {

// A scanner whose rule is selects() over its list; one that also declares
// fileRules() is handed only the paths that pass them (see FileRules).
class FileScannerBase : public analyzers::FileScanner, public analyzers::RuleBasedFileScanner {
 public:
  FileScannerBase(std::string name, std::vector<std::string> groups, std::string description)
      : name(std::move(name)), groups(std::move(groups)), description(std::move(description)) {}

  std::string GetFileScannerDescription() const override { return description; }
  std::vector<std::string> GetFileScannerGroups() const override { return groups; }
  std::string GetFileScannerName() const override { return name; }
  Error Init(artifacts::Artifact& a, FileListView f) override {
    artifact = &a;
    files = std::move(f);
    return {};
  }
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

  const FileRules* GetFileRules() const override { return fileRules(); }
  const FileListView& GetFileListView() const override { return files; }
  // selects() over the candidates, published on topic().
  void ScanCandidates(const Context& ctx, const std::vector<std::string>& candidates,
                      const PropertyList& props) override;

 protected:
  // The scanner's rule for one path; the default selects nothing.
  virtual bool selects(const std::string& path) const;
  // Name rules every path that selects() takes passes; null: none declared.
  // Only for scanners that keep the default ScanFiles.
  virtual const FileRules* fileRules() const { return nullptr; }
  // Keeps the file-list paths that pass pred, in file-list order; stops
  // early (with what it has) once ctx is done.
  std::vector<std::string> selectPaths(const Context& ctx, const std::function<bool(std::string_view)>& pred) const;
  // One event on topic, only when paths is not empty.
  void publish(const std::string& topic, const std::vector<std::string>& paths, const PropertyList& props) const;
  // The topic ScanFiles publishes its selection on; the default rule uses it.
  virtual std::string topic() const { return {}; }

  // Set by Init; the artifact outlives its scanners.
  artifacts::Artifact* artifact = nullptr;
  FileListView files;
  std::string name;
  std::vector<std::string> groups;
  std::string description;
};

// The last path element.
std::string baseName(std::string_view path);
// The base name from its last "." on; empty when it has none.
std::string extension(std::string_view path);
// The path up to its last "/" (cleaned; "/" for a top-level entry).
std::string dirName(std::string_view path);
bool contains(std::string_view s, std::string_view part);
bool endsWith(std::string_view s, std::string_view suffix);
bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace kestrix::analyzers::filescanners
