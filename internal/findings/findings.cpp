/*
 * Supplies what the finding types share: owned copies and text of X.509 names, formatted times,
 * and the grouping and encoding of Dockerfile results. Those results go through
 * MergeDockerfindings, which collects them by file, into MergedDockerfileFinding, whose encoder
 * writes one property per result. The text helpers answer unset input, and names that can't be
 * printed, with an empty string.
 */
#include "internal/findings/findings.h"

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <cstdio>
#include <unordered_map>

namespace kestrix::findings {

DistinguishedName NewDistinguishedName(const X509_NAME* name) {
  if (!name) return nullptr;
  X509_NAME* dup = X509_NAME_dup(name);
  if (!dup) return nullptr;
  // X509_NAME_free wants a non-const pointer, hence the cast; it frees the duplicate, and the
  // caller's name stays the caller's.
  return DistinguishedName(dup, [](const X509_NAME* n) { X509_NAME_free(const_cast<X509_NAME*>(n)); });
}

std::string DistinguishedNameString(const DistinguishedName& dn) {
  if (!dn) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio) return {};
  // UTF-8 kept as is rather than escaped to hex.
  unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  if (X509_NAME_print_ex(bio.get(), dn.get(), 0, flags) < 0) return {};
  char* data = nullptr;
  // The bytes belong to the BIO and have no terminator, so they are copied by length before it is
  // freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string FormatTime(const std::optional<Time>& t) {
  if (!t) return {};
  // Rounding down keeps times before 1970 right: one second before the epoch gives 1969-12-31 and
  // 23:59:59, not a negative time of day.
  auto days = std::chrono::floor<std::chrono::days>(*t);
  std::chrono::year_month_day ymd(days);
  std::chrono::hh_mm_ss hms(*t - days);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

Component MergedDockerfileFinding::EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config&) const {
  static const std::string kName = properties::Prefixed("dockerfile_finding") + ":";
  Component c;
  c.BOMRef = counter.GenerateNewBOMRef();
  c.Type = "file";
  c.Name = "dockerfile:" + Filename;
  if (!Affected.empty()) {
    std::vector<Property> props;
    props.reserve(Affected.size());
    for (const auto& a : Affected) props.push_back({kName + a.EnrichmentID, "affected_lines:" + a.AffectedLines});
    c.Properties = std::move(props);
  }
  return c;
}

std::vector<MergedDockerfileFindingPtr> MergeDockerfindings(const std::vector<DockerFindingPtr>& findings) {
  std::vector<MergedDockerfileFindingPtr> out;
  std::unordered_map<std::string, MergedDockerfileFinding*> byFile;
  for (const auto& f : findings) {
    if (!f) continue;
    auto [it, added] = byFile.try_emplace(f->GetFile(), nullptr);
    if (added) {
      auto m = std::make_shared<MergedDockerfileFinding>();
      m->Filename = f->GetFile();
      // The map only borrows this pointer; out owns the record, which stays put when the vector
      // grows.
      it->second = m.get();
      out.push_back(std::move(m));
    }
    it->second->Affected.push_back({f->GetEnrichmentID(), f->GetLineNumbers()});
  }
  return out;
}

}  // namespace kestrix::findings
