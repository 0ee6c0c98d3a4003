/*
 * Checks digests and decodes an image's configuration document into an ImageConfigFile.
 * ParseConfigFile parses the JSON without exceptions, then pulls fields through helpers that treat
 * an absent or null field as empty and throw typeError for a wrong type; the one catch at its end
 * turns that into an ordinary Error. The wording of these errors matters, since
 * convertToKestrixError picks the reported type from it.
 */
#include "internal/artifacts/container/image.h"

#include <nlohmann/json.hpp>

#include "internal/common/format.h"
#include "internal/common/hash.h"

namespace kestrix::artifacts::container {

namespace {

using json = nlohmann::json;

// Upper-case digits are refused, so equal digests have one spelling and can be compared as
// strings.
bool isHex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Type checks of the documents' fields; a wrong type fails like a typed decoder would.
struct typeError {
  std::string msg;
};

// For example, {"os": 5} throws "json: cannot unmarshal number into field ConfigFile.os of type
// string".
std::string text(const json& obj, const char* key, const char* where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (!it->is_string()) {
    throw typeError{Sprintf("json: cannot unmarshal %s into field %s.%s of type string", it->type_name(),
                            where, key)};
  }
  return it->get<std::string>();
}

std::vector<std::string> texts(const json& obj, const char* key, const char* where) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) {
    throw typeError{Sprintf("json: cannot unmarshal %s into field %s.%s of type []string", it->type_name(),
                            where, key)};
  }
  for (const auto& v : *it) {
    // A null element is refused too, although a null in place of the whole list counts as empty.
    if (!v.is_string()) {
      throw typeError{Sprintf("json: cannot unmarshal %s into field %s.%s of type string", v.type_name(),
                              where, key)};
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

const json& object(const json& obj, const char* key, const char* where) {
  // Static, because the function returns a reference that must outlive the call. Otherwise the
  // result points into obj, so the parsed document has to stay alive while it is used.
  static const json empty = json::object();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return empty;
  if (!it->is_object()) {
    throw typeError{Sprintf("json: cannot unmarshal %s into field %s.%s of type object", it->type_name(),
                            where, key)};
  }
  return *it;
}

}  // namespace

Result<Hash> ParseHash(const std::string& s) {
  auto colon = s.find(':');
  if (colon == std::string::npos) return Errorf("cannot parse hash: %q", s);
  // Splits at the first colon; a second one lands in Hex and fails the checks below.
  Hash h{s.substr(0, colon), s.substr(colon + 1)};
  if (h.Algorithm != "sha256") return Errorf("unsupported hash: %q", s);
  if (h.Hex.size() != 64) return Errorf("wrong number of hex digits for %s: %s", h.Algorithm, h.Hex);
  if (!isHex(h.Hex)) return Errorf("found non-hex character in hash: %s", h.Hex);
  return h;
}

Result<std::shared_ptr<const ImageConfigFile>> ParseConfigFile(const std::string& raw) {
  // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
  json doc = json::parse(raw, nullptr, false);
  if (doc.is_discarded()) {
    // Name the first byte that cannot start or continue the document.
    std::size_t i = raw.find_first_not_of(" \t\r\n");
    char c = i == std::string::npos ? ' ' : raw[i];
    // An empty or all-blank document has no byte to name.
    if (i == std::string::npos) return ErrUnexpectedEOF();
    return Errorf("invalid character '%s' looking for beginning of value", std::string(1, c));
  }
  if (!doc.is_object()) {
    return Errorf("json: cannot unmarshal %s into the image configuration", doc.type_name());
  }
  try {
    auto cfg = std::make_shared<ImageConfigFile>();
    cfg->Architecture = text(doc, "architecture", "ConfigFile");
    cfg->Author = text(doc, "author", "ConfigFile");
    cfg->Container = text(doc, "container", "ConfigFile");
    cfg->Created = text(doc, "created", "ConfigFile");
    cfg->DockerVersion = text(doc, "docker_version", "ConfigFile");
    cfg->OS = text(doc, "os", "ConfigFile");
    cfg->OSVersion = text(doc, "os.version", "ConfigFile");
    cfg->Variant = text(doc, "variant", "ConfigFile");
    if (auto h = doc.find("history"); h != doc.end() && !h->is_null()) {
      if (!h->is_array()) throw typeError{"json: cannot unmarshal " + std::string(h->type_name()) +
                                          " into field ConfigFile.history of type list"};
      for (const auto& e : *h) {
        // Entries that are not objects are skipped and a non-boolean empty_layer is ignored,
        // whereas a wrong type in a text field fails the whole document.
        if (!e.is_object()) continue;
        ImageHistory hist;
        hist.Author = text(e, "author", "History");
        hist.Created = text(e, "created", "History");
        hist.CreatedBy = text(e, "created_by", "History");
        hist.Comment = text(e, "comment", "History");
        if (auto el = e.find("empty_layer"); el != e.end() && el->is_boolean()) hist.EmptyLayer = el->get<bool>();
        cfg->History.push_back(std::move(hist));
      }
    }
    const json& rootfs = object(doc, "rootfs", "ConfigFile");
    cfg->RootFS.Type = text(rootfs, "type", "RootFS");
    for (const auto& id : texts(rootfs, "diff_ids", "RootFS")) {
      // One malformed diff ID fails the whole configuration with ParseHash's own error; the order
      // of the list is kept.
      ASSIGN_OR_RETURN(auto h, ParseHash(id));
      cfg->RootFS.DiffIDs.push_back(h.String());
    }
    const json& run = object(doc, "config", "ConfigFile");
    auto& c = cfg->Config;
    c.User = text(run, "User", "Config");
    c.Env = texts(run, "Env", "Config");
    c.Entrypoint = texts(run, "Entrypoint", "Config");
    c.Cmd = texts(run, "Cmd", "Config");
    c.WorkingDir = text(run, "WorkingDir", "Config");
    c.Shell = texts(run, "Shell", "Config");
    c.StopSignal = text(run, "StopSignal", "Config");
    // Labels with a value other than a string are dropped without an error.
    for (const auto& [k, v] : object(run, "Labels", "Config").items()) {
      if (v.is_string()) c.Labels[k] = v.get<std::string>();
    }
    // The ports are the keys of an object, such as "80/tcp"; their values are not looked at.
    for (const auto& [k, v] : object(run, "ExposedPorts", "Config").items()) c.ExposedPorts.push_back(k);
    return std::shared_ptr<const ImageConfigFile>(std::move(cfg));
  } catch (const typeError& e) {
    return Error::New(e.msg);
  }
}

std::string Sha256Hex(std::string_view data) { return Hex(SHA256(data)); }

}  // namespace kestrix::artifacts::container
