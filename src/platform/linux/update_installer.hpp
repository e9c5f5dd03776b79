#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "services/update_engine.hpp"

namespace quillet {

// The system calls the installer makes, in the order it makes them, so that
// tests can make any one of them fail, or stop the process right before it.
struct InstallSysCalls {
    std::function<int(const char* path, int flags, mode_t mode)> open;
    std::function<ssize_t(int fd, const void* data, size_t size)> write;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(const char* path)> unlink;
};

InstallSysCalls real_install_syscalls();

// Replaces the executable at `target` with a package that is a bare
// executable: the package is written to a new file beside the target, given
// the target's permissions, flushed to disk, closed and renamed over the
// target, then the folder is flushed. A crash at any point leaves either the
// old file or the new one, whole. On failure the new file is removed and the
// target is left as it was (except when only the final flush of the folder
// failed: the new file is then in place, and the failure is still reported).
// Refuses a package that is not an ELF executable of the target's kind
// (class, byte order and machine), so that a wrong package cannot leave a
// program that does not start. Blocking; one call at a time.
std::unique_ptr<UpdateInstaller> make_executable_installer(
    std::filesystem::path target, InstallSysCalls sys = real_install_syscalls());

}  // namespace quillet
