#include "services/kv_store.hpp"

#include <gtest/gtest.h>

#include "mem_fs.hpp"

namespace quillet {
namespace {

using testing::MemFs;

const std::filesystem::path kDir = "/data/com.brindle.quillet";
const std::filesystem::path kSettings = kDir / "settings-store.json";

struct Fixture {
    std::shared_ptr<MemFs> fs = std::make_shared<MemFs>();
    KeyValueStores stores{fs, kDir};
};

TEST(KeyValueStores, SavesPrettyJsonWithTwoSpacesInTheOrderMembersWereSet) {
    Fixture f;
    ASSERT_TRUE(f.stores.set("settings-store.json", "theme", "dark"));
    ASSERT_TRUE(f.stores.set("settings-store.json", "launchAtStartup", false));
    ASSERT_TRUE(f.stores.set("settings-store.json", "openaiApiKey", nullptr));
    ASSERT_TRUE(
        f.stores.set("settings-store.json", "nested", OrderedJson::parse(R"({"b":[1,2],"a":{}})")));
    ASSERT_TRUE(f.stores.save("settings-store.json"));
    EXPECT_EQ(f.fs->content(kSettings),
              "{\n"
              "  \"theme\": \"dark\",\n"
              "  \"launchAtStartup\": false,\n"
              "  \"openaiApiKey\": null,\n"
              "  \"nested\": {\n"
              "    \"b\": [\n"
              "      1,\n"
              "      2\n"
              "    ],\n"
              "    \"a\": {}\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(f.fs->inode(kSettings)->mode, FileMode::Private);
}

TEST(KeyValueStores, KeepsMembersItDoesNotKnowAndTheirOrder) {
    Fixture f;
    f.fs->put_durable(kSettings,
                      R"({"zeta":{"x":[1]},"theme":"light","favoriteMascotIds":["a","b"]})");
    ASSERT_TRUE(f.stores.set("settings-store.json", "theme", "dark"));
    ASSERT_TRUE(f.stores.set("settings-store.json", "locale", "en"));
    ASSERT_TRUE(f.stores.save("settings-store.json"));
    EXPECT_EQ(OrderedJson::parse(*f.fs->content(kSettings)).dump(),
              R"({"zeta":{"x":[1]},"theme":"dark","favoriteMascotIds":["a","b"],"locale":"en"})");
}

TEST(KeyValueStores, OneInstancePerFileSeenBeforeItIsSaved) {
    Fixture f;
    f.fs->put_durable(kSettings, R"({"selectAllBeforeRewrite":false})");
    ASSERT_TRUE(f.stores.open("settings-store.json"));
    ASSERT_TRUE(f.stores.set("settings-store.json", "selectAllBeforeRewrite", true));
    auto seen = f.stores.get("settings-store.json", "selectAllBeforeRewrite");
    ASSERT_TRUE(seen && *seen);
    EXPECT_EQ(**seen, true);
    EXPECT_EQ(f.fs->content(kSettings), R"({"selectAllBeforeRewrite":false})");  // not saved yet
    // Another file is another store.
    auto other = f.stores.get("miam-store.json", "selectAllBeforeRewrite");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
}

TEST(KeyValueStores, OperationsOnOneStore) {
    Fixture f;
    const std::string name = "miam-store.json";
    ASSERT_TRUE(f.stores.set(name, "activeMiamId", "teckos"));
    ASSERT_TRUE(f.stores.set(name, "customMiams", OrderedJson::array()));
    EXPECT_EQ(*f.stores.keys(name), (std::vector<std::string>{"activeMiamId", "customMiams"}));
    EXPECT_EQ(f.stores.remove(name, "activeMiamId"), true);
    EXPECT_EQ(f.stores.remove(name, "activeMiamId"), false);
    EXPECT_EQ(f.stores.entries(name)->dump(), R"({"customMiams":[]})");
    ASSERT_TRUE(f.stores.save(name));
    ASSERT_TRUE(f.stores.set(name, "unsaved", 1));
    ASSERT_TRUE(f.stores.reload(name));
    EXPECT_EQ(f.stores.entries(name)->dump(), R"({"customMiams":[]})");
    ASSERT_TRUE(f.stores.clear(name));
    EXPECT_TRUE(f.stores.entries(name)->empty());
    ASSERT_TRUE(f.stores.set(name, "a", 1));
    ASSERT_TRUE(f.stores.reset(name));
    EXPECT_TRUE(f.stores.entries(name)->empty());
}

TEST(KeyValueStores, MissingOrEmptyFileGivesAnEmptyStore) {
    for (const auto* content : {static_cast<const char*>(nullptr), "", "  \n"}) {
        Fixture f;
        if (content != nullptr) f.fs->put_durable(kSettings, content);
        auto all = f.stores.entries("settings-store.json");
        ASSERT_TRUE(all);
        EXPECT_TRUE(all->empty());
        ASSERT_TRUE(f.stores.save("settings-store.json"));
        EXPECT_EQ(f.fs->content(kSettings), "{}\n");
        EXPECT_EQ(f.fs->names(), std::vector<std::string>{"settings-store.json"});
    }
}

// `levels` nested arrays as the value of one member: the file nests levels + 1 deep.
std::string nested_member(std::size_t levels) {
    return "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(KeyValueStores, DamagedFileIsKeptAsideBeforeANewOneIsWritten) {
    const std::vector<std::string> cases = {
        "{\"customMiams\": [{\"name\": \"Mon", "[1, 2]", "\"text\"", "42", "{} {}", "\xff\xfe{}",
        // Valid JSON nested deeper than the bound; copying the deepest one
        // recursively would overflow the stack at every start.
        nested_member(256), nested_member(100000),
        // Over the size bound.
        "{\"a\":\"" + std::string(KeyValueStores::kMaxStoreFileBytes, 'x') + "\"}"};
    for (const std::string& damaged : cases) {
        SCOPED_TRACE(damaged.substr(0, 40));
        Fixture f;
        f.fs->put_durable(kDir / "miam-store.json", damaged);
        auto all = f.stores.entries("miam-store.json");
        ASSERT_TRUE(all);
        EXPECT_TRUE(all->empty());
        EXPECT_EQ(f.fs->content(kDir / "miam-store.json"), damaged);  // untouched until a save
        ASSERT_TRUE(f.stores.set("miam-store.json", "activeMiamId", "teckos"));
        ASSERT_TRUE(f.stores.save("miam-store.json"));
        EXPECT_EQ(f.fs->content(kDir / "miam-store.json.damaged"), damaged);
        EXPECT_EQ(f.fs->content(kDir / "miam-store.json"),
                  "{\n  \"activeMiamId\": \"teckos\"\n}\n");
        // Only the damaged file is kept aside: the next save just replaces ours.
        ASSERT_TRUE(f.stores.save("miam-store.json"));
        EXPECT_EQ(f.fs->names(),
                  (std::vector<std::string>{"miam-store.json", "miam-store.json.damaged"}));
    }
}

TEST(KeyValueStores, KeepsValuesNestedUpToTheBound) {
    Fixture f;
    f.fs->put_durable(kSettings, nested_member(255));
    auto all = f.stores.entries("settings-store.json");
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->contains("a"));
    ASSERT_TRUE(f.stores.save("settings-store.json"));
    EXPECT_EQ(f.fs->names(), std::vector<std::string>{"settings-store.json"});
}

TEST(KeyValueStores, AStoreTooLargeToReadBackIsNotSaved) {
    Fixture f;
    ASSERT_TRUE(f.stores.set("settings-store.json", "theme", "dark"));
    ASSERT_TRUE(f.stores.save("settings-store.json"));
    const auto saved = f.fs->content(kSettings);
    ASSERT_TRUE(f.stores.set("settings-store.json", "big",
                             std::string(KeyValueStores::kMaxStoreFileBytes, 'x')));
    auto result = f.stores.save("settings-store.json");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("settings-store.json"), std::string::npos);
    EXPECT_EQ(f.fs->content(kSettings), saved);
    EXPECT_EQ(f.fs->names(), std::vector<std::string>{"settings-store.json"});
}

TEST(KeyValueStores, SomethingOtherThanARegularFileIsKeptAside) {
    Fixture f;
    f.fs->put_special(kSettings);  // a FIFO, say: never read, never written through
    auto all = f.stores.entries("settings-store.json");
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
    ASSERT_TRUE(f.stores.set("settings-store.json", "theme", "dark"));
    ASSERT_TRUE(f.stores.save("settings-store.json"));
    EXPECT_EQ(f.fs->names(),
              (std::vector<std::string>{"settings-store.json", "settings-store.json.damaged"}));
    EXPECT_TRUE(f.fs->inode(kDir / "settings-store.json.damaged")->special);
    EXPECT_EQ(f.fs->content(kSettings), "{\n  \"theme\": \"dark\"\n}\n");
}

TEST(KeyValueStores, AnEarlierDamagedCopyIsNeverOverwritten) {
    Fixture f;
    f.fs->put_durable(kDir / "miam-store.json.damaged", "first");
    f.fs->put_durable(kDir / "miam-store.json", "second");
    ASSERT_TRUE(f.stores.reload("miam-store.json"));
    ASSERT_TRUE(f.stores.save("miam-store.json"));
    EXPECT_EQ(f.fs->content(kDir / "miam-store.json.damaged"), "first");
    EXPECT_EQ(f.fs->content(kDir / "miam-store.json.damaged-2"), "second");
}

TEST(KeyValueStores, ReloadingADamagedFileKeepsItAsideToo) {
    Fixture f;
    ASSERT_TRUE(f.stores.set("miam-store.json", "a", 1));
    ASSERT_TRUE(f.stores.save("miam-store.json"));
    f.fs->put_durable(kDir / "miam-store.json", "{broken");  // edited by hand meanwhile
    ASSERT_TRUE(f.stores.reload("miam-store.json"));
    EXPECT_TRUE(f.stores.entries("miam-store.json")->empty());
    ASSERT_TRUE(f.stores.save("miam-store.json"));
    EXPECT_EQ(f.fs->content(kDir / "miam-store.json.damaged"), "{broken");
}

TEST(KeyValueStores, AFileThatCannotBeReadFailsAndIsTriedAgainLater) {
    Fixture f;
    f.fs->put_durable(kSettings, R"({"theme":"dark"})");
    f.fs->fail_at(f.fs->operations() + 1, false);
    auto first = f.stores.get("settings-store.json", "theme");
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().message.find("settings-store.json"), std::string::npos);
    auto second = f.stores.get("settings-store.json", "theme");
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, "dark");
}

