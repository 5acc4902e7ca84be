// Reading the releases folder.
#include "releases.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/updates/semver.h"
#include "base/base64.h"

namespace updsvc {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool good_channel(const std::string& c) {
    return c == "beta" || c == "stable";
}

bool good_version(const std::string& v) {
    static const std::regex form(R"([0-9A-Za-z.+-]{1,64})");
    return std::regex_match(v, form) && v.front() != '.' && updates::parse_version(v).has_value();
}

bool good_part(const std::string& s) {
    static const std::regex form(R"([a-z0-9_]{1,32})");
    return std::regex_match(s, form);
}

Answer text(int status, std::string body) {
    return Answer{status, std::move(body), "application/json", {}};
}

}  // namespace

Answer Releases::status() const {
    if (auto doc = read_file(fs::path(dir_) / "status.json")) return text(200, *doc);
    return text(200, R"({"maintenance":{"state":"none"}})");
}

Answer Releases::notes(const std::string& version, const std::string& lang) const {
    static const std::regex lang_form("[a-z]{2}");
    if (!good_version(version) || !std::regex_match(lang, lang_form)) return text(404, "{}");
    if (auto doc = read_file(fs::path(dir_) / "notes" / (version + "." + lang + ".json")))
        return text(200, *doc);
    return text(404, "{}");
}

Answer Releases::offer(const std::string& base_url, const std::string& target,
                       const std::string& arch, const std::string& current,
                       const std::string& channel, const std::string& install,
                       std::string& offered) const {
    static const std::regex install_form("[0-9a-fA-F]{32}");
    offered = "204";
    if (!good_channel(channel) || !std::regex_match(install, install_form))
        return text(400, R"({"error":"bad channel or install id"})");
    const auto running = updates::parse_version(current);
    if (!running || !good_part(target) || !good_part(arch)) return text(400, "{}");
    const std::string name = target + "-" + arch + ".tar.gz";
    std::optional<updates::Version> best;
    std::string best_dir;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(dir_) / channel, ec)) {
        const std::string v = e.path().filename();
        if (!good_version(v) || !fs::exists(e.path() / name) || !fs::exists(e.path() / (name + ".minisig")))
            continue;
        const auto parsed = updates::parse_version(v);
        if (*parsed > *running && (!best || *parsed > *best)) {
            best = parsed;
            best_dir = v;
        }
    }
    if (!best) return Answer{204, {}, {}, {}};
    const fs::path folder = fs::path(dir_) / channel / best_dir;
    const auto sig = read_file(folder / (name + ".minisig"));
    const auto size = fs::file_size(folder / name, ec);
    if (!sig || ec) return Answer{204, {}, {}, {}};
    const std::string url = base_url + "/v1/app/archives/" + channel + "/" + best_dir + "/" + name;
    const std::string signature =
        base::to_base64({reinterpret_cast<const uint8_t*>(sig->data()), sig->size()});
    nlohmann::json extra = nlohmann::json::object();
    if (auto o = read_file(folder / "offer.json")) {
        extra = nlohmann::json::parse(*o, nullptr, false);
        if (!extra.is_object()) extra = nlohmann::json::object();
    }
    nlohmann::json reply = {{"version", best_dir}, {"size_bytes", size}};
    if (extra.value("form", "") == "platforms") {
        reply["platforms"][target + "-" + arch] = {{"url", url}, {"signature", signature}};
        extra.erase("form");
    } else {
        reply["url"] = url;
        reply["signature"] = signature;
    }
    reply.update(extra);
    offered = best_dir;
    return text(200, reply.dump());
}

Answer Releases::archive(const std::string& channel, const std::string& version,
                         const std::string& name) const {
    static const std::regex name_form(R"([a-z0-9_]{1,32}-[a-z0-9_]{1,32}\.tar\.gz)");
    if (!good_channel(channel) || !good_version(version) || !std::regex_match(name, name_form))
        return text(404, "{}");
    const fs::path file = fs::path(dir_) / channel / version / name;
    if (!fs::is_regular_file(file)) return text(404, "{}");
    return Answer{200, {}, "application/octet-stream", file.string()};
}

}  // namespace updsvc
