#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet {

// The protected storage of the OpenAI API key: one entry of the system's
// credential store that belongs to the program.
//
// Every call may block (a system service answers it, and may ask the user):
// never call it on the main thread. Calls may come from any other thread.
// Neither the key nor any part of it ever appears in an error message, a log
// or a file in the clear; when the credential store cannot be reached, writing
// fails and the key is written nowhere else.
class Credentials {
public:
    virtual ~Credentials() = default;

    // The stored key, or nullopt when none is stored (also when no credential
    // store is reachable: then nothing can be stored either).
    virtual Result<std::optional<std::string>> read() = 0;
    // Stores `key`, replacing any previous one.
    virtual Result<void> write(std::string_view key) = 0;
    // Deletes the stored key; succeeds when there is none.
    virtual Result<void> remove() = 0;
};

}  // namespace quillet
