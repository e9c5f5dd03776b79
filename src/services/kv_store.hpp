#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "services/file_system.hpp"

namespace quillet {

// The key-value stores: one JSON object per file of the data folder, held in
// memory once per file and shared by everyone who uses that name (the page and
// the host's capture see the same values, saved or not).
//
// Names are plain file names of the data folder ending in ".json" (letters,
// digits, '.', '_', '-'; no leading dot); anything else is refused, so no call
// can reach a file outside that folder.
//
// A store comes into memory on its first use (open or any other call): a
// missing file gives an empty store; a damaged one gives an empty store too,
// and is kept aside under "<name>.damaged" (or "<name>.damaged-2", …) before
// the next save writes a new one. Damaged: not a JSON object, nested deeper
// than kMaxJsonDepth, larger than kMaxStoreFileBytes, or neither a regular
// file nor a folder (a symbolic link, which is never followed, a FIFO…). A
// file that cannot be read, a folder included, makes the call fail and leaves
// the store unopened.
//
// Saving writes the whole object pretty-printed with two-space indentation,
// members in the order they were first set, members the program never touched
// included; the file is replaced atomically and durably. A store that would
// not fit in kMaxStoreFileBytes is not saved (the file keeps its content).
//
// Threads: every method may be called from any thread. Values are guarded by a
// lock that disk input and output never hold, so the main thread's reads stay
// quick while a save runs; saves of one store are serialised, and each writes
// the values as they are when it starts writing.
class KeyValueStores {
public:
    static constexpr std::size_t kMaxStoreFileBytes = 16 * 1024 * 1024;

    KeyValueStores(std::shared_ptr<FileSystem> fs, std::filesystem::path data_dir);
    ~KeyValueStores();
    KeyValueStores(const KeyValueStores&) = delete;
    KeyValueStores& operator=(const KeyValueStores&) = delete;

    static Result<void> check_name(std::string_view name);
    const std::filesystem::path& data_dir() const { return data_dir_; }

    // Brings the store into memory if it is not there yet (blocks on the disk then).
    Result<void> open(std::string_view name);
    // nullopt when the key is absent.
    Result<std::optional<OrderedJson>> get(std::string_view name, std::string_view key);
    Result<void> set(std::string_view name, std::string_view key, OrderedJson value);
    // Whether the key existed.
    Result<bool> remove(std::string_view name, std::string_view key);
    Result<std::vector<std::string>> keys(std::string_view name);
    // The whole object.
    Result<OrderedJson> entries(std::string_view name);
    // Empties the store in memory.
    Result<void> clear(std::string_view name);
    // Back to the store's defaults; this program's stores have none, so it empties them too.
    Result<void> reset(std::string_view name);
    // Drops what was not saved and reads the file again.
    Result<void> reload(std::string_view name);
    // Writes the store to its file.
    Result<void> save(std::string_view name);

private:
    struct Store {
        OrderedJson values = OrderedJson::object();
        bool damaged = false;  // the file on disk is not ours to overwrite yet
        std::mutex save_mutex;
    };
    struct Loaded {
        OrderedJson values;
        bool damaged = false;
    };

    Result<Loaded> load_file(std::string_view name);
    Result<Store*> store(std::string_view name);
    Result<void> keep_damaged_aside(const std::filesystem::path& file);

    std::shared_ptr<FileSystem> fs_;
    std::filesystem::path data_dir_;
    std::mutex mutex_;  // guards stores_ and every Store::values / damaged
    std::map<std::string, std::unique_ptr<Store>, std::less<>> stores_;
};

}  // namespace quillet
