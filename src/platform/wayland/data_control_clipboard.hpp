#pragma once

#include <memory>

#include "capture/clipboard.hpp"
#include "core/result.hpp"

namespace quillet {

// The clipboard through the compositor's data-control interface (wlroots
// compositors; ext-data-control where offered, else wlr's), which works while our window is not
// focused (GTK's own clipboard does not on Wayland). A thread of its own, on a connection of its
// own, follows the selection and serves what we offer, so that other
// applications get our data while the main thread waits in a capture.
//
// Changes are the device's selection events (our own writes included); a
// fetch of our text is the compositor asking our source to send a text type.
// Reads are bounded like the X11 ones: 1 s and kClipboardTextLimit for a
// text, 1.5 s and kClipboardSnapshotLimit for a whole snapshot.
enum class DataControlProtocol { Wlr, Ext };

class DataControlClipboard final : public Clipboard {
public:
    // Fails when the compositor offers no such data-control manager or seat.
    static Result<std::unique_ptr<DataControlClipboard>> create(DataControlProtocol protocol);
    ~DataControlClipboard() override;

    Result<std::string> read_text() override;
    Result<void> write_text(std::string_view text) override;
    Result<ClipboardSnapshot> snapshot() override;
    Result<void> restore(const ClipboardSnapshot& snapshot) override;
    std::uint64_t change_count() override;
    std::uint64_t wait_for_change(std::uint64_t seen, SteadyTime deadline) override;
    bool holds_own_write() override;
    PasteFetch wait_until_fetched(const std::optional<std::string>& target,
                                  SteadyTime deadline) override;

    struct Impl;

private:
    explicit DataControlClipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillet
