#include "capture/replace.hpp"

#include <string>

#include "capture/capture.hpp"

namespace quillet {

Result<void> run_replace(const ReplaceDeps& deps, std::string_view text) {
    if (auto written = deps.clipboard.write_text(text); !written) {
        return fail(std::string(kClipboardWriteErrorPrefix) + written.error().message);
    }
    if (auto pasted = deps.inject("Ctrl+V", 'v'); !pasted) return pasted;
    deps.sleeper.sleep(kPasteSettleDelay);
    return {};
}

}  // namespace quillet
