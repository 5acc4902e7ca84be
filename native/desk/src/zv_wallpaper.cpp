// zv_wallpaper: the host's wallpaper as JPEG for the application, asked for when missing.
#include <cstring>

#include "desk/wallpaper.h"
#include "zv_context.h"

extern "C" size_t zv_wallpaper(zv* v, uint8_t* buffer, size_t capacity) {
    std::vector<uint8_t> blob;
    {
        std::lock_guard lock(v->blob_mu);
        blob = v->wallpaper;
    }
    if (blob.empty()) {
        if (v->session_up.load() != 0) zn_ep_send_control(v->ep.load(), "wallpaper?", "1");
        return 0;
    }
    std::vector<uint8_t> jpeg;
    if (!desk::wallpaper_jpeg(blob, &jpeg) || jpeg.empty() || jpeg.size() > capacity ||
        buffer == nullptr)
        return 0;
    std::memcpy(buffer, jpeg.data(), jpeg.size());
    return jpeg.size();
}
