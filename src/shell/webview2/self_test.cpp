#include "shell/webview2/self_test.hpp"

namespace quillet::webview2 {

std::optional<SelfTest> self_test_from_arguments(const std::vector<std::string>& arguments,
                                                 bool automation) {
    if (!automation || arguments.size() != 3 || arguments[1] != "--self-test") return std::nullopt;
    const std::filesystem::path picture =
        std::filesystem::path(std::u8string(arguments[2].begin(), arguments[2].end()));
    if (picture.extension() != ".png") return std::nullopt;
    return SelfTest{picture};
}

}  // namespace quillet::webview2
