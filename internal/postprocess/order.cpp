/*
 * Puts lists of package, certificate and container-file findings into a repeatable order, in
 * place, by comparing a fixed sequence of fields until one differs. Package findings are sorted
 * through small keys read beforehand, the other two kinds by asking the findings themselves during
 * the sort. The sorts are stable, so findings equal in every compared field keep their input
 * order. List entries are dereferenced unchecked and must not be null.
 */
#include "internal/postprocess/order.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/properties/property.h"

namespace kestrix::postprocess {
namespace {

int sign(int c) { return (c > 0) - (c < 0); }

// Compares byte by byte, not by locale: "Z" comes before "a", and a prefix before the longer text.
int compareText(std::string_view a, std::string_view b) { return sign(a.compare(b)); }

// The first property of that name wins. A missing one gives an empty view, which ties with an
// empty value and sorts before other text.
std::string_view propertyValue(const findings::PackageFinding& f, const std::string& name) {
  for (const auto& p : f.GetProperties()) {
    if (p.Name == name) return p.Value;
  }
  return {};
}

// The keys of one finding, read once for the sort (views into its properties).
struct sortKey {
  std::size_t rank = 0;
  std::string_view collector;
  std::string_view sourcePath;
  std::string_view scanner;
  // Position in the unsorted list, not compared by before(); it leads back to the finding once the
  // keys are sorted.
  std::size_t index = 0;
};

bool before(const sortKey& a, const sortKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (int c = compareText(a.collector, b.collector)) return c < 0;
  if (int c = compareText(a.sourcePath, b.sourcePath)) return c < 0;
  return compareText(a.scanner, b.scanner) < 0;
}

// The view returned points into buf, so two names being compared need a buffer each.
std::string_view dnText(const findings::DistinguishedName& dn, std::string& buf) {
  buf = dn ? findings::DistinguishedNameString(dn) : std::string();
  return buf;
}

}  // namespace

void OrderPackageFindings(std::vector<findings::PackageFindingPtr>& list, const FindingRank& rank) {
  std::vector<sortKey> keys(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& f = *list[i];
    // Without a rank function every rank is 0 and the texts alone decide.
    keys[i] = sortKey{rank ? rank(f) : 0, propertyValue(f, properties::SourcePackageCollectorName()),
                      propertyValue(f, properties::SourcePathName()),
                      propertyValue(f, properties::SourceFileScannerName()), i};
  }
  std::stable_sort(keys.begin(), keys.end(), before);
  std::vector<findings::PackageFindingPtr> sorted;
  sorted.reserve(list.size());
  // Each index occurs once, so no pointer is moved from twice: keys with indexes 1, 0 take
  // list[1], then list[0].
  for (const auto& k : keys) sorted.push_back(std::move(list[k.index]));
  list = std::move(sorted);
}

void OrderCertificateFindings(std::vector<findings::CertificateFindingPtr>& list) {
  // A missing date counts as the smallest value, placing it ahead of later dates.
  auto time = [](const std::optional<findings::Time>& t) {
    return t ? t->time_since_epoch().count() : std::numeric_limits<long long>::min();
  };
  std::stable_sort(list.begin(), list.end(), [&](const auto& x, const auto& y) {
    const auto& a = *x;
    const auto& b = *y;
    if (int c = compareText(a.GetPath(), b.GetPath())) return c < 0;
    std::string sa, sb;
    if (int c = compareText(dnText(a.GetSubjectName(), sa), dnText(b.GetSubjectName(), sb))) return c < 0;
    if (int c = compareText(dnText(a.GetIssuerName(), sa), dnText(b.GetIssuerName(), sb))) return c < 0;
    if (time(a.GetNotValidAfter()) != time(b.GetNotValidAfter())) {
      return time(a.GetNotValidAfter()) < time(b.GetNotValidAfter());
    }
    if (time(a.GetNotValidBefore()) != time(b.GetNotValidBefore())) {
      return time(a.GetNotValidBefore()) < time(b.GetNotValidBefore());
    }
    if (int c = compareText(a.GetSignatureAlgorithm(), b.GetSignatureAlgorithm())) return c < 0;
    return compareText(a.GetEnrichmentID(), b.GetEnrichmentID()) < 0;
  });
}

void OrderDockerFindings(std::vector<findings::DockerFindingPtr>& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
    const auto& a = *x;
    const auto& b = *y;
    // Line numbers are compared as text too, so "10" comes before "9".
    for (auto field : {&findings::DockerFinding::GetFile, &findings::DockerFinding::GetLineNumbers,
                       &findings::DockerFinding::GetEnrichmentID, &findings::DockerFinding::GetName,
                       &findings::DockerFinding::GetInstruction, &findings::DockerFinding::GetArgument,
                       &findings::DockerFinding::GetRegex}) {
      if (int c = compareText((a.*field)(), (b.*field)())) return c < 0;
    }
    return false;
  });
}

}  // namespace kestrix::postprocess
