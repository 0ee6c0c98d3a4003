#pragma once
// Plug-ins as analyzers: a discovery plug-in as a file scanner that
// publishes what discover found, a collection plug-in as a collector that
// runs collect per delivered path and turns pushed packages into findings.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/findings/findings.h"
#include "internal/luaplugin/plugin/plugin.h"

namespace kestrix::luaplugin {

class LuaFileScanner : public analyzers::FileScanner,
                       public analyzers::sourceAwareFileScanner,
                       public analyzers::DefaultLocalhostScanFilepathsProvider,
                       public analyzers::listBoundFileScanner {
 public:
  std::string GetFileScannerDescription() const override { return description_; }
  std::vector<std::string> GetFileScannerGroups() const override { return groups_; }
  std::string GetFileScannerName() const override { return name_; }
  Error Init(artifacts::Artifact& artifact, analyzers::FileListView files) override;
  void ScanFiles(const Context& ctx, const analyzers::PropertyList& props) override;
  std::string ScannerSource() const override { return plugin_->Label(); }
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;
  // Discovery asks about the artifact's whole list.
  std::size_t ScannedListSize() const override;

  void appendGroup(const std::string& group) { groups_.push_back(group); }
  const std::string& GetEventName() const { return eventName_; }
  const std::shared_ptr<plugin::DiscoveryPlugin>& Plugin() const { return plugin_; }

 private:
  friend Result<std::shared_ptr<LuaFileScanner>> NewLuaFileScanner(std::shared_ptr<plugin::DiscoveryPlugin> p,
                                                                    std::shared_ptr<plugin::SharedSelection> selection);
  std::shared_ptr<plugin::DiscoveryPlugin> plugin_;
  std::shared_ptr<plugin::SharedSelection> selection_;
  artifacts::Artifact* artifact_ = nullptr;
  std::string name_, description_, eventName_;
  std::vector<std::string> groups_;
  bool hasLocalhostFn_ = false;
  // Ran past a limit of its budget: not called again.
  bool stopped_ = false;
  std::set<std::string> filelessEvents_;
};

class LuaPackageCollector : public analyzers::Collector, public analyzers::sourceAwareCollector {
 public:
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const analyzers::PropertyList& props) override;
  std::string GetCollectorType() const override { return name_; }
  Error Init(artifacts::Artifact& artifact) override;
  std::string CollectorSource() const override { return plugin_->Label(); }

  const std::string& GetEventName() const { return eventName_; }
  const std::shared_ptr<plugin::CollectionPlugin>& Plugin() const { return plugin_; }

  // The finding of one pushed package for the delivery in progress.
  findings::PackageFindingPtr buildFinding(const std::string& file, const std::string& scanner,
                                           const analyzers::PropertyList& props, const plugin::Package& pkg);
  void pushFinding(const std::string& file, const std::string& scanner, const analyzers::PropertyList& props,
                   const plugin::Package& pkg);

 private:
  friend Result<std::shared_ptr<LuaPackageCollector>> NewLuaPackageCollector(
      std::shared_ptr<plugin::CollectionPlugin> p);
  void appendProvenance(findings::PackageFinding& f, const std::string& file, const std::string& scanner,
                        const plugin::Package& pkg);
  std::shared_ptr<plugin::CollectionPlugin> plugin_;
  artifacts::Artifact* art_ = nullptr;
  std::string name_, eventName_;
  // Event buses may deliver from several tasks; one collector runs one delivery at a time.
  std::mutex mu_;
  std::string currentFile_, currentScanner_;
  analyzers::PropertyList currentProps_;
  // What the call in progress pushed: it reaches the target when the call
  // ends within its budget.
  std::vector<findings::PackageFindingPtr> pending_;
  // The warnings about those findings, logged when they are kept.
  std::vector<std::string> pendingNotes_;
  // Hands the call's findings to the target, or drops them when err is a
  // budget's; gives how many were dropped.
  std::size_t settle(const Error& err);
  // Ran past a limit of its budget: not called again.
  bool stopped_ = false;
};

// Scanners made with one shared selection look the file queries of a scan
// up in one index of the target's list.
Result<std::shared_ptr<LuaFileScanner>> NewLuaFileScanner(std::shared_ptr<plugin::DiscoveryPlugin> p,
                                                          std::shared_ptr<plugin::SharedSelection> selection = nullptr);
Result<std::shared_ptr<LuaPackageCollector>> NewLuaPackageCollector(std::shared_ptr<plugin::CollectionPlugin> p);

// The package URL of a pushed package; empty for the type "none".
packageurl::PackageURLPtr buildPURL(const plugin::Package& pkg);

}  // namespace kestrix::luaplugin
