// The view record's making and its end: the renewal's signals let go of when the record goes.
#include "engine/native/view_shared.h"

#include "engine/native/services.h"

namespace engine {

ViewShared::ViewShared(shell::AppHandle& app_handle, std::shared_ptr<const Services> view_services,
                       ViewStart start)
    : app(app_handle),
      services(std::move(view_services)),
      view_id(start.view_id),
      started_us(start.started_us),
      identity(std::move(start.identity)),
      progress(std::move(start.progress)),
      signals(std::make_shared<account::live::SessionSignals>(timer_of(services.get()))),
      claim(std::move(start.claim)),
      attempt(std::move(start.attempt)),
      password_given(start.password && !start.password->text().empty()),
      password(std::move(start.password)),
      tally(start.view_id, std::move(start.app_version), start.connect_us),
      pair_known(start.pair.has_value()),
      pair(start.pair.value_or(dial::Pair{})),
      agent(start.agent) {}

ViewShared::~ViewShared() {
    // The renewal sees both senders gone and releases the mark, unless the end already stopped it.
    if (*stop_armed.lock()) signals->drop_stop();
    signals->drop_agent();
}

uint64_t ViewShared::now_us() const {
    return timer_of(services.get()).clock().now_us();
}

}  // namespace engine
