// Internal to the window layer: the proxy policy every web view's context
// gets (the workspace's and the HTML windows').
#pragma once

#include <webkit2/webkit2.h>

namespace qv::platform::detail {

// The view takes the environment's proxies as the back end's HTTP client does
// (libcurl's variables; HTTP_PROXY is not read there either), with this
// machine always direct: the playback server's media and any other loopback
// address never go to a proxy, which could not reach our 127.0.0.1 anyway.
// Other hosts keep the proxy. Without proxy variables the desktop's own
// settings stay (their default exceptions hold this machine too).
void set_proxy_policy(WebKitWebsiteDataManager* manager);

}  // namespace qv::platform::detail
