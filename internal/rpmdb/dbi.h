#pragma once
// The entry stream every database back end produces: one producer task per
// Read sends header blobs over an unbuffered channel. The receiving end owns
// the task; dropping it releases a producer blocked in a send and waits for
// the task to end, so no producer outlives its reader.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/common/context.h"
#include "internal/common/error.h"
#include "internal/common/taskgroup.h"

namespace kestrix::rpmdb {

// One result of a back end: a header blob or an error. A Damaged error
// costs only what it names (a header, or a page or slot with the headers on
// it): the listing skips it and goes on.
struct Entry {
  std::string Value;
  Error Err;
  // The database's own number of the header (rpm's h#); 0 when unknown.
  std::uint32_t HeaderNum = 0;
  bool Damaged = false;
  // Where the damage lies when it is no single known header ("page 7",
  // "slot 3"); empty otherwise.
  std::string Place;
};

namespace detail {
struct channel;
}

// The producer's end. Send waits until the receiver takes the entry; false
// when the receiver has gone, after which the producer should stop.
class EntrySender {
 public:
  explicit EntrySender(std::shared_ptr<detail::channel> ch) : ch_(std::move(ch)) {}
  bool Send(Entry e);
  bool SendError(Error err) { return Send(Entry{{}, std::move(err)}); }
  bool SendBlob(std::uint32_t num, std::string blob) { return Send(Entry{std::move(blob), {}, num}); }
  // One header that cannot be read; the others still can.
  bool SendDamaged(std::uint32_t num, Error err) { return Send(Entry{{}, std::move(err), num, true}); }
  // A part of the file that cannot be read, with whatever headers it holds.
  bool SendDamagedPlace(std::string place, Error err) {
    return Send(Entry{{}, std::move(err), 0, true, std::move(place)});
  }

 private:
  std::shared_ptr<detail::channel> ch_;
};

// The receiving end; its producer runs on a task group of its own.
class EntryStream {
 public:
  explicit EntryStream(std::shared_ptr<detail::channel> ch);
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // The next entry; nullopt once the producer has ended and closed the stream.
  std::optional<Entry> Recv();

 private:
  friend std::unique_ptr<EntryStream> StartProducer(std::function<void(EntrySender&)> body);
  std::shared_ptr<detail::channel> ch_;
  // The group only holds the task: the producer watches the reader's context.
  ContextPtr groupCtx_ = Context::Background();
  TaskGroup group_{*groupCtx_, 1};
};
using EntryStreamPtr = std::unique_ptr<EntryStream>;

// Starts body in a task of its own; the stream closes when body returns.
EntryStreamPtr StartProducer(std::function<void(EntrySender&)> body);

// The context's error when it is done, else no error.
inline Error contextError(const ContextPtr& ctx) { return ctx && ctx->Done() ? ctx->Err() : Error(); }

// An open database of any format.
class RpmDBInterface {
 public:
  virtual ~RpmDBInterface() = default;
  virtual Error Close() = 0;
  // May be called once; the database must outlive the stream.
  virtual EntryStreamPtr Read(const ContextPtr& ctx) = 0;
};

}  // namespace kestrix::rpmdb
