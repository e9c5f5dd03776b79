#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quillet {

struct FileFilter {
    std::string name;                     // "Text"
    std::vector<std::string> extensions;  // without the dot: "txt"
};

struct SaveDialogOptions {
    std::string suggested_name;  // a file name only; empty for none
    std::vector<FileFilter> filters;
};

// The system's save-file dialog.
class SaveDialog {
public:
    using Done = std::function<void(Result<std::optional<std::string>>)>;

    virtual ~SaveDialog() = default;

    // Main thread only. Shows the dialog and returns at once; `done` runs later
    // on the main thread, exactly once, with the absolute path the user chose,
    // nullopt when the dialog was dismissed, or an error (one dialog at a time).
    virtual void ask_save_path(SaveDialogOptions options, Done done) = 0;
};

}  // namespace quillet
