#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <streambuf>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/common/result.h"
#include "internal/common/taskgroup.h"

#include "internal/logger/logger.h"
#include "internal/sbomencoder/cyclonedx/model/writer.h"
#include "internal/sbomencoder/cyclonedx/providers.h"
#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"

#ifndef KX_VERSION
#define KX_VERSION "1.16.0"
#endif

namespace kestrix::sbomencoder::cyclonedx {
namespace {

constexpr const char* kToolName = "quillan-kestrix";
constexpr const char* kToolAuthor = "Pelnor";
// About what a package with a source path takes; the text grows past it when
// needed, and untouched room costs no memory.
constexpr std::size_t kBytesPerFinding = 512;

ConfigPtr OrDefault(ConfigPtr cfg) { return cfg ? std::move(cfg) : std::make_shared<const config::Config>(); }

std::string TrimmedVersion() { return std::string(utils::TrimSpace(KX_VERSION)); }

template <class Provider>
Result<EncoderPtr> Make(ConfigPtr cfg, std::unique_ptr<Provider> p) {
  ASSIGN_OR_RETURN(auto hash, GetAppSHA256());
  return EncoderPtr(std::make_unique<cdxSBOMEncoder>(std::move(p), OrDefault(std::move(cfg)), std::move(hash)));
}

template <class Provider>
std::unique_ptr<Provider> OSProvider(const systeminfo::SystemInfo& sys, PropertyList props, PropertyList osProps) {
  auto p = std::make_unique<Provider>();
  p->osID = sys.GetOSID();
  p->osName = sys.GetOSName();
  p->osVersion = sys.GetOSVersion();
  p->properties = std::move(props);
  p->osProperties = std::move(osProps);
  return p;
}

// A list of findings the document holds alone: it lets them go as it
// goes, most of them on the worker threads.
class ownedFindings final : public FindingList {
 public:
  explicit ownedFindings(std::vector<FindingPtr> list) : list_(std::move(list)) {}
  std::size_t size() const override { return list_.size(); }
  const Finding* at(std::size_t i) const override { return list_[i].get(); }
  void Release(std::size_t begin, std::size_t end) override {
    for (std::size_t i = begin; i < end; ++i) list_[i].reset();
  }

 private:
  std::vector<FindingPtr> list_;
};

// Encodes findings [begin, end) after `written` components, their references
// from base on, into text (emptied first); gives the references taken.
int encodeRange(const FindingList& findings, std::size_t begin, std::size_t end, std::size_t written,
                int base, const config::Config& cfg, Component& scratch, std::string& text) {
  text.clear();
  // Room for what most packages take, so that the text seldom grows.
  text.reserve((end - begin) * kBytesPerFinding);
  model::DocumentWriter w(text, written);
  BOMRefCounter counter(base);
  for (std::size_t i = begin; i < end; ++i) {
    const Finding* f = findings.at(i);
    if (!f) continue;
    f->EncodeToCycloneDXComponentInto(scratch, counter, cfg);
    w.Add(scratch);
  }
  return counter.Count() - base;
}

// The components of a big list, encoded on worker threads a few ranges ahead
// of the reader and handed out strictly in order. Each range's first
// reference number is counted up front from the findings; the reader checks
// it against the real counter and encodes a range again itself when they
// differ, so the text is always the one a serial encoding gives. At most
// workers + kWindowBeyondWorkers pieces exist at once, and their texts are reused.
class parallelPieces {
 public:
  static constexpr std::size_t kRangeFindings = 256;
  // Each worker at work and a few pieces ready for the reader, or for it to
  // encode while it would wait.
  static constexpr std::size_t kWindowBeyondWorkers = 4;

  parallelPieces(FindingList& findings, std::size_t from, std::size_t written, int base,
                 const config::Config& cfg, std::size_t workers)
      : findings_(findings),
        cfg_(cfg),
        slots_(workers + kWindowBeyondWorkers),
        nextBegin_(from),
        nextWritten_(written),
        nextBase_(base) {
    dispatch();
    workers_.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for (none at worst): the reader encodes
      // what no worker takes.
    }
  }

