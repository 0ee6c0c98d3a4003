/*
 * Turns the bytes of a Maven project file into a Project, substitutes ${name} placeholders in
 * single texts, and reads records out of a DEPENDENCIES listing. Parsing is a chain in which each
 * step relies on the one before: find the declared encoding, convert to UTF-8, parse, check
 * nesting, check the root, then walk the tree by local name. Decoded texts keep their
 * placeholders, because substitution is a separate call with a property map that the caller
 * supplies. The label table and the line pattern are the only state kept between calls; both are
 * built on first use and then only read.
 */
#include "internal/analyzers/packageCollectors/proglang/pomxml/project.h"

#include <iconv.h>
#include <re2/re2.h>

#include <cerrno>
#include <pugixml.hpp>
#include <set>
#include <utility>

#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/common/format.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {

namespace {

// A substituted text never grows beyond this: values that repeat other
// values would otherwise double it with every pass.
constexpr std::size_t kMaxResolvedSize = 1 << 20;

// Encoding labels (WHATWG) mapped to the converter's names; "" for UTF-8.
const std::map<std::string, std::string, std::less<>>& encodingLabels() {
  static const std::map<std::string, std::string, std::less<>> labels = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const char* l : {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"}) {
      m[l] = "";
    }
    // Latin-1 and ASCII labels share the windows-1252 converter, as WHATWG prescribes. 0xE9 is the
    // same letter either way, but 0x80 becomes the euro sign instead of a control code.
    for (const char* l : {"windows-1252", "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                          "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",
                          "latin1", "us-ascii", "x-cp1252"}) {
      m[l] = "WINDOWS-1252";
    }
    for (const char* l : {"iso-8859-2", "iso8859-2", "latin2", "l2", "iso_8859-2"}) m[l] = "ISO-8859-2";
    for (const char* l : {"iso-8859-5", "iso8859-5", "cyrillic", "iso_8859-5"}) m[l] = "ISO-8859-5";
    for (const char* l : {"iso-8859-7", "iso8859-7", "greek", "iso_8859-7"}) m[l] = "ISO-8859-7";
    for (const char* l : {"iso-8859-15", "iso8859-15", "latin9", "l9", "iso_8859-15"}) m[l] = "ISO-8859-15";
    for (const char* l : {"windows-1250", "cp1250", "x-cp1250"}) m[l] = "WINDOWS-1250";
    for (const char* l : {"windows-1251", "cp1251", "x-cp1251"}) m[l] = "WINDOWS-1251";
    for (const char* l : {"koi8-r", "koi8", "koi", "cskoi8r"}) m[l] = "KOI8-R";
    for (const char* l : {"shift_jis", "sjis", "ms_kanji", "windows-31j", "x-sjis", "csshiftjis"}) m[l] = "CP932";
    for (const char* l : {"euc-jp", "x-euc-jp", "cseucpkdfmtjapanese"}) m[l] = "EUC-JP";
    for (const char* l : {"gbk", "gb2312", "x-gbk", "chinese", "csgb2312", "iso-ir-58"}) m[l] = "GBK";
    m["gb18030"] = "GB18030";
    for (const char* l : {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}) m[l] = "BIG5-HKSCS";
    for (const char* l : {"euc-kr", "cseuckr", "korean", "windows-949"}) m[l] = "CP949";
    return m;
  }();
  return labels;
}

// The encoding label of the XML declaration, lower-cased; "" without one.
std::string declaredEncoding(std::string_view data) {
  // The prefix test below needs "<?xml" at the very start, so a byte order mark is skipped first.
  // Only this local view shrinks; the caller's data keeps the mark.
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  if (data.substr(0, 5) != "<?xml") return "";
  auto end = data.find("?>");
  if (end == std::string_view::npos) return "";
  std::string_view decl = data.substr(0, end);
  auto at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  // Skips the 8 characters of "encoding"; blanks are allowed on both sides of the equals sign, and
  // either quote character will do.
  auto rest = strutils::TrimLeft(decl.substr(at + 8));
  if (rest.empty() || rest.front() != '=') return "";
  rest = strutils::TrimLeft(rest.substr(1));
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return "";
  char quote = rest.front();
  // The search starts at 1 to pass over the opening quote. For "utf-8" in quotes the closing one
  // is at 6, so the label is the 5 characters from 1.
  auto close = rest.find(quote, 1);
  if (close == std::string_view::npos) return "";
  return strutils::ToLower(strutils::Trim(rest.substr(1, close - 1)));
}

