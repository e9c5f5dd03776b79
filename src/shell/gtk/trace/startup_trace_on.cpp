#include <time.h>

#include <cstdio>
#include <set>
#include <string>

#include "shell/gtk/startup_trace.hpp"

namespace quillet::gtk {

void trace_startup(const char* mark) {
    static std::set<std::string> seen;
    if (!seen.insert(mark).second) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "startup %s %lld\n", mark,
                 static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stderr);
}

}  // namespace quillet::gtk
