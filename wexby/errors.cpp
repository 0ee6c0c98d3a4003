/*
 * Builds the texts of the error kinds and walks their causes. Wrappers put the cause's text after
 * their own, so a nested error reads from the outermost layer inwards. Join and IsError treat a
 * joined error as a branching point in that chain.
 */
#include "wexby/errors.h"

#include "internal/common/format.h"

namespace wexby {

std::string ToString(ErrorFault f) {
  switch (f) {
    case ErrorFault::Server: return "server";
    case ErrorFault::Client: return "client";
    default: return "unknown";
  }
}

std::string ErrText(const Error& e) { return e ? e.Message() : "<nil>"; }

// One offending byte gets the whole string quoted. Bytes from 0x7f up count as offending, so UTF-8
// text outside ASCII is quoted too.
std::string UserText(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return kestrix::Quote(s);
  return s;
}

std::string GenericAPIError::Message() const { return kestrix::Sprintf("api error %s: %s", Code, Message_); }

std::string OperationError::Message() const {
  return kestrix::Sprintf("operation error %s: %s, %s", ServiceID, OperationName, ErrText(Err));
}

std::string SerializationError::Message() const {
  if (!Err) return "serialization failed";
  return "serialization failed: " + Err.Message();
}

std::string DeserializationError::Message() const {
  if (!Err) return "deserialization failed";
  return "deserialization failed, " + Err.Message();
}

std::string CanceledError::Message() const { return "canceled, " + ErrText(Err); }

std::string JoinedError::Message() const {
  std::string out;
  for (size_t i = 0; i < Errs.size(); ++i) {
    if (i) out += "\n";
    out += Errs[i].Message();
  }
  return out;
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  for (auto& e : errs)
    if (e) kept.push_back(std::move(e));
  if (kept.empty()) return Error();
  // A single survivor is returned unwrapped, so it keeps its own type and identity.
  if (kept.size() == 1) return kept[0];
  return Error::Make<JoinedError>(std::move(kept));
}

bool IsError(const Error& e, const Error& target) {
  for (Error cur = e; cur; cur = cur.Unwrap()) {
    if (cur == target) return true;
    if (auto j = dynamic_cast<const JoinedError*>(cur.get())) {
      for (const auto& sub : j->Errs)
        if (IsError(sub, target)) return true;
      // The list holds all the causes of a joined error, and each was searched to its end above,
      // so the walk stops here.
      return false;
    }
  }
  return false;
}

}  // namespace wexby
