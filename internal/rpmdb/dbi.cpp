#include "internal/rpmdb/dbi.h"

namespace kestrix::rpmdb {

namespace detail {
struct channel {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Entry> slot;
  bool closed = false;        // the producer has ended
  bool receiverGone = false;  // the reader dropped the stream
};
}  // namespace detail

bool EntrySender::Send(Entry e) {
  std::unique_lock lk(ch_->mu);
  ch_->cv.wait(lk, [&] { return !ch_->slot || ch_->receiverGone; });
  if (ch_->receiverGone) return false;
  ch_->slot = std::move(e);
  ch_->cv.notify_all();
  // Unbuffered: the send completes when the receiver has taken the entry.
  ch_->cv.wait(lk, [&] { return !ch_->slot || ch_->receiverGone; });
  return !ch_->receiverGone;
}

EntryStream::EntryStream(std::shared_ptr<detail::channel> ch, std::thread producer)
    : ch_(std::move(ch)), producer_(std::move(producer)) {}

EntryStream::~EntryStream() {
  {
    std::lock_guard lk(ch_->mu);
    ch_->receiverGone = true;
    ch_->slot.reset();
  }
  ch_->cv.notify_all();
  if (producer_.joinable()) producer_.join();
}

std::optional<Entry> EntryStream::Recv() {
  std::unique_lock lk(ch_->mu);
  ch_->cv.wait(lk, [&] { return ch_->slot.has_value() || ch_->closed; });
  if (!ch_->slot) return std::nullopt;
  Entry e = std::move(*ch_->slot);
  ch_->slot.reset();
  ch_->cv.notify_all();
  return e;
}

EntryStreamPtr StartProducer(std::function<void(EntrySender&)> body) {
  auto ch = std::make_shared<detail::channel>();
  std::thread t([ch, body = std::move(body)] {
    EntrySender s(ch);
    try {
      body(s);
    } catch (const std::exception& ex) {
      s.SendError(Error::New(std::string("rpm database reader failed: ") + ex.what()));
    }
    std::lock_guard lk(ch->mu);
    ch->closed = true;
    ch->cv.notify_all();
  });
  return std::make_unique<EntryStream>(ch, std::move(t));
}

}  // namespace kestrix::rpmdb
