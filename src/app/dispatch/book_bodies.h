#pragma once
// The address-book commands: opening the book, its status, set-up, load, save and watch
// (book_bodies.cpp); the recovery key (book_recovery_bodies.cpp); the computers' pictures
// (book_picture_bodies.cpp); and the two that reach this computer's engine, the viewer key and the
// own-host binding (book_native_bodies.cpp). Those taking an "owner" run in the book frame
// (book_frame.h).
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

boost::asio::awaitable<Result> book_open(Call call);
boost::asio::awaitable<Result> book_status(Call call);
boost::asio::awaitable<Result> book_setup(Call call);
boost::asio::awaitable<Result> book_load(Call call);
boost::asio::awaitable<Result> book_save(Call call);
boost::asio::awaitable<Result> book_watch(Call call);

boost::asio::awaitable<Result> book_new_recovery(Call call);
boost::asio::awaitable<Result> book_recovery_key(Call call);
boost::asio::awaitable<Result> book_recovery_key_saved(Call call);
boost::asio::awaitable<Result> book_recover(Call call);

boost::asio::awaitable<Result> book_picture_get(Call call);
boost::asio::awaitable<Result> book_picture_put(Call call);
boost::asio::awaitable<Result> book_picture_delete(Call call);

boost::asio::awaitable<Result> book_viewer_key(Call call);
boost::asio::awaitable<Result> book_own_host_binding(Call call);

// The fifteen rows above, by name, for the body list.
using BookBody = boost::asio::awaitable<Result> (*)(Call);
const std::vector<std::pair<const char*, BookBody>>& book_bodies();

// Cuts every book watch started so far off from the application handle it emits to: the watch
// threads outlive the windows, so the program calls this before its shell goes.
void close_book_watches();

}  // namespace app::dispatch
