// The command frame (being built).
#include "cli/cli.hpp"

namespace kivo::cli {

int Main(int, char**) { return 0; }

}  // namespace kivo::cli
