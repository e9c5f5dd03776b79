#include "app/app.hpp"

#include "app/origin.hpp"

#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "capture/focus.hpp"
#include "capture/key_injector.hpp"
#include "services/autostart.hpp"
#include "services/credentials.hpp"
#include "services/global_shortcuts.hpp"
#include "services/http_client.hpp"
#include "services/kv_store.hpp"
#include "services/opener.hpp"
#include "services/origin_confirmation.hpp"
#include "services/process_control.hpp"
#include "services/save_dialog.hpp"
#include "services/text_files.hpp"
#include "services/updater.hpp"

namespace quillet {

Services::Services() = default;
Services::~Services() = default;
Services::Services(Services&&) noexcept = default;
Services& Services::operator=(Services&&) noexcept = default;

}  // namespace quillet