// Converts the whole text in one iconv call. The label is used only in messages, so that errors
// name what the file declared and not the converter's name for it.
Result<std::string> toUTF8(std::string_view data, const std::string& from, const std::string& label) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Errorf("unsupported charset: %q", label);
  std::string out;
  // Room for four output bytes per input byte, the longest UTF-8 sequence, so that one call is
  // enough and no loop has to enlarge the buffer.
  out.resize(data.size() * 4 + 16);
  // iconv takes a non-const pointer but does not write to the input.
  char* in = const_cast<char*>(data.data());
  std::size_t inLeft = data.size();
  char* op = out.data();
  std::size_t outLeft = out.size();
  std::size_t rc = iconv(cd, &in, &inLeft, &op, &outLeft);
  iconv_close(cd);
  // inLeft is what iconv did not consume, so the difference is the position of the bad sequence:
  // 10 bytes with 4 left gives offset 6. A multibyte character cut off at the end fails here too.
  if (rc == static_cast<std::size_t>(-1)) return Errorf("invalid %s text at offset %d", label, data.size() - inLeft);
  out.resize(out.size() - outLeft);
  return out;
}

// The result points into the node's own name, so it must not outlive the document. Prefixes are
// dropped without looking at their namespace: "m:prefixed" becomes "prefixed".
std::string_view localName(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The character data directly inside an element; nested elements are skipped.
std::string text(const pugi::xml_node& node) {
  // Nested elements and CDATA sections split the text into several nodes, which are joined with
  // nothing between them: outer<inner>skipped</inner>text yields "outertext".
  std::string out;
  for (auto child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// A missing child leaves its field empty, the same as an empty element; when a child is repeated,
// the last one wins.
Dependency decodeDependency(const pugi::xml_node& node) {
  Dependency d;
  for (auto c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    auto n = localName(c.name());
    if (n == "groupId") d.GroupID = text(c);
    else if (n == "artifactId") d.ArtifactID = text(c);
    else if (n == "version") d.Version = text(c);
    else if (n == "scope") d.Scope = text(c);
    else if (n == "optional") d.Optional = text(c);
  }
  return d;
}

// Appends to out without clearing it, so several "dependencies" elements add up, unlike repeated
// "properties".
void decodeDependencies(const pugi::xml_node& node, std::vector<Dependency>& out) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == "dependency") out.push_back(decodeDependency(c));
  }
}

Project decodeProject(const pugi::xml_node& root) {
  Project p;
  p.XMLName = std::string(localName(root.name()));
  for (auto c : root.children()) {
    if (c.type() != pugi::node_element) continue;
    auto n = localName(c.name());
    if (n == "modelVersion") {
      p.ModelVersion = text(c);
    } else if (n == "groupId") {
      p.GroupID = text(c);
    } else if (n == "artifactId") {
      p.ArtifactID = text(c);
    } else if (n == "version") {
      p.Version = text(c);
    } else if (n == "parent") {
      // Filled from scratch and then assigned whole, so a second parent element inherits nothing
      // from the first. An empty one still sets the optional.
      Parent parent;
      for (auto pc : c.children()) {
        if (pc.type() != pugi::node_element) continue;
        auto pn = localName(pc.name());
        if (pn == "groupId") parent.GroupID = text(pc);
        else if (pn == "artifactId") parent.ArtifactID = text(pc);
        else if (pn == "version") parent.Version = text(pc);
        else if (pn == "relativePath") parent.RelativePath = text(pc);
      }
      p.Parent = std::move(parent);
    } else if (n == "properties") {
      // A later "properties" element starts over, as a later child replaces an earlier one.
      p.Properties.Entries.clear();
      for (auto pc : c.children()) {
        if (pc.type() == pugi::node_element) p.Properties.Entries[std::string(localName(pc.name()))] = text(pc);
      }
    } else if (n == "dependencies") {
      decodeDependencies(c, p.Dependencies);
    } else if (n == "dependencyManagement") {
      for (auto dc : c.children()) {
        if (dc.type() == pugi::node_element && localName(dc.name()) == "dependencies") {
          decodeDependencies(dc, p.DependencyManagement.Dependencies);
        }
      }
    }
  }
  return p;
}

Result<Project> decode(std::string_view data) {
  // Declared out here because data may be pointed at it below and is read until the parse is done.
  std::string converted;
  std::string label = declaredEncoding(data);
  if (!label.empty()) {
    const auto& labels = encodingLabels();
    auto it = labels.find(label);
    if (it == labels.end()) return Errorf("unsupported charset: %q", label);
    // An empty converter name means the bytes are already UTF-8 and are parsed in place, without a
    // copy.
    if (!it->second.empty()) {
      ASSIGN_OR_RETURN(converted, toUTF8(data, it->second, label));
      data = converted;
    }
  }
  pugi::xml_document doc;
  // The encoding is fixed to UTF-8 because a converted text still carries its old declaration.
  // parse_ws_pcdata keeps text nodes made only of blanks, which the default flags would drop.
  auto res = doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                             pugi::encoding_utf8);
  // After a conversion the offset counts bytes of the UTF-8 text, not of the original file.
  if (!res) return Errorf("XML syntax error at offset %d: %s", res.offset, res.description());
  RETURN_IF_ERROR(nesting::CheckXML(doc));
  auto root = doc.document_element();
  if (!root) return Error::New("EOF");
  if (localName(root.name()) != "project") {
    return Errorf("expected element type <project> but have <%s>", std::string(localName(root.name())));
  }
  return decodeProject(root);
}

