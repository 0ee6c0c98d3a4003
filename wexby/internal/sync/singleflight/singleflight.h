#pragma once
// At most one call per key at a time; callers that ask meanwhile share its
// result. A function that throws wakes every waiter with an error.
#include <any>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/error.h"

namespace wexby::singleflight {

using kestrix::Error;

struct Result {
  std::any Val;
  Error Err;
  bool Shared = false;
};

// A one-slot queue that receives exactly one Result.
class ResultChan {
 public:
  void Send(Result r);
  // Waits for the result, or until ctx is done (then nothing).
  std::optional<Result> Receive(const kestrix::ContextPtr& ctx);
  Result Receive();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result> slot_;
};
using ResultChanPtr = std::shared_ptr<ResultChan>;

// The raised value and where, as the call's error.
class PanicError : public kestrix::ErrorBase {
 public:
  PanicError(std::string value, std::string stack) : value_(std::move(value)), stack_(std::move(stack)) {}
  std::string Message() const override { return value_ + "\n\n" + stack_; }

 private:
  std::string value_, stack_;
};

using Fn = std::function<std::pair<std::any, Error>()>;

class Group {
 public:
  Group() = default;
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  // Waits for every task started by DoChan.
  ~Group();

  Result Do(const std::string& key, Fn fn);
  // Runs fn in a task of its own, or joins the call in flight.
  ResultChanPtr DoChan(const std::string& key, Fn fn);
  void Forget(const std::string& key);

 private:
  struct Call;
  void doCall(const std::shared_ptr<Call>& c, const std::string& key, const Fn& fn);
  void reap();

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Call>> m_;
  struct Task {
    std::thread t;
    std::shared_ptr<bool> done;
  };
  std::vector<Task> tasks_;
};

}  // namespace wexby::singleflight
