#include <algorithm>

#include <gtest/gtest.h>

#include "assets/asset_table.hpp"

namespace quillet {
namespace {

// The table generated from the page's real build output.
TEST(EmbeddedAssets, HoldTheBuiltPageSortedAndIntact) {
    const auto assets = embedded_assets();
    ASSERT_FALSE(assets.empty());
    EXPECT_TRUE(std::is_sorted(
        assets.begin(), assets.end(),
        [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
    for (const auto& asset : assets) {
        auto content = decompress(asset);
        ASSERT_TRUE(content) << asset.path;
        EXPECT_EQ(content->size(), asset.size);
        EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
    }
    AssetTable table(assets);
    const auto* index = table.resolve("/");
    ASSERT_NE(index, nullptr);
    const auto page = decompress(*index).value();
    EXPECT_NE(page.find("<title>quillet</title>"), std::string::npos);
    // The page's script is one of the digest-named files under /assets/.
    const auto script_at = page.find("src=\"/assets/");
    ASSERT_NE(script_at, std::string::npos);
    const auto start = script_at + 5;
    const auto script = page.substr(start, page.find('"', start) - start);
    EXPECT_NE(table.find(script), nullptr) << script;
}

}  // namespace
}  // namespace quillet
