#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "capture/clipboard.hpp"
#include "platform/gnome/mutter_remote_desktop.hpp"

namespace quillet::gnome {

// The clipboard through mutter's RemoteDesktop session: SelectionOwnerChanged
// tells the types and whether the session owns it, SelectionRead reads a type
// into a pipe, SetSelection offers ours and SelectionTransfer asks for it.
// Reads are bounded as on the other backends (1 s and kClipboardTextLimit for
// a text; 1.5 s and kClipboardSnapshotLimit for a snapshot).
//
// The session is closed between captures: GNOME then keeps a copy of what we
// offered last (one type, text preferred) as the clipboard's content. It
// reads that copy at once after each SetSelection, which is not a paste.
class MutterClipboard final : public Clipboard, private MutterSessionListener {
public:
    explicit MutterClipboard(std::shared_ptr<MutterRemoteDesktop> mutter);
    ~MutterClipboard() override;

    Result<std::string> read_text() override;
    Result<void> write_text(std::string_view text) override;
    Result<ClipboardSnapshot> snapshot() override;
    Result<void> restore(const ClipboardSnapshot& snapshot) override;
    std::uint64_t change_count() override;
    std::uint64_t wait_for_change(std::uint64_t seen, SteadyTime deadline) override;
    bool holds_own_write() override;
    PasteFetch wait_until_fetched(const std::optional<std::string>& target,
                                  SteadyTime deadline) override;

private:
    void owner_changed(GVariant* options) override;
    void transfer_requested(const std::string& session, const std::string& type,
                            std::uint32_t serial) override;
    void session_ended() override;

    Result<std::string> read_type(const std::string& session, const std::string& type,
                                  std::size_t limit, SteadyTime deadline);
    Result<void> offer(std::vector<ClipboardItem> items, bool text_write);

    std::shared_ptr<MutterRemoteDesktop> mutter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> types_;  // the selection's, as last announced
    bool ours_ = false;
    bool own_write_pending_ = false;
    std::uint64_t changes_ = 0;
    std::vector<ClipboardItem> offered_;
    bool offered_text_ = false;
    bool keeper_read_pending_ = false;  // GNOME's own copy of our offer, not yet taken
    bool fetched_ = false;
};

}  // namespace quillet::gnome
