/* A library of the kind libcurl pulls in that reads the environment straight from `environ`
   rather than through getenv, loaded by the client tests the way libcurl is loaded. */
#include <stddef.h>
#include <string.h>

extern char** environ;

/* The value of NAME as `environ` holds it; NULL when it is not there. */
const char* kivo_probe_getenv(const char* name) {
  size_t n = strlen(name);
  for (char** e = environ; e != NULL && *e != NULL; ++e) {
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  }
  return NULL;
}
