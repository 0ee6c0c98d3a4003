#pragma once
// What a run killed outright (SIGKILL, a power cut) leaves behind: its
// unpacked trees in the temporary directory and its staging directory in
// the work directory. Each is named so that a later run knows it as this
// program's and knows the process that made it; a later run removes those
// whose process is gone. Nothing else is ever touched.
#include <string>
#include <string_view>

namespace kestrix::stagingdir {

// The name prefix of this program's entries in the temporary directory.
inline constexpr std::string_view kTempPrefix = "quillan-kestrix-";

// The temporary directory: TMPDIR, or /tmp when it is unset or empty.
std::string TempDir();

// The base name for an entry of this process in the temporary directory:
// kTempPrefix, this process's id, "-" and name.
std::string TempEntryName(std::string_view name);

// The record beside a staging directory in the work directory that names
// the process that made it: the directory's path followed by ".pid".
std::string OwnerRecordPath(const std::string& stagingDir);
// Writes the record of stagingDir (this process's id), failing when it
// exists already.
bool WriteOwnerRecord(const std::string& stagingDir);

// The process id an entry name of the temporary directory records, or -1
// when the name is not one of this program's.
long TempEntryOwner(std::string_view name);
// Whether the process is gone (never true for this process).
bool ProcessGone(long pid);

// Removes the leftovers of earlier runs whose process is gone, owned by
// this user: entries of the temporary directory named by TempEntryName,
// and staging directories of the work directory in $HOME with their owner
// records. Failures are logged at Debug only: a leftover another run
// removes at the same time is no fault of this run.
void RemoveLeftovers();
// The same over given folders (for tests).
void RemoveLeftoversIn(const std::string& tempDir, const std::string& workDir);

}  // namespace kestrix::stagingdir
