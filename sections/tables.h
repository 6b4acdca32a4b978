// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// Effect and filter types are looked up by name at run time, so the report
// shows what the library knows rather than what our headers know. An empty
// row ends each table, and each label list holds one comma-terminated label
// per row, in row order.

// The library compares each name with every name it knows: thousands of
// strcmp calls, which in glibc take a slower path whenever the two strings'
// page offsets together come near a page's end. The three tables share one
// page, from its start, so the cost does not depend on where the linker
// happens to put them.
struct EnumTables {
    char filter[4][32];
    char effect[14][32];
    // The longest dedicated name needs more than 32 bytes.
    char dedicated[3][64];
};

alignas(4096) inline constexpr EnumTables enumTables = {
    .filter =
        {
            "AL_FILTER_LOWPASS",
            "AL_FILTER_HIGHPASS",
            "AL_FILTER_BANDPASS",
            "",
        },
    .effect =
        {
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
        },
    .dedicated =
        {
            "AL_EFFECT_DEDICATED_DIALOGUE",
            "AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT",
            "",
        },
};

inline constexpr auto &filterEnumTable = enumTables.filter;
inline constexpr auto &effectEnumTable = enumTables.effect;
inline constexpr auto &dedicatedEnumTable = enumTables.dedicated;

inline constexpr char filterLabels[] = "Low-pass,High-pass,Band-pass,";

// The effect labels, then the dedicated ones.
inline constexpr char effectLabels[] = "EAX Reverb,Reverb,Chorus,Distortion,Echo,Flanger,Frequency Shifter,"
                                       "Vocal Morpher,Pitch Shifter,Ring Modulator,Autowah,Compressor,Equalizer,"
                                       "Dedicated Dialog,Dedicated LFE,";

// Walk `table` (rows of `rowWidth` bytes, ended by an empty row) and the
// comma-terminated labels of `labels` from offset `position` in step,
// dropping the label of every row whose enumerant the library does not
// know. Returns the offset of the first label not yet decided.
std::size_t pruneUnsupported(const char *table, std::size_t rowWidth, char *labels, std::size_t position);

// Rows and labels are paired by position alone, so a label without its row
// (or a row without its label) would shift every pairing after it; these
// counts keep the two in step at compile time.
template <std::size_t Rows, std::size_t Width>
constexpr std::size_t countRows(const char (&table)[Rows][Width])
{
    std::size_t rows = 0;
    while (rows < Rows && table[rows][0] != '\0')
        ++rows;
    return rows;
}

template <std::size_t Size>
constexpr std::size_t countLabels(const char (&labels)[Size])
{
    std::size_t count = 0;
    bool empty = true;
    for (std::size_t i = 0; i + 1 < Size; ++i) {
        if (labels[i] != ',') {
            empty = false;
        } else if (!empty) {
            ++count;
            empty = true;
        } else {
            return 0; // an empty label pairs with no row
        }
    }
    return empty ? count : 0; // so does text after the last comma
}

static_assert(countLabels(filterLabels) == countRows(filterEnumTable));
static_assert(countLabels(effectLabels) == countRows(effectEnumTable) + countRows(dedicatedEnumTable));
