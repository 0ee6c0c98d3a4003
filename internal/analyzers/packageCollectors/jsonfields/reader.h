#pragma once
// One forward pass over JSON text that decodes members as they come instead
// of building a document, for files of tens of thousands of records.
//
// It takes only the plain road. Whatever it does not handle exactly as
// Parse and the decoders would (malformed text, a value of a type the caller
// did not expect, an exponent, a byte order mark) leaves it Failed, and the
// caller reads the text again through Parse: that path gives the one result
// and the one error text for every input, so a failed pass costs time only.
//
//   jsonfields::Reader r(text);
//   jsonfields::Choice version("version");
//   r.Object([&](std::string_view key) {
//     if (version.Takes(key)) return r.OptString(out.Version);
//     return r.Skip();
//   });
//   if (!r.Finish()) ... fall back to Parse ...
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace kestrix::analyzers::packageCollectors::jsonfields {

class Reader {
 public:
  explicit Reader(std::string_view text);

  // Gives up to n bytes of the text from its byte at on, at buf, and sets
  // got (0 at or past its end); false when the text cannot be read.
  using Source = std::function<bool(char* buf, std::size_t n, std::uint64_t at, std::size_t& got)>;
  // Text read from source into a buffer of window bytes instead of held
  // whole: the pass sees at most window bytes at once, and only at a
  // Refill or a Jump does the buffer move on. A value that does not fit in
  // what a Refill leaves ahead meets the buffer's end and fails the pass,
  // like any other text the pass does not take (the caller then reads it
  // whole). The pass begins at the text's byte from (a byte order mark is
  // looked for only at 0).
  Reader(Source source, std::size_t window, std::uint64_t from = 0);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // With a source: when less than a quarter of the window lies ahead, moves
  // on, so that every view the reader gave so far dies. A failing source
  // fails the pass. Without a source: nothing.
  bool Refill();

  // Where the pass stands: the place of its next byte in the text.
  std::uint64_t Offset() const { return originAt_ + static_cast<std::uint64_t>(p_ - origin_); }
  // Goes on from the text's byte at, which is not behind Offset() nor past
  // the text's end: within the text in view the pass moves on and Refills,
  // else (with a source) it reads from there. Every view the reader gave so
  // far may die. False, the pass failed, for a place behind, one past the end
  // of a text held whole (a source cannot tell one from its end) or a
  // failing source.
  bool Jump(std::uint64_t at);

  bool Failed() const { return failed_; }
  // Leaves the pass failed; false, for returning.
  bool Fail() {
    failed_ = true;
    return false;
  }

  // The kind of the next value: '{', '[', '"', 't' (true), 'f' (false),
  // 'n' (null) or '0' (a number); 0 at the end of the text.
  char Peek();

  // Reads an object, calling member(key) for each member in text order with
  // the reader at its value, which member must read or skip; member returns
  // false to stop. key (escapes decoded) lives until member returns.
  template <class F>
  bool Object(F&& member);

  // An object read member by member, for a caller that acts between
  // members (Object does the same for the others): BeginObject takes the
  // '{' and tells whether the object is empty (its '}' taken too);
  // MemberKey takes a key (escapes decoded into scratch) and its colon,
  // leaving the reader at the value; NextMember takes the ',' after a value
  // (more) or the closing '}'.
  bool BeginObject(bool& empty);
  bool MemberKey(std::string_view& key, std::string& scratch);
  bool NextMember(bool& more);

  // A string; the view is into the text or, for an escaped text, into
  // scratch.
  bool String(std::string_view& out, std::string& scratch);
  // A string or null (which leaves out as it is).
  bool OptString(std::string& out);
  // A boolean or null (which leaves out as it is).
  bool OptBool(bool& out);
  // An integer that fits in 64 bits, written without fraction or exponent.
  bool Int64(std::int64_t& out);
  // Consumes a null when one comes; false otherwise, the reader unmoved.
  bool Null();
  // Any one value, checked as strictly as Parse checks it.
  bool Skip();
  // True when nothing but white space follows and nothing failed.
  bool Finish();

 private:
  void space();
  bool expect(char c);
  bool literal(std::string_view word);
  bool number(std::int64_t* out);
  bool utf8();
  bool hex4(unsigned& out);
  bool fill();

  const char* p_;
  const char* end_;
  // The text's byte originAt_ is at origin_: Offset() counts from there.
  const char* origin_;
  std::uint64_t originAt_ = 0;
  Source source_;
  // With a source: the text in view, window_.size() bytes of their own
  // mapping (or of the heap, for a small one).
  std::string_view window_;
  bool mapped_ = false;
  bool atEnd_ = true;   // with a source: all of it read
  bool failed_ = false;
  std::size_t depth_ = 0;
  std::deque<std::string> keys_;  // one scratch key per open object; stable addresses
  std::string value_;             // scratch for values
};

// Which of the members matching one field a record keeps, as Find chooses in
// a parsed document: the exact key, else the first of the keys equal to it
// ignoring ASCII case in key order; of repeated keys the last.
class Choice {
 public:
  explicit Choice(std::string_view name) : name_(name) {}
  // Whether the member named key replaces the one kept so far.
  bool Takes(std::string_view key);

 private:
  std::string_view name_;
  bool have_ = false;
  bool exact_ = false;
  std::string key_;
};

template <class F>
bool Reader::Object(F&& member) {
  bool empty = false;
  if (!BeginObject(empty)) return false;
  if (empty) return true;
  if (keys_.size() <= depth_) keys_.emplace_back();
  std::string& scratch = keys_[depth_];
  ++depth_;
  bool more = true;
  while (more) {
    std::string_view key;
    if (!MemberKey(key, scratch) || !member(key) || failed_ || !NextMember(more)) {
      --depth_;
      return Fail();
    }
  }
  --depth_;
  return true;
}

}  // namespace kestrix::analyzers::packageCollectors::jsonfields
