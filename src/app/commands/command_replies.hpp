#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bridge/router.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

struct App;
class WorkerPool;

// What the service commands share: the wording of a bad argument, and the
// ways an answer reaches the page from the main thread.
std::string arg_problem(std::string_view name, std::string_view command, std::string_view what);

// Runs `work` on `pool` and replies with its result on the main thread.
void reply_from(App& app, WorkerPool& pool, Reply reply, std::function<Result<Json>()> work);

// Answers on the main thread, from any thread.
Reply on_main(App& app, Reply reply);

void answer_void(Result<void> done, Reply& reply);
Result<Json> null_or_error(Result<void> done);

}  // namespace quillet
