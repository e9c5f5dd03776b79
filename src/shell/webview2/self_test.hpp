#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet::webview2 {

// `quillet --self-test <picture.png>`, in automation builds only: the window
// loads the page, waits for it to talk over the bridge, saves a picture of
// the view and ends (0), or ends with 1 when that does not happen within
// `deadline`. Nothing asks the user anything meanwhile (no message box).
struct SelfTest {
    std::filesystem::path picture;
    std::chrono::seconds deadline{120};
};

// The self-test a command line asks for; nullopt when it asks for none, or
// when this is not an automation build (the usual usage error follows).
std::optional<SelfTest> self_test_from_arguments(const std::vector<std::string>& arguments,
                                                 bool automation);

// When the page has shown it talks over the bridge: a call of the page was
// answered, and a later call came after that answer, so the page took it in
// and went on. Main thread.
class SelfTestProgress {
public:
    void on_call() {
        if (replies_ > 0) answered_ = true;
    }
    void on_reply() { ++replies_; }
    bool page_answered() const { return answered_; }

private:
    int replies_ = 0;
    bool answered_ = false;
};

}  // namespace quillet::webview2
