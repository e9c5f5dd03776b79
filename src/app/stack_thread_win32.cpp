#include <windows.h>

#include <process.h>

#include <string>

#include "app/stack_thread.hpp"

namespace quillet {

namespace {

unsigned __stdcall thread_main(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return 0;
}

struct HandleGuard {
    HANDLE handle = nullptr;
    ~HandleGuard() {
        if (handle != nullptr) CloseHandle(handle);
    }
};

// The smallest stack Windows gives a thread (its allocation granularity).
constexpr std::size_t kMinStackBytes = 64 * 1024;

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job) {
    // Windows rounds any size up, so refuse what POSIX would refuse rather
    // than run the job on a stack other than the one asked for.
    if (stack_bytes < kMinStackBytes || stack_bytes > 0xFFFF'FFFFu) {
        return fail("thread stack size refused: " + std::to_string(stack_bytes) + " bytes");
    }
    // A reservation, like the POSIX stack size: committed as the thread grows.
    HandleGuard thread{reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, &job,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr))};
    if (thread.handle == nullptr) {
        return fail("cannot create thread: error " + std::to_string(GetLastError()));
    }
    if (WaitForSingleObject(thread.handle, INFINITE) != WAIT_OBJECT_0) {
        return fail("cannot join thread: error " + std::to_string(GetLastError()));
    }
    return {};
}

}  // namespace quillet
