#include "platform/gnome/mutter_clipboard.hpp"

#include <algorithm>
#include <array>

#include "capture/text.hpp"
#include "platform/portal/clipboard_pipe.hpp"
#include "platform/portal/string_list.hpp"

namespace quillet::gnome {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReadTimeout{1000};
constexpr std::chrono::milliseconds kSnapshotTimeout{1500};
constexpr std::chrono::milliseconds kServeTimeout{1000};

constexpr std::array<const char*, 3> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING",
                                                "text/plain"};

bool is_text_type(std::string_view type) {
    return std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end();
}

// The types of which GNOME keeps a copy when the selection changes hands.
bool kept_by_gnome(std::string_view type) {
    constexpr std::array<std::string_view, 9> kKept{"text/plain",   "text/plain;charset=utf-8",
                                                    "image/png",    "image/jpeg",
                                                    "image/bmp",    "image/gif",
                                                    "image/tiff",   "image/webp",
                                                    "image/svg+xml"};
    return std::find(kKept.begin(), kKept.end(), type) != kKept.end();
}

int remaining_ms(SteadyTime deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

MutterClipboard::MutterClipboard(std::shared_ptr<MutterRemoteDesktop> mutter)
    : mutter_(std::move(mutter)) {
    mutter_->set_listener(this);
}

MutterClipboard::~MutterClipboard() { mutter_->set_listener(nullptr); }

void MutterClipboard::owner_changed(GVariant* options) {
    portal::VariantPtr types(g_variant_lookup_value(options, "mime-types", nullptr));
    gboolean is_owner = FALSE;
    g_variant_lookup(options, "session-is-owner", "b", &is_owner);
    std::lock_guard lock(mutex_);
    types_ = portal::string_list(types.get());
    ours_ = is_owner != FALSE;
    own_write_pending_ = false;
    ++changes_;
    changed_.notify_all();
}

void MutterClipboard::session_ended() {
    std::lock_guard lock(mutex_);
    // GNOME keeps its copy of our last offer; it is no longer ours to serve.
    ours_ = false;
    own_write_pending_ = false;
    keeper_read_pending_ = false;
    changed_.notify_all();
}

void MutterClipboard::transfer_requested(const std::string& session, const std::string& type,
                                         std::uint32_t serial) {
    std::string data;
    bool found = false;
    bool counts_as_paste = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& item : offered_) {
            if (item.format == type) {
                data = item.data;
                found = true;
                break;
            }
        }
        // GNOME's own copy comes first, right after the owner changed.
        if (keeper_read_pending_ && kept_by_gnome(type)) {
            keeper_read_pending_ = false;
        } else {
            counts_as_paste = offered_text_ && is_text_type(type);
        }
    }
    bool written = false;
    if (found) {
        GUnixFDList* fds = nullptr;
        auto reply = mutter_->call(session, "SelectionWrite", g_variant_new("(u)", serial),
                                   std::chrono::seconds(1), &fds);
        if (reply) {
            if (auto fd = portal::answered_fd(*reply, fds)) {
                written = portal::write_pipe(*fd, data, Clock::now() + kServeTimeout);
            }
        }
    }
    (void)mutter_->call(session, "SelectionWriteDone",
                        g_variant_new("(ub)", serial, written ? TRUE : FALSE));
    if (written && counts_as_paste) {
        std::lock_guard lock(mutex_);
        fetched_ = true;
        changed_.notify_all();
    }
}

Result<std::string> MutterClipboard::read_type(const std::string& session, const std::string& type,
                                               std::size_t limit, SteadyTime deadline) {
    GUnixFDList* fds = nullptr;
    auto reply = mutter_->call(session, "SelectionRead", g_variant_new("(s)", type.c_str()),
                               std::chrono::milliseconds(remaining_ms(deadline) + 1), &fds);
    if (!reply) return fail("lecture du presse-papiers : " + reply.error().message);
    auto fd = portal::answered_fd(*reply, fds);
    if (!fd) return tl::unexpected(fd.error());
    return portal::read_pipe(*fd, limit, deadline);
}

