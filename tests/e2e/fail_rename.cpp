// Loaded into kivo with LD_PRELOAD by the login tests: every rename fails, as it would when
// the machine stops between writing the new config file and moving it into place. kivo's
// own code is unchanged; only the C library's rename is replaced.
#include <errno.h>
#include <fcntl.h>

extern "C" int rename(const char*, const char*) {
  errno = EIO;
  return -1;
}

extern "C" int renameat(int, const char*, int, const char*) {
  errno = EIO;
  return -1;
}
