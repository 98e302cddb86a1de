// The shell's rendering choice: which OpenGL devices rasterise in software, and what EGL tells
// of the display's device.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "gtk/rendering.h"

namespace shell::gtk {
namespace {

TEST(Rendering, SoftwareRasterisersFromWhatEglTells) {
  const struct {
    GlDevice device;
    bool software;
  } cases[] = {
      // Mesa without a GPU: Xvfb, a virtual machine without 3D, LIBGL_ALWAYS_SOFTWARE.
      {{"EGL_MESA_device_software EGL_EXT_device_drm_render_node", "swrast"}, true},
      {{"EGL_EXT_device_drm_render_node EGL_MESA_device_software", ""}, true},
      // An older Mesa that cannot name the device, but names its driver.
      {{"", "swrast"}, true},
      {{"", "kms_swrast"}, true},
      // GPUs: Mesa's drivers, a virtual GPU passed through to the host's, NVIDIA's driver.
      {{"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", "iris"}, false},
      {{"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", "radeonsi"}, false},
      {{"EGL_EXT_device_drm", "virtio_gpu"}, false},
      {{"EGL_NV_device_cuda EGL_EXT_device_drm EGL_EXT_device_persistent_id", ""}, false},
      // Whole tokens and names only.
      {{"EGL_MESA_device_software_x", "swrast_x"}, false},
      // Nothing known: WebKit keeps its own choice.
      {{"", ""}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(renders_in_software(c.device), c.software)
        << "extensions \"" << c.device.extensions << "\", driver \"" << c.device.driver << "\"";
}

TEST(Rendering, NoDisplayTellsNothing) {
  // Before GTK has opened a display.
  GlDevice device = display_gl_device();
  EXPECT_EQ(device.extensions, "");
  EXPECT_EQ(device.driver, "");
}

// Run under Xvfb (the desktop label): its OpenGL is Mesa's software rasteriser.
TEST(RenderingOnXvfb, TheDisplayRasterisesInSoftware) {
  if (!std::getenv("SHELL_TEST_XVFB")) GTEST_SKIP() << "needs Xvfb (SHELL_TEST_XVFB=1)";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GlDevice device = display_gl_device();
  EXPECT_TRUE(renders_in_software(device))
      << "extensions \"" << device.extensions << "\", driver \"" << device.driver << "\"";
}

}  // namespace
}  // namespace shell::gtk
