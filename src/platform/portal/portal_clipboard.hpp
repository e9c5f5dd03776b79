#pragma once

#include <memory>
#include <thread>

#include "capture/clipboard.hpp"
#include "platform/portal/remote_desktop_session.hpp"

namespace quillet {

// The clipboard through the Clipboard portal, inside the RemoteDesktop
// session (GNOME 45+, KDE 6.4+). The portal tells who owns the selection and
// its types (SelectionOwnerChanged), reads a type into a pipe
// (SelectionRead), and asks us for our data when someone pastes
// (SelectionTransfer → SelectionWrite → SelectionWriteDone, on a serving
// thread of our own, never on the bus thread). Reads are bounded
// like the other backends' (1 s and kClipboardTextLimit for a text, 1.5 s and
// kClipboardSnapshotLimit for a snapshot).
class PortalClipboard final : public Clipboard {
public:
    explicit PortalClipboard(std::shared_ptr<portal::RemoteDesktopSession> session);
    ~PortalClipboard() override;

    Result<std::string> read_text() override;
    Result<void> write_text(std::string_view text) override;
    Result<ClipboardSnapshot> snapshot() override;
    Result<void> restore(const ClipboardSnapshot& snapshot) override;
    std::uint64_t change_count() override;
    std::uint64_t wait_for_change(std::uint64_t seen, SteadyTime deadline) override;
    bool holds_own_write() override;
    PasteFetch wait_until_fetched(const std::optional<std::string>& target,
                                  SteadyTime deadline) override;

    struct State;

private:
    Result<std::string> session_handle();
    Result<std::string> read_type(const std::string& handle, const std::string& type,
                                  std::size_t limit, SteadyTime deadline);
    Result<void> offer(std::vector<ClipboardItem> items, bool text_write);

    std::shared_ptr<portal::RemoteDesktopSession> session_;
    std::shared_ptr<State> state_;
    unsigned owner_signal_ = 0;
    unsigned transfer_signal_ = 0;
    std::thread server_;  // serves SelectionTransfer, one at a time
};

}  // namespace quillet
