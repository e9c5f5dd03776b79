#include "platform/portal/string_list.hpp"

namespace quillet::portal {

std::vector<std::string> string_list(GVariant* value) {
    std::vector<std::string> out;
    if (value == nullptr) return out;
    VariantPtr list;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(as)"))) {
        list.reset(g_variant_get_child_value(value, 0));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        list.reset(g_variant_ref(value));
    } else {
        return out;
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const char* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
    return out;
}

}  // namespace quillet::portal
