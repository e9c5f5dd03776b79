#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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

mode_t lmode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

// Where the store should be: something else. Each is left out of the store
// (never read, never written through) and kept aside whole at the next save.
TEST(PosixStores, OnlyARegularFileWithinTheSizeBoundIsRead) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& store, const std::filesystem::path& tmp)>
            make;
        mode_t kind;  // of what is kept aside
    };
    const Case cases[] = {
        {"a FIFO (opening it must not wait for a writer)",
         [](const auto& store, const auto&) { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); },
         S_IFIFO},
        {"a link to a valid store elsewhere",
         [](const auto& store, const auto& tmp) {
             std::filesystem::create_symlink(tmp / "elsewhere.json", store);
         },
         S_IFLNK},
        {"a file over the size bound",
         [](const auto& store, const auto&) {
             write_text(store,
                        "{\"a\":\"" + std::string(KeyValueStores::kMaxStoreFileBytes, 'x') + "\"}");
         },
         S_IFREG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const auto data = tmp.path() / "data";
        std::filesystem::create_directory(data);
        write_text(tmp.path() / "elsewhere.json", R"({"theme":"light"})");
        c.make(data / "settings-store.json", tmp.path());
        KeyValueStores stores(std::make_shared<PosixFileSystem>(), data);
        auto all = stores.entries("settings-store.json");
        ASSERT_TRUE(all) << all.error().message;
        EXPECT_TRUE(all->empty());
        ASSERT_TRUE(stores.set("settings-store.json", "theme", "dark"));
        ASSERT_TRUE(stores.save("settings-store.json"));
        EXPECT_EQ(lmode_of(data / "settings-store.json.damaged") & S_IFMT, c.kind);
        EXPECT_EQ(lmode_of(data / "settings-store.json") & S_IFMT, S_IFREG);
        EXPECT_EQ(read_text(data / "settings-store.json"), "{\n  \"theme\": \"dark\"\n}\n");
        EXPECT_EQ(names_in(data),
                  (std::vector<std::string>{"settings-store.json", "settings-store.json.damaged"}));
        EXPECT_EQ(read_text(tmp.path() / "elsewhere.json"), R"({"theme":"light"})");
    }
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

TEST(PosixTextFiles, AReplacedFileKeepsItsModeAndOnlyRegularFilesAreReplaced) {
    TempDir tmp;
    TextFileWriter writer(std::make_shared<PosixFileSystem>());
    const auto dir = tmp.path();
    write_text(dir / "elsewhere.txt", "not mine");

    // A private export target stays private; a shared one keeps its bits.
    for (mode_t mode : {0600u, 0640u}) {
        const auto target = dir / ("export-" + std::to_string(mode) + ".txt");
        write_text(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        writer.allow(target);
        ASSERT_TRUE(writer.write_text(target.string(), "new"));
        EXPECT_EQ(read_text(target), "new");
        EXPECT_EQ(mode_of(target), mode);
    }

    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case refused[] = {
        {"fifo.txt", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder.txt", [](const auto& p) { std::filesystem::create_directory(p); }},
        {"link.txt",
         [&](const auto& p) { std::filesystem::create_symlink(dir / "elsewhere.txt", p); }},
        {"dangling.txt",
         [&](const auto& p) { std::filesystem::create_symlink(dir / "nowhere.txt", p); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto target = dir / c.name;
        c.make(target);
        const mode_t before = lmode_of(target);
        writer.allow(target);
        auto written = writer.write_text(target.string(), "new");
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().message.find("refusée"), std::string::npos);
        EXPECT_EQ(lmode_of(target), before);
    }
    EXPECT_EQ(read_text(dir / "elsewhere.txt"), "not mine");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.txt"));
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{"dangling.txt", "elsewhere.txt", "export-384.txt",
                                        "export-416.txt", "fifo.txt", "folder.txt", "link.txt"}));
}

}  // namespace
}  // namespace quillet
