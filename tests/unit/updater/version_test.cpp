#include <gtest/gtest.h>

#include <compare>
#include <string>

#include "services/update_version.hpp"

namespace quillet {
namespace {

struct PrecedenceCase {
    const char* offered;
    const char* running;
    std::strong_ordering expected;
};

class PrecedenceTest : public testing::TestWithParam<PrecedenceCase> {};

TEST_P(PrecedenceTest, ComparesByPrecedence) {
    const auto& c = GetParam();
    auto a = parse_semver(c.offered);
    auto b = parse_semver(c.running);
    ASSERT_TRUE(a) << c.offered;
    ASSERT_TRUE(b) << c.running;
    EXPECT_EQ(compare_precedence(*a, *b), c.expected) << c.offered << " vs " << c.running;
    // The relation is antisymmetric.
    EXPECT_EQ(compare_precedence(*b, *a), 0 <=> c.expected) << c.running << " vs " << c.offered;
}

using std::strong_ordering;
INSTANTIATE_TEST_SUITE_P(
    Table, PrecedenceTest,
    testing::Values(
        // Offered versions against the running 0.4.1.
        PrecedenceCase{"0.4.1", "0.4.1", strong_ordering::equal},
        PrecedenceCase{"0.4.0", "0.4.1", strong_ordering::less},
        PrecedenceCase{"0.4.2", "0.4.1", strong_ordering::greater},
        PrecedenceCase{"0.10.0", "0.4.1", strong_ordering::greater},  // numbers, not text
        PrecedenceCase{"1.0.0-rc.1", "0.4.1", strong_ordering::greater},
        PrecedenceCase{"1.0.0", "0.4.1", strong_ordering::greater},
        PrecedenceCase{"0.3.99", "0.4.1", strong_ordering::less},
        PrecedenceCase{"0.4.1-beta", "0.4.1", strong_ordering::less},
        PrecedenceCase{"0.4.1+build.7", "0.4.1", strong_ordering::equal},
        // Pre-release ordering.
        PrecedenceCase{"1.0.0-rc.1", "1.0.0", strong_ordering::less},
        PrecedenceCase{"1.0.0-alpha", "1.0.0-alpha.1", strong_ordering::less},
        PrecedenceCase{"1.0.0-alpha.1", "1.0.0-alpha.beta", strong_ordering::less},
        PrecedenceCase{"1.0.0-alpha.beta", "1.0.0-beta", strong_ordering::less},
        PrecedenceCase{"1.0.0-beta.2", "1.0.0-beta.11", strong_ordering::less},
        PrecedenceCase{"1.0.0-beta.11", "1.0.0-rc.1", strong_ordering::less},
        PrecedenceCase{"1.0.0-rc.1", "1.0.0-rc.1+abc", strong_ordering::equal},
        PrecedenceCase{"1.0.0-2", "1.0.0-10", strong_ordering::less},
        PrecedenceCase{"1.0.0-10", "1.0.0-a", strong_ordering::less},
        PrecedenceCase{"18446744073709551615.0.0", "18446744073709551614.9.9",
                       strong_ordering::greater}));

class MalformedVersionTest : public testing::TestWithParam<const char*> {};

TEST_P(MalformedVersionTest, IsRefused) { EXPECT_FALSE(parse_semver(GetParam())) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Table, MalformedVersionTest,
                         testing::Values("", "0.4", "0.4.1.2", "v0.4.1", "00.4.1", "0.04.1",
                                         "0.4.01", "0.4.1-", "0.4.1-rc..1", "0.4.1-01", "0.4.1+",
                                         "0.4.1+a..b", "0.4.1-rc_1", " 0.4.1", "0.4.1 ", "0.4.-1",
                                         "0.4.1-é", "18446744073709551616.0.0", "1.2.3\n"));

TEST(SemVerTest, KeepsPartsAndBuildMetadata) {
    auto v = parse_semver("1.20.3-rc.1.x-y+exp.sha.5114f85");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 3u);
    ASSERT_EQ(v->prerelease.size(), 3u);
    EXPECT_EQ(std::get<std::string>(v->prerelease[0]), "rc");
    EXPECT_EQ(std::get<std::uint64_t>(v->prerelease[1]), 1u);
    EXPECT_EQ(std::get<std::string>(v->prerelease[2]), "x-y");
    EXPECT_EQ(v->build, "exp.sha.5114f85");
}

}  // namespace
}  // namespace quillet
