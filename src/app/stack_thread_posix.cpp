#include <pthread.h>

#include <cstring>
#include <string>

#include "app/stack_thread.hpp"

namespace quillet {

namespace {

void* thread_main(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

struct AttrGuard {
    pthread_attr_t attr{};
    bool live = false;
    ~AttrGuard() {
        if (live) pthread_attr_destroy(&attr);
    }
};

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job) {
    AttrGuard guard;
    if (int err = pthread_attr_init(&guard.attr); err != 0) return fail(std::strerror(err));
    guard.live = true;
    if (int err = pthread_attr_setstacksize(&guard.attr, stack_bytes); err != 0) {
        return fail(std::string("thread stack size refused: ") + std::strerror(err));
    }
    pthread_t thread{};
    if (int err = pthread_create(&thread, &guard.attr, thread_main, &job); err != 0) {
        return fail(std::string("cannot create thread: ") + std::strerror(err));
    }
    if (int err = pthread_join(thread, nullptr); err != 0) {
        return fail(std::string("cannot join thread: ") + std::strerror(err));
    }
    return {};
}

}  // namespace quillet
