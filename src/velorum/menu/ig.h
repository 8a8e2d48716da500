// Interactive graphics: the segments of a menu stream (an interactive
// composition, palettes, objects, windows, end) decoded into a plain menu
// record. Runs on whichever thread feeds it; a decoder is not shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nav.h"

constexpr uint16_t BD_IG_NONE = 0xffff;  // "no button" / "no object" in references

struct BD_IgWindow {
    uint8_t id = 0;
    uint16_t x = 0, y = 0, width = 0, height = 0;
};
struct BD_IgCompositionObject {
    uint16_t object = 0;
    uint8_t window = 0;
    bool forced = false;
    uint16_t x = 0, y = 0;
    bool cropped = false;
    uint16_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
};
// One picture of a page's in or out effect, shown for duration (90 kHz).
struct BD_IgEffect {
    uint32_t duration = 0;
    uint8_t palette = 0;
    std::vector<BD_IgCompositionObject> objects;
};
struct BD_IgEffects {
    std::vector<BD_IgWindow> windows;
    std::vector<BD_IgEffect> effects;
};

// The pictures of one button state: objects first..last played in turn
// (BD_IG_NONE: nothing drawn).
struct BD_IgButtonState {
    uint16_t first = BD_IG_NONE, last = BD_IG_NONE;
    bool repeat = false, complete = false;
    uint8_t sound = 0xff;  // sound.bdmv entry, 0xff none
};
struct BD_IgButton {
    uint16_t id = 0;
    uint16_t numeric_value = 0xffff;
    bool auto_action = false;  // selecting it activates it
    uint16_t x = 0, y = 0;
    uint16_t up = BD_IG_NONE, down = BD_IG_NONE, left = BD_IG_NONE, right = BD_IG_NONE;
    BD_IgButtonState normal, selected, activated;
    std::vector<BD_NavCommand> commands;
};
// Buttons sharing a place: at most one of them is valid (shown) at a time.
struct BD_IgOverlapGroup {
    uint16_t default_button = BD_IG_NONE;
    std::vector<BD_IgButton> buttons;
};
struct BD_IgPage {
    uint8_t id = 0, version = 0;
    uint64_t uo_mask = 0;  // user operations the page refuses, bit 63 first
    BD_IgEffects in_effects, out_effects;
    uint8_t frame_rate_code = 0;  // animation: one picture per frame_rate_code + 1 frames
    uint16_t default_selected = BD_IG_NONE, default_activated = BD_IG_NONE;
    uint8_t palette = 0;
    std::vector<BD_IgOverlapGroup> groups;
};

enum BD_IgStreamModel : uint8_t { BD_IG_MULTIPLEXED = 0, BD_IG_PRELOADED = 1 };
enum BD_IgUiModel : uint8_t { BD_IG_ALWAYS_ON = 0, BD_IG_POPUP = 1 };

struct BD_IgComposition {
    uint16_t width = 0, height = 0;  // the video the menu is made for
    uint8_t frame_rate = 0;
    uint16_t number = 0;
    uint8_t state = 0;  // 0 normal, 1 acquisition point, 2 epoch start
    BD_IgStreamModel stream_model = BD_IG_MULTIPLEXED;
    BD_IgUiModel ui_model = BD_IG_ALWAYS_ON;
    // Multiplexed streams only: when the composition ends and when buttons
    // stop taking selections (33-bit 90 kHz times).
    uint64_t composition_timeout = 0, selection_timeout = 0;
    uint32_t user_timeout = 0;  // 90 kHz ticks without a key before the menu goes; 0 never
    uint64_t uo_mask = 0;
    std::vector<BD_IgPage> pages;
};

struct BD_IgColor {
    uint8_t y = 16, cr = 128, cb = 128, alpha = 0;
};
struct BD_IgPalette {
    uint8_t id = 0, version = 0;
    std::array<BD_IgColor, 256> entries{};
};
// An object's pixels as palette entries, width * height row by row.
struct BD_IgObject {
    uint16_t id = 0;
    uint8_t version = 0;
    uint16_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

struct BD_IgMenu {
    BD_IgComposition composition;
    std::vector<BD_IgPalette> palettes;  // one per id, the latest version
    std::vector<BD_IgObject> objects;    // one per id, the latest version
    std::vector<BD_IgWindow> windows;
};
const BD_IgPalette *orva_igPalette(const BD_IgMenu &menu, uint8_t id);
const BD_IgObject *orva_igObject(const BD_IgMenu &menu, uint16_t id);

// Bounds: the bytes one fragmented composition or object may gather, and
// the decoded pixels of all of a menu's objects. Larger than any menu a
// disc's graphics buffers can hold (1 MiB coded, 16 MiB decoded).
constexpr size_t BD_IG_MAX_UNIT = size_t(4) << 20;
constexpr size_t BD_IG_MAX_PIXELS = size_t(32) << 20;

enum BD_IgResult {
    BD_IG_MORE,     // the segment was taken; the display set goes on
    BD_IG_DONE,     // an end segment closed a display set with a composition
    BD_IG_DAMAGED,  // the segment was refused; why says how
};

// A display set being gathered.
struct BD_IgDecoder {
    BD_IgMenu menu;
    bool have_composition = false;
    std::vector<uint8_t> composition_data;  // fragments so far
    size_t composition_length = 0;          // announced by the first fragment
    bool composition_open = false;
    BD_IgObject object;  // object whose fragments are arriving
    std::vector<uint8_t> object_data;
    size_t object_length = 0;
    bool object_open = false;
    size_t pixels = 0;  // decoded pixels held in menu.objects
};

// Takes one whole segment (type, 16-bit length, body); size may exceed the
// segment (the rest is not read). After BD_IG_DONE dec->menu is the menu;
// feeding goes on with the next display set.
BD_IgResult orva_igSegment(BD_IgDecoder *dec, const uint8_t *seg, size_t size, std::string *why);
// Decodes the segments laid end to end in data up to the first end segment
// that closes a display set; false, with the reason, otherwise.
bool orva_igDecode(const uint8_t *data, size_t size, BD_IgMenu *menu, std::string *why);
