#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/focus.hpp"
#include "core/result.hpp"
#include "platform/portal/portal_bus.hpp"

namespace quillet {

// The focused window as KWin tells it: a KWin script loaded for quillet's
// life (KWin's scripting over D-Bus, no dialog) reports each activated
// window's id to an object of ours, callable by KWin alone. KWin has no way
// to ask a window whether it has handled our keys: ping answers false.
class KWinFocusProbe final : public FocusProbe {
public:
    // Fails when KWin's scripting does not answer or the script reports
    // nothing.
    static Result<std::unique_ptr<KWinFocusProbe>> create(std::shared_ptr<portal::Bus> bus);
    ~KWinFocusProbe() override;

    std::optional<std::string> focused_window() override;
    bool ping() override { return false; }
    bool ping_pending() override { return false; }

    // The script that reports to `service` (this connection's unique name).
    static std::string script_text(const std::string& service);
    // Called with each report (bus thread); `sender` must be KWin.
    void report(const std::string& sender, std::string window);

private:
    explicit KWinFocusProbe(std::shared_ptr<portal::Bus> bus);
    Result<void> start();

    std::shared_ptr<portal::Bus> bus_;
    std::string kwin_;  // KWin's unique name
    std::filesystem::path script_;
    unsigned object_ = 0;
    bool loaded_ = false;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::optional<std::string> focused_;
    bool heard_ = false;
};

}  // namespace quillet
