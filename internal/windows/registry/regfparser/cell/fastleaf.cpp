/*
 * Decodes fast leaf subkey lists and narrows them by the first four characters of a name. Decode
 * fetches the whole element block before it fills Elements; GetElements turns the wanted name into
 * a hint and compares bytes, so case matters.
 */
#include "internal/windows/registry/regfparser/cell/fastleaf.h"

#include "internal/windows/windowsutils.h"

namespace kestrix::windows::registry::regfparser::cell {

std::array<char, 4> NameHintOf(std::string_view name) {
  std::array<char, 4> hint{};
  std::u32string runes = DecodeUTF8(name);
  for (std::size_t i = 0; i < runes.size() && i < 4; ++i) {
    // Characters already stored are dropped too: one wide character among the first four clears
    // the whole hint.
    if (runes[i] > 0xFF) return {};
    hint[i] = static_cast<char>(runes[i]);
  }
  return hint;
}

Result<std::shared_ptr<FastLeafCell>> FastLeafCell::Decode(std::string_view data) {
  auto c = std::make_shared<FastLeafCell>();
  Cursor cur(data);
  RETURN_IF_ERROR(ReadListHeader(cur, c->Signature, c->ElementCount, "fast leaf"));
  std::string_view raw;
  // An element takes 8 bytes, offset then hint; a short block fails here, before the loop indexes
  // raw.
  RETURN_IF_ERROR(ReadListElements(cur, c->ElementCount, 8, raw)) << "failed to read fast leaf element";
  c->Elements.resize(c->ElementCount);
  for (std::size_t i = 0; i < c->ElementCount; ++i) {
    c->Elements[i].KeyOffset = LE32(raw.data() + 8 * i);
    for (int k = 0; k < 4; ++k) c->Elements[i].NameHint[k] = raw[8 * i + 4 + k];
  }
  return c;
}

std::vector<const Element*> FastLeafCell::GetElements(std::optional<std::string_view> name) const {
  std::vector<const Element*> out;
  const std::array<char, 4> hint = name ? NameHintOf(*name) : std::array<char, 4>{};
  for (const auto& e : Elements) {
    // The missing name is tested apart, since an empty name also yields a zero hint.
    if (!name || e.NameHint == hint) out.push_back(&e);
  }
  return out;
}

}  // namespace kestrix::windows::registry::regfparser::cell
