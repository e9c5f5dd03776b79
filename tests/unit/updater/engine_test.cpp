#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "services/update_engine.hpp"

namespace quillet {
namespace {

using test::base64;
using test::fixture;

struct Served {
    std::map<std::string, std::string> files;
    std::vector<std::string> requests;
};

class FakeDownloader : public UpdateDownloader {
public:
    explicit FakeDownloader(Served& served) : served_(served) {}
    Result<std::vector<std::uint8_t>> get(const std::string& url, const DownloadLimits& limits,
                                          const DownloadProgress& progress) override {
        served_.requests.push_back(url);
        auto it = served_.files.find(url);
        if (it == served_.files.end()) return fail("HTTP 404");
        if (it->second.size() > limits.max_bytes) return fail("trop gros");
        if (!progress(it->second.size() / 2, it->second.size())) return fail("annulé");
        if (!progress(it->second.size(), it->second.size())) return fail("annulé");
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }

private:
    Served& served_;
};

class FakeInstaller : public UpdateInstaller {
public:
    explicit FakeInstaller(std::vector<std::string>& installed) : installed_(installed) {}
    Result<void> install(std::span<const std::uint8_t> package) override {
        installed_.emplace_back(package.begin(), package.end());
        return {};
    }

private:
    std::vector<std::string>& installed_;
};

constexpr const char* kEndpoint = "https://updates.test/latest.json";
constexpr const char* kPackageUrl = "https://updates.test/quillet-0.5.0";

class EngineTest : public testing::Test {
protected:
    UpdateEngine make(std::string key_base64 = base64(fixture("test.pub"))) {
        UpdaterSettings settings;
        settings.endpoint = kEndpoint;
        settings.public_key_base64 = std::move(key_base64);
        settings.current_version = "0.4.1";
        settings.targets = {"linux-x86_64-bin", "linux-x86_64"};
        return UpdateEngine(settings, std::make_unique<FakeDownloader>(served),
                            std::make_unique<FakeInstaller>(installed));
    }

    // Lists the package under `target` only.
    void offer(const std::string& version, const std::string& signature_file,
               const std::string& package = fixture("package.bin"),
               const std::string& target = "linux-x86_64") {
        served.files[kEndpoint] = R"({"version":")" + version +
                                  R"(","notes":"Notes","pub_date":"2026-12-01T10:00:00Z",)"
                                  R"("platforms":{")" +
                                  target + R"(":{"url":")" + kPackageUrl + R"(","signature":")" +
                                  base64(fixture(signature_file)) + R"("}}})";
        served.files[kPackageUrl] = package;
    }

    static bool keep_going(std::uint64_t, std::optional<std::uint64_t>) { return true; }

    Served served;
    std::vector<std::string> installed;
};

TEST_F(EngineTest, OffersNothingForTheSameOrAnOlderVersion) {
    for (const char* version : {"0.4.1", "0.4.0", "0.4.1-rc.2", "0.1.0", "0.4.1+rebuild"}) {
        offer(version, "package.bin.0.4.0.minisig");
        auto engine = make();
        auto result = engine.check(keep_going);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_FALSE(*result) << version;
        // Nothing is pending, so nothing can be installed.
        EXPECT_FALSE(engine.download_and_install(keep_going));
    }
    EXPECT_TRUE(installed.empty());
}

TEST_F(EngineTest, OffersANewerVersionAndInstallsItsVerifiedPackage) {
    for (const char* signature :
         {"package.bin.0.5.0.minisig", "package.bin.0.5.0.legacy.minisig"}) {
        installed.clear();
        offer("0.5.0", signature);
        auto engine = make();
        auto result = engine.check(keep_going);
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->version, "0.5.0");
        EXPECT_EQ((*result)->current_version, "0.4.1");
        EXPECT_EQ((*result)->date, "2026-12-01T10:00:00Z");
        EXPECT_EQ((*result)->body, "Notes");

        std::vector<std::uint64_t> seen;
        auto installed_ok =
            engine.download_and_install([&](std::uint64_t done, std::optional<std::uint64_t>) {
                seen.push_back(done);
                return true;
            });
        ASSERT_TRUE(installed_ok) << installed_ok.error().message;
        ASSERT_EQ(installed.size(), 1u);
        EXPECT_EQ(installed[0], fixture("package.bin"));
        EXPECT_EQ(seen.back(), fixture("package.bin").size());
    }
}

TEST_F(EngineTest, InstallsUnderTheSpecificTargetWhenItsSignatureNamesIt) {
    offer("0.5.0", "package.bin.0.5.0-bin.minisig", fixture("package.bin"), "linux-x86_64-bin");
    auto engine = make();
    ASSERT_TRUE(engine.check(keep_going));
    auto result = engine.download_and_install(keep_going);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(installed, std::vector<std::string>{fixture("package.bin")});
}

