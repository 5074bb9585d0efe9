// Loaded into kivo with LD_PRELOAD by the login tests: the rename of a save first sends kivo the
// signal numbered in KIVO_TEST_RENAME_SIGNAL, as a user's Ctrl-C or a system's shutdown might
// at that moment; should kivo live on, the rename fails. kivo's own code is unchanged.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>

namespace {
int signalAtRename() {
  const char* sig = getenv("KIVO_TEST_RENAME_SIGNAL");
  if (sig != nullptr) raise(atoi(sig));
  errno = EIO;
  return -1;
}
}  // namespace

extern "C" int rename(const char*, const char*) { return signalAtRename(); }
extern "C" int renameat(int, const char*, int, const char*) { return signalAtRename(); }
