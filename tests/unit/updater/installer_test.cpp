#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/update_installer.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The first bytes of this test program: a valid ELF header of this machine.
std::string own_elf_header() { return read_all("/proc/self/exe").substr(0, 64); }

std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

enum class Fault { None, Fail, Crash };

// Real system calls, numbered in the order the installer makes them; call
// number `at` fails with EIO or ends the process on the spot.
struct FaultySysCalls {
    Fault fault = Fault::None;
    int at = -1;
    int calls = 0;
    std::vector<std::string> names;

    bool go(const char* name) {
        names.emplace_back(name);
        if (calls++ != at) return true;
        if (fault == Fault::Crash) ::_exit(0);
        errno = EIO;
        return false;
    }

    InstallSysCalls make() {
        auto real = real_install_syscalls();
        InstallSysCalls sys;
        sys.open = [this, real](const char* p, int f, mode_t m) {
            return go("open") ? real.open(p, f, m) : -1;
        };
        sys.write = [this, real](int fd, const void* d, size_t n) -> ssize_t {
            if (!go("write")) return -1;
            // Short writes: the installer must keep going.
            return real.write(fd, d, n > 4096 ? 4096 : n);
        };
        sys.fchmod = [this, real](int fd, mode_t m) {
            return go("fchmod") ? real.fchmod(fd, m) : -1;
        };
        sys.fsync = [this, real](int fd) { return go("fsync") ? real.fsync(fd) : -1; };
        sys.close = [this, real](int fd) {
            // A failing close still releases the descriptor, as on Linux.
            bool ok = go("close");
            int r = real.close(fd);
            return ok ? r : -1;
        };
        sys.rename = [this, real](const char* a, const char* b) {
            return go("rename") ? real.rename(a, b) : -1;
        };
        sys.unlink = [this, real](const char* p) { return go("unlink") ? real.unlink(p) : -1; };
        return sys;
    }
};

class InstallerTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillet-installer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        target = dir / "quillet";
        old_program = own_elf_header() + "old program";
        // Larger than one short write, so the write loop is exercised.
        new_program = own_elf_header() + std::string(20000, 'n') + "new program";
        write_old();
    }

    void TearDown() override { fs::remove_all(dir); }

    void write_old() {
        std::ofstream(target, std::ios::binary | std::ios::trunc) << old_program;
        fs::permissions(target, fs::perms(0750));
    }

    Result<void> install(const std::string& package,
                         InstallSysCalls sys = real_install_syscalls()) {
        auto installer = make_executable_installer(target, std::move(sys));
        std::vector<std::uint8_t> bytes(package.begin(), package.end());
        return installer->install(bytes);
    }

    fs::path dir;
    fs::path target;
    std::string old_program;
    std::string new_program;
};

TEST_F(InstallerTest, ReplacesTheExecutableKeepingItsPermissions) {
    auto result = install(new_program);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_all(target), new_program);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"quillet"});
}

TEST_F(InstallerTest, RefusesAPackageThatIsNotAnExecutableOfThisKind) {
    std::string other_machine = new_program;
    other_machine[18] = static_cast<char>(other_machine[18] ^ 0x7f);
    std::string other_class = new_program;
    other_class[4] = other_class[4] == 2 ? 1 : 2;
    for (const std::string& package :
         {std::string("#!/bin/sh\necho hi\n"), std::string("MZ\x90\0", 4) + std::string(100, 'x'),
          std::string(),
          std::string("\x7f"
                      "ELF"),
          other_machine, other_class}) {
        EXPECT_FALSE(install(package));
        EXPECT_EQ(read_all(target), old_program);
        EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"quillet"});
    }
}

TEST_F(InstallerTest, CreatesNothingWhenTheInstalledExecutableIsGone) {
    fs::remove(target);
    EXPECT_FALSE(install(new_program));
    EXPECT_TRUE(folder_entries(dir).empty());
}

// Every system call of a successful install, in order.
std::vector<std::string> successful_run_calls(
    const std::function<Result<void>(InstallSysCalls)>& run) {
    FaultySysCalls counter;
    EXPECT_TRUE(run(counter.make()));
    return counter.names;
}

TEST_F(InstallerTest, AFailureAtEveryStepLeavesTheOldFileByteForByte) {
    auto run = [&](InstallSysCalls sys) { return install(new_program, std::move(sys)); };
    const auto calls = successful_run_calls(run);
    const auto rename_at = std::find(calls.begin(), calls.end(), "rename") - calls.begin();
    ASSERT_LT(rename_at, static_cast<long>(calls.size()));

    for (int k = 0; k < static_cast<int>(calls.size()); ++k) {
        SCOPED_TRACE("failing call " + std::to_string(k) + ": " + calls[k]);
        write_old();
        FaultySysCalls faulty;
        faulty.fault = Fault::Fail;
        faulty.at = k;
        auto result = install(new_program, faulty.make());
        if (k <= rename_at) {
            EXPECT_FALSE(result);
            EXPECT_EQ(read_all(target), old_program);
            // Nothing left behind.
            EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"quillet"});
        } else {
            // Past the rename the new program is in place, whole; a failed
            // flush of the folder is still reported (closing it is not).
            EXPECT_EQ(read_all(target), new_program);
            EXPECT_EQ(static_cast<bool>(result), calls[k] == "close");
        }
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0750u);
    }
}

TEST_F(InstallerTest, ACrashAtEveryStepLeavesAWholeProgram) {
    auto run = [&](InstallSysCalls sys) { return install(new_program, std::move(sys)); };
    const auto calls = successful_run_calls(run);
    const auto rename_at = std::find(calls.begin(), calls.end(), "rename") - calls.begin();

    for (int k = 0; k < static_cast<int>(calls.size()); ++k) {
        SCOPED_TRACE("crash before call " + std::to_string(k) + ": " + calls[k]);
        write_old();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FaultySysCalls faulty;
            faulty.fault = Fault::Crash;
            faulty.at = k;
            (void)install(new_program, faulty.make());
            ::_exit(3);  // the crash point was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_all(target), k <= rename_at ? old_program : new_program);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0750u);
        // A crash may leave the unfinished file beside it, never in its place.
        for (const auto& name : folder_entries(dir)) {
            if (name != "quillet") fs::remove(dir / name);
        }
    }
}

}  // namespace
}  // namespace quillet
