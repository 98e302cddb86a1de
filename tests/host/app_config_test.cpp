/*
 * Checks the shell context that build_context makes from an asset table: product name and version,
 * the one main window's size, limits and switches, the local-file allowance and grant. It also
 * checks that the window icon and the asset table are referred to, not copied.
 */
#include "app_config.h"

#include <gtest/gtest.h>

#include "window_icon.h"

namespace zra {
namespace {

TEST(BuildContext, CarriesTheProductTheWindowAndTheScope) {
  const shell::AssetTable assets({});
  const shell::Context context = build_context(assets);
  const shell::Config& config = context.config;

  EXPECT_EQ(config.product_name, "ZRA Player");
  EXPECT_EQ(config.version.to_string(), ZRA_VERSION);
  EXPECT_EQ(context.package.name, "ZRA Player");
  EXPECT_TRUE(context.package.authors.empty());

  ASSERT_EQ(config.windows.size(), 1u);
  const shell::WindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "ZRA Player");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1100, 720));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(720, 480));
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.devtools);
  EXPECT_FALSE(main.zoom_hotkeys);
  EXPECT_TRUE(main.native_drag_drop);

  // Local files are allowed only through this one pattern, which matches media names such as
  // /tmp/zra-media-0.mp3.
  EXPECT_EQ(config.local_file_allow, std::vector<std::string>{"**/zra-media-*"});
  ASSERT_EQ(config.grants.size(), 1u);
  EXPECT_EQ(config.grants[0].window, "main");

  // The window icon is used where it lies, not copied.
  EXPECT_EQ(context.default_window_icon.rgba.data(), kWindowIconRgba);
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  // The context keeps a pointer to the caller's table, so the table must outlive the context.
  EXPECT_EQ(context.assets, &assets);
}

}  // namespace
}  // namespace zra
