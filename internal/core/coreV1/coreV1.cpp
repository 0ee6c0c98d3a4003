// Provisional run until the scan engine lands: tool and subject components only.
#include "internal/core/coreV1/coreV1.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>

#include "internal/common/format.h"

namespace kestrix::core::coreV1 {

Result<std::string> CoreV1::AnalyzeArtifact(config::Config cfg) const {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  uint64_t a = gen(), b = gen();
  std::string uuid = Sprintf("%08x-%04x-4%03x-%04x-%012x", static_cast<uint32_t>(a >> 32), static_cast<uint32_t>((a >> 16) & 0xffff),
                             static_cast<uint32_t>(a & 0xfff), static_cast<uint32_t>(0x8000 | ((b >> 48) & 0x3fff)),
                             b & 0xffffffffffffULL);
  nlohmann::ordered_json doc;
  doc["bomFormat"] = "CycloneDX";
  doc["specVersion"] = "1.5";
  doc["serialNumber"] = "urn:uuid:" + uuid;
  doc["version"] = 1;
  nlohmann::ordered_json tool;
  tool["type"] = "application";
  tool["name"] = "quillan-kestrix";
  tool["version"] = "1.16.0";
  doc["metadata"]["tools"]["components"] = nlohmann::ordered_json::array({tool});
  std::error_code ec;
  auto abs = std::filesystem::absolute(cfg.PathToInputArtifact, ec);
  doc["metadata"]["component"] = {{"bom-ref", "comp-1"}, {"type", "file"}, {"name", ec ? cfg.PathToInputArtifact : abs.string()}};
  return doc.dump(2) + "\n";
}

}  // namespace kestrix::core::coreV1
