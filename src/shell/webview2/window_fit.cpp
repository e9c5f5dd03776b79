#include "shell/webview2/window_fit.hpp"

#include <algorithm>

namespace quillet::webview2 {

Box fit_in_work_area(int width, int height, const Box& work_area) {
    Box placed;
    placed.width = std::clamp(width, 0, std::max(work_area.width, 0));
    placed.height = std::clamp(height, 0, std::max(work_area.height, 0));
    placed.left = work_area.left + (work_area.width - placed.width) / 2;
    placed.top = work_area.top + (work_area.height - placed.height) / 2;
    return placed;
}

}  // namespace quillet::webview2
