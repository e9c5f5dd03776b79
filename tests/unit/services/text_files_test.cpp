/*
 * Tests TextFileWriter against the in-memory file system: which paths it agrees to write, what
 * ends up in the file and with which permissions. Each test first allows its paths, as the save
 * dialog would, then writes and looks at the result through its own pointer to the MemFs.
 */
#include "services/text_files.hpp"

#include <gtest/gtest.h>

#include "mem_fs.hpp"
#include "test_paths.hpp"

namespace quillet {
namespace {

using testing::abs_path;
using testing::MemFs;

TEST(TextFileWriter, RefusesEveryPathNotChosenInTheSaveDialog) {
    auto fs = std::make_shared<MemFs>();
    TextFileWriter writer(fs);
    writer.allow(abs_path("/home/ana/Documents/miam-prompt-le-pote.txt"));
    // Near misses of the allowed path: the same folder, the same path with ".bak" added, the path
    // without its root, the bare name and an empty string. A comparison by prefix or by file name
    // would let some of them through.
    for (const std::string& path : {
             abs_path("/home/ana/.bashrc"),
             abs_path("/home/ana/Documents/other.txt"),
             abs_path("/home/ana/Documents/miam-prompt-le-pote.txt.bak"),
             std::string("home/ana/Documents/miam-prompt-le-pote.txt"),
             std::string("miam-prompt-le-pote.txt"),
             std::string(),
         }) {
        SCOPED_TRACE(path);
        auto written = writer.write_text(path, "text");
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().message.find("refusée"), std::string::npos);
    }
    // No temporary file may be left behind either.
    EXPECT_TRUE(fs->names().empty());
}

TEST(TextFileWriter, WritesAChosenPathAsUtf8WithTheUsersPermissions) {
    auto fs = std::make_shared<MemFs>();
    TextFileWriter writer(fs);
    writer.allow(abs_path("/home/ana/Documents/miam-prompt-le-pote.txt"));
    const std::string text = "=== SYSTEM ===\nConserve la langue… « ok »\n";
    // A path written differently but naming the same file is the same choice.
    ASSERT_TRUE(writer.write_text(abs_path("/home/ana/Documents/./miam-prompt-le-pote.txt"), text));
    EXPECT_EQ(fs->content(abs_path("/home/ana/Documents/miam-prompt-le-pote.txt")), text);
    // A new file is created as Shared, which MemFs reports as 0644, where Private would give 0600.
    EXPECT_EQ(fs->inode(abs_path("/home/ana/Documents/miam-prompt-le-pote.txt"))->mode,
              FileMode::Shared);
    // The choice holds for the rest of the run: exporting again replaces the file.
    ASSERT_TRUE(
        writer.write_text(abs_path("/home/ana/Documents/miam-prompt-le-pote.txt"), "second"));
    EXPECT_EQ(fs->content(abs_path("/home/ana/Documents/miam-prompt-le-pote.txt")), "second");
}

TEST(TextFileWriter, AReplacedFileKeepsItsPermissionsAndOnlyRegularFilesAreReplaced) {
    auto fs = std::make_shared<MemFs>();
    TextFileWriter writer(fs);
    // put_durable sets no explicit permissions, so the 0600 comes from the inode's default Private
    // mode.
    fs->put_durable(abs_path("/home/ana/private.txt"), "old");  // 0600
    fs->put_special(abs_path("/home/ana/fifo.txt"));
    writer.allow(abs_path("/home/ana/private.txt"));
    writer.allow(abs_path("/home/ana/fifo.txt"));

    ASSERT_TRUE(writer.write_text(abs_path("/home/ana/private.txt"), "new"));
    EXPECT_EQ(fs->content(abs_path("/home/ana/private.txt")), "new");
    // MemFs fills this field only through set_permissions, so the value shows that the writer
    // carried the old file's bits over explicitly.
    EXPECT_EQ(fs->inode(abs_path("/home/ana/private.txt"))->permissions, 0600u);

    auto refused = writer.write_text(abs_path("/home/ana/fifo.txt"), "new");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("refusée"), std::string::npos);
    EXPECT_TRUE(fs->inode(abs_path("/home/ana/fifo.txt"))->special);
    // Just the two original names remain, so neither the replacement nor the refusal left a
    // temporary file.
    EXPECT_EQ(fs->names(), (std::vector<std::string>{"fifo.txt", "private.txt"}));
}

TEST(TextFileWriter, RefusesTextThatIsNotUtf8) {
    auto fs = std::make_shared<MemFs>();
    TextFileWriter writer(fs);
    writer.allow(abs_path("/tmp/out.txt"));
    // In order: a byte that never occurs in UTF-8, a two-byte sequence cut short, an overlong "/",
    // the surrogate U+D800, and 0x110000, one past the last code point.
    for (const std::string bad :
         {"\xff", "abc\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(writer.write_text(abs_path("/tmp/out.txt"), bad));
    }
    // Covers empty text and characters of one to four bytes. Every write goes to the same path, so
    // each one after the first replaces a file.
    for (const std::string good : {"", "é", "€", "😀", "plain"}) {
        EXPECT_TRUE(writer.write_text(abs_path("/tmp/out.txt"), good));
    }
}

}  // namespace
}  // namespace quillet
