#include <gtest/gtest.h>

#include <string>

#include "services/update_release.hpp"

namespace quillet {
namespace {

TEST(SignedReleaseTest, ReadsVersionAndTarget) {
    auto release = parse_signed_release("quillet 0.5.0-rc.1+b7 linux-x86_64-bin");
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_EQ(release->version_text, "0.5.0-rc.1+b7");
    EXPECT_EQ(release->version.minor, 5u);
    EXPECT_EQ(release->target, "linux-x86_64-bin");
}

class MalformedReleaseTest : public testing::TestWithParam<const char*> {};

TEST_P(MalformedReleaseTest, IsRefused) {
    EXPECT_FALSE(parse_signed_release(GetParam())) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedReleaseTest,
    testing::Values("", "quillet", "quillet 0.5.0", "quillet 0.5.0 ",
                    "quillet 0.5.0 linux-x86_64 extra", "quillet  0.5.0 linux-x86_64",
                    " quillet 0.5.0 linux-x86_64", "quillet\t0.5.0\tlinux-x86_64",
                    "Quillet 0.5.0 linux-x86_64", "other 0.5.0 linux-x86_64",
                    "quillet v0.5.0 linux-x86_64", "quillet 0.5 linux-x86_64",
                    "quillet 0.5.0 linux/x86_64", "quillet 0.5.0 linux-x86_64\n",
                    // What minisign writes by default.
                    "timestamp:1765692000\tfile:quillet\thashed"));

struct CheckCase {
    const char* what;
    const char* signed_version;
    const char* signed_target;
    const char* offered;
    bool accepted;
};

class CheckReleaseTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckReleaseTest, AcceptsOnlyTheOfferedNewerReleaseForItsTarget) {
    const auto& c = GetParam();
    auto release =
        parse_signed_release(std::string("quillet ") + c.signed_version + " " + c.signed_target);
    ASSERT_TRUE(release) << c.what;
    auto current = parse_semver("0.4.1");
    ASSERT_TRUE(current);
    auto result = check_signed_release(*release, c.offered, *current, "linux-x86_64-bin");
    EXPECT_EQ(static_cast<bool>(result), c.accepted) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckReleaseTest,
    testing::Values(
        CheckCase{"newer, as offered", "0.5.0", "linux-x86_64-bin", "0.5.0", true},
        CheckCase{"a newer pre-release", "0.5.0-rc.1", "linux-x86_64-bin", "0.5.0-rc.1", true},
        CheckCase{"the running version", "0.4.1", "linux-x86_64-bin", "0.4.1", false},
        CheckCase{"older", "0.4.0", "linux-x86_64-bin", "0.4.0", false},
        CheckCase{"older, offered as newer", "0.4.0", "linux-x86_64-bin", "99.0.0", false},
        CheckCase{"newer, offered as another", "0.5.0", "linux-x86_64-bin", "0.6.0", false},
        CheckCase{"same precedence, other text", "0.5.0", "linux-x86_64-bin", "0.5.0+b2", false},
        CheckCase{"another target", "0.5.0", "linux-x86_64", "0.5.0", false},
        CheckCase{"another processor", "0.5.0", "linux-aarch64-bin", "0.5.0", false}));

}  // namespace
}  // namespace quillet
