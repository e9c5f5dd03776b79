#include "assets/asset_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace quillet {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    const auto it =
        std::lower_bound(assets_.begin(), assets_.end(), path,
                         [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == assets_.end() || it->path != path) return nullptr;
    return &*it;
}

const EmbeddedAsset* AssetTable::resolve(std::string_view path) const {
    if (path.empty() || path == "/") return find("/index.html");
    if (const auto* hit = find(path)) return hit;
    const std::string base(path);
    if (const auto* hit = find(base + ".html")) return hit;
    if (const auto* hit = find(base + "/index.html")) return hit;
    return find("/index.html");
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    const auto status =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
        return fail("embedded file " + std::string(asset.path) + " is damaged");
    }
    return out;
}

namespace {

std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain; charset=utf-8"},
        {"wasm", "application/wasm"},
    }};
    const auto ext = extension_of(path);
    for (const auto& [known, type] : kTypes) {
        if (std::equal(ext.begin(), ext.end(), known.begin(), known.end(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
            })) {
            return type;
        }
    }
    return "application/octet-stream";
}

bool is_html(std::string_view path) { return content_type_for(path).starts_with("text/html"); }

}  // namespace quillet
