#pragma once

#include <chrono>
#include <memory>

#include "bridge/router.hpp"
#include "services/worker_pool.hpp"

namespace quillet {

struct App;

// The threads that run the page's blocking service calls: one serial queue
// for the key-value stores (so that the page's calls on a store keep their
// order) and a small pool for the credential store, the autostart entry, text
// files and the clipboard. Replies go back to the main thread through the
// shell. Stop it before the services go: it waits for the calls in progress.
class ServiceWorkers {
public:
    ServiceWorkers();
    void stop();
    // Waits for the calls in progress until `deadline` only; false when some
    // are left behind (see WorkerPool::stop_by).
    bool stop_by(std::chrono::steady_clock::time_point deadline);

    WorkerPool& stores() { return stores_; }
    WorkerPool& blocking() { return blocking_; }

private:
    WorkerPool stores_;
    WorkerPool blocking_;
};

// The page's access to the host's services: each present service adds its
// operations through add_service_command (permission_table.hpp), so that the
// permission table decides what the page may call; the operations the table
// refuses are registered as refused. Absent services add nothing. Every
// argument is checked as untrusted input. Main thread, once, before the
// window exists; `app` must outlive the returned workers, which must outlive
// every call the router dispatches.
[[nodiscard]] std::unique_ptr<ServiceWorkers> register_service_commands(Router& router, App& app);

}  // namespace quillet
