#pragma once
// The native viewer's callbacks (status, session, control and events), the end of a view's
// session report and its sending. The callbacks run on the viewer's engine thread with the
// endpoint lock held: they take only the view's own locks and hand network work to the runtime.
#include <cstdint>
#include <string>

#include "account/sessions.h"
#include "engine/native/view_shared.h"

namespace engine {

extern "C" {
void view_status(void* user, uint32_t code, const char* text);
void view_session(void* user, int32_t up);
void view_control(void* user, const char* name, const char* value);
}

// The session's report, the first time after it connected: sent on the runtime.
void report_end(ViewShared& shared);

// Sends the report with the services' account client (nothing without one), once more 10 s
// after a "network" failure, and logs the outcome. Blocks; run on the runtime.
void send_report(const Services& services, const std::string& session_id,
                 const account::sessions::SessionReport& report);

// "session {}: {} s {}, picture in {} ms, rtt {} ms, {}/{} kbit/s, loss {}%, {} fps: {}".
std::string report_line(const std::string& session_id,
                        const account::sessions::SessionReport& report, const std::string& result);

}  // namespace engine
