/* An audit module for the dynamic loader (LD_AUDIT) that empties the library
 * search path: a library is found only in the folders named in
 * VANTREL_SEARCH_GUARD_DIRS (separated by ':'), whichever search list names
 * them (LD_LIBRARY_PATH, an object's RUNPATH); the loader's cache and the
 * system folders find nothing. Names given with a '/' load as given. */
#define _GNU_SOURCE
#include <link.h>
#include <stdlib.h>
#include <string.h>

__attribute__((visibility("default"))) unsigned int la_version(unsigned int version) {
  (void)version;
  return LAV_CURRENT;
}

static int in_allowed_folder(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* allowed = getenv("VANTREL_SEARCH_GUARD_DIRS");
  if (slash == NULL || allowed == NULL) return 0;
  const size_t folder = (size_t)(slash - path);
  while (*allowed != '\0') {
    const char* end = strchr(allowed, ':');
    const size_t length = end != NULL ? (size_t)(end - allowed) : strlen(allowed);
    if (length == folder && strncmp(allowed, path, folder) == 0) return 1;
    if (end == NULL) break;
    allowed = end + 1;
  }
  return 0;
}

__attribute__((visibility("default"))) char* la_objsearch(const char* name, uintptr_t* cookie, unsigned int flag) {
  (void)cookie;
  if (flag == LA_SER_ORIG) return (char*)name;
  return in_allowed_folder(name) ? (char*)name : NULL;
}
