#pragma once
// The document text written a component at a time, so that a big document
// is never held as a list of components and as text at once. The text is
// the one EncodeJSON gives for the same components (both live in model.cpp).
//   DocumentWriter w(out, head);  // all of head but its Components
//   w.Add(c);                     // each top-level component in turn
//   w.Finish();
#include <cstddef>
#include <memory>
#include <string>

#include "internal/sbomencoder/cyclonedx/model/model.h"

namespace kestrix::sbomencoder::cyclonedx::model {

struct PropertiesMemo;

class DocumentWriter {
 public:
  DocumentWriter(std::string& out, const BOM& head);
  // Goes on after a head and `written` components that stand elsewhere:
  // what it writes follows them in the document.
  DocumentWriter(std::string& out, std::size_t written);
  ~DocumentWriter();
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;
  void Add(const Component& c);
  void Finish();

 private:
  // Each new room of the text is asked to come as huge pages.
  void advise();

  std::string& out_;
  std::size_t count_ = 0;
  std::size_t advised_ = 0;  // the capacity last advised
  std::unique_ptr<PropertiesMemo> memo_;
};

}  // namespace kestrix::sbomencoder::cyclonedx::model
