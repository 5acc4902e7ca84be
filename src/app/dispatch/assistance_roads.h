#pragma once
// Remote help's reach from the application: the end's (blocking pool, runtime, pill, main window,
// temporary identity, cache folder), the background roads' and the start's (account service,
// engine identity, views, host on the main thread).
#include <boost/asio/any_io_executor.hpp>

#include "app/dispatch/blocking_pool.h"
#include "app/dispatch/context.h"
#include "engine/assistance/end.h"
#include "engine/assistance/roads.h"
#include "engine/assistance/start.h"

namespace app::dispatch {

// executor: where awaited steps resume when the services name no runtime.
engine::assistance::EndRoad end_road_of(const Context& context, BlockingPool& pool,
                                        const boost::asio::any_io_executor& executor);
engine::assistance::Roads roads_of(const Context& context, BlockingPool& pool,
                                   const boost::asio::any_io_executor& executor);
engine::assistance::StartRoad start_road_of(const Context& context, BlockingPool& pool,
                                            const boost::asio::any_io_executor& executor,
                                            const engine::assistance::Roads& roads);

}  // namespace app::dispatch
