#pragma once
// The two URL schemes: zova:// serves the embedded interface, zovavoz:// the stored narrations.
#include <webkit2/webkit2.h>

namespace zova::shell {

void esquema_zova(WebKitURISchemeRequest* req, gpointer);
void esquema_zovavoz(WebKitURISchemeRequest* req, gpointer);

}  // namespace zova::shell
