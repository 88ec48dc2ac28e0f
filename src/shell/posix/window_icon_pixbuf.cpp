// The window icon on this platform: the icon images are compiled into the
// executable; the one closest above the wanted size is decoded and scaled.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>

#include "shell/window_icon.h"

extern const std::span<const unsigned char> tarnel_icon_32_png;
extern const std::span<const unsigned char> tarnel_icon_128_png;
extern const std::span<const unsigned char> tarnel_icon_256_png;

namespace tarnel {
namespace {

// The array in load_default_window_icon lists these smallest first, and its first-fit search
// depends on that order.
struct EmbeddedIcon {
  int size;
  const std::span<const unsigned char>* png;
};

// This desktop has no large-icon metric of its own (GTK sizes icons per use),
// so the system value is "none".
constexpr int kSystemLargeIconMetric = 0;

// Returns a pixbuf the caller must unref, or null. The loader owns what it decodes, so a reference
// is taken before the loader is released.
GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

std::optional<RgbaImage> load_default_window_icon() {
  // kSystemLargeIconMetric is 0, so large_icon_dimension gives 32 for both width and height.
  const std::uint32_t width = large_icon_dimension(kSystemLargeIconMetric);
  const std::uint32_t height = large_icon_dimension(kSystemLargeIconMetric);
  const EmbeddedIcon icons[] = {{32, &tarnel_icon_32_png}, {128, &tarnel_icon_128_png}, {256, &tarnel_icon_256_png}};
  // Falls back to the largest image when none reaches the wanted size; with 32 wanted, the loop
  // stops at the 32-pixel image.
  const EmbeddedIcon* chosen = &icons[2];
  for (const auto& icon : icons) {
    if (static_cast<std::uint32_t>(icon.size) >= std::max(width, height)) {
      chosen = &icon;
      break;
    }
  }
  GdkPixbuf* source = decode_png(*chosen->png);
  if (!source) return std::nullopt;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, static_cast<int>(width), static_cast<int>(height),
                                              GDK_INTERP_HYPER);
  g_object_unref(source);
  if (!scaled) return std::nullopt;
  // Adding alpha gives every row four bytes per pixel, which RgbaImage and the copy below expect.
  if (!gdk_pixbuf_get_has_alpha(scaled)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    g_object_unref(scaled);
    if (!with_alpha) return std::nullopt;
    scaled = with_alpha;
  }
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t{width} * height * 4);
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
  // Rows are copied one at a time because the pixbuf's row stride may be larger than width × 4.
  for (std::uint32_t row = 0; row < height; ++row) {
    const guchar* src = pixels + static_cast<std::size_t>(row) * stride;
    std::copy(src, src + std::size_t{width} * 4, image.rgba.begin() + std::size_t{row} * width * 4);
  }
  g_object_unref(scaled);
  return image;
}

}  // namespace tarnel
