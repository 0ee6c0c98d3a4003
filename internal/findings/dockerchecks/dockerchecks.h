/*
 * Holds one Dockerfile check result as strings that start out empty and are overwritten by the
 * setters. MergeDockerfindings later reads the file, the enrichment id and the line text and
 * copies them into one record per file. Changes made here after that merge don't reach the merged
 * record.
 */
#pragma once
// The one implementation of DockerFinding; the checks create it empty and
// fill it through the setters.
#include <string>

#include "internal/findings/findings.h"

namespace kestrix::findings::dockerchecks {

class DockerFinding : public findings::DockerFinding {
 public:
  const std::string& GetArgument() const override { return argument; }
  const std::string& GetEnrichmentID() const override { return enrichmentID; }
  const std::string& GetFile() const override { return file; }
  const std::string& GetInstruction() const override { return instruction; }
  const std::string& GetLineNumbers() const override { return line; }
  const std::string& GetName() const override { return name; }
  const std::string& GetRegex() const override { return regex; }
  // Merging groups by the exact file text, so paths have to be rewritten before it for the new
  // form to count.
  void NormalizePath(const PathNormalizer& fn) override { file = fn(file); }
  bool SetArgument(const std::string& v) override { return Store(argument, v); }
  bool SetEnrichmentID(const std::string& v) override { return Store(enrichmentID, v); }
  bool SetFile(const std::string& v) override { return Store(file, v); }
  bool SetInstruction(const std::string& v) override { return Store(instruction, v); }
  bool SetLineNumbers(const std::string& v) override { return Store(line, v); }
  bool SetName(const std::string& v) override { return Store(name, v); }
  bool SetRegex(const std::string& v) override { return Store(regex, v); }

 private:
  // Accepts any text, the empty one included, so the result says nothing about the value.
  static bool Store(std::string& field, const std::string& v) {
    field = v;
    return true;
  }

  std::string name;
  std::string regex;
  std::string instruction;
  std::string line;
  std::string argument;
  std::string file;
  std::string enrichmentID;
};

}  // namespace kestrix::findings::dockerchecks
