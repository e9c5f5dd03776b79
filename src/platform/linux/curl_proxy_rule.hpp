#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace quillet {

// The hosts libcurl must reach directly whatever proxy the environment names:
// this machine's own names and addresses (a local model server gets the key
// and every text, which a proxy would see in clear), then the user's own
// no_proxy list. "*" alone (no proxy for anything) stays as it is.
std::string no_proxy_list(std::string_view user_no_proxy);

// Sets that list on `easy` from the environment's no_proxy (or NO_PROXY):
// other servers keep the user's proxy settings.
CURLcode never_proxy_loopback(CURL* easy);

}  // namespace quillet