// The manifest is nobody's word: whoever serves it may announce any version
// and list any package ever signed. Only the signed version and target count.
TEST_F(EngineTest, OnlyTheSignedVersionAndTargetDecide) {
    struct Case {
        const char* what;
        const char* offered;
        const char* signature;
        const char* target;
    };
    const Case cases[] = {
        {"an older package announced as newer", "99.0.0", "package.bin.0.4.0.minisig",
         "linux-x86_64"},
        {"another newer version than the signed one", "0.6.0", "package.bin.0.5.0.minisig",
         "linux-x86_64"},
        {"the same version with other build metadata", "0.5.0+again", "package.bin.0.5.0.minisig",
         "linux-x86_64"},
        {"signed for the specific target, listed under the fallback", "0.5.0",
         "package.bin.0.5.0-bin.minisig", "linux-x86_64"},
        {"signed for the fallback, listed under the specific target", "0.5.0",
         "package.bin.0.5.0.minisig", "linux-x86_64-bin"},
        {"a signature that names no release", "0.5.0", "package.bin.minisig", "linux-x86_64"},
    };
    for (const auto& c : cases) {
        served = {};
        installed.clear();
        offer(c.offered, c.signature, fixture("package.bin"), c.target);
        auto engine = make();
        auto offered = engine.check(keep_going);
        ASSERT_TRUE(offered && *offered) << c.what;
        auto result = engine.download_and_install(keep_going);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().message.rfind("Impossible d'installer la mise à jour : ", 0), 0u)
            << result.error().message;
        // Refused on the signed comment alone: the package is not even fetched.
        EXPECT_EQ(served.requests, std::vector<std::string>{kEndpoint}) << c.what;
        EXPECT_TRUE(installed.empty()) << c.what;
    }
}

TEST_F(EngineTest, ATamperedPackageIsNeverInstalled) {
    std::string tampered = fixture("package.bin");
    tampered[100] = static_cast<char>(tampered[100] ^ 1);
    offer("0.5.0", "package.bin.0.5.0.minisig", tampered);
    auto engine = make();
    ASSERT_TRUE(engine.check(keep_going));
    auto result = engine.download_and_install(keep_going);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind("Impossible d'installer la mise à jour : ", 0), 0u)
        << result.error().message;
    EXPECT_TRUE(installed.empty());
}

TEST_F(EngineTest, ASignatureByAnotherKeyIsRefusedBeforeDownloading) {
    offer("0.5.0", "package.bin.other.minisig");
    auto engine = make();
    ASSERT_TRUE(engine.check(keep_going));
    EXPECT_FALSE(engine.download_and_install(keep_going));
    EXPECT_EQ(served.requests, std::vector<std::string>{kEndpoint});
    EXPECT_TRUE(installed.empty());
}

TEST_F(EngineTest, ACancelledDownloadInstallsNothing) {
    offer("0.5.0", "package.bin.0.5.0.minisig");
    auto engine = make();
    ASSERT_TRUE(engine.check(keep_going));
    EXPECT_FALSE(engine.download_and_install(
        [](std::uint64_t, std::optional<std::uint64_t>) { return false; }));
    EXPECT_TRUE(installed.empty());
}

TEST_F(EngineTest, CheckFailures) {
    struct Case {
        const char* name;
        std::string manifest;  // empty: not served
        std::string key;
    };
    const std::string key = base64(fixture("test.pub"));
    const Case cases[] = {
        {"unreachable", "", key},
        {"not json", "<html>", key},
        {"no target",
         R"({"version":"0.5.0","platforms":{"windows-x86_64":)"
         R"({"url":"https://a.test/q","signature":"s"}}})",
         key},
        {"no key configured", R"({"version":"0.5.0","platforms":{}})", ""},
        {"unreadable key", R"({"version":"0.5.0","platforms":{}})", base64("not a key")},
    };
    for (const auto& c : cases) {
        served.files.clear();
        if (!c.manifest.empty()) served.files[kEndpoint] = c.manifest;
        auto engine = make(c.key);
        auto result = engine.check(keep_going);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message.rfind("Impossible de vérifier les mises à jour : ", 0), 0u)
            << result.error().message;
    }
}

TEST_F(EngineTest, OnlyTheLatestChecksOfferCanBeInstalled) {
    offer("0.5.0", "package.bin.0.5.0.minisig");
    auto engine = make();
    ASSERT_TRUE(engine.check(keep_going));
    served.files.erase(kEndpoint);  // the next check fails
    EXPECT_FALSE(engine.check(keep_going));
    EXPECT_FALSE(engine.download_and_install(keep_going));
    EXPECT_TRUE(installed.empty());
}

TEST_F(EngineTest, AManifestAboveItsSizeLimitFails) {
    offer("0.5.0", "package.bin.0.5.0.minisig");
    served.files[kEndpoint] += std::string(2 * 1024 * 1024, ' ');
    auto engine = make();
    EXPECT_FALSE(engine.check(keep_going));
}

}  // namespace
}  // namespace quillet
