#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/linux/secret_credentials.hpp"
#include "temp_dir.hpp"

namespace quillet {
namespace {

constexpr const char* kIdentifier = "com.brindle.quillet";
constexpr const char* kOpenAi = "https://api.openai.com";
constexpr const char* kLocal = "http://127.0.0.1:11434";

// The stored key as text, "<none>" when absent, "<error: …>" on failure.
std::string stored(Credentials& credentials) {
    auto key = credentials.read();
    if (!key) return "<error: " + key.error().message + ">";
    return key->value_or("<none>");
}

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// Every file under the folders a process could have written to.
std::vector<std::filesystem::path> files_under(std::initializer_list<const char*> variables) {
    std::vector<std::filesystem::path> files;
    for (const char* variable : variables) {
        const char* dir = std::getenv(variable);
        if (dir == nullptr || !std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 dir, std::filesystem::directory_options::skip_permission_denied)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    return files;
}

// Run by with_keyring.sh: a gnome-keyring of its own, unlocked, on a private session bus.
TEST(WithKeyring, WritesReadsReplacesAndDeletesOneEntry) {
    auto credentials = make_secret_credentials(kIdentifier, kOpenAi, true);
    ASSERT_TRUE(credentials->remove());
    auto none = credentials->read();
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(credentials->write("sk-first-0001"));
    EXPECT_EQ(stored(*credentials), "sk-first-0001");
    auto replaced = credentials->write("sk-second-0002");
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(stored(*credentials), "sk-second-0002");
    // One item, under the program's schema.
    const std::string found = run("secret-tool search --all xdg:schema com.brindle.quillet 2>&1");
    EXPECT_NE(found.find("secret = sk-second-0002"), std::string::npos) << found;
    EXPECT_NE(found.find("attribute.origin = https://api.openai.com"), std::string::npos) << found;
    EXPECT_EQ(found.find("sk-first-0001"), std::string::npos) << found;

    ASSERT_TRUE(credentials->remove());
    EXPECT_EQ(stored(*credentials), "<none>");
    EXPECT_TRUE(credentials->remove());  // nothing left to delete
}

// Each server's key is its own item: one origin never reads another's key,
// and deleting one leaves the other.
TEST(WithKeyring, KeysOfTwoOriginsStayApart) {
    auto openai = make_secret_credentials(kIdentifier, kOpenAi, true);
    auto local = make_secret_credentials(kIdentifier, kLocal, false);
    auto other = make_secret_credentials(kIdentifier, "http://127.0.0.1:11435", false);
    ASSERT_TRUE(openai->remove());
    ASSERT_TRUE(local->remove());
    EXPECT_EQ(stored(*local), "<none>");

    ASSERT_TRUE(openai->write("sk-openai-1111"));
    EXPECT_EQ(stored(*local), "<none>");
    ASSERT_TRUE(local->write("local-key-2222"));
    EXPECT_EQ(stored(*openai), "sk-openai-1111");
    EXPECT_EQ(stored(*local), "local-key-2222");
    EXPECT_EQ(stored(*other), "<none>");

    ASSERT_TRUE(local->remove());
    EXPECT_EQ(stored(*local), "<none>");
    EXPECT_EQ(stored(*openai), "sk-openai-1111");
    ASSERT_TRUE(openai->remove());
}

// A key stored by an earlier version (no origin attribute) keeps working: it is
// read as OpenAI's, moved to the new form, and never given to another server.
TEST(WithKeyring, AnEarlierVersionsKeyIsMovedToOpenAisOrigin) {
    auto openai = make_secret_credentials(kIdentifier, kOpenAi, true);
    auto local = make_secret_credentials(kIdentifier, kLocal, false);
    ASSERT_TRUE(openai->remove());
    run("printf %s sk-legacy-9999 | secret-tool store --label=old xdg:schema com.brindle.quillet "
        "account openai-api-key 2>&1");
    ASSERT_NE(run("secret-tool lookup xdg:schema com.brindle.quillet account openai-api-key"), "");

    EXPECT_EQ(stored(*local), "<none>");
    EXPECT_EQ(stored(*openai), "sk-legacy-9999");
    EXPECT_EQ(run("secret-tool lookup xdg:schema com.brindle.quillet account openai-api-key"), "");
    const std::string found = run("secret-tool search --all xdg:schema com.brindle.quillet 2>&1");
    EXPECT_NE(found.find("attribute.origin = https://api.openai.com"), std::string::npos) << found;
    EXPECT_EQ(stored(*openai), "sk-legacy-9999");

    // Deleting removes it for good, the old form included.
    run("printf %s sk-legacy-8888 | secret-tool store --label=old xdg:schema com.brindle.quillet "
        "account openai-api-key 2>&1");
    ASSERT_TRUE(openai->remove());
    EXPECT_EQ(stored(*openai), "<none>");
}

// Run by without_secret_service.sh: a session bus where no Secret Service
// exists (and can be started), or no session bus at all.
TEST(WithoutSecretService, WritingFailsClearlyAndTheKeyIsWrittenNowhere) {
    const std::string key = "sk-proj-SECRET-4242-abcd";
    const auto before = files_under({"HOME", "XDG_RUNTIME_DIR", "TMPDIR"});
    auto credentials = make_secret_credentials(kIdentifier, kOpenAi, true);
    auto written = credentials->write(key);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("aucun trousseau"), std::string::npos)
        << written.error().message;
    EXPECT_EQ(written.error().message.find("SECRET-4242"), std::string::npos);
    EXPECT_EQ(files_under({"HOME", "XDG_RUNTIME_DIR", "TMPDIR"}), before);
    for (const auto& file : files_under({"HOME", "XDG_RUNTIME_DIR", "TMPDIR"})) {
        EXPECT_EQ(testing::read_text(file).find("SECRET-4242"), std::string::npos) << file;
    }
    // Nothing is stored, so nothing is read and deleting succeeds.
    auto read = credentials->read();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(credentials->remove());
}

}  // namespace
}  // namespace quillet