Result<std::string> MutterClipboard::read_text() {
    auto use = mutter_->use();
    if (!use) return tl::unexpected(use.error());
    std::string type;
    {
        std::lock_guard lock(mutex_);
        // Mutter will not read a session its own selection: it is what we offered.
        if (ours_) {
            for (const char* candidate : kTextTypes) {
                for (const auto& item : offered_) {
                    if (item.format == candidate) return sanitize_utf8(cut_at_nul(item.data));
                }
            }
            return fail("le presse-papiers ne contient pas de texte");
        }
        if (types_.empty()) return fail("le presse-papiers est vide");
        for (const char* candidate : kTextTypes) {
            if (std::find(types_.begin(), types_.end(), candidate) != types_.end()) {
                type = candidate;
                break;
            }
        }
    }
    if (type.empty()) return fail("le presse-papiers ne contient pas de texte");
    auto data = read_type(use->path(), type, kClipboardTextLimit, Clock::now() + kReadTimeout);
    if (!data) return data;
    return sanitize_utf8(cut_at_nul(*data));
}

Result<void> MutterClipboard::offer(std::vector<ClipboardItem> items, bool text_write) {
    auto use = mutter_->use();
    if (!use) return tl::unexpected(use.error());
    GVariantBuilder types;
    g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
    bool kept = false;
    for (const auto& item : items) {
        g_variant_builder_add(&types, "s", item.format.c_str());
        kept = kept || kept_by_gnome(item.format);
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
    {
        std::lock_guard lock(mutex_);
        offered_ = std::move(items);
        offered_text_ = text_write;
        fetched_ = false;
        own_write_pending_ = true;
        keeper_read_pending_ = kept;
    }
    auto set = mutter_->call(use->path(), "SetSelection",
                             g_variant_new("(@a{sv})", g_variant_builder_end(&options)));
    if (!set) {
        std::lock_guard lock(mutex_);
        own_write_pending_ = false;
        return fail("écriture du presse-papiers : " + set.error().message);
    }
    return {};
}

Result<void> MutterClipboard::write_text(std::string_view text) {
    std::vector<ClipboardItem> items;
    for (const char* type : kTextTypes) items.push_back({type, std::string(text)});
    return offer(std::move(items), true);
}

Result<ClipboardSnapshot> MutterClipboard::snapshot() {
    auto use = mutter_->use();
    if (!use) return tl::unexpected(use.error());
    std::vector<std::string> types;
    {
        std::lock_guard lock(mutex_);
        if (ours_) return ClipboardSnapshot{offered_, {}};
        types = types_;
    }
    ClipboardSnapshot snapshot;
    const auto deadline = Clock::now() + kSnapshotTimeout;
    std::size_t total = 0;
    for (const auto& type : types) {
        auto data = read_type(use->path(), type, kClipboardSnapshotLimit - total, deadline);
        if (!data) {
            snapshot.skipped.push_back(type);
            continue;
        }
        total += data->size();
        snapshot.items.push_back({type, std::move(*data)});
    }
    return snapshot;
}

Result<void> MutterClipboard::restore(const ClipboardSnapshot& snapshot) {
    // Giving the selection up would bring back GNOME's copy of our last
    // offer (the rewrite): an empty text is the nearest to an empty clipboard.
    if (snapshot.items.empty()) {
        std::vector<ClipboardItem> empty;
        for (const char* type : kTextTypes) empty.push_back({type, {}});
        return offer(std::move(empty), false);
    }
    return offer(snapshot.items, false);
}

std::uint64_t MutterClipboard::change_count() {
    std::lock_guard lock(mutex_);
    return changes_;
}

std::uint64_t MutterClipboard::wait_for_change(std::uint64_t seen, SteadyTime deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return changes_ != seen; });
    return changes_;
}

bool MutterClipboard::holds_own_write() {
    std::lock_guard lock(mutex_);
    return ours_ || own_write_pending_;
}

// mutter does not say who reads our offer.
PasteFetch MutterClipboard::wait_until_fetched(const std::optional<std::string>&,
                                               SteadyTime deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline,
                        [&] { return fetched_ || (!ours_ && !own_write_pending_); });
    return fetched_ ? PasteFetch::Unrecognised : PasteFetch::Pending;
}

}  // namespace quillet::gnome
