#pragma once
// What the document encoder consumes and what it offers.
#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "internal/config/config.h"
#include "internal/sbomencoder/cyclonedx/model/model.h"
#include "internal/sbomencoder/cyclonedx/utils/utils.h"
#include "pkg/sbomclient/documentsink.h"

namespace kestrix::sbomencoder {

using cyclonedx::model::Component;
using cyclonedx::utils::BOMRefCounter;

// Anything that turns itself into one document component. It takes its
// reference (and those of its nested components) from the counter.
class Finding {
 public:
  virtual ~Finding() = default;
  virtual Component EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config& cfg) const = 0;
  // The same component written over c, whatever it held: a document reuses
  // one record for all its findings, so that its texts keep their room.
  virtual void EncodeToCycloneDXComponentInto(Component& c, BOMRefCounter& counter, const config::Config& cfg) const {
    c = EncodeToCycloneDXComponent(counter, cfg);
  }
  // How many references encoding takes from the counter (itself and its
  // nested components), known without encoding: a big document is encoded
  // in ranges at once, each from its first number. A wrong count costs only
  // speed: such a range is encoded again in order.
  virtual std::size_t BOMRefsTaken() const { return 1; }
};
using FindingPtr = std::shared_ptr<Finding>;

// Findings a document reads where they stand, not from a list of its own:
// whatever keeps them alive lives as long as the list.
class FindingList {
 public:
  virtual ~FindingList() = default;
  virtual std::size_t size() const = 0;
  // The i-th finding, or null for none.
  virtual const Finding* at(std::size_t i) const = 0;
  // The document is done with findings [begin, end): a list that alone
  // holds them may let them go. Called for ranges apart at once, from
  // several threads.
  virtual void Release(std::size_t begin, std::size_t end) {
    (void)begin;
    (void)end;
  }
};
using FindingListPtr = std::shared_ptr<FindingList>;

using sbomclient::DocumentSink;

// A document stream that is encoded as it is read. Besides the stream
// interface it can be handed out in pieces or taken whole without the extra
// copy a read through the stream makes; both go on from where reading
// stopped.
class PiecewiseDocument {
 public:
  virtual ~PiecewiseDocument() = default;
  // The rest of the document, piece by piece; the first error of the sink
  // ends the writing and is returned.
  virtual Error WriteTo(const DocumentSink& sink) = 0;
  // The rest of the document as one text.
  virtual std::string TakeRest() = 0;
};

class SBOMEncoder {
 public:
  virtual ~SBOMEncoder() = default;
  // The whole document, readable from the start (a PiecewiseDocument where
  // the encoder makes its text as it is read).
  virtual Result<std::unique_ptr<std::istream>> FindingsToSBOM(const std::vector<FindingPtr>& findings) = 0;
  // The same for a list the document may keep rather than copy.
  virtual Result<std::unique_ptr<std::istream>> FindingsToSBOM(std::vector<FindingPtr>&& findings) {
    return FindingsToSBOM(static_cast<const std::vector<FindingPtr>&>(findings));
  }
  // The same over findings read in place; by default each one is taken
  // into a list (held by the list it came from).
  virtual Result<std::unique_ptr<std::istream>> FindingsToSBOM(FindingListPtr findings) {
    std::vector<FindingPtr> list;
    list.reserve(findings->size());
    for (std::size_t i = 0; i < findings->size(); ++i) {
      const Finding* f = findings->at(i);
      list.push_back(f ? FindingPtr(findings, const_cast<Finding*>(f)) : nullptr);
    }
    return FindingsToSBOM(std::move(list));
  }
};

// Lower-case hexadecimal SHA-256 of the running program's executable. After
// StartAppSHA256 it hashes what that thread has not hashed yet; otherwise it
// hashes all of it here.
Result<std::string> GetAppSHA256();
// Starts hashing the executable on a thread of its own (at the lowest
// priority when the process may run on one core only), so that the sum is
// ready (or nearly) by the time a document needs it. Only the first call
// starts one.
void StartAppSHA256();
// Now in UTC, e.g. 2025-06-30T14:05:09Z.
std::string GetTimeStamp();
// "urn:uuid:" and a random version-4 UUID.
std::string CreateSerialNumber();

}  // namespace kestrix::sbomencoder
