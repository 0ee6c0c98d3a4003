#pragma once
// Forwarding functions to the process-wide logger. The first operand carries
// the caller's source location, so records name the statement that logged.
//   logger::Info("loaded ", n, " plugins");
#include <memory>
#include <source_location>

#include "pkg/logiface/logiface.h"

namespace kestrix::logger {

// Writes "YYYY/MM/DD HH:MM:SS [LEVEL]  message" lines to standard error;
// the logger in place until a program installs its own.
class DefaultLogger : public logiface::Logger {
 public:
  void Debug(const FmtArgs& v, const logiface::Caller& c) override;
  void Error(const FmtArgs& v, const logiface::Caller& c) override;
  void Info(const FmtArgs& v, const logiface::Caller& c) override;
  void Warn(const FmtArgs& v, const logiface::Caller& c) override;
};

// Replaces the process-wide logger; null restores the default logger. Safe
// beside tasks that log: a call in progress keeps the logger it started with.
void SetLogger(std::shared_ptr<logiface::Logger> l);
// The logger in place now; hold the pointer for as long as it is used.
std::shared_ptr<logiface::Logger> Current();

struct First {
  template <class T>
  First(const T& v, std::source_location loc = std::source_location::current())  // NOLINT
      : value(v), caller{loc.file_name(), static_cast<int>(loc.line())} {}
  FmtArg value;
  logiface::Caller caller;
};

namespace detail {
template <class... A>
FmtArgs Pack(const First& f, const A&... rest) {
  FmtArgs v;
  v.reserve(1 + sizeof...(rest));
  v.push_back(f.value);
  (v.emplace_back(rest), ...);
  return v;
}
}  // namespace detail

inline void Debug() {}
inline void Info() {}
inline void Warn() {}
inline void Error() {}
template <class... A>
void Debug(First f, const A&... rest) { Current()->Debug(detail::Pack(f, rest...), f.caller); }
template <class... A>
void Info(First f, const A&... rest) { Current()->Info(detail::Pack(f, rest...), f.caller); }
template <class... A>
void Warn(First f, const A&... rest) { Current()->Warn(detail::Pack(f, rest...), f.caller); }
template <class... A>
void Error(First f, const A&... rest) { Current()->Error(detail::Pack(f, rest...), f.caller); }

// Formatted forms: logger::Infof("loaded %d plugins", n).
template <class... A>
void Debugf(First f, const A&... a) { Current()->Debug({FmtArg(SprintfArgs(f.value.str(), FmtArgs{FmtArg(a)...}))}, f.caller); }
template <class... A>
void Infof(First f, const A&... a) { Current()->Info({FmtArg(SprintfArgs(f.value.str(), FmtArgs{FmtArg(a)...}))}, f.caller); }
template <class... A>
void Warnf(First f, const A&... a) { Current()->Warn({FmtArg(SprintfArgs(f.value.str(), FmtArgs{FmtArg(a)...}))}, f.caller); }
template <class... A>
void Errorf(First f, const A&... a) { Current()->Error({FmtArg(SprintfArgs(f.value.str(), FmtArgs{FmtArg(a)...}))}, f.caller); }

}  // namespace kestrix::logger
