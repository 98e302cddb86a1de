// How the web view draws: composited through OpenGL, WebKit's default, or painted by the CPU
// alone, which costs far less where OpenGL is a software rasteriser (no GPU, as in many virtual
// machines).
#pragma once

#include <string>

namespace shell::gtk {

// What EGL tells of the OpenGL device behind the display; each field is empty where EGL cannot
// say.
struct GlDevice {
  std::string extensions;  // the device's EGL extensions, separated by spaces
  std::string driver;      // Mesa's driver name
};

// The device of the default GDK display, asked without making a GL context, which on a software
// rasteriser alone would cost more than all of this.
GlDevice display_gl_device();

// Whether OpenGL on `device` rasterises in software. An unknown device is taken for a GPU, so
// that WebKit keeps its own choice.
bool renders_in_software(const GlDevice& device);

}  // namespace shell::gtk
