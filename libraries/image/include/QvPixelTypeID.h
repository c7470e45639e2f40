// Pixel type identifiers: a colour space, a format index and modifier bits in the low 32 bits of a
// signed 64-bit value. Includable from C.
#pragma once

#include "QvTypes.h"

// A plain integer, so identifiers compare with == and are taken apart with & and the masks below.
// GRAYSCALE_10_INTERLACED_NORMALIZED shows the layout: 0x310002 is 0x10000 (grayscale) + 0x100000
// (normalized) + 0x200000 (interlaced) + index 2. The compiler does not tell it from other 64-bit
// integers, so a swapped argument goes unnoticed.
typedef int64_t PixelTypeID;

#ifdef __cplusplus
// An inline variable gives one object for the whole program however many sources include the
// header, and constexpr lets C++ use the constants in case labels and template arguments.
#define QV_PIXEL_TYPE_CONSTANT inline constexpr PixelTypeID
#else
// C has no inline variables, so each source gets its own static copy; the attribute silences the
// warning for the many constants that a source does not use.
#define QV_PIXEL_TYPE_CONSTANT static const PixelTypeID __attribute__((unused))
#endif

/* Fields and modifier bits. */
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_COLORSPACE_MASK = 0x70000;
// The colour spaces are one bit each within PIXEL_TYPE_COLORSPACE_MASK. To test for one, mask
// first and compare the result: 0x210003 & 0x70000 is 0x10000, grayscale.
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_GRAYSCALE = 0x10000;
// Bayer mosaics carry this same bit. BAYER_RGB_8 (0x20010) differs from RGB_16 (0x20001) only in
// its index, so no bit of an identifier says "Bayer"; QvPixelType holds that as a separate flag.
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_RGB = 0x20000;
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_YUV = 0x40000;
// The four modifiers from here to PIXEL_TYPE_PLANAR are independent bits above the colour space,
// so they combine by OR and leave the index alone: 0x40002 with this bit is 0x140002,
// YUV_10_NORMALIZED.
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_NORMALIZED = 0x100000;
// Clearing this bit gives the progressive twin: 0x210001 (GRAYSCALE_8_INTERLACED) becomes 0x10001
// (GRAYSCALE_8).
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_INTERLACED = 0x200000;
// No value in the list below sets this bit, the planar bit or a tap bit.
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_PACKED = 0x400000;
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_PLANAR = 0x800000;
// The union of the five tap layouts that follow, 0x01 + 0x02 + 0x04 + 0x08 + 0x10 = 0x1F in the
// top byte. A new layout needs a bit of its own and a wider mask, or masking would lose it.
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_TAP_MASK = 0x1F000000;
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_DUAL_LEFT_RIGHT = 0x1000000;
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED = 0x2000000;
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT = 0x4000000;
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED = 0x8000000;
QV_PIXEL_TYPE_CONSTANT PIXEL_TYPE_DUAL_LINES = 0x10000000;

/* Every named pixel type, once: X(name, value, uses). The constants below, the names table
   (QvPixelTypeNames.h) and the automation interface's enumeration all expand this list. Uses:
   QV_PIXEL_TYPE_NAMED for a pixel type of this library, whose name the names table knows;
   QV_PIXEL_TYPE_SCRIPTED for a member of the automation interface's enumeration. */
#define QV_PIXEL_TYPE_NAMED 1
// A second bit and not a second value: an entry may have both uses, so an expansion tests aUses
// with &, never with ==.
#define QV_PIXEL_TYPE_SCRIPTED 2
// The whole list is one macro, so each line but the last ends in a backslash and the notes inside
// are block comments; a // would swallow the lines joined after it. An entry's name becomes a
// constant at global scope and must be unique there. BITMAP_8 (0x80001) lies outside
// PIXEL_TYPE_COLORSPACE_MASK: masking it gives 0, no colour space.
#define QV_PIXEL_TYPES(X)                                                                       \
  /* Grayscale. */                                                                              \
  X(GRAYSCALE_8, 0x10001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                         \
  X(GRAYSCALE_10, 0x10002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                        \
  X(GRAYSCALE_12, 0x10003, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                        \
  X(GRAYSCALE_14, 0x10004, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                        \
  X(GRAYSCALE_16, 0x10005, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                        \
  X(GRAYSCALE_4, 0x10400, QV_PIXEL_TYPE_NAMED)                                                  \
  X(GRAYSCALE_8_INTERLACED, 0x210001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)             \
  X(GRAYSCALE_10_INTERLACED, 0x210002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  X(GRAYSCALE_12_INTERLACED, 0x210003, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  X(GRAYSCALE_14_INTERLACED, 0x210004, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  X(GRAYSCALE_16_INTERLACED, 0x210005, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  X(GRAYSCALE_8_NORMALIZED, 0x110001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)             \
  X(GRAYSCALE_10_NORMALIZED, 0x110002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  X(GRAYSCALE_12_NORMALIZED, 0x110003, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  X(GRAYSCALE_14_NORMALIZED, 0x110004, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  X(GRAYSCALE_16_NORMALIZED, 0x110005, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  X(GRAYSCALE_8_INTERLACED_NORMALIZED, 0x310001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)  \
  X(GRAYSCALE_10_INTERLACED_NORMALIZED, 0x310002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED) \
  X(GRAYSCALE_12_INTERLACED_NORMALIZED, 0x310003, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED) \
  X(GRAYSCALE_14_INTERLACED_NORMALIZED, 0x310004, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED) \
  X(GRAYSCALE_16_INTERLACED_NORMALIZED, 0x310005, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED) \
  /* RGB. */                                                                                    \
  X(RGB_16, 0x20001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                              \
  X(RGB_24, 0x20002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                              \
  X(RGB_32, 0x20003, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                              \
  X(RGB_48, 0x20004, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                              \
  X(RGB_64, 0x20005, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                              \
  X(BGR_24, 0x20006, QV_PIXEL_TYPE_NAMED)                                                       \
  X(BGR_32, 0x20007, QV_PIXEL_TYPE_NAMED)                                                       \
  X(RGB_48_10BITS, 0x20008, QV_PIXEL_TYPE_NAMED)                                                \
  X(RGB_64_10BITS, 0x20009, QV_PIXEL_TYPE_NAMED)                                                \
  X(RGB_8_3, 0x2000a, QV_PIXEL_TYPE_NAMED)                                                      \
  X(RGB_8_4, 0x2000b, QV_PIXEL_TYPE_NAMED)                                                      \
  X(RGB_48_12BITS, 0x2000c, QV_PIXEL_TYPE_NAMED)                                                \
  X(RGB_64_12BITS, 0x2000d, QV_PIXEL_TYPE_NAMED)                                                \
  X(RGB_48_NORMALIZED, 0x120004, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                  \
  X(RGB_64_NORMALIZED, 0x120005, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                  \
  /* Bayer mosaics (RGB colour space). */                                                       \
  X(BAYER_RGB_8, 0x20010, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                         \
  X(BAYER_RGB_10, 0x20011, QV_PIXEL_TYPE_NAMED)                                                 \
  X(BAYER_RGB_12, 0x20012, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                        \
  X(BAYER_RGGB_8, 0x20013, QV_PIXEL_TYPE_NAMED)                                                 \
  X(BAYER_RGGB_10, 0x20014, QV_PIXEL_TYPE_NAMED)                                                \
  X(BAYER_RGGB_12, 0x20015, QV_PIXEL_TYPE_NAMED)                                                \
  X(BAYER_RGB_12_NORMALIZED, 0x120012, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)            \
  /* YUV. */                                                                                    \
  X(YUV_8, 0x40001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                               \
  X(YUV_10, 0x40002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                              \
  X(YUV_8_444, 0x40003, QV_PIXEL_TYPE_NAMED)                                                    \
  X(YCRCB_8_444, 0x40005, QV_PIXEL_TYPE_NAMED)                                                  \
  X(YUV_8_INTERLACED, 0x240001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                   \
  X(YUV_10_INTERLACED, 0x240002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                  \
  X(YUV_8_NORMALIZED, 0x140001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                   \
  X(YUV_10_NORMALIZED, 0x140002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)                  \
  X(YUV_8_INTERLACED_NORMALIZED, 0x340001, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)        \
  X(YUV_10_INTERLACED_NORMALIZED, 0x340002, QV_PIXEL_TYPE_NAMED | QV_PIXEL_TYPE_SCRIPTED)       \
  /* Named by the automation interface; not a pixel type of this library. */                    \
  X(BITMAP_8, 0x80001, QV_PIXEL_TYPE_SCRIPTED)

// Ignores aUses, so even an entry without QV_PIXEL_TYPE_NAMED gets its constant. The semicolon
// belongs to the macro because the list puts nothing between its entries.
#define QV_PIXEL_TYPE_DEFINE(aName, aValue, aUses) QV_PIXEL_TYPE_CONSTANT aName = aValue;
// The first entry expands to a definition of GRAYSCALE_8 as 0x10001. The helper macros may be
// undefined only after this line, since their names are replaced here and not where they are
// defined; QV_PIXEL_TYPES itself stays defined for its other users.
QV_PIXEL_TYPES(QV_PIXEL_TYPE_DEFINE)
#undef QV_PIXEL_TYPE_DEFINE

#undef QV_PIXEL_TYPE_CONSTANT
