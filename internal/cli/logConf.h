#pragma once
// The front end's logger: levelled records with timestamp and caller,
// coloured on terminals, Debug/Info to standard output and Warn/Error to
// standard error, nothing at all when muted.
#include <ctime>
#include <string>
#include <vector>

#include "pkg/logiface/logiface.h"

namespace kestrix::cli {

enum class Level { Debug, Info, Warn, Error };

// The terminal colour rule, decided once: off when NO_COLOR is non-empty,
// TERM is "dumb" or standard output is no terminal.
bool colorsAllowed();

// "file.cpp:12:" from the frame that asked for the record.
std::string formatCaller(const logiface::Caller& frame);

// One record as its hook writes it, line break included.
std::string formatRecord(Level level, const std::tm& when, const std::string& msg, const logiface::Caller& caller,
                         bool colors);

class cliLogger : public logiface::Logger {
 public:
  cliLogger(Level minLevel, bool colors, bool muted);

  void Debug(const FmtArgs& v, const logiface::Caller& c) override { log(Level::Debug, v, c); }
  void Error(const FmtArgs& v, const logiface::Caller& c) override { log(Level::Error, v, c); }
  void Info(const FmtArgs& v, const logiface::Caller& c) override { log(Level::Info, v, c); }
  void Warn(const FmtArgs& v, const logiface::Caller& c) override { log(Level::Warn, v, c); }

 private:
  struct hook {
    std::vector<Level> levels;
    int fd;
  };
  void log(Level level, const FmtArgs& values, const logiface::Caller& caller);

  Level minLevel_;
  bool colors_;
  std::vector<hook> hooks_;
};

// Builds the logger from the options and the client, and installs it as
// the process-wide logger.
void initCLILogger();

}  // namespace kestrix::cli
