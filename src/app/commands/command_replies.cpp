#include "app/commands/command_replies.hpp"

#include <memory>
#include <utility>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "services/worker_pool.hpp"

namespace quillet {

std::string arg_problem(std::string_view name, std::string_view command, std::string_view what) {
    return "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
           "`: " + std::string(what);
}

void reply_from(App& app, WorkerPool& pool, Reply reply, std::function<Result<Json>()> work) {
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    const bool posted = pool.post([&app, shared_reply, work = std::move(work)] {
        auto result = work();
        // Dropped when the loop has ended: nobody is left to answer.
        (void)app.shell.run_on_main([shared_reply, result = std::move(result)]() mutable {
            (*shared_reply)(std::move(result));
        });
    });
    if (!posted) {
        (*shared_reply)(fail("Le service s'arrête"));
    }
}

Reply on_main(App& app, Reply reply) {
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    return [&app, shared_reply](Result<Json> result) {
        (void)app.shell.run_on_main([shared_reply, result = std::move(result)]() mutable {
            (*shared_reply)(std::move(result));
        });
    };
}

void answer_void(Result<void> done, Reply& reply) {
    if (!done) {
        reply(tl::unexpected(done.error()));
    } else {
        reply(Json(nullptr));
    }
}

Result<Json> null_or_error(Result<void> done) {
    if (!done) {
        return tl::unexpected(done.error());
    }
    return Json(nullptr);
}

}  // namespace quillet
