/*
 * Tests the common helpers: text formatting, errors and results, durations, contexts and file
 * access. The result tests call small functions that use the macros, since a macro that returns
 * can only be observed from a caller. Several tests run a table of cases through one loop. The
 * context tests use real clocks and threads, with waits far longer than the events they wait for.
 * The file tests work on the real file system, including a temporary file under /tmp.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <memory>
#include <thread>

#include "internal/common/context.h"
#include "internal/common/duration.h"
#include "internal/common/format.h"
#include "internal/common/result.h"
#include "internal/testutil/matchers.h"

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using testutil::ErrorIs;
using testutil::HasMessage;
using testutil::IsOk;

// Covers the verbs together with their edge cases: %q escapes quotes, newlines and bytes that are
// not valid UTF-8, %v applied to a list puts it in brackets, and a verb without an argument leaves
// a marker in the text instead of failing.
TEST(Format, VerbsTable) {
  struct Case {
    std::string got, want;
  };
  std::vector<std::string> list{"a", "b c"};
  Case cases[] = {
      {Sprintf("%v and %s", "x", std::string("y")), "x and y"},
      {Sprintf("%d/%d", 5, int64_t{-7}), "5/-7"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%q", "\xff"), "\"\\xff\""},
      {Sprintf("%v", list), "[a b c]"},
      {Sprintf("%q", list), "[\"a\" \"b c\"]"},
      {Sprintf("%-9s|", "[INFO]"), "[INFO]   |"},
      {Sprintf("%05d", 42), "00042"},
      {Sprintf("%x", 255u), "ff"},
      {Sprintf("%t", true), "true"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v"), "%!v(MISSING)"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("%.2f", 1.5), "1.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, SprintSpacesOnlyBetweenNonTexts) {
  EXPECT_EQ(Sprint("Elapsed time: ", "1s"), "Elapsed time: 1s");
  // A space goes in only where neither neighbour is text: between 1 and 2, but not on either side
  // of "x".
  EXPECT_EQ(Sprint(1, 2, "x", 3), "1 2x3");
  EXPECT_EQ(Sprint(std::vector<std::string>{"a", "b"}), "[a b]");
}

// Identity is separate from text. Wrapping with %w twice still matches the sentinel, while a new
// error with the same words does not, and %v copies the words but drops the link.
TEST(Error, WrapKeepsIdentityAndText) {
  static const Error sentinel = Error::New("cell is not allocated");
  Error inner = Errorf("reading cell: %w", sentinel);
  Error outer = Errorf("parsing hive: %w", inner);
  EXPECT_EQ(outer.Message(), "parsing hive: reading cell: cell is not allocated");
  EXPECT_TRUE(outer.Is(sentinel));
  EXPECT_FALSE(outer.Is(Error::New("cell is not allocated")));
  EXPECT_FALSE(Errorf("no wrap: %v", sentinel).Is(sentinel));
  EXPECT_THAT(Error(), IsOk());
}

// An error type with a payload, so the tests can check that As returns the original object's data
// and not just its message.
struct CodeError : ErrorBase {
  int code;
  explicit CodeError(int c) : code(c) {}
  std::string Message() const override { return "code " + std::to_string(code); }
};

TEST(Error, AsFindsTypedErrorThroughWrapping) {
  Error e = Errorf("outer: %w", Error::Make<CodeError>(7));
  // An assertion rather than an expectation, because the next line dereferences the pointer.
  ASSERT_NE(e.As<CodeError>(), nullptr);
  EXPECT_EQ(e.As<CodeError>()->code, 7);
  EXPECT_EQ(Error::New("x").As<CodeError>(), nullptr);
}

TEST(Result, HoldsValueOrError) {
  Result<int> a = 3;
  Result<int> b = Error::New("bad");
  EXPECT_THAT(a, IsOk());
  EXPECT_EQ(*a, 3);
  EXPECT_FALSE(b.ok());
  EXPECT_EQ(b.error().Message(), "bad");
}

// The helpers under test, each in a function of its own so that a return
// can be seen.
Error PassUp(const Error& e) {
  // Each helper has a distinct result after the macro, so a caller can tell an early return from
  // normal flow.
  RETURN_IF_ERROR(e);
  return Error::New("went on");
}
Error PassUpWithContext(const Error& e, const std::string& path, int n) {
  RETURN_IF_ERROR(e) << "reading " << path << " at " << n;
  return Error::New("went on");
}
// The argument and the return type hold different value types, so only the error can travel from
// one to the other.
Result<int> PassUpResult(const Result<std::string>& r) {
  RETURN_IF_ERROR(r) << "parsing " << Quote("a b");
  return 1;
}
Result<std::size_t> AssignWithContext(Result<std::string> r) {
  // The third argument uses _ for the error being returned and streams the context into it.
  ASSIGN_OR_RETURN(auto s, std::move(r), _ << "reading " << "x");
  return s.size();
}

// Without added context, the returned error must compare equal to the cause, and an empty error
// must let the function go on to its last line.
TEST(Result, ReturnIfErrorPassesTheErrorUpUnchanged) {
  const Error cause = Error::New("cell is not allocated");
  EXPECT_TRUE(PassUp(cause) == cause);
  EXPECT_THAT(PassUp(Error()), HasMessage("went on"));
}

// Each case pairs a macro's result with the same error built by Errorf and %w. The messages must
// agree, and the cause must stay reachable both by identity and by type.
TEST(Result, ContextReadsAsTheWrappingFormAndKeepsTheCause) {
  const Error cause = Error::Make<CodeError>(7);
  struct Case {
    Error got, want;
  } cases[] = {
      {PassUpWithContext(cause, "/x", 3), Errorf("reading %s at %d: %w", "/x", 3, cause)},
      {PassUpResult(Result<std::string>(cause)).error(), Errorf("parsing %q: %w", "a b", cause)},
      {AssignWithContext(Result<std::string>(cause)).error(), Errorf("reading %s: %w", "x", cause)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.Message(), c.want.Message());
    EXPECT_THAT(c.got, ErrorIs(cause));
    // One Unwrap must reach the cause, so the macro may add only a single layer however many
    // pieces are streamed in.
    EXPECT_TRUE(c.got.Unwrap() == cause);
    ASSERT_NE(c.got.As<CodeError>(), nullptr);
    EXPECT_EQ(c.got.As<CodeError>()->code, 7);
  }
  EXPECT_EQ(PassUpWithContext(cause, "/x", 3).Message(), "reading /x at 3: code 7");
}

TEST(Result, HelpersGoOnWhenThereIsNoError) {
  EXPECT_THAT(PassUpWithContext(Error(), "/x", 3), HasMessage("went on"));
  EXPECT_THAT(PassUpResult(std::string("v")), IsOk());
  auto n = AssignWithContext(std::string("four"));
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(*n, 4u);
}

// Shared by Counted and CountedText, so one number shows both how often the expression ran and
// whether the context was built. It has to be reset before each measurement.
int calls = 0;
Result<int> Counted(bool ok) {
  ++calls;
  if (ok) return 1;
  return Error::New("bad");
}
std::string CountedText() {
  ++calls;
  return "context";
}
Error EvaluatesOnce(bool ok) {
  RETURN_IF_ERROR(Counted(ok)) << CountedText();
  return Error();
}

TEST(Result, ExpressionEvaluatedOnceAndContextOnlyOnError) {
  calls = 0;
  EXPECT_THAT(EvaluatesOnce(true), IsOk());
  // Success counts only the expression. On failure below, the expression and the context add one
  // each, giving 2.
  EXPECT_EQ(calls, 1);
  calls = 0;
  EXPECT_THAT(EvaluatesOnce(false), HasMessage("context: bad"));
  EXPECT_EQ(calls, 2);
}

// The branches deliberately have no braces. If the macro expanded to several statements, this
// would not compile, and if it ended in an open if, the else would attach to that one.
Error UnderIfElse(bool check, const Error& e) {
  if (check)
    RETURN_IF_ERROR(e) << "checked";
  else
    return Error::New("not checked");
  return Error();
}

TEST(Result, ReturnIfErrorIsOneStatementUnderIfElse) {
  EXPECT_THAT(UnderIfElse(true, Error::New("bad")), HasMessage("checked: bad"));
  EXPECT_THAT(UnderIfElse(true, Error()), IsOk());
  EXPECT_THAT(UnderIfElse(false, Error::New("bad")), HasMessage("not checked"));
}

// Units that are zero at the front are left out, as are trailing zeros of the fraction: 62500ms is
// 1 minute and 2.5 seconds, written "1m2.5s".
TEST(Duration, TextForms) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},           {850ms, "850ms"},     {62500ms, "1m2.5s"},
      {12034ms, "12.034s"},  {1s, "1s"},           {3723s, "1h2m3s"},
      {1500us, "1.5ms"},     {999ns, "999ns"},     {-2s, "-2s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
  // The remainder of 567us is more than half a millisecond, so 12034ms rounds up to 12035ms.
  EXPECT_EQ(FormatDuration(RoundDuration(12034567us, 1ms)), "12.035s");
}

TEST(Context, DeadlineAndCancel) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  EXPECT_FALSE(ctx->Done());
  // The 2s is only an upper limit; the wait should end at the 30ms deadline.
  EXPECT_TRUE(ctx->WaitFor(2s));
  EXPECT_TRUE(ctx->Err().Is(Context::DeadlineExceeded()));

  auto [parent, pcancel] = Context::WithCancel(Context::Background());
  auto [child, ccancel] = Context::WithCancel(parent);
  auto child_values = Context::WithValue(child, "k", std::string("v"));
  // The cancel function is copied into the closure under a new name, since C++17 does not let a
  // lambda capture a structured binding directly.
  std::thread t([c = pcancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  // The wait is on the child while the parent is cancelled, so this checks that cancellation
  // travels downwards.
  EXPECT_TRUE(child->WaitFor(2s));
  t.join();
  EXPECT_TRUE(child->Err().Is(Context::Canceled()));
  ASSERT_NE(child_values->Value("k"), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*child_values->Value("k")), "v");
  EXPECT_EQ(child_values->Value("missing"), nullptr);
}

// Runs fn on a thread with a small stack, as a worker thread may have.
void onSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  // pthread_create passes only a void pointer, so the function is copied to the heap, and the new
  // thread takes ownership through the unique_ptr.
  auto* arg = new std::function<void()>(fn);
  ASSERT_EQ(pthread_create(&t, &attr, [](void* p) -> void* {
              std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
              (*f)();
              return nullptr;
            }, arg), 0);
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
}

// Builds a chain so deep that any recursion per level would overflow the 256 KiB stack, then uses
// lookup, cancellation and release on it.
TEST(Context, AChainOfAHundredThousandContextsCostsNoStack) {
  onSmallStack([] {
    auto [root, cancel] = Context::WithCancel(Context::Background());
    ContextPtr leaf = Context::WithValue(root, "root", 1);
    auto [timed, tcancel] = Context::WithTimeout(leaf, 1h);
    leaf = timed;
    for (int i = 0; i < 100000; ++i) {
      // Every third link carries a value. The keys run from "k0" to "k6", so none hides "root",
      // and finding that one takes a walk along the whole chain.
      if (i % 3 == 0) leaf = Context::WithValue(leaf, "k" + std::to_string(i % 7), i);
      else leaf = Context::WithCancel(leaf).first;
    }
    EXPECT_FALSE(leaf->Err());
    ASSERT_TRUE(leaf->Deadline().has_value());
    // The timeout is an hour; the ten minutes of slack allow for a slow machine.
    EXPECT_GT(*leaf->Deadline(), Context::Clock::now() + 50min);
    ASSERT_NE(leaf->Value("root"), nullptr);
    EXPECT_EQ(std::any_cast<int>(*leaf->Value("root")), 1);
    EXPECT_EQ(leaf->Value("absent"), nullptr);
    // Made before the cancel below, to show that a detached context stays alive when its parent
    // ends.
    auto detached = Context::WithoutCancel(leaf);
    cancel();
    EXPECT_TRUE(leaf->Err().Is(Context::Canceled()));
    EXPECT_TRUE(leaf->WaitFor(1s));
    EXPECT_FALSE(detached->Err());
    EXPECT_FALSE(detached->Deadline().has_value());
    tcancel();
    detached.reset();
    // With detached already gone, this drops the last reference to the end of the chain, so all
    // the links are released one after another here.
    leaf.reset();
  });
}

}  // namespace
}  // namespace kestrix

#include <unistd.h>

#include <cstdlib>

#include "internal/common/fs.h"

namespace kestrix {
namespace {

// Mode text begins with a type letter followed by nine permission characters. A failed call names
// the operation and the path, and still matches ErrNotExist.
TEST(Fs, ModeTextAndNotFound) {
  EXPECT_EQ(FileModeString(ModeDir), "d---------");
  EXPECT_EQ(FileModeString(0644), "-rw-r--r--");
  EXPECT_EQ(FileModeString(ModeSymlink | 0777), "Lrwxrwxrwx");
  auto r = Lstat("/nonexistent/kestrix");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrNotExist()));
  EXPECT_EQ(r.error().Message(), "lstat /nonexistent/kestrix: no such file or directory");
  auto d = Stat("/");
  ASSERT_THAT(d, IsOk());
  EXPECT_TRUE(d->IsDir());
}

TEST(Fs, ReadFullAtStopsAtTheEndAndNamesThePath) {
  char tmpl[] = "/tmp/kx-common-XXXXXX";
  int fd = ::mkstemp(tmpl);
  // The file has to exist before its name can be removed; the open descriptor keeps the data
  // readable until it is closed.
  ASSERT_GE(fd, 0);
  ::unlink(tmpl);
  ASSERT_EQ(::write(fd, "0123456789", 10), 10);
  char buf[8] = {};
  struct Case {
    std::int64_t offset;
    std::size_t n, want;
  };
  // The file has 10 bytes, so 8 bytes from offset 7 yield 3. Reading at or past the end yields 0
  // and is not an error.
  for (const auto& c : {Case{2, 4, 4}, Case{7, 8, 3}, Case{10, 8, 0}, Case{20, 8, 0}}) {
    auto got = ReadFullAt(fd, buf, c.n, c.offset, "f");
    ASSERT_THAT(got, IsOk()) << c.offset;
    EXPECT_EQ(*got, c.want) << c.offset;
  }
  // The last two cases read nothing, so the buffer still starts with the three bytes read at
  // offset 7.
  EXPECT_EQ(std::string(buf, 3), "789");
  ::close(fd);
  // The descriptor is closed by now, which forces a failure; the message uses the name passed in.
  auto bad = ReadFullAt(fd, buf, 1, 0, "/x/f");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "read /x/f: bad file descriptor");
}

}  // namespace
}  // namespace kestrix
