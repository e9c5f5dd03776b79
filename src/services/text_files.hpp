#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "core/result.hpp"
#include "services/file_system.hpp"

namespace quillet {

// Writes UTF-8 text files for the page, but only at paths that the user chose
// in the save dialog during this run: a script in the page can never pick a
// file to overwrite by itself.
//
// Threads: any thread; write_text blocks on the disk.
class TextFileWriter {
public:
    explicit TextFileWriter(std::shared_ptr<FileSystem> fs);

    // Records a path the user chose in the save dialog (an absolute path).
    void allow(const std::filesystem::path& chosen);

    // Replaces the file at `path` with `contents` atomically: a new file gets
    // the user's usual permissions, a replaced one keeps its own. Refused
    // unless `path` was allowed; refused as well when `contents` is not valid
    // UTF-8, or when `path` names anything but a regular file or nothing (a
    // symbolic link, wherever it points, a FIFO, a folder).
    Result<void> write_text(std::string_view path, std::string_view contents);

private:
    std::shared_ptr<FileSystem> fs_;
    std::mutex mutex_;
    std::set<std::filesystem::path> allowed_;
};

}  // namespace quillet
