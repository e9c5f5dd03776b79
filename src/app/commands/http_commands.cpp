#include "app/commands/service_command_groups.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/commands/command_replies.hpp"
#include "app/config.hpp"
#include "app/permission_table.hpp"
#include "services/http_client.hpp"

namespace quillet {

namespace {

constexpr std::size_t kMaxHeaders = 100;
constexpr std::int64_t kMaxTimeoutMs = 3'600'000;

Json headers_json(const HttpHeaders& headers) {
    Json list = Json::array();
    for (const auto& [name, value] : headers) {
        list.push_back(Json::array({name, value}));
    }
    return list;
}

Result<std::uint64_t> rid_arg(const Json& args, std::string_view command) {
    const auto it = args.find("rid");
    if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) {
        return fail(arg_problem("rid", command, "expected a positive integer"));
    }
    return it->get<std::uint64_t>();
}

Result<HttpRequest> http_request_args(const Json& args) {
    constexpr std::string_view command = "http.fetch";
    HttpRequest request;
    auto method = string_arg(args, "method", command);
    if (!method) {
        return tl::unexpected(method.error());
    }
    request.method = *method;
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    auto url = string_arg(args, "url", command);
    if (!url) {
        return tl::unexpected(url.error());
    }
    request.url = *url;
    if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (!headers->is_array() || headers->size() > kMaxHeaders) {
            return fail(arg_problem("headers", command, "expected a list of [name, value] pairs"));
        }
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                return fail(
                    arg_problem("headers", command, "expected a list of [name, value] pairs"));
            }
            request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    auto body = optional_string_arg(args, "body", command);
    if (!body) {
        return tl::unexpected(body.error());
    }
    request.body = body->value_or("");
    if (const auto timeout = args.find("timeoutMs"); timeout != args.end() && !timeout->is_null()) {
        if (!timeout->is_number_integer() || timeout->get<std::int64_t>() <= 0 ||
            timeout->get<std::int64_t>() > kMaxTimeoutMs) {
            return fail(arg_problem("timeoutMs", command, "expected a positive integer"));
        }
        request.head_timeout = std::chrono::milliseconds(timeout->get<std::int64_t>());
    }
    return request;
}

}  // namespace

void register_http_commands(Router& router, App& app) {
    add_service_command(router, app.config, "http.fetch", [&app](const Json& args, Reply reply) {
        auto request = http_request_args(args);
        if (!request) {
            reply(tl::unexpected(request.error()));
            return;
        }
        app.services.http->fetch(std::move(*request),
                                 [answer = on_main(app, std::move(reply))](Result<HttpHead> head) {
                                     if (!head) {
                                         answer(tl::unexpected(head.error()));
                                         return;
                                     }
                                     answer(Json{{"rid", head->rid},
                                                 {"status", head->status},
                                                 {"statusText", head->status_text},
                                                 {"url", head->url},
                                                 {"headers", headers_json(head->headers)}});
                                 });
    });
    add_service_command(
        router, app.config, "http.read_body", [&app](const Json& args, Reply reply) {
            auto rid = rid_arg(args, "http.read_body");
            if (!rid) {
                reply(tl::unexpected(rid.error()));
                return;
            }
            app.services.http->read_body(*rid, [answer = on_main(app, std::move(reply))](
                                                   Result<std::string> body) {
                if (!body) {
                    answer(tl::unexpected(body.error()));
                    return;
                }
                // Invalid UTF-8 would make the answer unsendable: replace it.
                answer(Json::parse(
                    Json(std::move(*body)).dump(-1, ' ', false, Json::error_handler_t::replace)));
            });
        });
    add_service_command(router, app.config, "http.cancel", [&app](const Json& args, Reply reply) {
        auto rid = rid_arg(args, "http.cancel");
        if (!rid) {
            reply(tl::unexpected(rid.error()));
            return;
        }
        app.services.http->cancel(*rid);
        reply(Json(nullptr));
    });
}

}  // namespace quillet
