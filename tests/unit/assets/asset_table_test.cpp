#include <brotli/encode.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_table.hpp"

namespace quillet {
namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

class AssetTableTest : public ::testing::Test {
protected:
    std::vector<std::uint8_t> data = brotli("<!doctype html><p>page</p>");
    // Sorted by path, as the generator writes it.
    std::vector<EmbeddedAsset> assets{
        {"/about.html", data, 26},      {"/assets/index-3f2a.js", data, 26},
        {"/docs/index.html", data, 26}, {"/index.html", data, 26},
        {"/notes", data, 26},
    };
    AssetTable table{assets};
};

TEST_F(AssetTableTest, ResolvesWithTheFallbackOrder) {
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-3f2a.js", "/assets/index-3f2a.js"},
        {"/about", "/about.html"},      // path + ".html"
        {"/docs", "/docs/index.html"},  // path + "/index.html"
        {"/notes", "/notes"},           // an exact hit wins over the fallbacks
        {"/missing", "/index.html"},    // everything unknown gives the page
        {"/assets/gone-0000.js", "/index.html"},
        {"/About", "/index.html"},  // paths are case-sensitive
    };
    for (const auto& c : cases) {
        const EmbeddedAsset* hit = table.resolve(c.request);
        ASSERT_NE(hit, nullptr) << c.request;
        EXPECT_EQ(hit->path, c.served) << c.request;
    }
    EXPECT_EQ(table.find("/about"), nullptr);
}

TEST_F(AssetTableTest, WithoutAnIndexUnknownPathsResolveToNothing) {
    std::vector<EmbeddedAsset> no_index{{"/a.html", data, 26}};
    AssetTable bare{no_index};
    EXPECT_EQ(bare.resolve("/"), nullptr);
    EXPECT_EQ(bare.resolve("/a")->path, "/a.html");
}

TEST_F(AssetTableTest, DecompressesAndRefusesDamagedContent) {
    EXPECT_EQ(decompress(assets[0]).value(), "<!doctype html><p>page</p>");
    EmbeddedAsset wrong_size{"/x", data, 25};
    EXPECT_FALSE(decompress(wrong_size));
    std::vector<std::uint8_t> damaged(data.begin(),
                                      data.begin() + static_cast<long>(data.size() / 2));
    EmbeddedAsset truncated{"/x", damaged, 26};
    EXPECT_FALSE(decompress(truncated));
}

TEST(ContentType, FollowsTheFileType) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
        {"/assets/index-3f2a.css", "text/css; charset=utf-8"},
        {"/assets/teckos-lg-1a2b.png", "image/png"},
        {"/assets/LOGO.PNG", "image/png"},
        {"/icon.svg", "image/svg+xml"},
        {"/data.bin", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    EXPECT_TRUE(is_html("/index.html"));
    EXPECT_FALSE(is_html("/assets/a.js"));
}

}  // namespace
}  // namespace quillet
