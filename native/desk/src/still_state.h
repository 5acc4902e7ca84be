#pragma once
// What a viewer holds of the host's still tiles: per tile the last video frame that changed it
// and the still tile it holds, and the still picture they are pasted from. Decode queue only.
#include <cstdint>
#include <vector>

#include "desk/agent_pictures.h"
#include "desk/still_tiles.h"

namespace desk {

class StillState {
  public:
    // A decoded picture of w x h: a new size (or no grid yet) starts a fresh grid at this frame.
    // Without memory everything is cleared until the next size change.
    void on_picture(int w, int h, uint32_t frame);

    // A frame to decode with its change list (nullptr: none). True when the frame came out of
    // order, so the host must be told to start its still tiles over ("crisp-reset").
    bool on_frame(uint32_t frame, const std::vector<uint16_t>* changed);

    // Applies the tiles a blob brought; the number applied.
    int apply(const TakenTiles& tiles);

    // Tiles are held and the still picture matches a w x h picture.
    bool can_paste(int w, int h) const;
    // Copies every held tile from the still picture into `dst` (a picture of the grid's size).
    void paste(uint8_t* dst, size_t stride) const;
    // The region (inside the picture) of `picture` as the view shows it: the still picture's
    // pixels where a tile is held. Read in place when it comes from the picture alone or from the
    // still picture alone, else gathered into `scratch`.
    BgrxPicture shown(const BgrxPicture& picture, const FitRect& region,
                      std::vector<uint8_t>& scratch) const;

    const TileGrid& grid() const { return grid_; }
    int held_count() const { return held_count_; }
    bool holds(int index) const { return index < int(held_.size()) && held_[size_t(index)] != 0; }
    uint32_t base() const { return base_; }

  private:
    void clear();
    void reset_tiles(uint32_t frame);
    void copy_tile(int index, const std::vector<uint8_t>& pixels);

    TileGrid grid_;
    std::vector<uint32_t> changed_at_;   // per tile: the last frame that changed it
    std::vector<uint32_t> still_frame_;  // per tile: the frame of the still tile it holds
    std::vector<uint8_t> held_;
    int held_count_ = 0;
    uint32_t last_ = 0;           // the last video frame number seen
    uint32_t base_ = 0;           // the frame at which every tile was last reset
    std::vector<uint8_t> still_;  // grid width x height x 4, rows of width * 4 bytes
};

}  // namespace desk
