#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace quillet::webview2 {

// Counts the documents the view has loaded: each navigation to the page
// starts a new one. A reply made for a call of an earlier document must not
// reach the new one, whose call ids start again at 1. Main thread.
class PageGeneration {
public:
    using Post = std::function<void(const std::string& json)>;

    void advance() { ++current_; }
    std::uint64_t current() const { return current_; }

    // `post`, bound to the document shown now: once another one is loaded,
    // what it is given is dropped.
    Post bind(Post post) const {
        return [this, generation = current_, post = std::move(post)](const std::string& json) {
            if (generation == current_) post(json);
        };
    }

private:
    std::uint64_t current_ = 0;
};

}  // namespace quillet::webview2
