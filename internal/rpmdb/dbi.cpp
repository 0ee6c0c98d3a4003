#include "internal/rpmdb/dbi.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kestrix::rpmdb {

namespace detail {
struct channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Entry> queue;    // at most one entry, but see inline below
  bool closed = false;        // the producer has ended
  bool receiverGone = false;  // the reader dropped the stream
  // When no thread could be had the producer runs in the reader's own task
  // before the first Recv: then sends queue up instead of waiting.
  std::thread::id reader = std::this_thread::get_id();
};
}  // namespace detail

bool EntrySender::Send(Entry e) {
  std::unique_lock lk(ch_->mu);
  if (std::this_thread::get_id() == ch_->reader) {
    ch_->queue.push_back(std::move(e));
    return true;
  }
  ch_->cv.wait(lk, [&] { return ch_->queue.empty() || ch_->receiverGone; });
  if (ch_->receiverGone) return false;
  ch_->queue.push_back(std::move(e));
  ch_->cv.notify_all();
  // Unbuffered: the send completes when the receiver has taken the entry.
  ch_->cv.wait(lk, [&] { return ch_->queue.empty() || ch_->receiverGone; });
  return !ch_->receiverGone;
}

EntryStream::EntryStream(std::shared_ptr<detail::channel> ch) : ch_(std::move(ch)) {}

EntryStream::~EntryStream() {
  {
    std::lock_guard lk(ch_->mu);
    ch_->receiverGone = true;
    ch_->queue.clear();
  }
  ch_->cv.notify_all();
  (void)group_.Wait();
}

std::optional<Entry> EntryStream::Recv() {
  std::unique_lock lk(ch_->mu);
  ch_->cv.wait(lk, [&] { return !ch_->queue.empty() || ch_->closed; });
  if (ch_->queue.empty()) return std::nullopt;
  Entry e = std::move(ch_->queue.front());
  ch_->queue.pop_front();
  ch_->cv.notify_all();
  return e;
}

EntryStreamPtr StartProducer(std::function<void(EntrySender&)> body) {
  auto ch = std::make_shared<detail::channel>();
  auto stream = std::make_unique<EntryStream>(ch);
  auto task = [ch, body = std::move(body)] {
    EntrySender s(ch);
    try {
      body(s);
    } catch (const std::exception& ex) {
      s.SendError(Error::New(std::string("rpm database reader failed: ") + ex.what()));
    }
    std::lock_guard lk(ch->mu);
    ch->closed = true;
    ch->cv.notify_all();
  };
  // The group's own context is never done, so the task always starts.
  (void)stream->group_.Go(std::function<void()>(std::move(task)));
  return stream;
}

}  // namespace kestrix::rpmdb
