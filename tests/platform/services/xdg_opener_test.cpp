#include "platform/linux/xdg_opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "temp_dir.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Puts a stand-in xdg-open first on PATH that writes down its arguments.
class FakeXdgOpen {
public:
    FakeXdgOpen() : saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const auto script = dir_.path() / "xdg-open";
        write_text(
            script,
            "#!/bin/sh\n"
            "out=\"$(dirname \"$0\")/calls\"\n"
            "{ echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
    }
    ~FakeXdgOpen() { ::setenv("PATH", saved_path_.c_str(), 1); }

    // What the stand-in was called with, once it has run.
    std::string calls() const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(dir_.path() / "calls") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        return read_text(dir_.path() / "calls");
    }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string saved_path_;
};

TEST(XdgOpener, PassesTheAddressAsOneArgumentThatNoShellReads) {
    FakeXdgOpen fake;
    const auto marker = fake.dir() / "PWNED";
    const std::string url =
        "https://example.org/?q=$(touch${IFS}" + marker.string() + ")&b=`id`;echo|x";
    auto opener = make_xdg_opener();
    ASSERT_TRUE(opener->open_url(url));
    EXPECT_EQ(fake.calls(), "1\n[" + url + "]\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(XdgOpener, RefusesOtherSchemesBeforeStartingAnything) {
    FakeXdgOpen fake;
    auto opener = make_xdg_opener();
    for (const std::string url :
         {"file:///etc/passwd", "--help", "javascript:alert(1)", "smb://host/share"}) {
        EXPECT_FALSE(opener->open_url(url)) << url;
    }
    ASSERT_TRUE(opener->open_url("mailto:someone@example.org"));
    EXPECT_EQ(fake.calls(), "1\n[mailto:someone@example.org]\n");  // the only call made
}

}  // namespace
}  // namespace quillet
