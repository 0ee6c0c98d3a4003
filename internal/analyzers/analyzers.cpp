#include "internal/analyzers/analyzers.h"

#include <exception>

#include "internal/common/taskgroup.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers {

namespace {

void RunScanner(const Context& ctx, const FileScannerPtr& scanner, const PropertyList& props) {
  try {
    scanner->ScanFiles(ctx, props);
  } catch (const std::exception& e) {
    logger::Warnf("file scanner %q stopped on an unexpected error: %s", scanner->GetFileScannerName(), e.what());
  } catch (...) {
    logger::Warnf("file scanner %q stopped on an unexpected error", scanner->GetFileScannerName());
  }
}

}  // namespace

const std::vector<std::string>& FileListView::Files() const {
  static const std::vector<std::string> none;
  if (provider_ != nullptr) return provider_->GetScannerFileList(scannerName_);
  if (artifact_ != nullptr) return artifact_->GetFileList();
  return none;
}

Error InitAnalyzers(artifacts::Artifact& artifact, const AnalyzerRegistry& registry) {
  const auto* provider = dynamic_cast<const scopedFileListProvider*>(&artifact);
  for (const auto& scanner : registry.GetFileScanners()) {
    FileListView files = provider ? FileListView(*provider, scanner->GetFileScannerName()) : FileListView(artifact);
    if (Error err = scanner->Init(artifact, std::move(files))) return err;
  }
  for (const auto& c : registry.GetPackageCollectors()) {
    if (Error err = c->Init(artifact)) return err;
  }
  for (const auto& c : registry.GetVulnerabilityCollectors()) {
    if (Error err = c->Init(artifact)) return err;
  }
  return {};
}

void Analyze(const Context& ctx, const std::vector<FileScannerPtr>& scanners, const PropertyList& props) {
  TaskGroup tasks(ctx, 0);
  for (const auto& s : scanners) {
    if (!tasks.Go([&ctx, s, &props] { RunScanner(ctx, s, props); })) break;
  }
  (void)tasks.Wait();
}

}  // namespace kestrix::analyzers
