// The coding table: which FFmpeg decoder plays each primary stream coding
// type of the movie playlist format, and which of them the default player
// decodes. Title opening, the title listing and the refusal messages read it.
#include "codings.h"

namespace {

const BD_Coding codings[] = {
    {0x01, AV_CODEC_ID_MPEG1VIDEO, AVMEDIA_TYPE_VIDEO, false},
    {0x02, AV_CODEC_ID_MPEG2VIDEO, AVMEDIA_TYPE_VIDEO, true},
    {0x1b, AV_CODEC_ID_H264, AVMEDIA_TYPE_VIDEO, true},
    // The base view of an MVC stream is plain H.264.
    {0x20, AV_CODEC_ID_H264, AVMEDIA_TYPE_VIDEO, false},
    {0x24, AV_CODEC_ID_HEVC, AVMEDIA_TYPE_VIDEO, false},
    {0xea, AV_CODEC_ID_VC1, AVMEDIA_TYPE_VIDEO, true},
    {0x80, AV_CODEC_ID_PCM_BLURAY, AVMEDIA_TYPE_AUDIO, false},
    {0x81, AV_CODEC_ID_AC3, AVMEDIA_TYPE_AUDIO, true},
    // FFmpeg's DTS decoder plays the core and the HD extensions.
    {0x82, AV_CODEC_ID_DTS, AVMEDIA_TYPE_AUDIO, false},
    {0x83, AV_CODEC_ID_TRUEHD, AVMEDIA_TYPE_AUDIO, false},
    {0x84, AV_CODEC_ID_EAC3, AVMEDIA_TYPE_AUDIO, false},
    {0x85, AV_CODEC_ID_DTS, AVMEDIA_TYPE_AUDIO, false},
    {0x86, AV_CODEC_ID_DTS, AVMEDIA_TYPE_AUDIO, false},
    {0xa1, AV_CODEC_ID_EAC3, AVMEDIA_TYPE_AUDIO, false},
    {0xa2, AV_CODEC_ID_DTS, AVMEDIA_TYPE_AUDIO, false},
};

}  // namespace

const BD_Coding *orva_codingDecoder(uint8_t coding)
{
    for (const BD_Coding &c : codings)
        if (c.coding == coding)
            return &c;
    return nullptr;
}

bool orva_codingPlayable(const BD_Options &opt, uint8_t coding)
{
    const BD_Coding *c = orva_codingDecoder(coding);
    return c && (c->default_mode || orva_policy(opt).every_coding);
}
