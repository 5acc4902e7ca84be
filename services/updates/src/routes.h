#pragma once
// The update stand-in's routes on an HTTP server: the status, the release notes, the offer and
// the archives. The account service mounts the same routes before its own.
#include <functional>
#include <string>

#include <httplib.h>

#include "releases.h"

namespace updsvc {

struct Hooks {
    // A line for the log ("request ...", "offer ..."); never a query.
    std::function<void(const std::string&)> log;
    // The base URL the archive addresses start with.
    std::function<std::string()> base_url;
    // Optional: answers an archive request its own way (the stand-in program's faults); true
    // when it did.
    std::function<bool(const Answer&, httplib::Response&)> archive_fault;
    // Optional: runs before the status is answered.
    std::function<void()> before_status;
};

void mount(httplib::Server& server, const Releases& releases, Hooks hooks);

// Sends the file of `answer` as the body, with its length.
void send_file(const Answer& answer, httplib::Response& res);

}  // namespace updsvc
