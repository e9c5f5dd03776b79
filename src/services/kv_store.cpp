#include "services/kv_store.hpp"

#include <algorithm>

#include "core/json_depth.hpp"
#include "services/atomic_write.hpp"

namespace quillet {
namespace {

constexpr std::size_t kMaxNameLength = 128;

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::string quoted(std::string_view name) { return "« " + std::string(name) + " »"; }

}  // namespace

KeyValueStores::KeyValueStores(std::shared_ptr<FileSystem> fs, std::filesystem::path data_dir)
    : fs_(std::move(fs)), data_dir_(std::move(data_dir)) {}

KeyValueStores::~KeyValueStores() = default;

Result<void> KeyValueStores::check_name(std::string_view name) {
    const bool valid = !name.empty() && name.size() <= kMaxNameLength && name.front() != '.' &&
                       std::all_of(name.begin(), name.end(), is_name_char) && name.size() > 5 &&
                       name.substr(name.size() - 5) == ".json";
    if (!valid) {
        return fail("Nom de magasin refusé : " + std::string(name.substr(0, kMaxNameLength)) +
                    " (un nom de fichier .json du dossier de données est attendu)");
    }
    return {};
}

Result<KeyValueStores::Loaded> KeyValueStores::load_file(std::string_view name) {
    auto file = fs_->read_regular_file(data_dir_ / std::string(name), kMaxStoreFileBytes);
    if (!file) {
        return fail("Impossible de lire le magasin " + quoted(name) + " : " + file.error().message);
    }
    Loaded loaded{OrderedJson::object(), false};
    switch (file->outcome) {
        case RegularFileRead::Outcome::Missing:
            return loaded;
        case RegularFileRead::Outcome::NotRegular:
        case RegularFileRead::Outcome::TooLarge:
            loaded.damaged = true;
            return loaded;
        case RegularFileRead::Outcome::Read:
            break;
    }
    if (is_blank(file->content)) {
        return loaded;
    }
    auto parsed = parse_json_depth_limited<OrderedJson>(file->content);
    if (parsed.value.is_object() && !parsed.too_deep) {
        loaded.values = std::move(parsed.value);
    } else {
        // Not JSON, a JSON value that is not an object, or nested too deep.
        loaded.damaged = true;
    }
    return loaded;
}

Result<KeyValueStores::Store*> KeyValueStores::store(std::string_view name) {
    if (auto ok = check_name(name); !ok) {
        return tl::unexpected(ok.error());
    }
    {
        std::lock_guard lock(mutex_);
        if (auto it = stores_.find(name); it != stores_.end()) {
            return it->second.get();
        }
    }
    // Read outside the lock; if another thread opened the store meanwhile, its copy wins.
    auto loaded = load_file(name);
    if (!loaded) {
        return tl::unexpected(loaded.error());
    }
    std::lock_guard lock(mutex_);
    auto [it, inserted] = stores_.try_emplace(std::string(name), nullptr);
    if (inserted) {
        it->second = std::make_unique<Store>();
        it->second->values = std::move(loaded->values);
        it->second->damaged = loaded->damaged;
    }
    return it->second.get();
}

Result<void> KeyValueStores::open(std::string_view name) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    return {};
}

Result<std::optional<OrderedJson>> KeyValueStores::get(std::string_view name,
                                                       std::string_view key) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    std::lock_guard lock(mutex_);
    auto it = (*s)->values.find(key);
    if (it == (*s)->values.end()) {
        return std::optional<OrderedJson>();
    }
    return std::optional<OrderedJson>(*it);
}

Result<void> KeyValueStores::set(std::string_view name, std::string_view key, OrderedJson value) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    std::lock_guard lock(mutex_);
    (*s)->values[std::string(key)] = std::move(value);
    return {};
}

Result<bool> KeyValueStores::remove(std::string_view name, std::string_view key) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    std::lock_guard lock(mutex_);
    return (*s)->values.erase(std::string(key)) > 0;
}

Result<std::vector<std::string>> KeyValueStores::keys(std::string_view name) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& item : (*s)->values.items()) {
        names.push_back(item.key());
    }
    return names;
}

Result<OrderedJson> KeyValueStores::entries(std::string_view name) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    std::lock_guard lock(mutex_);
    return (*s)->values;
}

Result<void> KeyValueStores::clear(std::string_view name) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    std::lock_guard lock(mutex_);
    (*s)->values = OrderedJson::object();
    return {};
}

Result<void> KeyValueStores::reset(std::string_view name) { return clear(name); }

Result<void> KeyValueStores::reload(std::string_view name) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    auto loaded = load_file(name);
    if (!loaded) {
        return tl::unexpected(loaded.error());
    }
    std::lock_guard lock(mutex_);
    (*s)->values = std::move(loaded->values);
    (*s)->damaged = loaded->damaged;
    return {};
}

Result<void> KeyValueStores::keep_damaged_aside(const std::filesystem::path& file) {
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path aside = file;
        aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        auto taken = fs_->exists(aside);
        if (!taken) {
            return tl::unexpected(taken.error());
        }
        if (*taken) {
            continue;
        }
        auto moved = fs_->rename(file, aside);
        if (!moved) {
            return moved;
        }
        return fs_->sync_dir(file.parent_path());
    }
    return fail("trop de copies endommagées");
}

Result<void> KeyValueStores::save(std::string_view name) {
    auto s = store(name);
    if (!s) {
        return tl::unexpected(s.error());
    }
    Store& target = **s;
    std::lock_guard saving(target.save_mutex);
    std::string text;
    bool damaged = false;
    {
        std::lock_guard lock(mutex_);
        text = target.values.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
        damaged = target.damaged;
    }
    text += '\n';
    const std::filesystem::path file = data_dir_ / std::string(name);
    auto failed = [&](const Error& error) -> Result<void> {
        return fail("Impossible d'enregistrer le magasin " + quoted(name) + " : " + error.message);
    };
    // A file this program could not read back would be lost at the next start.
    if (text.size() > kMaxStoreFileBytes) {
        return failed(Error{"plus de " + std::to_string(kMaxStoreFileBytes) + " octets"});
    }
    if (auto made = fs_->create_dirs(data_dir_); !made) {
        return failed(made.error());
    }
    if (damaged) {
        auto present = fs_->exists(file);
        if (!present) {
            return failed(present.error());
        }
        if (*present) {
            if (auto kept = keep_damaged_aside(file); !kept) {
                return failed(kept.error());
            }
        }
        std::lock_guard lock(mutex_);
        target.damaged = false;
    }
    if (auto written = write_file_atomically(*fs_, file, text, FileMode::Private); !written) {
        return failed(written.error());
    }
    return {};
}

}  // namespace quillet
