#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/windows/wide.hpp"
#include "platform/windows/win32_autostart.hpp"
#include "platform/windows/win32_credentials.hpp"
#include "platform/windows/win32_file_system.hpp"
#include "platform/windows/win32_global_shortcuts.hpp"
#include "platform/windows/win32_key_injector.hpp"
#include "services/kv_store.hpp"
#include "services/text_files.hpp"

namespace quillet {
namespace {

std::string unique_name(const std::string& base) {
    return base + "-" + std::to_string(GetCurrentProcessId());
}

TEST(Win32Credentials, RoundTripAndAbsence) {
    auto credentials = make_win32_credentials(unique_name("com.brindle.quillet.test"));
    ASSERT_TRUE(credentials->remove());
    EXPECT_EQ(credentials->read().value(), std::nullopt);
    ASSERT_TRUE(credentials->write("sk-test-clé-1"));
    EXPECT_EQ(credentials->read().value(), "sk-test-clé-1");
    ASSERT_TRUE(credentials->write("sk-test-2"));
    EXPECT_EQ(credentials->read().value(), "sk-test-2");
    ASSERT_TRUE(credentials->remove());
    EXPECT_EQ(credentials->read().value(), std::nullopt);
    EXPECT_TRUE(credentials->remove());
}

TEST(Win32Credentials, EachServerHasItsOwnKey) {
    const std::string id = unique_name("com.brindle.quillet.test");
    auto openai = make_win32_credentials(id);
    auto local = make_win32_endpoint_credentials(id, "http://localhost:11434");
    auto gateway = make_win32_endpoint_credentials(id, "https://gateway.example");
    ASSERT_TRUE(openai->write("sk-openai"));
    ASSERT_TRUE(local->write("local-key"));
    EXPECT_EQ(gateway->read().value(), std::nullopt);
    EXPECT_EQ(openai->read().value(), "sk-openai");
    EXPECT_EQ(make_win32_endpoint_credentials(id, "http://localhost:11434")->read().value(),
              "local-key");
    ASSERT_TRUE(local->remove());
    EXPECT_EQ(openai->read().value(), "sk-openai");
    EXPECT_TRUE(openai->remove());
}

std::optional<std::wstring> run_value(const std::wstring& name) {
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, data,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

TEST(Win32Autostart, TheRunValueStartsTheQuotedExecutableAndFollowsTheUsersSwitch) {
    const std::string name = unique_name("quillet-test");
    const std::wstring wname = win::to_wide(name);
    const std::filesystem::path exe = L"C:\\Program Files\\quillet\\quillet.exe";
    auto autostart = make_win32_autostart(name, exe);
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(autostart->is_enabled().value());
    EXPECT_EQ(run_value(wname), std::nullopt);

    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(run_value(wname), L"\"C:\\Program Files\\quillet\\quillet.exe\"");
    EXPECT_TRUE(autostart->is_enabled().value());

    // The user turns it off in the system's start-up list.
    const std::array<BYTE, 12> off{3};
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, wname.c_str(), REG_BINARY,
                              off.data(), static_cast<DWORD>(off.size())),
              ERROR_SUCCESS);
    EXPECT_FALSE(autostart->is_enabled().value());
    ASSERT_TRUE(autostart->enable());
    EXPECT_TRUE(autostart->is_enabled().value());

    ASSERT_TRUE(autostart->disable());
    EXPECT_EQ(run_value(wname), std::nullopt);
    EXPECT_FALSE(autostart->is_enabled().value());
    EXPECT_TRUE(autostart->disable());
}

TEST(Win32FileSystem, StoresAreReplacedWholeOnDisk) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto dir = std::filesystem::path(temp) / win::to_wide(unique_name("quillet-store")) /
                     L"com.brindle.quillet";
    auto fs = std::make_shared<Win32FileSystem>();
    {
        KeyValueStores stores(fs, dir);
        ASSERT_TRUE(stores.set("settings-store.json", "language", "fr"));
        ASSERT_TRUE(stores.save("settings-store.json"));
        ASSERT_TRUE(stores.set("settings-store.json", "language", "en"));
        ASSERT_TRUE(stores.save("settings-store.json"));
    }
    auto content = fs->read_file(dir / L"settings-store.json");
    ASSERT_TRUE(content && *content);
    EXPECT_EQ(**content, "{\n  \"language\": \"en\"\n}\n");
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(fs->read_file(dir / L"absent.json").value(), std::nullopt);
    std::filesystem::remove_all(dir.parent_path());
}

// The file's access rules (its DACL) in SDDL, "(none)" when unreadable.
std::wstring access_rules(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"(none)";
    }
    wchar_t* text = nullptr;
    std::wstring rules = L"(none)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        rules = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return rules;
}

// This process's user, as an SDDL SID string.
std::wstring user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"WD";
    std::array<BYTE, 256> buffer{};
    DWORD size = 0;
    std::wstring sid = L"WD";
    wchar_t* text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.data(), buffer.size(), &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

