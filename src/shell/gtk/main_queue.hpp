#pragma once

#include <glib.h>

#include <memory>
#include <utility>

namespace quillet::gtk {

// Queues `job` to the default main context, from any thread: it runs, and is
// destroyed with everything it holds, on the thread that iterates that context
// (the main thread). It never runs before this returns. g_main_context_invoke
// would run it at once on a caller that manages to acquire the context, which
// any thread can whenever the main loop is not running. A job still queued
// when the loop has stopped for good is never run nor destroyed.
template <class Job>
void queue_on_main_context(Job job) {
    auto boxed = std::make_unique<Job>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Job*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
}

// Like queue_on_main_context, but the job runs once `delay_ms` have passed.
template <class Job>
void queue_on_main_context_after(unsigned delay_ms, Job job) {
    auto boxed = std::make_unique<Job>(std::move(job));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        [](gpointer data) -> gboolean {
            (*static_cast<Job*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
}

}  // namespace quillet::gtk
