// The update routes over httplib.
#include "routes.h"

#include <fstream>
#include <memory>

namespace updsvc {
namespace {

void reply(const Answer& a, httplib::Response& res) {
    res.status = a.status;
    if (!a.body.empty()) res.set_content(a.body, a.type);
}

std::string printable(std::string s) {
    for (char& c : s)
        if (c < 0x21 || c > 0x7e) c = '?';
    return s;
}

}  // namespace

void send_file(const Answer& a, httplib::Response& res) {
    auto in = std::make_shared<std::ifstream>(a.file, std::ios::binary);
    in->seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(in->tellg());
    in->seekg(0);
    res.status = 200;
    res.set_content_provider(size, a.type, [in](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(buf, static_cast<std::streamsize>(std::min(length, sizeof buf)));
        const auto n = in->gcount();
        return n > 0 && sink.write(buf, static_cast<size_t>(n));
    });
}

void mount(httplib::Server& server, const Releases& releases, Hooks hooks) {
    auto logged = [hooks](const httplib::Request& req, int status) {
        if (hooks.log)
            hooks.log("request " + req.method + " " + printable(req.path) + " " + std::to_string(status));
    };
    server.Get("/v1/status", [&releases, hooks, logged](const httplib::Request& req, httplib::Response& res) {
        if (hooks.before_status) hooks.before_status();
        const Answer a = releases.status();
        reply(a, res);
        logged(req, a.status);
    });
    server.Get(R"(/v1/app/notes/([^/]+))", [&releases, logged](const httplib::Request& req, httplib::Response& res) {
        const Answer a = releases.notes(req.matches[1], req.get_param_value("lang"));
        reply(a, res);
        logged(req, a.status);
    });
    server.Get(R"(/v1/app/update/([^/]+)/([^/]+)/([^/]+))",
               [&releases, hooks, logged](const httplib::Request& req, httplib::Response& res) {
                   std::string offered;
                   const std::string channel = req.get_param_value("channel");
                   const std::string install = req.get_param_value("install");
                   const Answer a = releases.offer(hooks.base_url(), req.matches[1], req.matches[2],
                                                   req.matches[3], channel, install, offered);
                   reply(a, res);
                   logged(req, a.status);
                   if (hooks.log && a.status != 400)
                       hooks.log("offer " + printable(channel) + " " + printable(req.matches[3]) +
                                 " install=" + printable(install) + " -> " + offered);
               });
    server.Get(R"(/v1/app/archives/([^/]+)/([^/]+)/([^/]+))",
               [&releases, hooks, logged](const httplib::Request& req, httplib::Response& res) {
                   const Answer a = releases.archive(req.matches[1], req.matches[2], req.matches[3]);
                   if (a.file.empty()) {
                       reply(a, res);
                   } else if (!hooks.archive_fault || !hooks.archive_fault(a, res)) {
                       send_file(a, res);
                   }
                   logged(req, res.status);
               });
}

}  // namespace updsvc