TEST(KeyValueStores, NamesArePlainJsonFileNamesOfTheDataFolder) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"settings-store.json", true},
        {"miam-store.json", true},
        {"A_b.c-1.json", true},
        {"", false},
        {".json", false},
        {".hidden.json", false},
        {"../settings-store.json", false},
        {"..", false},
        {"/etc/passwd", false},
        {"sub/store.json", false},
        {"sub\\store.json", false},
        {"store.txt", false},
        {"store.json.damaged", false},
        {"store .json", false},
        {std::string("a\0b.json", 8), false},
        {std::string(124, 'a') + ".json", false},
        {std::string(123, 'a') + ".json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyValueStores::check_name(c.name).has_value(), c.valid);
        Fixture f;
        EXPECT_EQ(f.stores.set(c.name, "k", 1).has_value(), c.valid);
        EXPECT_EQ(f.stores.save(c.name).has_value(), c.valid);
        if (!c.valid) {
            EXPECT_TRUE(f.fs->names().empty());
        }
    }
}

// A save interrupted at each of its steps leaves the old file or the new one,
// whole, both when the process goes on and after a power loss.
TEST(KeyValueStores, AnInterruptedSaveLeavesTheOldFileOrTheNewOne) {
    const std::string old_text = "{\n  \"theme\": \"light\"\n}\n";
    const std::string new_text = "{\n  \"theme\": \"dark\",\n  \"locale\": \"en\"\n}\n";

    // How many operations a whole save takes.
    int steps = 0;
    {
        Fixture f;
        f.fs->put_durable(kSettings, old_text);
        ASSERT_TRUE(f.stores.open("settings-store.json"));
        const int before = f.fs->operations();
        ASSERT_TRUE(f.stores.set("settings-store.json", "theme", "dark"));
        ASSERT_TRUE(f.stores.set("settings-store.json", "locale", "en"));
        ASSERT_TRUE(f.stores.save("settings-store.json"));
        steps = f.fs->operations() - before;
        ASSERT_EQ(f.fs->content(kSettings), new_text);
    }
    ASSERT_GE(steps, 6);  // folder, create, write, sync, close, rename, folder sync

    for (bool crash : {false, true}) {
        for (int step = 1; step <= steps; ++step) {
            SCOPED_TRACE((crash ? "power loss after step " : "failure at step ") +
                         std::to_string(step));
            Fixture f;
            f.fs->put_durable(kSettings, old_text);
            ASSERT_TRUE(f.stores.open("settings-store.json"));
            ASSERT_TRUE(f.stores.set("settings-store.json", "theme", "dark"));
            ASSERT_TRUE(f.stores.set("settings-store.json", "locale", "en"));
            f.fs->fail_at(f.fs->operations() + step, /*then_dead=*/crash);
            auto saved = f.stores.save("settings-store.json");
            EXPECT_FALSE(saved);
            if (crash) f.fs->power_loss();
            const auto on_disk = f.fs->content(kSettings);
            ASSERT_TRUE(on_disk);
            EXPECT_TRUE(*on_disk == old_text || *on_disk == new_text) << *on_disk;
            if (!crash) {
                // The failed save cleaned up after itself, and a new try succeeds.
                EXPECT_EQ(f.fs->names(), std::vector<std::string>{"settings-store.json"});
                ASSERT_TRUE(f.stores.save("settings-store.json"));
                EXPECT_EQ(f.fs->content(kSettings), new_text);
            }
        }
    }
}

// After a save returns, the new content survives a power loss.
TEST(KeyValueStores, ACompletedSaveSurvivesAPowerLoss) {
    Fixture f;
    f.fs->put_durable(kSettings, "{}");
    ASSERT_TRUE(f.stores.set("settings-store.json", "theme", "dark"));
    ASSERT_TRUE(f.stores.save("settings-store.json"));
    f.fs->power_loss();
    EXPECT_EQ(f.fs->content(kSettings), "{\n  \"theme\": \"dark\"\n}\n");
}

}  // namespace
}  // namespace quillet
