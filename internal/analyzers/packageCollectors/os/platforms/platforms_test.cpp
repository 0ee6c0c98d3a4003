/*
 * Runs pairs of system id and name through the namespace resolver and compares the answer with the
 * expected namespace.
 */
#include "internal/analyzers/packageCollectors/os/platforms/platforms.h"

#include <gtest/gtest.h>

namespace kestrix::analyzers::packageCollectors::os::platforms {
namespace {

TEST(NamespaceResolver, FirstMatchingRowDecides) {
  struct Case {
    std::string id, name, want;
  };
  // "DHI" with a Debian name shows that the id check comes before the names. "My Linux" matches no
  // row, so its id is lower-cased and joined to "mylinux". The Wolfi name also contains "Alpine"
  // and so guards the order of the table.
  const std::vector<Case> cases = {
      {"ubuntu", "Ubuntu 22.04.3 LTS", "ubuntu"},
      {"debian", "Debian GNU/Linux", "debian"},
      {"wolfi", "Wolfi Alpine-compatible", "wolfi"},
      {"DHI", "Debian GNU/Linux", "dhi"},
      {"unknown", "unknown", "unknown"},
      {"My Linux", "Some Other OS", "mylinux"},
      {"", "", "generic"},
      {"rhel", "Red Hat Enterprise Linux", "redhat"},
      {"pelnor", "Pelnor Linux", "pelnor"},
      {"halvane", "Halvane Container Host", "halvane"},
      {"alpine", "Alpine Linux", "alpine"},
      {"ubuntu", "ubuntu", "ubuntu"},  // names compare case-sensitively; the id row then answers
      {"almalinux", "AlmaLinux", "alma"},
      {"sles", "SLES", "sles"},
      {"photon", "VMware Photon OS", "photon"},
  };
  for (const auto& c : cases) {
    systeminfo::DefaultSystemInfo info;
    info.SetOSID(c.id);
    info.SetOSName(c.name);
    EXPECT_EQ(NewNamespaceResolver(info).GetPURLNamespace(), c.want) << c.id << " / " << c.name;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::platforms
