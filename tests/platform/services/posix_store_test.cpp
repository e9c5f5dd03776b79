#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/linux/posix_file_system.hpp"
#include "services/kv_store.hpp"
#include "services/text_files.hpp"
#include "temp_dir.hpp"

namespace quillet {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PosixStores, SaveCreatesAPrivateFolderAndFileAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const auto data = tmp.path() / "share" / "com.brindle.quillet";
    KeyValueStores stores(std::make_shared<PosixFileSystem>(), data);
    ASSERT_TRUE(stores.set("settings-store.json", "theme", "dark"));
    ASSERT_TRUE(stores.save("settings-store.json"));
    EXPECT_EQ(read_text(data / "settings-store.json"), "{\n  \"theme\": \"dark\"\n}\n");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "settings-store.json"), 0600u);
    EXPECT_EQ(names_in(data), std::vector<std::string>{"settings-store.json"});
}

TEST(PosixStores, ADamagedFileIsRenamedAsideOnDisk) {
    TempDir tmp;
    write_text(tmp.path() / "miam-store.json", "{\"customMiams\": [");
    KeyValueStores stores(std::make_shared<PosixFileSystem>(), tmp.path());
    ASSERT_TRUE(stores.open("miam-store.json"));
    ASSERT_TRUE(stores.set("miam-store.json", "activeMiamId", "teckos"));
    ASSERT_TRUE(stores.save("miam-store.json"));
    EXPECT_EQ(read_text(tmp.path() / "miam-store.json.damaged"), "{\"customMiams\": [");
    EXPECT_EQ(read_text(tmp.path() / "miam-store.json"), "{\n  \"activeMiamId\": \"teckos\"\n}\n");
    EXPECT_EQ(names_in(tmp.path()),
              (std::vector<std::string>{"miam-store.json", "miam-store.json.damaged"}));
}

TEST(PosixStores, AStoreThatCannotBeReadIsReportedAndNothingIsReplaced) {
    TempDir tmp;
    // A folder where the file should be: reading it fails even for root.
    std::filesystem::create_directory(tmp.path() / "settings-store.json");
    write_text(tmp.path() / "settings-store.json" / "keep", "x");
    KeyValueStores stores(std::make_shared<PosixFileSystem>(), tmp.path());
    auto opened = stores.open("settings-store.json");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message.find("settings-store.json"), std::string::npos);
    EXPECT_FALSE(stores.set("settings-store.json", "theme", "dark"));
    EXPECT_FALSE(stores.save("settings-store.json"));
    EXPECT_EQ(read_text(tmp.path() / "settings-store.json" / "keep"), "x");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings-store.json"});
}

TEST(PosixTextFiles, WritesOnlyTheChosenPathWithTheUsualPermissions) {
    TempDir tmp;
    TextFileWriter writer(std::make_shared<PosixFileSystem>());
    const auto chosen = tmp.path() / "miam-prompt-le-pote.txt";
    EXPECT_FALSE(writer.write_text(chosen.string(), "x"));
    EXPECT_FALSE(std::filesystem::exists(chosen));
    writer.allow(chosen);
    ASSERT_TRUE(writer.write_text(chosen.string(), "=== SYSTEM ===\nÉcris.\n"));
    EXPECT_EQ(read_text(chosen), "=== SYSTEM ===\nÉcris.\n");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(mode_of(chosen), 0666u & ~mask);
    EXPECT_FALSE(writer.write_text((tmp.path() / "other.txt").string(), "x"));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"miam-prompt-le-pote.txt"});
}

}  // namespace
}  // namespace quillet
