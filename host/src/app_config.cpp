/*
 * Builds the shell context from the compiled-in JSON configuration. It copies each window,
 * file-scope and grant field into a shell config, then bundles that config with package
 * information, the 32x32 window icon and the caller's asset table.
 */
#include "app_config.h"

#include <stdexcept>

#include "window_icon.h"

namespace zra {

shell::Context build_context(const shell::AssetTable& assets) {
  // Every key is looked up with at() and converted with get(); no field falls back to a default
  // here.
  const auto json = shell::Json::parse(kAppConfigJson);

  shell::Config config;
  config.product_name = json.at("productName").get<std::string>();
  auto version = shell::SemVer::parse(json.at("version").get<std::string>());
  // An unparsable version is reported by the exception, carrying the parser's own error text.
  if (!version) throw std::invalid_argument(version.error());
  config.version = *version;
  config.identifier = json.at("identifier").get<std::string>();
  for (const auto& window : json.at("windows")) {
    config.windows.push_back(shell::WindowConfig{
        .label = window.at("label").get<std::string>(),
        .url = window.at("url").get<std::string>(),
        .title = window.at("title").get<std::string>(),
        .width = window.at("width").get<int>(),
        .height = window.at("height").get<int>(),
        .min_width = window.at("minWidth").get<int>(),
        .min_height = window.at("minHeight").get<int>(),
        .resizable = window.at("resizable").get<bool>(),
        .devtools = window.at("devtools").get<bool>(),
        .zoom_hotkeys = window.at("zoomHotkeys").get<bool>(),
        .native_drag_drop = window.at("nativeDragDrop").get<bool>(),
    });
  }
  config.local_file_allow = json.at("localFileScope").get<std::vector<std::string>>();
  for (const auto& grant : json.at("grants")) {
    config.grants.push_back(shell::Grant{
        .window = grant.at("window").get<std::string>(),
        .permissions = grant.at("permissions").get<std::vector<std::string>>(),
    });
  }

  shell::Context context;
  // The package info reads from config, so it must be built before config is moved into the
  // context.
  context.package = shell::PackageInfo{config.product_name, config.version, {}};
  context.config = std::move(config);
  context.default_window_icon = shell::Icon{kWindowIconRgba, 32, 32};
  // Only a pointer is kept, so the asset table must outlive the returned context.
  context.assets = &assets;
  return context;
}

}  // namespace zra
