#include "app/select_all_option.hpp"

#include "app/app.hpp"
#include "services/kv_store.hpp"

namespace quillet {

Json read_select_all_option(App& app) {
    if (!app.services.stores) return Json();
    auto value = app.services.stores->get(kSettingsStorePath, kSelectAllKey);
    if (!value || !value->has_value()) return Json();
    return Json(**value);
}

}  // namespace quillet
