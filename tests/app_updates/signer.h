#pragma once
// A release signer for tests: a minisign key pair made with the minisign program in a folder of
// its own, and signatures of files with a chosen trusted comment, in either form.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/temp_dir.h"

namespace updates_test {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string b64(const std::string& text) {
    return base::to_base64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

class Signer {
  public:
    Signer() {
        ok_ = run("minisign -G -W -p " + dir_.path() + "/k.pub -s " + dir_.path() + "/k.sec");
    }
    bool ok() const { return ok_; }
    // The public key file's text.
    std::string public_key() const { return slurp(dir_.path() + "/k.pub"); }
    // The signature file's text over `data`; `comment` empty: minisign's own trusted comment.
    std::string sign(const std::string& data, const std::string& comment, bool legacy = false) {
        const std::string file = dir_.path() + "/data", sig = dir_.path() + "/data.minisig";
        std::ofstream(file, std::ios::binary) << data;
        std::string cmd = "minisign -S -s " + dir_.path() + "/k.sec -m " + file + " -x " + sig;
        if (legacy) cmd += " -l";
        if (!comment.empty()) cmd += " -t '" + comment + "'";
        if (!run(cmd)) return {};
        return slurp(sig);
    }

  private:
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    test_support::TempDir dir_{"halvane-signer"};
    bool ok_ = false;
};

}  // namespace updates_test
