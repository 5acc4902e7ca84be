// Pictures through GdkPixbuf (reading, turning upright, scaling) and the image codec (writing).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "gobject_ptr.h"
#include "platform/image_codec.h"
#include "platform/pictures.h"

namespace platform {
namespace {

using Pixbuf = GObjectPtr<GdkPixbuf>;

// 8-bit RGBA whatever the source had.
Pixbuf rgba(Pixbuf p) {
    if (!p || gdk_pixbuf_get_bits_per_sample(p.get()) != 8) return nullptr;
    if (gdk_pixbuf_get_has_alpha(p.get()) && gdk_pixbuf_get_n_channels(p.get()) == 4) return p;
    return Pixbuf(gdk_pixbuf_add_alpha(p.get(), FALSE, 0, 0, 0));
}

Pixbuf from_bytes(const std::vector<uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    Pixbuf out;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader))
            out.reset(GDK_PIXBUF(g_object_ref(p)));
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return out;
}

// The file's picture upright with its longest side at most `side` (never made bigger). Large
// pictures are scaled while they are read, so that they never lie whole in memory.
Pixbuf upright_file(const std::string& path, int side) {
    int w = 0, h = 0;
    if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) == nullptr || w <= 0 || h <= 0)
        return nullptr;
    Pixbuf read(std::max(w, h) > side
                    ? gdk_pixbuf_new_from_file_at_scale(path.c_str(), side, side, TRUE, nullptr)
                    : gdk_pixbuf_new_from_file(path.c_str(), nullptr));
    if (!read) return nullptr;
    return Pixbuf(gdk_pixbuf_apply_embedded_orientation(read.get()));
}

class GdkPictures final : public Pictures {
  public:
    std::optional<std::vector<uint8_t>> to_png(const std::vector<uint8_t>& bytes) override {
        Pixbuf p = rgba(from_bytes(bytes));
        std::vector<uint8_t> out;
        if (!p || !encode_png(gdk_pixbuf_get_pixels(p.get()), gdk_pixbuf_get_width(p.get()),
                              gdk_pixbuf_get_height(p.get()),
                              static_cast<size_t>(gdk_pixbuf_get_rowstride(p.get())),
                              PixelLayout::kRgba, &out)) {
            return std::nullopt;
        }
        return out;
    }

    std::optional<std::vector<uint8_t>> file_to_jpeg(const std::string& path, int side,
                                                     size_t limit) override {
        Pixbuf p = rgba(upright_file(path, side));
        if (!p) return std::nullopt;
        for (int quality : {75, 60, 45}) {
            std::vector<uint8_t> out;
            // A picture that cannot be written at one quality is not tried at the next.
            if (!encode_jpeg(gdk_pixbuf_get_pixels(p.get()), gdk_pixbuf_get_width(p.get()),
                             gdk_pixbuf_get_height(p.get()),
                             static_cast<size_t>(gdk_pixbuf_get_rowstride(p.get())),
                             PixelLayout::kRgba, quality, &out)) {
                return std::nullopt;
            }
            if (limit == 0 || out.size() <= limit) return out;
        }
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<Pictures> linux_pictures() {
    static const auto pictures = std::make_shared<GdkPictures>();
    return pictures;
}

}  // namespace platform
