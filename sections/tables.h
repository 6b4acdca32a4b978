#pragma once

// Effect and filter types are looked up by name at run time, so the report
// shows what the library knows rather than what our headers know. An empty
// row ends each table, and each label list holds one comma-terminated label
// per row, in row order.

inline constexpr char filterEnumTable[][32] = {
    "AL_FILTER_LOWPASS",
    "AL_FILTER_HIGHPASS",
    "AL_FILTER_BANDPASS",
    "",
};

inline constexpr char effectEnumTable[][32] = {
    "AL_EFFECT_EAXREVERB",
    "AL_EFFECT_REVERB",
    "AL_EFFECT_CHORUS",
    "AL_EFFECT_DISTORTION",
    "AL_EFFECT_ECHO",
    "AL_EFFECT_FLANGER",
    "AL_EFFECT_FREQUENCY_SHIFTER",
    "AL_EFFECT_VOCAL_MORPHER",
    "AL_EFFECT_PITCH_SHIFTER",
    "AL_EFFECT_RING_MODULATOR",
    "AL_EFFECT_AUTOWAH",
    "AL_EFFECT_COMPRESSOR",
    "AL_EFFECT_EQUALIZER",
    "",
};

// The longest dedicated name needs more than 32 bytes.
inline constexpr char dedicatedEnumTable[][64] = {
    "AL_EFFECT_DEDICATED_DIALOGUE",
    "AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT",
    "",
};

inline constexpr char filterLabels[] = "Low-pass,High-pass,Band-pass,";

// The effect labels, then the dedicated ones.
inline constexpr char effectLabels[] = "EAX Reverb,Reverb,Chorus,Distortion,Echo,Flanger,Frequency Shifter,"
                                       "Vocal Morpher,Pitch Shifter,Ring Modulator,Autowah,Compressor,Equalizer,"
                                       "Dedicated Dialog,Dedicated LFE,";

static_assert(sizeof filterLabels == 30);
static_assert(sizeof effectLabels == 171);
