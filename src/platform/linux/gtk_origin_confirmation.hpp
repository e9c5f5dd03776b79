#pragma once

#include <memory>

#include "services/origin_confirmation.hpp"

namespace quillet {

// A GTK message dialog, modal to the program's window, whose answer the page
// cannot give: "Annuler" is the default, the user must choose the server.
std::unique_ptr<OriginConfirmation> make_gtk_origin_confirmation();

}  // namespace quillet