  ~parallelPieces() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    toWorkers_.notify_all();
    for (auto& t : workers_) t.join();
  }

  parallelPieces(const parallelPieces&) = delete;
  parallelPieces& operator=(const parallelPieces&) = delete;

  // The next piece's text, valid until the next call; null after the last.
  // counter moves on by the piece's references. A worker's exception is
  // thrown here, in the piece's turn.
  const std::string* next(BOMRefCounter& counter, Component& scratch) {
    std::unique_lock<std::mutex> lock(mu_);
    if (handedOut_) {
      slot& done = slots_[consumed_++ % slots_.size()];
      done.state = slot::kFree;
      done.release = {done.begin, done.end};
      handedOut_ = false;
      lock.unlock();
      dispatch();
      lock.lock();
    }
    if (consumed_ == dispatched_) return nullptr;
    slot& s = slots_[consumed_ % slots_.size()];
    handedOut_ = true;
    if (s.state == slot::kQueued) {
      // No worker has come to it yet: the reader's own turn.
      s.state = slot::kBusy;
      lock.unlock();
      release(s);
      s.refs = encodeRange(findings_, s.begin, s.end, s.written, counter.Count(), cfg_, scratch, s.text);
      counter.Skip(s.refs);
      return &s.text;
    }
    while (s.state != slot::kReady) {
      // Rather than wait for the worker on this range, encode a later one
      // that no worker has come to yet.
      slot* ahead = nullptr;
      for (std::size_t k = consumed_ + 1; k < dispatched_ && !ahead; ++k) {
        if (slots_[k % slots_.size()].state == slot::kQueued) ahead = &slots_[k % slots_.size()];
      }
      if (ahead == nullptr) {
        fromWorkers_.wait(lock, [&] { return s.state == slot::kReady; });
        break;
      }
      ahead->state = slot::kBusy;
      lock.unlock();
      encodeQueued(*ahead, scratch);
      lock.lock();
      ahead->state = slot::kReady;
    }
    lock.unlock();
    if (s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
    if (s.base != counter.Count()) {
      s.refs = encodeRange(findings_, s.begin, s.end, s.written, counter.Count(), cfg_, scratch, s.text);
    }
    counter.Skip(s.refs);
    return &s.text;
  }

  // Components in all, once every piece is handed out.
  std::size_t written() const { return nextWritten_; }
  // Findings not handed out yet (reader's thread only).
  std::size_t left() const {
    std::size_t at = consumed_ + (handedOut_ ? 1 : 0);
    return findings_.size() - (at < dispatched_ ? slots_[at % slots_.size()].begin : nextBegin_);
  }

 private:
  // A worker writes its text's length on every append: slots that share a
  // cache line would slow each other's workers down.
  struct alignas(128) slot {
    enum state_t { kFree, kQueued, kBusy, kReady };
    state_t state = kFree;
    std::size_t begin = 0, end = 0, written = 0;
    int base = 0, refs = 0;
    std::pair<std::size_t, std::size_t> release;  // a range handed out before, its findings not needed again
    std::string text;
    std::exception_ptr failure;
  };

  // Queues ranges into the free slots (reader's thread only). The counts
  // read the findings outside the lock.
  void dispatch() {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (nextBegin_ >= findings_.size() || dispatched_ - consumed_ == slots_.size()) return;
        index = dispatched_;
      }
      slot& s = slots_[index % slots_.size()];
      s.begin = nextBegin_;
      s.end = std::min(findings_.size(), nextBegin_ + kRangeFindings);
      s.written = nextWritten_;
      s.base = nextBase_;
      for (std::size_t i = s.begin; i < s.end; ++i) {
        if (const Finding* f = findings_.at(i)) {
          ++nextWritten_;
          nextBase_ += static_cast<int>(f->BOMRefsTaken());
        }
      }
      nextBegin_ = s.end;
      {
        std::lock_guard<std::mutex> lock(mu_);
        s.state = slot::kQueued;
        ++dispatched_;
      }
      toWorkers_.notify_one();
    }
  }

  // Takes the queued ranges in order until stopped.
  void work() {
    Component scratch;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      toWorkers_.wait(lock, [&] { return stopping_ || queued(); });
      if (stopping_) return;
      slot& s = slots_[taken_++ % slots_.size()];
      s.state = slot::kBusy;
      lock.unlock();
      encodeQueued(s, scratch);
      lock.lock();
      s.state = slot::kReady;
      fromWorkers_.notify_all();
    }
  }

  // A queued range encoded from its counted first reference, off the lock;
  // its failure is kept for its turn.
  void encodeQueued(slot& s, Component& scratch) {
    release(s);
    try {
      s.refs = encodeRange(findings_, s.begin, s.end, s.written, s.base, cfg_, scratch, s.text);
    } catch (...) {
      s.failure = std::current_exception();
    }
  }

  // The findings of a range written out are let go on the thread that takes
  // the slot next: most of the list is freed on the workers, not at the end
  // on the reader's thread.
  void release(slot& s) {
    if (s.release.first != s.release.second) findings_.Release(s.release.first, s.release.second);
    s.release = {};
  }

  // Whether the range at taken_ waits for a worker, past those the reader
  // took itself (under mu_).
  bool queued() {
    taken_ = std::max(taken_, consumed_);
    while (taken_ < dispatched_ && slots_[taken_ % slots_.size()].state != slot::kQueued) ++taken_;
    return taken_ < dispatched_;
  }

  FindingList& findings_;
  const config::Config& cfg_;
  std::vector<slot> slots_;
  // The next range to queue (reader's thread only).
  std::size_t nextBegin_;
  std::size_t nextWritten_;
  int nextBase_;
  std::mutex mu_;
  std::condition_variable toWorkers_, fromWorkers_;
  std::size_t dispatched_ = 0, taken_ = 0, consumed_ = 0;  // ranges queued, started, handed out
  bool handedOut_ = false;                                 // the slot at consumed_ is the reader's
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The document is made as it is read: each finding's component is written
// when its turn comes, into one text that is reused for every piece, so
// neither the list of components nor the whole text is held at once. A big
// list is encoded ahead on worker threads (parallelPieces).
class documentBuf final : public std::streambuf {
 public:
  documentBuf(model::BOM head, std::vector<Component> leading, FindingListPtr findings,
              std::shared_ptr<BOMRefCounter> counter, ConfigPtr config)
      : head_(std::move(head)),
        leading_(std::move(leading)),
        findings_(std::move(findings)),
        counter_(std::move(counter)),
        config_(std::move(config)) {}

