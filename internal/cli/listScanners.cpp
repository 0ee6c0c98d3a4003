/*
 * Registers the list-scanners command and prints the client's scanners as a table, sorted by name.
 * A failure from ListScanners() is returned before anything is printed.
 */
#include <algorithm>

#include "internal/cli/cli.h"
#include "internal/cli/table.h"

namespace kestrix::cli {

void initListScannersSubCommand(Parser& p) {
  registeredCommands().listScanners = &p.AddCommand("list-scanners", "Lists available scanners");
}

Error execListScannersCmd() {
  ASSIGN_OR_RETURN(auto scanners, kestrixClient()->ListScanners());
  std::vector<sbomclient::ScannerInfo> list = scanners;
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    // Scanners sharing a name are ordered by source.
    return a.Name != b.Name ? a.Name < b.Name : a.Source < b.Source;
  });
  Table table(120);
  table.SetHeader({"SCANNER NAME", "SOURCE", "GROUPS", "DESCRIPTION"});
  for (const auto& s : list) {
    std::vector<std::string> groups = s.Groups;
    std::sort(groups.begin(), groups.end());
    std::string cell;
    // One group per line within the cell, with no trailing break.
    for (const auto& g : groups) cell += (cell.empty() ? "" : "\n") + g;
    table.Append({s.Name, s.Source, cell, s.Description});
  }
  writeStdout(table.Render());
  // Returned after a successful print too, not an empty Error.
  return ErrCommandHandled();
}

}  // namespace kestrix::cli
