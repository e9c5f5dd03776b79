#pragma once

namespace quillet::webview2 {

struct Box {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Where the window first shows: `width` × `height` (its outer size in
// pixels) centred in `work_area` (the monitor without its task bar), made
// smaller where it would not fit, so that at a large scale (175 % on 1080p)
// the window never starts taller than the screen.
Box fit_in_work_area(int width, int height, const Box& work_area);

}  // namespace quillet::webview2