// Upper case is accepted in the last field only, so "org.x:y:jar:2.0.Final" matches and
// "Org.Example:Lib:jar:1.0" does not. The closing \b makes a version end in a word character:
// "1.2.3." gives "1.2.3".
const RE2& dependenciesLine() {
  static const RE2 re(R"(\b([a-z0-9._-]+):([a-z0-9._-]+):([a-z0-9._-]+):([a-zA-Z0-9._-]+)\b)");
  return re;
}

// Needs a complete match, since size() - 3 would wrap around on anything shorter. "${ a }" has 6
// characters, so 3 are taken from index 2 and trimmed to "a".
std::string placeholderName(std::string_view match) {
  // match is "${" name "}"
  return std::string(strutils::Trim(match.substr(2, match.size() - 3)));
}

}  // namespace

Result<Project> parsePOMXML(std::string_view data) {
  auto p = decode(data);
  if (!p.ok()) return Error::Wrap("failed to unmarshal pom.xml: " + p.error().Message(), p.error());
  return std::move(*p);
}

bool HasPlaceholder(std::string_view text) { return text.find_first_of("${}") != std::string_view::npos; }

std::string resolvePlaceholderHelper(std::string_view match, const PropertyMap& props) {
  std::string name = placeholderName(match);
  if (auto it = props.find(name); it != props.end()) return it->second;
  // Reached only when the project has no version property of its own. The parent's value may hold
  // a placeholder itself, which the next pass of resolvePlaceHolder picks up.
  if (name == "project.version") {
    if (auto it = props.find("project.parent.version"); it != props.end()) return it->second;
  }
  return std::string(match);
}

// A pass can change the text only by using up a name that props resolves, so the number of passes
// is bounded. With a = "${b}" and b = "${a}", "${a}" becomes "${b}", then "${a}" again; a is now
// in tried, the third pass changes nothing, and "${a}" is returned.
std::string resolvePlaceHolder(std::string_view input, const PropertyMap& props) {
  std::string text(input);
  std::set<std::string> tried;
  while (text.find("${") != std::string::npos) {
    // Kept apart from tried until the pass ends; otherwise the second half of "${a}-${a}" would
    // count as tried and stay.
    std::set<std::string> thisPass;
    std::string next;
    std::size_t pos = 0;
    // Matches of "\${([^}]+)}", left to right, not overlapping.
    while (pos < text.size()) {
      auto open = text.find("${", pos);
      if (open == std::string::npos) break;
      // The first closing brace ends the match, so "${a${b}}" is read as the name "a${b" followed
      // by a stray brace.
      auto close = text.find('}', open + 2);
      if (close == std::string::npos) break;
      if (close == open + 2) {  // "${}" is no placeholder; a later "${" may start one
        // Copies up to and including the "$" and resumes at the "{". In "x${}y${a}" this emits
        // "x$", and the next round copies "{}y" before substituting a.
        next.append(text, pos, open + 1 - pos);
        pos = open + 1;
        continue;
      }
      next.append(text, pos, open - pos);
      std::string_view match(text.data() + open, close + 1 - open);
      std::string name = placeholderName(match);
      if (tried.count(name)) {
        next.append(match);
      } else {
        thisPass.insert(name);
        next += resolvePlaceholderHelper(match, props);
      }
      pos = close + 1;
      // Drops the unfinished pass and returns the text as the previous pass left it, placeholders
      // included.
      if (next.size() > kMaxResolvedSize) return text;
    }
    if (pos < text.size()) next.append(text, pos, std::string::npos);
    tried.insert(thisPass.begin(), thisPass.end());
    // Only unknown or already tried names are left, so another pass would give the same text
    // forever.
    if (next == text) break;
    text = std::move(next);
  }
  return text;
}

Result<std::vector<Coordinates>> parseStandaloneDEPENDENCIESFile(std::string_view data) {
  std::vector<Coordinates> out;
  for (auto line : SplitLines(data)) {
    std::string group, artifact, type, version;
    // Takes at most one record per line, found anywhere in it; other lines are skipped. The type
    // must be present to match but is not kept, and duplicates stay in the result.
    if (RE2::PartialMatch(line, dependenciesLine(), &group, &artifact, &type, &version)) {
      out.push_back({std::move(group), std::move(artifact), std::move(version)});
    }
  }
  return out;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml
