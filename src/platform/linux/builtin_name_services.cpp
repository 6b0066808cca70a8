/*
 * Fixes glibc's host, user and group lookups to chosen services, once per process.
 */
#include "builtin_name_services.hpp"

#include <nss.h>

void KeepNameLookupsBuiltIn() {
  static bool kept = false;
  if (kept) return;
  kept = true;
  __nss_configure_lookup("hosts", "files dns");
  __nss_configure_lookup("passwd", "files");
  __nss_configure_lookup("group", "files");
}
