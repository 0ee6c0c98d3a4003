/*
 * Reads one JSON status file from a target and derives a yes or no from it. IsProSubscription
 * opens the file through the retriever's view, reads it to the end, closes it and passes the text
 * to decodeStatusFile; attachment and services are looked at only after the whole document has
 * decoded. A wrong type in a member the answer does not use therefore still ends in an error. An
 * artifacts::FS takes the same path, wrapped in artifactView.
 */
#include "internal/ubuntuprostatus/ubuntuprostatus.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"

namespace kestrix::ubuntuprostatus {
namespace {

const char* const kStatusFile = "/var/lib/ubuntu-advantage/status.json";

using json = nlohmann::ordered_json;

class artifactView : public UbuntuProSystemFS {
 public:
  explicit artifactView(artifacts::FS* fs) : fs_(fs) {}
  Result<std::unique_ptr<artifacts::File>> Open(const std::string& path) override { return fs_->Open(path); }

 private:
  artifacts::FS* fs_;
};

// The member name a key stands for: exact first, else without regard to case.
const char* memberFor(const std::string& key, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (key == n) return n;
  }
  for (const char* n : names) {
    // Gives the spelling from names, not the key, so callers can compare with the plain form:
    // "Services" comes back as "services".
    if (strutils::EqualFold(key, n)) return n;
  }
  return nullptr;
}

std::string typeName(const json& v) { return v.type_name(); }

Error typeError(const std::string& member, const json& v, const char* want) {
  return Errorf("cannot decode %s: member %q is %s, not %s", kStatusFile, member, typeName(v), want);
}

// A text member; null leaves the field as it was.
Error decodeText(const std::string& member, const json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(member, v, "a string");
  out = v.get<std::string>();
  return {};
}

// Fills out from one array element; a null element leaves it blank. Unknown members are skipped,
// and a wrong type does not stop the loop: {"name":1,"status":"enabled"} still sets Status and
// then returns the error about name.
Error decodeService(const json& v, service& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return typeError("services", v, "an object");
  Error first;
  for (auto& [key, value] : v.items()) {
    const char* m = memberFor(key, {"name", "status", "entitled", "description"});
    if (!m) continue;
    std::string_view name = m;
    std::string& field = name == "name" ? out.Name : name == "status" ? out.Status
                       : name == "entitled" ? out.Entitled : out.Description;
    if (auto e = decodeText(m, value, field); e && !first) first = e;
  }
  return first;
}

}  // namespace

Result<statusFile> decodeStatusFile(const std::string& content) {
  json doc;
  try {
    // Extraction from a stream takes one value and ignores what follows it, where json::parse on
    // the string would reject trailing text.
    std::istringstream in(content);
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return Errorf("cannot decode %s: %s", kStatusFile, e.what());
  }
  statusFile out;
  // A document that is just null counts as not attached with no services, not as an error.
  if (doc.is_null()) return out;
  if (!doc.is_object()) return typeError("(document)", doc, "an object");
  // Like a lenient decoder, a wrong type is reported once the rest is read.
  Error first;
  auto note = [&](Error e) {
    // Keeps the earliest error and drops later ones.
    if (e && !first) first = std::move(e);
  };
  for (auto& [key, value] : doc.items()) {
    const char* m = memberFor(key, {"_schema_version", "version", "attached", "services", "expires"});
    if (!m) continue;
    std::string_view name = m;
    if (name == "_schema_version") {
      note(decodeText(m, value, out.SchemaVersion));
    } else if (name == "version") {
      note(decodeText(m, value, out.Version));
    } else if (name == "expires") {
      note(decodeText(m, value, out.Expires));
    } else if (name == "attached") {
      if (value.is_boolean()) {
        out.Attached = value.get<bool>();
      } else if (!value.is_null()) {
        note(typeError(m, value, "a boolean"));
      }
    } else if (value.is_null()) {
      // Null clears the list, whereas it leaves the other fields alone. This shows when both
      // "Services" and "services" occur: a later null drops the earlier list.
      out.Services.clear();
    } else if (!value.is_array()) {
      note(typeError(m, value, "an array"));
    } else {
      // Sizing the list first lets a null element keep its place as a blank service, and makes a
      // second spelling of the member replace the list instead of extending it.
      out.Services.assign(value.size(), service{});
      for (std::size_t i = 0; i < value.size(); ++i) note(decodeService(value[i], out.Services[i]));
    }
  }
  if (first) return first;
  return out;
}

UbuntuProStatusRetriever NewUbuntuProStatusRetriever(UbuntuProSystemFS& fsys) {
  // Not owned: the caller keeps the view alive.
  return UbuntuProStatusRetriever(std::shared_ptr<UbuntuProSystemFS>(&fsys, [](UbuntuProSystemFS*) {}));
}

UbuntuProStatusRetriever NewUbuntuProStatusRetriever(artifacts::FS& fsys) {
  return UbuntuProStatusRetriever(std::make_shared<artifactView>(&fsys));
}

bool IsUbuntuDistribution(const std::string& osName) { return osName.find("Ubuntu") != std::string::npos; }

Result<bool> UbuntuProStatusRetriever::IsProSubscription() const {
  ASSIGN_OR_RETURN(auto f, fsys_->Open(kStatusFile));
  std::string content;
  char buf[8192];
  for (;;) {
    // A read may give fewer bytes than asked for; only 0 means the end.
    auto n = f->Read(buf, sizeof buf);
    if (!n.ok()) {
      (void)f->Close();
      return n.error();
    }
    if (*n == 0) break;
    content.append(buf, *n);
  }
  (void)f->Close();
  ASSIGN_OR_RETURN(auto status, decodeStatusFile(content));
  if (!status.Attached) return false;
  for (const auto& s : status.Services) {
    // Both values must match exactly. Case is ignored for member names during decoding, not for
    // what they hold.
    if (s.Name == "esm-infra" && s.Status == "enabled") return true;
  }
  return false;
}

}  // namespace kestrix::ubuntuprostatus
