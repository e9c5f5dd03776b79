#include "platform/linux/linux_updater.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/linux/linux_process_control.hpp"
#include "platform/linux/update_downloader.hpp"
#include "platform/linux/update_installer.hpp"
#include "services/update_background.hpp"

namespace quillet {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kProcessor = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kProcessor = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kProcessor = "i686";
#elif defined(__arm__)
constexpr std::string_view kProcessor = "armv7";
#else
#error "unknown processor: add its update target name"
#endif

}  // namespace

std::vector<std::string> linux_update_targets() {
    std::string base = "linux-" + std::string(kProcessor);
    return {base + "-bin", base};
}

Result<std::unique_ptr<Updater>> make_linux_updater(const AppConfig& config, Shell& shell) {
    // The same path the process service restarts.
    auto executable = current_executable();
    if (!executable) return tl::unexpected(executable.error());

    UpdateDownloaderOptions download;
    download.user_agent = config.product_name + "/" + config.version;
    if (config.automation) {
        if (const char* ca = std::getenv("QUILLET_TEST_CA_FILE"); ca && *ca) download.ca_file = ca;
    }

    UpdaterSettings settings;
    settings.endpoint = config.update_endpoint;
    settings.public_key_base64 = config.update_public_key;
    settings.current_version = config.version;
    settings.targets = linux_update_targets();

    auto engine = std::make_unique<UpdateEngine>(std::move(settings),
                                                 make_curl_update_downloader(std::move(download)),
                                                 make_executable_installer(*executable));
    return std::unique_ptr<Updater>(std::make_unique<BackgroundUpdater>(shell, std::move(engine)));
}

}  // namespace quillet
