#include "bridge/bridge_script.hpp"

#include <gtest/gtest.h>

namespace quillet {
namespace {

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

TEST(BridgeScript, CarriesTheKeyOnceAsAStringLiteral) {
    auto key = BridgeKey::generate().value();
    const std::string script = bridge_script(key);
    EXPECT_EQ(count(script, "\"" + key.text() + "\""), 1u);
    EXPECT_EQ(count(script, key.text()), 1u);
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
    EXPECT_EQ(script.find("@HANDLER@"), std::string::npos);
    EXPECT_NE(script.find("messageHandlers"), std::string::npos);
    EXPECT_NE(script.find("\"quillet\""), std::string::npos);
    EXPECT_NE(script.find("const transport = \"webkit\";"), std::string::npos);
}

TEST(BridgeScript, WebView2TransportCarriesTheKeyOnceAndNoMarker) {
    auto key = BridgeKey::generate().value();
    const std::string script = bridge_script(key, BridgeTransport::WebView2);
    EXPECT_EQ(count(script, key.text()), 1u);
    // The key's Z85 text may itself hold '@': look for whole markers.
    for (const char* marker : {"@KEY@", "@HANDLER@", "@TRANSPORT@"}) {
        EXPECT_EQ(script.find(marker), std::string::npos) << marker;
    }
    EXPECT_NE(script.find("const transport = \"webview2\";"), std::string::npos);
    EXPECT_NE(script.find("chrome.webview"), std::string::npos);
}

}  // namespace
}  // namespace quillet
