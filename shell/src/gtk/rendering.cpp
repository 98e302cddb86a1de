/*
 * Asks EGL about the OpenGL device of the default GDK display without making a GL context. It
 * opens an EGL display for X11 or Wayland, as the build and the display allow, and reads the
 * device's extensions and Mesa's driver name where the needed extensions are offered. Then it
 * terminates the display again. renders_in_software looks in the result for Mesa's signs of a
 * software rasteriser.
 */
#include "gtk/rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <sstream>

namespace shell::gtk {

namespace {

EGLDisplay egl_display_of(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display))
    return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display))
    return eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display),
                                 nullptr);
#endif
  // Any other backend gets no EGL display, so display_gl_device returns empty fields, which
  // renders_in_software takes for a GPU.
  return EGL_NO_DISPLAY;
}

template <typename Function>
Function egl_function(const char* name) {
  // Extension entry points are looked up at run time, through eglGetProcAddress.
  return reinterpret_cast<Function>(eglGetProcAddress(name));
}

std::string text(const char* chars) { return chars ? chars : ""; }

// Matches whole words separated by whitespace, so "EGL_EXT_device_query" does not match
// "EGL_EXT_device_query_name".
bool has_token(const std::string& list, const std::string& token) {
  std::istringstream words(list);
  for (std::string word; words >> word;)
    if (word == token) return true;
  return false;
}

}  // namespace

GlDevice display_gl_device() {
  GdkDisplay* display = gdk_display_get_default();
  EGLDisplay egl = display ? egl_display_of(display) : EGL_NO_DISPLAY;
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return {};

  GlDevice device;
  EGLAttrib handle = 0;
  // Client extensions are queried on EGL_NO_DISPLAY; if the device query is missing or fails,
  // extensions stays empty.
  if (has_token(text(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS)), "EGL_EXT_device_query") &&
      egl_function<PFNEGLQUERYDISPLAYATTRIBEXTPROC>("eglQueryDisplayAttribEXT")(egl, EGL_DEVICE_EXT, &handle)) {
    device.extensions = text(egl_function<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT")(
        reinterpret_cast<EGLDeviceEXT>(handle), EGL_EXTENSIONS));
  }
  if (has_token(text(eglQueryString(egl, EGL_EXTENSIONS)), "EGL_MESA_query_driver"))
    device.driver = text(egl_function<PFNEGLGETDISPLAYDRIVERNAMEPROC>("eglGetDisplayDriverName")(egl));
  // WebKit opens the display again as it needs it.
  eglTerminate(egl);
  return device;
}

bool renders_in_software(const GlDevice& device) {
  // Mesa's software device (llvmpipe or softpipe), on a display of its own or on a KMS device
  // that has no 3D driver.
  return has_token(device.extensions, "EGL_MESA_device_software") || device.driver == "swrast" ||
         device.driver == "kms_swrast";
}

}  // namespace shell::gtk
