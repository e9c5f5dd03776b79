#include "platform/linux/linux_process_control.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.hpp"

namespace quillet {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(LinuxProcessControl, RestartRunsTheSameExecutableWithNoArgumentsAndNoInheritedDescriptors) {
    TempDir tmp;
    const auto program = tmp.path() / "program";
    const auto report = tmp.path() / "report";
    // Stands for the program: reports its arguments and whether descriptor 7 is open.
    write_text(program,
               "#!/bin/sh\n"
               "{ echo \"args=$#\"; if [ -e /proc/$$/fd/7 ]; then echo fd7=open; else echo "
               "fd7=closed; fi; }"
               " > \"" +
                   report.string() + "\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(STDERR_FILENO, 7);  // an inherited descriptor, without close-on-exec
        auto control = make_linux_process_control(program.string());
        control->request_restart();
        if (!control->restart_requested()) ::_exit(98);
        (void)control->restart_now();
        ::_exit(99);  // exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(report), "args=0\nfd7=closed\n");
}

TEST(LinuxProcessControl, RestartReportsAnExecutableThatIsGone) {
    const pid_t child = ::fork();  // restart_now() changes the process's descriptors
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto restarted = make_linux_process_control("/nonexistent/quillet")->restart_now();
        ::_exit(!restarted && restarted.error().message.find("redémarrer") != std::string::npos
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LinuxProcessControl, KnowsItsOwnExecutable) {
    auto path = current_executable();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path), std::filesystem::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace quillet
