#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quillet {

// Errors cross every boundary as values. The message is the whole story the
// caller needs; it never carries a secret.
struct Error {
    std::string message;
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error{std::move(message)});
}

}  // namespace quillet
