#include "shell/webview2/policies.hpp"

#include <string>

#include "app/config.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/com.hpp"

namespace quillet::webview2 {

namespace {

template <class Args>
bool goes_to_page(Args* args, const AppConfig& config) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) return false;
    const std::string address = uri != nullptr ? win::to_utf8(uri) : std::string();
    CoTaskMemFree(uri);
    return is_page_address(config, address);
}

HRESULT apply_settings(ICoreWebView2* view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (HRESULT hr = view->get_Settings(settings.put()); FAILED(hr)) return hr;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Older runtimes lack the interface; their accelerator keys stay as they are.
    if (auto third = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3); third) {
        third->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    return S_OK;
}

}  // namespace

HRESULT apply_page_policies(ICoreWebView2* view, const AppConfig& config) {
    if (HRESULT hr = apply_settings(view); FAILED(hr)) return hr;
    const AppConfig* page = &config;
    EventRegistrationToken token{};

    auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>(
        [page](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (!goes_to_page(args, *page)) args->put_Cancel(TRUE);
            return S_OK;
        });
    if (HRESULT hr = view->add_NavigationStarting(navigation.get(), &token); FAILED(hr)) return hr;
    if (HRESULT hr = view->add_FrameNavigationStarting(navigation.get(), &token); FAILED(hr))
        return hr;

    auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled without a new view: window.open gives null, nothing opens.
            args->put_Handled(TRUE);
            return S_OK;
        });
    if (HRESULT hr = view->add_NewWindowRequested(new_window.get(), &token); FAILED(hr)) return hr;

    auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler,
                                   IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2PermissionRequestedEventArgs*>(
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
        });
    return view->add_PermissionRequested(permission.get(), &token);
}

}  // namespace quillet::webview2
