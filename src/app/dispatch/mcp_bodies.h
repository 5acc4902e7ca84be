#pragma once
// The agent side's commands: status, on and off, access, folders, journal detail, the catalogue,
// answers to approvals and tab opens, taking control and giving it back, and the journal.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

Result mcp_status(Call& call);
boost::asio::awaitable<Result> mcp_set_enabled(Call call);
Result mcp_set_access(Call& call);
Result mcp_catalog(Call& call);
Result mcp_revoke_client(Call& call);
Result mcp_set_folders(Call& call);
Result mcp_set_full_log(Call& call);
Result mcp_journal(Call& call);
Result mcp_answer_approval(Call& call);
Result mcp_open_result(Call& call);
Result mcp_take_control(Call& call);
Result mcp_resume(Call& call);

}  // namespace app::dispatch
