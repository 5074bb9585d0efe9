// What a shared library's ELF file says it needs, read from its dynamic section without
// loading it. Depends on nothing else of kivo.
#pragma once

#include <string>
#include <vector>

namespace kivo::elf {

// The libraries a 64-bit ELF object of this machine's byte order names as needed (DT_NEEDED),
// in its order, and whether it names a search path of its own (DT_RUNPATH or DT_RPATH).
struct Dependencies {
  std::vector<std::string> needed;
  bool ownSearchPath = false;
};

// Empty when the file cannot be read or is not such an object; every offset in it is checked
// against the file's size.
Dependencies readDependencies(const std::string& path);

}  // namespace kivo::elf
