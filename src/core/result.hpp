#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quillet {

// Errors cross every boundary as values. The message is the whole story the
// caller needs; it never carries a secret. `code`, when set, is a stable name
// of the reason that a caller further up can act on (the capture's codes:
// capture/capture_error.hpp); empty when the message is all there is.
struct Error {
    std::string message;
    std::string code = {};
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error{std::move(message)});
}

inline tl::unexpected<Error> fail(std::string message, std::string code) {
    return tl::unexpected<Error>(Error{std::move(message), std::move(code)});
}

}  // namespace quillet
