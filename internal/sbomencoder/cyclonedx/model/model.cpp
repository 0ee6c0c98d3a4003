#include "internal/sbomencoder/cyclonedx/model/model.h"
#include "internal/sbomencoder/cyclonedx/model/writer.h"

#include <cstdint>

#include "internal/common/hugepages.h"

namespace kestrix::sbomencoder::cyclonedx::model {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t ValidSequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = s.size() - i;
  if (c >= 0xC2 && c <= 0xDF) {
    return (n >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;        // overlong
    else if (c == 0xED) hi = 0x9F;   // surrogates
    if (b(i + 1) < lo || b(i + 1) > hi || (b(i + 2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;        // overlong
    else if (c == 0xF4) hi = 0x8F;   // above U+10FFFF
    if (b(i + 1) < lo || b(i + 1) > hi || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

void Newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int depth, bool html) : out_(out), depth_(depth), html_(html) {}
  void Key(std::string_view k) {
    out_ += first_ ? '{' : ',';
    first_ = false;
    Newline(out_, depth_ + 1);
    AppendJSONString(out_, k, html_);
    out_ += ": ";
  }
  void Text(std::string_view k, std::string_view v) {
    Key(k);
    AppendJSONString(out_, v, html_);
  }
  void TextIfSet(std::string_view k, std::string_view v) {
    if (!v.empty()) Text(k, v);
  }
  void End() {
    if (first_) {
      out_ += "{}";
    } else {
      Newline(out_, depth_);
      out_ += '}';
    }
  }
  int depth() const { return depth_; }

 private:
  std::string& out_;
  int depth_;
  bool html_;
  bool first_ = true;
};

template <class T, class F>
void WriteArray(std::string& out, int depth, const std::vector<T>& items, F&& each) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    Newline(out, depth + 1);
    each(items[i], depth + 1);
  }
  Newline(out, depth);
  out += ']';
}

void WriteComponent(std::string& out, const Component& c, int depth, bool html) {
  ObjectWriter w(out, depth, html);
  w.TextIfSet("bom-ref", c.BOMRef);
  w.TextIfSet("mime-type", c.MIMEType);
  w.Text("type", c.Type);
  w.TextIfSet("author", c.Author);
  w.Text("name", c.Name);
  w.TextIfSet("version", c.Version);
  w.TextIfSet("scope", c.Scope);
  if (!c.Hashes.empty()) {
    w.Key("hashes");
    WriteArray(out, depth + 1, c.Hashes, [&](const Hash& h, int d) {
      ObjectWriter hw(out, d, html);
      hw.Text("alg", h.Algorithm);
      hw.Text("content", h.Value);
      hw.End();
    });
  }
  if (!c.Licenses.empty()) {
    w.Key("licenses");
    WriteArray(out, depth + 1, c.Licenses, [&](const LicenseChoice& l, int d) {
      ObjectWriter lw(out, d, html);
      lw.Text("expression", l.Expression);
      lw.End();
    });
  }
  w.TextIfSet("purl", c.PackageURL);
  if (c.Properties) {
    w.Key("properties");
    WriteArray(out, depth + 1, *c.Properties, [&](const properties::Property& p, int d) {
      ObjectWriter pw(out, d, html);
      pw.Text("name", p.Name);
      pw.Text("value", p.Value);
      pw.End();
    });
  }
  if (!c.Components.empty()) {
    w.Key("components");
    WriteArray(out, depth + 1, c.Components, [&](const Component& n, int d) { WriteComponent(out, n, d, html); });
  }
  w.End();
}

std::size_t EstimateSize(const Component& c) {
  std::size_t n = 160 + c.BOMRef.size() + c.Name.size() + c.Version.size() + c.PackageURL.size() + c.Type.size();
  for (const auto& h : c.Hashes) n += 60 + h.Value.size();
  if (c.Properties) {
    for (const auto& p : *c.Properties) n += 60 + p.Name.size() + p.Value.size();
  }
  for (const auto& k : c.Components) n += EstimateSize(k);
  return n;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool safe = c >= 0x20 && c != '"' && c != '\\' && (!escapeHTML || (c != '<' && c != '>' && c != '&'));
      if (safe) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    std::size_t n = ValidSequence(s, i);
    if (n == 0) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals; escape them.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.substr(start, i - start));
      out += "\\u202";
      out += kHex[static_cast<unsigned char>(s[i + 2]) & 0xF];
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.substr(start));
  out += '"';
}

void DocumentWriter::advise() {
  if (out_.capacity() == advised_) return;
  advised_ = out_.capacity();
  AdviseHugePages(out_.data(), advised_);
}

DocumentWriter::DocumentWriter(std::string& out, const BOM& bom) : out_(out) {
  advise();
  ObjectWriter w(out, 0, false);
  w.Text("bomFormat", bom.BOMFormat);
  w.Text("specVersion", bom.SpecVersion);
  w.TextIfSet("serialNumber", bom.SerialNumber);
  w.Key("version");
  out += std::to_string(bom.Version);
  if (bom.Metadata) {
    const auto& md = *bom.Metadata;
    w.Key("metadata");
    ObjectWriter mw(out, 1, false);
    mw.TextIfSet("timestamp", md.Timestamp);
    mw.Key("tools");
    {
      // Texts under "tools" keep the HTML escaping.
      ObjectWriter tw(out, 2, true);
      if (!md.Tools.Components.empty()) {
        tw.Key("components");
        WriteArray(out, 3, md.Tools.Components, [&](const Component& c, int d) { WriteComponent(out, c, d, true); });
      }
      tw.End();
    }
    if (md.Component) {
      mw.Key("component");
      WriteComponent(out, *md.Component, 2, false);
    }
    mw.End();
  }
}

// The top-level object already has members, so each piece starts with ",".
void DocumentWriter::Add(const Component& c) {
  if (count_++ == 0) {
    out_ += ',';
    Newline(out_, 1);
    AppendJSONString(out_, "components", false);
    out_ += ": [";
  } else {
    out_ += ',';
  }
  Newline(out_, 2);
  WriteComponent(out_, c, 2, false);
  advise();
}

void DocumentWriter::Finish() {
  // An empty list is left out.
  if (count_ > 0) {
    Newline(out_, 1);
    out_ += ']';
  }
  Newline(out_, 0);
  out_ += "}\n";
}

std::string EncodeJSON(const BOM& bom) {
  std::string out;
  std::size_t estimate = 512;
  for (const auto& c : bom.Components) estimate += EstimateSize(c);
  // Generous: growing a large buffer copies it, untouched reserve costs little.
  out.reserve(estimate + estimate / 2);
  DocumentWriter w(out, bom);
  for (const auto& c : bom.Components) w.Add(c);
  w.Finish();
  return out;
}

}  // namespace kestrix::sbomencoder::cyclonedx::model
