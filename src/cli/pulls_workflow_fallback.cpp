// TEMPORARY, branch `daily` only: a weak stand-in for the workflow pull
// list `runPulls` so this branch links before the workflow commands land.
// The real definition overrides it; delete this file when both are merged.
#include "cli/cli.hpp"

namespace kivo::cli {

__attribute__((weak)) Status runPulls(Env&, const Args&) {
  return FailPlain("workflow pull list unavailable");
}

}  // namespace kivo::cli