  // The workers read the findings: they stop before the list goes.
  ~documentBuf() override { pieces_.reset(); }

  Error writeTo(const DocumentSink& sink) {
    do {
      if (gptr() != egptr()) {
        RETURN_IF_ERROR(sink(std::string_view(gptr(), static_cast<std::size_t>(egptr() - gptr()))));
        setg(eback(), egptr(), egptr());
      }
    } while (refill(kPieceSize, false));
    return {};
  }

  std::string takeRest() {
    std::string rest;
    if (gptr() != egptr()) rest.assign(gptr(), static_cast<std::size_t>(egptr() - gptr()));
    setg(nullptr, nullptr, nullptr);
    if (done_) return rest;
    // One text for all: as much room as the findings are likely to take.
    text_.clear();
    const std::size_t left = pieces_ ? pieces_->left() : findings_->size() - next_;
    text_.reserve(2048 + rest.size() + kBytesPerFinding * left);
    text_ += rest;
    refill(std::string::npos, true);
    setg(nullptr, nullptr, nullptr);
    return std::move(text_);
  }

 protected:
  int_type underflow() override {
    if (gptr() == egptr() && !refill(kPieceSize, false)) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

 private:
  // About this much text is made per piece; the buffer keeps its room.
  static constexpr std::size_t kPieceSize = 128 << 10;
  // Lists this long are encoded on worker threads; shorter ones take less
  // time than starting them.
  static constexpr std::size_t kParallelFindings = 4096;
  static constexpr std::size_t kMaxWorkers = 4;

  // Makes the next piece of at least limit bytes (less at the end) after
  // what the text holds, or after nothing unless keep; false at the end.
  bool refill(std::size_t limit, bool keep) {
    if (done_) return false;
    if (!keep) {
      text_.clear();
      // A piece ends past its size by at most a component: room enough once.
      text_.reserve(limit + limit / 2);
    }
    if (!writer_) {
      writer_.emplace(text_, head_);
      for (const auto& c : leading_) writer_->Add(c);
      if (startWorkers() && !keep) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        return true;
      }
    }
    if (pieces_) return refillFromWorkers(keep);
    while (next_ < findings_->size() && text_.size() < limit) {
      const Finding* f = findings_->at(next_++);
      if (!f) continue;
      f->EncodeToCycloneDXComponentInto(scratch_, *counter_, *config_);
      writer_->Add(scratch_);
    }
    if (next_ == findings_->size()) finish(*writer_);
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return true;
  }

