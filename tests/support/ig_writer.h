// Writes interactive graphics (menu) segments for tests: the interactive
// composition from a description, split into fragments as discs carry long
// ones, and whole menu display sets with their palettes and objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nav_writer.h"
#include "pgs_writer.h"

constexpr uint16_t IG_NONE = 0xffff;
constexpr uint16_t IG_PID = 0x1400;

struct IgStateDesc {
    uint16_t first = IG_NONE, last = IG_NONE;
    uint8_t sound = 0xff;
    bool repeat = false, complete = false;
};
struct IgButtonDesc {
    uint16_t id = 0;
    uint16_t numeric = IG_NONE;
    bool auto_action = false;
    uint16_t x = 0, y = 0;
    uint16_t up = IG_NONE, down = IG_NONE, left = IG_NONE, right = IG_NONE;
    IgStateDesc normal, selected, activated;
    std::vector<NavCmd> commands;
};
struct IgGroupDesc {
    uint16_t default_button = IG_NONE;
    std::vector<IgButtonDesc> buttons;
};
struct IgWindowDesc {
    uint8_t id = 0;
    uint16_t x = 0, y = 0, w = 0, h = 0;
};
struct IgEffectObjectDesc {
    uint16_t object = 0;
    uint8_t window = 0;
    uint16_t x = 0, y = 0;
    bool cropped = false;
    uint16_t crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
};
struct IgEffectDesc {
    uint32_t duration = 0;
    uint8_t palette = 0;
    std::vector<IgEffectObjectDesc> objects;
};
struct IgEffectsDesc {
    std::vector<IgWindowDesc> windows;
    std::vector<IgEffectDesc> effects;
};
struct IgPageDesc {
    uint8_t id = 0, version = 0;
    uint64_t uo_mask = 0;
    IgEffectsDesc in_effects, out_effects;
    uint8_t frame_rate_code = 0;
    uint16_t default_selected = IG_NONE, default_activated = IG_NONE;
    uint8_t palette = 0;
    std::vector<IgGroupDesc> groups;
};
struct IgCompositionDesc {
    uint16_t width = 1920, height = 1080;
    uint8_t frame_rate = 1;
    uint16_t number = 0;
    uint8_t state = 2;  // epoch start
    bool preloaded = false, popup = false;
    uint64_t composition_timeout = 0, selection_timeout = 0;  // multiplexed only
    uint32_t user_timeout = 0;
    uint64_t uo_mask = 0;
    std::vector<IgPageDesc> pages;
};

// The interactive composition's bytes (what the fragments carry).
std::vector<uint8_t> ig_composition_data(const IgCompositionDesc &desc);
// Interactive composition segments (0x18) carrying data in pieces of at most
// chunk bytes; data_length (-1: data's size) is the length the first announces.
std::vector<PgsSegment> ig_composition(const IgCompositionDesc &desc, size_t chunk = 0xff00,
                                       long data_length = -1);

// The bit of a user operation in a mask (bit 0 the top bit).
constexpr uint64_t ig_uo_bit(int op) { return uint64_t(1) << (63 - op); }

// Set system commands that only menus act on.
NavCmd ig_set_button_page(int button, int page);  // -1: leave unchanged
NavCmd ig_enable_button(uint16_t button);
NavCmd ig_disable_button(uint16_t button);
NavCmd ig_popup_off();
NavCmd ig_still(bool on);

// A small menu made for tests, size 96 x 64, palette 0 with entries 1..3
// (normal, selected, activated) opaque and distinct.
//  Page 0: buttons 1, 2, 3 in a column (up/down neighbours, the last wraps to
//  the first), each 16 x 8 and playing playlist 10 + id; button 4 right of
//  button 1 sets page 1; button 5 in an overlap group of its own, not shown
//  until enabled, sits below button 3's right.
//  Page 1: button 20 whose commands set page 0, button 21 below it with the
//  auto-action flag playing playlist 99; moving left is masked on page 1;
//  its in effect shows object 60 at (8, 8), then the top-left 4 x 2 of
//  object 63 at (50, 40), each for IG_SAMPLE_EFFECT_TICKS (90 kHz).
// Objects: button b's normal state is object 3b, selected 3b+1, activated
// 3b+2, each a 16 x 8 block of entry 1, 2 or 3. Sounds: button b's selected
// state calls sound b, its activated state sound IG_SAMPLE_ACTIVATED_SOUND + b.
constexpr uint8_t IG_SAMPLE_ACTIVATED_SOUND = 30;
constexpr uint32_t IG_SAMPLE_EFFECT_TICKS = 90000;
IgCompositionDesc ig_sample_composition(bool popup = false);
// The sample menu's display set: composition (fragments of chunk bytes),
// palette, objects (data split into pieces of object_chunk bytes), end.
std::vector<PgsSegment> ig_sample_display_set(bool popup = false, size_t chunk = 0xff00,
                                              size_t object_chunk = 0xff00);
// The same for desc, a changed sample composition.
std::vector<PgsSegment> ig_sample_display_set_of(const IgCompositionDesc &desc, size_t chunk = 0xff00,
                                                 size_t object_chunk = 0xff00);
// Segments laid end to end.
std::vector<uint8_t> ig_join(const std::vector<PgsSegment> &segments);
// Appends each segment as its own PES packet on IG_PID, all with PTS pts.
void ig_write_display_set(std::vector<uint8_t> &clip, uint64_t pts, const std::vector<PgsSegment> &segments);
