// The module record through which httpd finds the module's hooks. The module takes no
// directives: its settings come from the collector's own configuration file.
// httpd's headers need httpd.h first.
// clang-format off
#include <httpd.h>
#include <http_config.h>
// clang-format on

#include "apacheLogServer.h"

extern "C" {

// The module's only exported name: everything else binds inside the module, so that its own
// calls go straight to their functions rather than through the linkage table.
__attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA vrxlogserver_module = {
    STANDARD20_MODULE_STUFF,
    nullptr,  // per-directory configuration
    nullptr,  // merge of per-directory configurations
    nullptr,  // per-server configuration
    nullptr,  // merge of per-server configurations
    nullptr,  // directives
    &apacheLogServer::RegisterHooks,
    AP_MODULE_FLAG_NONE,
};
}