  bool startWorkers() {
    if (findings_->size() - next_ < kParallelFindings) return false;
    const std::size_t workers = TaskGroup::DefaultWidth(kMaxWorkers);
    if (workers < 2) return false;
    pieces_.emplace(*findings_, next_, leading_.size(), counter_->Count(), *config_, workers);
    next_ = findings_->size();
    return true;
  }

  // The next worker piece as it stands (or all the rest after the text when
  // keep), then the end of the document.
  bool refillFromWorkers(bool keep) {
    while (const std::string* piece = pieces_->next(*counter_, scratch_)) {
      if (keep) {
        text_ += *piece;
      } else if (!piece->empty()) {
        char* at = const_cast<char*>(piece->data());
        setg(at, at, at + piece->size());
        return true;
      }
    }
    model::DocumentWriter tail(text_, pieces_->written());
    pieces_.reset();
    finish(tail);
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return true;
  }

  void finish(model::DocumentWriter& w) {
    w.Finish();
    writer_.reset();
    done_ = true;
    logger::Infof("encoded %d components", counter_->Count());
  }

  model::BOM head_;
  std::vector<Component> leading_;
  FindingListPtr findings_;
  std::shared_ptr<BOMRefCounter> counter_;
  ConfigPtr config_;
  std::string text_;
  std::optional<model::DocumentWriter> writer_;
  Component scratch_;  // each finding's component in turn
  std::size_t next_ = 0;
  bool done_ = false;
  std::optional<parallelPieces> pieces_;
};

class documentStream final : public std::istream, public PiecewiseDocument {
 public:
  documentStream(model::BOM head, std::vector<Component> leading, FindingListPtr findings,
                 std::shared_ptr<BOMRefCounter> counter, ConfigPtr config)
      : std::istream(nullptr),
        buf_(std::move(head), std::move(leading), std::move(findings), std::move(counter), std::move(config)) {
    rdbuf(&buf_);
    // A failure while encoding reaches the reader as it is, not as a bad stream.
    exceptions(std::ios::badbit);
  }
  Error WriteTo(const DocumentSink& sink) override { return buf_.writeTo(sink); }
  std::string TakeRest() override { return buf_.takeRest(); }

 private:
  documentBuf buf_;
};

}  // namespace

cdxSBOMEncoder::cdxSBOMEncoder(std::unique_ptr<sbomComponentsProvider> provider, ConfigPtr cfg, std::string hash)
    : componentsProvider(std::move(provider)),
      config(OrDefault(std::move(cfg))),
      serialNumber(CreateSerialNumber()),
      timestamp(GetTimeStamp()),
      version(TrimmedVersion()),
      appHash(std::move(hash)) {}

