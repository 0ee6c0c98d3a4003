#pragma once
// Error records every cloud call returns. Each wrapper keeps its cause
// reachable; callers look for a kind with Find<T>, which also walks joined
// errors, instead of comparing texts.
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace wexby {

using kestrix::Error;

enum class ErrorFault : int { Unknown = 0, Server = 1, Client = 2 };
std::string ToString(ErrorFault f);

// A service error with code, message and fault side.
class APIError {
 public:
  virtual ~APIError() = default;
  virtual std::string ErrorCode() const = 0;
  virtual std::string ErrorMessage() const = 0;
  virtual ErrorFault GetErrorFault() const = 0;
};

class GenericAPIError : public kestrix::ErrorBase, public APIError {
 public:
  GenericAPIError(std::string code, std::string message, ErrorFault fault = ErrorFault::Unknown)
      : Code(std::move(code)), Message_(std::move(message)), Fault(fault) {}
  std::string Message() const override;
  std::string ErrorCode() const override { return Code; }
  std::string ErrorMessage() const override { return Message_; }
  ErrorFault GetErrorFault() const override { return Fault; }
  std::string Code;
  std::string Message_;
  ErrorFault Fault;
};

class OperationError : public kestrix::ErrorBase {
 public:
  OperationError(std::string service, std::string op, Error err)
      : ServiceID(std::move(service)), OperationName(std::move(op)), Err(std::move(err)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  const std::string& Service() const { return ServiceID; }
  const std::string& Operation() const { return OperationName; }
  std::string ServiceID, OperationName;
  Error Err;
};

class SerializationError : public kestrix::ErrorBase {
 public:
  explicit SerializationError(Error err) : Err(std::move(err)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  Error Err;
};

class DeserializationError : public kestrix::ErrorBase {
 public:
  explicit DeserializationError(Error err, std::string snapshot = {}) : Err(std::move(err)), Snapshot(std::move(snapshot)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  Error Err;
  std::string Snapshot;
};

class CanceledError : public kestrix::ErrorBase {
 public:
  explicit CanceledError(Error err) : Err(std::move(err)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  bool Canceled() const { return true; }
  Error Err;
};

// Several errors as one; its text is the texts joined by line feeds.
class JoinedError : public kestrix::ErrorBase {
 public:
  explicit JoinedError(std::vector<Error> errs) : Errs(std::move(errs)) {}
  std::string Message() const override;
  std::vector<Error> Errs;
};

// The non-empty errors joined; no error when all are empty; one alone as it is.
Error Join(std::vector<Error> errs);

// Depth-first walk of the causes (Unwrap and joined lists), first match wins.
template <class T>
const T* Find(const Error& e) {
  for (Error cur = e; cur; cur = cur.Unwrap()) {
    if (auto p = dynamic_cast<const T*>(cur.get())) return p;
    if (auto j = dynamic_cast<const JoinedError*>(cur.get())) {
      for (const auto& sub : j->Errs)
        if (auto p = Find<T>(sub)) return p;
      return nullptr;
    }
  }
  return nullptr;
}

// True when target (by identity) is e or any of its causes.
bool IsError(const Error& e, const Error& target);

// "<nil>" for no error, else its text.
std::string ErrText(const Error& e);

// A value a user gave (a region, a profile, an endpoint URL) as an error
// line shows it: as it is when it is plain printable text, else quoted with
// escapes, so a CR, LF or other control character cannot split the line.
std::string UserText(const std::string& s);

}  // namespace wexby
