#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/update_manifest.hpp"

namespace quillet {
namespace {

const std::vector<std::string> kTargets = {"linux-x86_64-bin", "linux-x86_64"};

TEST(ManifestTest, ReadsAFullManifest) {
    auto m = parse_update_manifest(R"({
        "version": "0.5.0",
        "notes": "Corrections « diverses »",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://example.test/q.msi", "signature": "c2ln"},
            "linux-x86_64-bin": {"url": "https://example.test/quillet", "signature": "c2ln"}
        }
    })");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->version_text, "0.5.0");
    EXPECT_EQ(m->version.minor, 5u);
    EXPECT_EQ(m->notes, "Corrections « diverses »");
    EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
    auto p = select_update_package(*m, kTargets);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->url, "https://example.test/quillet");
    EXPECT_EQ(p->signature, "c2ln");
    EXPECT_EQ(p->target, "linux-x86_64-bin");
}

TEST(ManifestTest, NotesAndDateAreOptional) {
    auto m = parse_update_manifest(R"({"version": "1.0.0-rc.1", "notes": null, "platforms": {}})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->pub_date);
}

struct SelectCase {
    const char* platforms;
    const char* expected_url;  // nullptr: the selection fails
    const char* expected_target = nullptr;
};

class SelectTest : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectTest, PicksTheMostSpecificTarget) {
    auto m = parse_update_manifest(std::string(R"({"version":"0.5.0","platforms":)") +
                                   GetParam().platforms + "}");
    ASSERT_TRUE(m) << m.error().message;
    auto p = select_update_package(*m, kTargets);
    if (GetParam().expected_url == nullptr) {
        EXPECT_FALSE(p) << GetParam().platforms;
    } else {
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_EQ(p->url, GetParam().expected_url);
        // The signature must vouch for this name: it is the one chosen, not any listed.
        EXPECT_EQ(p->target, GetParam().expected_target);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectTest,
    testing::Values(
        // The fallback serves when the specific entry is missing.
        SelectCase{R"({"linux-x86_64": {"url": "https://a.test/f", "signature": "s"}})",
                   "https://a.test/f", "linux-x86_64"},
        // The specific entry wins over the fallback.
        SelectCase{R"({"linux-x86_64": {"url": "https://a.test/f", "signature": "s"},
                       "linux-x86_64-bin": {"url": "https://a.test/b", "signature": "s"}})",
                   "https://a.test/b", "linux-x86_64-bin"},
        // Neither our target nor its fallback.
        SelectCase{R"({"windows-x86_64": {"url": "https://a.test/w", "signature": "s"},
                       "linux-aarch64": {"url": "https://a.test/a", "signature": "s"}})",
                   nullptr},
        SelectCase{R"({})", nullptr},
        // Names compare exactly.
        SelectCase{R"({"Linux-X86_64": {"url": "https://a.test/f", "signature": "s"}})", nullptr},
        // A malformed entry for our target is an error, not a reason to fall back.
        SelectCase{R"({"linux-x86_64-bin": {"url": "https://a.test/b"},
                       "linux-x86_64": {"url": "https://a.test/f", "signature": "s"}})",
                   nullptr},
        SelectCase{R"({"linux-x86_64-bin": "https://a.test/b"})", nullptr},
        SelectCase{R"({"linux-x86_64-bin": {"url": 7, "signature": "s"}})", nullptr},
        SelectCase{R"({"linux-x86_64-bin": {"url": "https://a.test/b", "signature": null}})",
                   nullptr},
        // Packages come over https only.
        SelectCase{R"({"linux-x86_64-bin": {"url": "http://a.test/b", "signature": "s"}})",
                   nullptr},
        SelectCase{R"({"linux-x86_64-bin": {"url": "file:///tmp/b", "signature": "s"}})", nullptr},
        SelectCase{R"({"linux-x86_64-bin": {"url": "https://", "signature": "s"}})", nullptr},
        SelectCase{R"({"linux-x86_64-bin": {"url": "HTTPS://a.test/b", "signature": "s"}})",
                   "HTTPS://a.test/b", "linux-x86_64-bin"},
        // Entries of other targets may be anything.
        SelectCase{R"({"other": [1, 2], "linux-x86_64": {"url": "https://a.test/f",
                       "signature": "s"}})",
                   "https://a.test/f", "linux-x86_64"}));

class MalformedManifestTest : public testing::TestWithParam<const char*> {};

TEST_P(MalformedManifestTest, IsRefused) {
    EXPECT_FALSE(parse_update_manifest(GetParam())) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedManifestTest,
    testing::Values("", "null", "[]", "\"0.5.0\"", "{", R"({"version": "0.5.0"})",
                    R"({"version": "0.5.0", "platforms": []})",
                    R"({"version": "0.5.0", "platforms": null})", R"({"platforms": {}})",
                    R"({"version": 5, "platforms": {}})", R"({"version": "0.5", "platforms": {}})",
                    R"({"version": "v0.5.0", "platforms": {}})",
                    R"({"version": "0.5.0", "notes": 3, "platforms": {}})",
                    R"({"version": "0.5.0", "pub_date": {}, "platforms": {}})",
                    R"({"version": "0.5.0", "platforms": {}} trailing)",
                    "{\"version\": \"0.5.0\xff\", \"platforms\": {}}"));

TEST(ManifestTest, SurvivesDeepNesting) {
    std::string deep(100000, '[');
    EXPECT_FALSE(parse_update_manifest(deep));
    std::string object = R"({"version":"0.5.0","platforms":{"x":)" + std::string(50000, '[') +
                         std::string(50000, ']') + "}}";
    EXPECT_TRUE(parse_update_manifest(object));
}

}  // namespace
}  // namespace quillet