// The user had restricted the file the export replaces: the new content keeps
// those rules instead of the folder's.
TEST(Win32FileSystem, AnExportKeepsTheReplacedFilesAccessRules) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto dir = std::filesystem::path(temp) / win::to_wide(unique_name("quillet-export"));
    std::filesystem::create_directories(dir);
    const auto target = dir / L"prompt.txt";
    { std::ofstream(target) << "ancien"; }
    // Protected (nothing inherited): full control for the user, read for the system.
    const std::wstring restricted = L"D:P(A;;FA;;;" + user_sid() + L")(A;;FR;;;SY)";
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        restricted.c_str(), SDDL_REVISION_1, &wanted, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
    std::wstring path = target.wstring();
    ASSERT_EQ(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(wanted);
    const std::wstring before = access_rules(target);
    if (before.find(L"(A;;FR;;;SY)") == std::wstring::npos) {
        GTEST_SKIP() << "this file system keeps no access rules of its own (Wine without "
                        "extended attributes): "
                     << win::to_utf8(before);
    }

    TextFileWriter writer(std::make_shared<Win32FileSystem>());
    writer.allow(target);
    auto written = writer.write_text(win::to_utf8(path), "nouveau");
    ASSERT_TRUE(written) << written.error().message;
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    in.close();
    EXPECT_EQ(content, "nouveau");
    EXPECT_EQ(access_rules(target), before);
    std::filesystem::remove_all(dir);
}

TEST(Win32KeyInjector, EveryEventCarriesItsVirtualKeyScanCodeAndExtraInfo) {
    std::vector<INPUT> sent;
    UINT accept = 100;
    auto injector = Win32KeyInjector::create([&](std::span<INPUT> inputs) {
        sent.assign(inputs.begin(), inputs.end());
        return std::min<UINT>(accept, static_cast<UINT>(inputs.size()));
    });
    const KeyEvent events[] = {
        {InjectedKey::control(), false},     {InjectedKey::alt(), false},
        {InjectedKey::shift(), false},       {InjectedKey::meta(), false},
        {InjectedKey::super(), false},       {InjectedKey::control(), true},
        {InjectedKey::of_letter('c'), true}, {InjectedKey::of_letter('c'), false},
        {InjectedKey::control(), false},
    };
    ASSERT_TRUE(injector->send(events));
    // A modifier's release reaches both hands: a right Ctrl, AltGr, right
    // Shift or either Windows key held by the user would otherwise turn the
    // copy into another shortcut.
    struct Expected {
        WORD vk;
        bool down;
        bool extended;
    };
    const Expected expected[] = {
        {VK_LCONTROL, false, false}, {VK_RCONTROL, false, true},  {VK_LMENU, false, false},
        {VK_RMENU, false, true},     {VK_LSHIFT, false, false},   {VK_RSHIFT, false, false},
        {VK_LWIN, false, true},      {VK_RWIN, false, true},      {VK_LWIN, false, true},
        {VK_RWIN, false, true},      {VK_CONTROL, true, false},   {'C', true, false},
        {'C', false, false},         {VK_LCONTROL, false, false}, {VK_RCONTROL, false, true},
    };
    ASSERT_EQ(sent.size(), std::size(expected));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].type, static_cast<DWORD>(INPUT_KEYBOARD));
        EXPECT_EQ(sent[i].ki.wVk, expected[i].vk);
        EXPECT_EQ(sent[i].ki.dwFlags,
                  (expected[i].down ? 0u : static_cast<DWORD>(KEYEVENTF_KEYUP)) |
                      (expected[i].extended ? static_cast<DWORD>(KEYEVENTF_EXTENDEDKEY) : 0u));
        EXPECT_EQ(sent[i].ki.dwExtraInfo, kKeyEventExtraInfo);
        EXPECT_EQ(sent[i].ki.time, 0u);
        EXPECT_EQ(
            sent[i].ki.wScan,
            MapVirtualKeyExW(expected[i].vk, MAPVK_VK_TO_VSC_EX, GetKeyboardLayout(0)) & 0xFFu);
    }
    // The system took fewer events than given: blocked input is an error.
    accept = 1;
    auto refused = injector->send(events);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("UIPI"), std::string::npos);
}

TEST(Win32GlobalShortcuts, CtrlAltETakenElsewhereIsRefusedAndOursLeavesItFree) {
    EXPECT_EQ(shortcut_hotkey_modifiers(kModControl | kModAlt),
              static_cast<UINT>(MOD_CONTROL | MOD_ALT | MOD_NOREPEAT));
    EXPECT_EQ(shortcut_virtual_key(PhysicalKey::KeyE), 0x45u);
    const Shortcut ctrl_alt_e{kModControl | kModAlt, PhysicalKey::KeyE};
    // Another program's hot key.
    constexpr int kOtherId = 0x1234;
    ASSERT_TRUE(RegisterHotKey(nullptr, kOtherId, MOD_CONTROL | MOD_ALT, 'E'));
    auto service = Win32GlobalShortcuts::create();
    ASSERT_TRUE(service);
    auto taken = (*service)->register_shortcut(ctrl_alt_e, [](auto&, auto&) {});
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message.find("Ctrl+Alt+E"), std::string::npos);
    ASSERT_TRUE(UnregisterHotKey(nullptr, kOtherId));
    ASSERT_TRUE((*service)->register_shortcut(ctrl_alt_e, [](auto&, auto&) {}));
    // Ours holds no hot key: one would eat AltGr+E, which Windows reports as
    // Ctrl+Alt+E.
    EXPECT_TRUE(RegisterHotKey(nullptr, kOtherId, MOD_CONTROL | MOD_ALT, 'E'));
    UnregisterHotKey(nullptr, kOtherId);
}

}  // namespace
}  // namespace quillet
