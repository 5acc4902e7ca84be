#pragma once
// The update stand-in's answers, read afresh from its releases folder on every request:
//   status.json                               the service status (a default when missing)
//   notes/VERSION.LANG.json                    the release notes of VERSION in LANG
//   CHANNEL/VERSION/TARGET-ARCH.tar.gz          an archive, with .minisig beside it and an optional
//   CHANNEL/VERSION/offer.json                 of extra offer members ("form": "platforms" puts
//                                              url and signature under "platforms")
// It holds no secret: the archives come signed.
#include <optional>
#include <string>

namespace updsvc {

struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    std::string file;  // a file to send as the body instead
};

class Releases {
  public:
    explicit Releases(std::string dir) : dir_(std::move(dir)) {}

    Answer status() const;
    Answer notes(const std::string& version, const std::string& lang) const;
    // The highest version above `current` on `channel` with an archive for target-arch; 204 when
    // there is none, 400 for a bad channel or install id. `offered` gets the version or "204".
    Answer offer(const std::string& base_url, const std::string& target, const std::string& arch,
                 const std::string& current, const std::string& channel,
                 const std::string& install, std::string& offered) const;
    // The archive at CHANNEL/VERSION/NAME, when every part has a strict form and it exists.
    Answer archive(const std::string& channel, const std::string& version,
                   const std::string& name) const;

  private:
    std::string dir_;
};

}  // namespace updsvc