std::vector<Component> cdxSBOMEncoder::toolComponents() const {
  std::vector<Component> tools;
  Component own;
  own.Name = kToolName;
  own.Author = kToolAuthor;
  own.Version = version;
  if (config->ShouldRunAsApp) {
    own.Type = "application";
    own.Hashes.push_back({"SHA-256", appHash});
  } else {
    own.Type = "library";
  }
  sbomclient::ResourceType rt = config->ResourceType;
  if (rt >= sbomclient::kLocalhost && rt <= sbomclient::kArchive) {
    own.Properties = PropertyList{{properties::Prefixed("resource_type"), sbomclient::ResourceTypeText(rt)}};
  }
  tools.push_back(std::move(own));
  if (const auto& ti = config->ToolInfo) {
    Component extra;
    extra.Type = ti->Type;
    extra.Name = ti->Name;
    extra.Version = ti->Version;
    extra.Author = ti->Author;
    if (ti->Hashes && !ti->Hashes->empty()) extra.Hashes = *ti->Hashes;
    tools.push_back(std::move(extra));
  }
  return tools;
}

Result<std::unique_ptr<std::istream>> cdxSBOMEncoder::FindingsToSBOM(const std::vector<FindingPtr>& findings) {
  return document(std::make_shared<ownedFindings>(findings));
}

Result<std::unique_ptr<std::istream>> cdxSBOMEncoder::FindingsToSBOM(std::vector<FindingPtr>&& findings) {
  return document(std::make_shared<ownedFindings>(std::move(findings)));
}

Result<std::unique_ptr<std::istream>> cdxSBOMEncoder::FindingsToSBOM(FindingListPtr findings) {
  return document(std::move(findings));
}

Result<std::unique_ptr<std::istream>> cdxSBOMEncoder::document(FindingListPtr findings) {
  model::BOM bom;
  bom.SerialNumber = serialNumber;
  model::Metadata md;
  md.Tools.Components = toolComponents();
  md.Timestamp = timestamp;
  ASSIGN_OR_RETURN(auto subject, componentsProvider->provideMetadataComponent());
  if (subject) {
    md.Component = std::move(*subject);
    md.Component->BOMRef = counter->GenerateNewBOMRef();
  }
  bom.Metadata = std::move(md);

  std::vector<Component> leading = componentsProvider->provideComponents();
  for (auto& c : leading) c.BOMRef = counter->GenerateNewBOMRef();
  return std::unique_ptr<std::istream>(
      std::make_unique<documentStream>(std::move(bom), std::move(leading), std::move(findings), counter, config));
}

Result<EncoderPtr> NewBinaryCDXSBOMEncoder(ConfigPtr cfg, std::string artifactName) {
  auto p = std::make_unique<binaryComponentsProvider>();
  p->artifactName = std::move(artifactName);
  return Make(std::move(cfg), std::move(p));
}

Result<EncoderPtr> NewContainerCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                              PropertyList artifactProps, PropertyList osProps) {
  cfg = OrDefault(std::move(cfg));
  auto p = std::make_unique<containerComponentsProvider>();
  p->artifactName = cfg->PathToInputArtifact;
  p->properties = std::move(artifactProps);
  p->osProperties = std::move(osProps);
  p->osID = sys.GetOSID();
  p->osName = sys.GetOSName();
  p->osVersion = sys.GetOSVersion();
  return Make(std::move(cfg), std::move(p));
}

Result<EncoderPtr> NewDirectoryCDXSBOMEncoder(ConfigPtr cfg, std::string artifactHash, std::string artifactSize,
                                              std::string mimeType, PropertyList artifactProps) {
  cfg = OrDefault(std::move(cfg));
  auto p = std::make_unique<directoryComponentsProvider>();
  p->artifactPath = cfg->PathToInputArtifact;
  p->artifactHash = std::move(artifactHash);
  p->artifactSize = std::move(artifactSize);
  p->mimeType = std::move(mimeType);
  p->properties = std::move(artifactProps);
  return Make(std::move(cfg), std::move(p));
}

Result<EncoderPtr> NewLocalhostCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                              PropertyList artifactProps, PropertyList osProps) {
  return Make(std::move(cfg),
              OSProvider<localhostComponentsProvider>(sys, std::move(artifactProps), std::move(osProps)));
}

Result<EncoderPtr> NewVolumeCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                           PropertyList artifactProps, PropertyList osProps) {
  return Make(std::move(cfg), OSProvider<volumeComponentsProvider>(sys, std::move(artifactProps), std::move(osProps)));
}

}  // namespace kestrix::sbomencoder::cyclonedx
