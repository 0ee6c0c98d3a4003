#include "internal/testutil/logrecorder.h"

namespace kestrix::testutil {

void Recorder::Debug(const FmtArgs& v, const logiface::Caller&) { lines.push_back("D:" + SprintArgs(v)); }
void Recorder::Error(const FmtArgs& v, const logiface::Caller&) { lines.push_back("E:" + SprintArgs(v)); }
void Recorder::Info(const FmtArgs& v, const logiface::Caller&) { lines.push_back("I:" + SprintArgs(v)); }
void Recorder::Warn(const FmtArgs& v, const logiface::Caller&) { lines.push_back("W:" + SprintArgs(v)); }

}  // namespace kestrix::testutil
