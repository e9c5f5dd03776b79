#include "platform/linux/curl_proxy_rule.hpp"

#include <cstdlib>

namespace quillet {

namespace {

// libcurl matches a name and its subdomains, and 127.0.0.0/8 as a range.
constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string no_proxy_list(std::string_view user_no_proxy) {
    const std::string_view user = trimmed(user_no_proxy);
    // libcurl reads "*" as "everything" only when it stands alone.
    if (user == "*") return "*";
    std::string list(kLoopback);
    if (!user.empty()) list.append(",").append(user);
    return list;
}

CURLcode never_proxy_loopback(CURL* easy) {
    // libcurl's own order: the lower-case variable first.
    const char* user = std::getenv("no_proxy");
    if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
    // CURLOPT_NOPROXY replaces the environment's list, hence the user's is added.
    return curl_easy_setopt(easy, CURLOPT_NOPROXY,
                            no_proxy_list(user != nullptr ? user : "").c_str());
}

}  // namespace quillet
