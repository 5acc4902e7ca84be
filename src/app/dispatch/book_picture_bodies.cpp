// book_picture_get, book_picture_put and book_picture_delete: the computers' pictures, sealed under
// the book key on the service and in this device's cache.
#include <optional>
#include <string>
#include <vector>

#include "account/b64_field.h"
#include "app/dispatch/account_frame.h"
#include "app/dispatch/book_bodies.h"
#include "app/dispatch/book_frame.h"

namespace app::dispatch {

using account::Client;
using nlohmann::json;

boost::asio::awaitable<Result> book_picture_get(Call call) {
    const std::string owner = call.args().text("owner");
    const std::string computer = call.args().text("computerId");
    const std::string hash = call.args().text("hash");
    const book_frame::OwnedFlow flow = [&](Client& client, uint64_t generation) {
        auto picture = client.picture_get_at(generation, computer, hash);
        if (!picture) return account::reply::fail(picture.error());
        json jpeg = nullptr;
        if (picture.value()) jpeg = account::api::b64(*picture.value());
        return account::reply::success({{"jpeg", std::move(jpeg)}});
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_picture_put(Call call) {
    const std::string owner = call.args().text("owner");
    const std::string computer = call.args().text("computerId");
    // Refused before the client is taken: a malformed picture says so even when signed out.
    const std::optional<std::vector<uint8_t>> jpeg = account::api::read_b64(call.args().text("jpeg"));
    if (!jpeg) co_return account::reply::fail(account::Failure(account::failure::kBadRequest));
    // The size is checked by the upload itself, after the owner check.
    const book_frame::OwnedFlow flow = [&](Client& client, uint64_t generation) {
        auto hash = client.picture_put_at(generation, computer, *jpeg);
        if (!hash) return account::reply::fail(hash.error());
        return account::reply::success({{"hash", hash.value()}});
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_picture_delete(Call call) {
    const std::string owner = call.args().text("owner");
    const std::string computer = call.args().text("computerId");
    const book_frame::OwnedFlow flow = [&](Client& client, uint64_t generation) {
        return account_frame::to_reply(client.picture_delete_at(generation, computer));
    };
    co_return co_await book_frame::run(call, owner, flow);
}

}  // namespace app::dispatch
