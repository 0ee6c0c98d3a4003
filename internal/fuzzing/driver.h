#pragma once
// The fuzz targets of a test build, each under its own name, for the check
// program that runs them over their seeds without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrix::fuzzing {

struct Target {
  const char* Name;
  int (*Run)(const std::uint8_t* data, std::size_t size);
};

// Made by the build (cmake/Fuzz.cmake).
const std::vector<Target>& Targets();

}  // namespace kestrix::fuzzing
