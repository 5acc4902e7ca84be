/*
 * Carries the agent side's requests to an open view, named by its id, and turns the native answers
 * into the port's own types. The object holds nothing but a reference to the engine, so no
 * operation depends on state that an earlier one left here. An absent view or an empty result
 * comes back as nullopt, false or NoView, while the operations returning void give no sign of it.
 * Refitting an image is the one operation that involves no view.
 */
#pragma once
// The engine port over the application's open views: each operation is one native viewer call
// made under the engine's views lock, on buffers made for that call.
#include "mcp/engine/agent_engine.h"

namespace engine {
// The declaration is enough because the class holds only a reference; users of this header need
// not include the engine's own.
class Engine;
}

namespace mcp::engine {

class NativeEngine final : public AgentEngine {
  public:
    // The engine state outlives the agent side.
    explicit NativeEngine(::engine::Engine& engine) : engine_(engine) {}

    // The largest side gray() accepts.
    static constexpr uint32_t kGrayMaxSide = 2560;

    std::optional<Encoded> capture(const std::string& view, std::optional<Box> region,
                                   uint32_t max_side, bool upscale, uint8_t quality) override;
    std::optional<Gray> thumb(const std::string& view, uint32_t side) override;
    // Needs a side from 1 to kGrayMaxSide and a box that is not empty and has no negative origin;
    // otherwise it returns nullopt without a native call.
    std::optional<SizedGray> gray(const std::string& view, Box box, uint32_t side) override;
    std::optional<uint64_t> picture_seq(const std::string& view) override;
    InputCode input(const std::string& view, const InputEvent& event) override;
    std::optional<uint32_t> input_next(const std::string& view) override;
    std::optional<uint32_t> input_acked(const std::string& view) override;
    void control(const std::string& view, std::string_view kind, std::string_view text) override;
    bool resend_layout(const std::string& view) override;
    bool set_agent(const std::string& view, bool on, bool fresh) override;
    void set_activity(const std::string& view, bool on) override;
    std::optional<ClipRecord> clip(const std::string& view) override;
    bool clip_text(const std::string& view, std::string_view text) override;
    bool clip_pending(const std::string& view) override;
    std::optional<std::string> clip_said(const std::string& view) override;
    std::optional<uint32_t> offer(const std::string& view,
                                  const std::vector<std::filesystem::path>& paths, bool picture,
                                  std::optional<Point> drop) override;
    // Takes the transfer id of the remote clipboard record and returns a different number, the one
    // that cancel_save() expects.
    std::optional<uint32_t> save(const std::string& view, uint32_t id,
                                 const std::filesystem::path& destination) override;
    void withdraw(const std::string& view, uint32_t id) override;
    void cancel_save(const std::string& view, uint32_t id) override;
    std::optional<Encoded> image_fit(std::span<const uint8_t> bytes, uint32_t max_side,
                                     uint8_t quality) override;

  private:
    ::engine::Engine& engine_;
};

}  // namespace mcp::engine
