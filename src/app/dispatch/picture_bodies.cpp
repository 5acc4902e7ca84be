// The picture commands' bodies: a data URL of the JPEG, or null when there is none.
#include "app/dispatch/picture_bodies.h"

#include "engine/native/host_commands.h"
#include "engine/native/view_snapshot.h"

namespace app::dispatch {

boost::asio::awaitable<Result> engine_snapshot(Call call) {
    co_return co_await call.blocking([&call]() -> Result {
        auto picture = engine::engine_snapshot(call.binding(), call.args().text("id"));
        if (!picture) return engine::Error{picture.error()};
        if (!picture.value()) return nlohmann::json(nullptr);
        return nlohmann::json(*picture.value());
    });
}

boost::asio::awaitable<Result> engine_own_wallpaper(Call call) {
    co_return co_await call.blocking([]() -> Result {
        const std::vector<uint8_t> picture = engine::own_wallpaper();
        if (picture.empty()) return nlohmann::json(nullptr);
        return nlohmann::json(engine::jpeg_data_url(picture));
    });
}

}  // namespace app::dispatch
