#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet {

// One file of the built page, compressed with Brotli.
struct EmbeddedAsset {
    std::string_view path;                     // absolute, e.g. "/assets/index-3f2a.js"
    std::span<const std::uint8_t> compressed;  // Brotli stream
    std::size_t size;                          // decompressed size in bytes
};

// The table generated at build time from the page's build output, sorted by
// path. Static storage; safe from any thread.
std::span<const EmbeddedAsset> embedded_assets();

// Read-only lookup over a table sorted by path.
class AssetTable {
public:
    explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

    // Exact lookup; nullptr when absent.
    const EmbeddedAsset* find(std::string_view path) const;

    // What a request for `path` is answered with: the root gives
    // "/index.html"; an unknown path falls back to path + ".html", then
    // path + "/index.html", then "/index.html". nullptr only when the table
    // has no "/index.html" either.
    const EmbeddedAsset* resolve(std::string_view path) const;

private:
    std::span<const EmbeddedAsset> assets_;
};

// Decompresses one asset. Fails when the stream is damaged or its size differs
// from the recorded one.
Result<std::string> decompress(const EmbeddedAsset& asset);

// The content type for a path, by its extension ("text/html; charset=utf-8"...);
// "application/octet-stream" when the type is unknown.
std::string_view content_type_for(std::string_view path);

// True for HTML documents, which get the security policy header.
bool is_html(std::string_view path);

}  // namespace quillet
