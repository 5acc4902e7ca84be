#pragma once
// A remote-help session for the host's tests, made at the local account service: the receiver runs
// in the test and signs with the host folder's identity, a signed-up helper (a halvane-device
// process) claims it with a viewer identity of its own and gets host tickets naming its account.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/hex.h"
#include "device_tool.h"
#include "engine/assistance/disk_sign.h"
#include "engine/assistance/session.h"
#include "zn/zn.h"

namespace apptest {

class ServiceHelp {
  public:
    // The service keeps its state under dir; the helper signs up as email.
    ServiceHelp(const std::string& dir, const std::string& email)
        : state_(dir + "/service"), service(state_), helper(service.base(), true) {
        signed_up_ = itest::tool_sign_up(helper, state_ + "/mail.txt", email)["ok"] == true;
    }

    bool ready() const { return service.running() && signed_up_; }

    // A new assistance for the host whose identity lives in host_folder, and its session; null when
    // the service refused (the test fails).
    std::shared_ptr<engine::assistance::Session> open(const std::string& host_folder,
                                                      const base::Clock& clock = base::SystemClock::instance()) {
        std::array<uint8_t, 32> host_key{};
        if (zn_identity_public(host_folder.c_str(), host_key.data()) != 0) {
            ADD_FAILURE() << "no host identity in " << host_folder;
            return nullptr;
        }
        account::assistance::Receiver::Setup setup;
        setup.base_url = service.base();
        setup.version = "1.0";
        randombytes_buf(setup.authority_nonce.data(), setup.authority_nonce.size());
        setup.host_key = host_key;
        setup.name = "Desk";
        setup.platform = "linux";
        setup.clock = &clock;
        const std::string folder = host_folder;
        auto receiver = account::assistance::Receiver::prepare(setup, [folder](std::span<const uint8_t> message) {
            return engine::assistance::disk_sign(folder.c_str(), message);
        });
        if (!receiver) {
            ADD_FAILURE() << "prepare: " << receiver.error().code;
            return nullptr;
        }
        engine::assistance::SessionParts parts;
        parts.local_name = std::string(64, 'c');
        parts.receiver = receiver.value();
        auto created = parts.receiver->create();
        auto keys = parts.receiver->network_keys();
        if (!created || !keys) {
            ADD_FAILURE() << "create or keys refused";
            return nullptr;
        }
        code_ = created.value().code;
        parts.created = created.value();
        parts.network_keys = keys.value();
        parts.clock = &clock;
        return std::make_shared<engine::assistance::Session>(std::move(parts));
    }

    // The helper inspects the code and claims with the identity of viewer_folder; the receiver
    // reads the claim and records it in the session. The claim's facts; none when a step failed
    // (the test fails).
    std::optional<account::assistance::ClaimFacts> claim_only(engine::assistance::Session& session,
                                                              const std::string& viewer_folder) {
        const auto inspected = helper.call("assist_inspect", {{"code", code_}, {"identity", viewer_folder}});
        const auto claimed = helper.call("assist_claim");
        if (inspected["ok"] != true || claimed["ok"] != true) {
            ADD_FAILURE() << inspected << claimed;
            return std::nullopt;
        }
        auto polled = session.service()->poll();
        if (!polled || !polled.value().claim) {
            ADD_FAILURE() << "no claim at the service";
            return std::nullopt;
        }
        const auto facts = *polled.value().claim;
        if (auto refused = session.install_claim(facts, engine::assistance::unix_now(session.clock()))) {
            ADD_FAILURE() << *refused;
            return std::nullopt;
        }
        return facts;
    }

    // claim_only, then the receiver posts ready, and the helper waits for that and takes its claim.
    std::optional<account::assistance::ClaimFacts> claim(engine::assistance::Session& session,
                                                         const std::string& viewer_folder) {
        auto facts = claim_only(session, viewer_folder);
        if (!facts) return std::nullopt;
        if (auto failed = session.service()->ready(*facts)) {
            ADD_FAILURE() << failed->code;
            return std::nullopt;
        }
        const auto waited = helper.call("assist_wait_ready");
        const auto taken = helper.call("assist_with_claim");
        if (waited["ok"] != true || taken["ok"] != true) {
            ADD_FAILURE() << waited << taken;
            return std::nullopt;
        }
        return facts;
    }

    // A host ticket for host_id and viewer_key that names the helper's account; empty on failure.
    std::vector<uint8_t> ticket(uint64_t host_id, const std::array<uint8_t, 32>& viewer_key) {
        const auto got =
            helper.call("ticket", {{"host_id", std::to_string(host_id)}, {"dev_pk", base::to_hex(viewer_key)}});
        if (got["ok"] != true || !got["host_ticket"].is_string()) {
            ADD_FAILURE() << got;
            return {};
        }
        return base::from_base64(got["host_ticket"].get<std::string>()).value_or(std::vector<uint8_t>{});
    }

    const std::string& code() const { return code_; }

  private:
    std::string state_;
    bool signed_up_ = false;
    std::string code_;

  public:
    itest::AccountProcess service;
    itest::DeviceTool helper;
};

}  // namespace apptest
