// The pixel type factory, with identifiers that no catalogue uses (format index 0x7F0 and up).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QvIdentityConverter.h"
#include "QvImgFlat.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"

namespace {

// The factory is reached through static calls and its catalogue outlives a test, so each test here
// works with identifiers of its own. Reusing one of them in a new test would make its registration
// fail or change a count.
constexpr PixelTypeID kFactoryGray = 0x107F0;
// Differs from kProgressive only in bit 0x200000. The deinterlacer test relies on this: the
// destination of the converter it looks for is the same identifier with that bit cleared.
constexpr PixelTypeID kInterlaced = 0x2107F1;
constexpr PixelTypeID kProgressive = 0x107F1;

TEST(QvPixelTypeFactory, RegisterOnceKeepsTheFirst) {
  const QvPixelType lType(kFactoryGray, 12, 2, false);
  ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(kFactoryGray, &lType, "First"), QV_RESULT_OK);
  // Same identifier with other properties (8 bits in 1 byte), so the checks below can tell which
  // registration won: the name stays "First" and the bit size stays 12.
  const QvPixelType lOther(kFactoryGray, 8, 1, false);
  EXPECT_EQ(QvPixelTypeFactory::RegisterPixelType(kFactoryGray, &lOther, "Second"),
            QV_RESULT_INVALID_ARGUMENT);
  EXPECT_STREQ(QvPixelTypeFactory::GetPixelTypeName(kFactoryGray), "First");
  EXPECT_EQ(QvPixelTypeFactory::GetPixelType(kFactoryGray).GetPixelBitSize(), 12);
  // The factory keeps a clone: a new object each time, of the base class.
  EXPECT_NE(&QvPixelTypeFactory::GetPixelType(kFactoryGray), &lType);
  // The caller owns the object that CreatePixelType returns, hence the unique_ptr. An identifier
  // that was not registered gives null instead, as 0x107FF shows below.
  std::unique_ptr<QvPixelType> lCreated(QvPixelTypeFactory::CreatePixelType(kFactoryGray));
  ASSERT_NE(lCreated, nullptr);
  EXPECT_EQ(lCreated->GetTypeID(), kFactoryGray);
  EXPECT_EQ(lCreated->GetPixelByteSize(), 2);
  EXPECT_EQ(QvPixelTypeFactory::CreatePixelType(PixelTypeID(0x107FF)), nullptr);
  // An identity converter to itself came with it.
  ASSERT_TRUE(QvPixelTypeFactory::HasConverter(kFactoryGray, kFactoryGray));
  // The size follows from the registered type: 3 pixels of 2 bytes are 6 bytes.
  EXPECT_EQ(QvPixelTypeFactory::GetConverter(kFactoryGray, kFactoryGray).GetSourceByteSize(3), 6u);
}

TEST(QvPixelTypeFactory, InterlacedTypeGetsItsDeinterlacer) {
  const QvPixelType lType(kInterlaced, 8, 1, false);
  // With a null name the factory builds one from the type's properties, here "Grayscale 8-bits,
  // Interlaced".
  ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(kInterlaced, &lType, nullptr), QV_RESULT_OK);
  EXPECT_TRUE(QvPixelTypeFactory::HasConverter(kInterlaced, kInterlaced));
  EXPECT_TRUE(QvPixelTypeFactory::HasConverter(kInterlaced, kProgressive));
  // Registering the interlaced type adds a converter to the progressive identifier but no pixel
  // type for it, so a converter's destination may be an identifier that HasPixelType denies.
  EXPECT_FALSE(QvPixelTypeFactory::HasPixelType(kProgressive));
  EXPECT_STREQ(QvPixelTypeFactory::GetPixelTypeName(kInterlaced), "Grayscale 8-bits, Interlaced");
}

TEST(QvPixelTypeFactory, NameOfAnUnregisteredIdentifier) {
  const PixelTypeID kLate = 0x107F2;
  // Asked before the registration on purpose: the lookup must neither add an entry nor fix the
  // fallback text as the name, because the same identifier is registered and named "Late"
  // afterwards.
  EXPECT_STREQ(QvPixelTypeFactory::GetPixelTypeName(kLate), "Unregistered pixel type");
  EXPECT_FALSE(QvPixelTypeFactory::HasPixelType(kLate));
  const QvPixelType lType(kLate, 12, 2, false);
  ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(kLate, &lType, "Late"), QV_RESULT_OK);
  EXPECT_STREQ(QvPixelTypeFactory::GetPixelTypeName(kLate), "Late");
  // Bit 0x400000 of the identifier is what the built name shows as "Packed"; the 12 comes from the
  // bit size.
  const PixelTypeID kBuilt = 0x4107F3;
  const QvPixelType lPacked(kBuilt, 12, 2, false);
  ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(kBuilt, &lPacked, nullptr), QV_RESULT_OK);
  EXPECT_STREQ(QvPixelTypeFactory::GetPixelTypeName(kBuilt), "Grayscale 12-bits, Packed");
}

TEST(QvPixelTypeFactory, CountAndCreateByProperties) {
  // Packed 11-bit Bayer types, one with a tap layout; a size no other test registers.
  const std::vector<PixelTypeID> kIDs = {0x4207F6, 0x4207F4, 0x14207F5, 0x4207F7};
  for (PixelTypeID lID : kIDs) {
    // The last constructor argument is false for 0x4207F7 alone, which keeps that type out of the
    // queries that ask for true.
    const QvPixelType lType(lID, 11, 2, lID != 0x4207F7);
    ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(lID, &lType, nullptr), QV_RESULT_OK);
  }
  // Of the four types, 0x14207F5 drops out for its tap layout and 0x4207F7 for its flag, which
  // leaves 2. A tap layout of 0 therefore means "none", not "whichever".
  EXPECT_EQ(QvPixelTypeFactory::CountPixelTypes(11, PIXEL_TYPE_RGB, false, true, false, false, 0, true), 2u);
  // The last argument is an index among the matching types in ascending identifier order: 0 gives
  // 0x4207F4, 1 gives 0x4207F6, and 2 is past the end and gives null.
  std::unique_ptr<QvPixelType> lFirst(
      QvPixelTypeFactory::CreatePixelType(11, PIXEL_TYPE_RGB, false, true, false, false, 0, true, 0));
  std::unique_ptr<QvPixelType> lSecond(
      QvPixelTypeFactory::CreatePixelType(11, PIXEL_TYPE_RGB, false, true, false, false, 0, true, 1));
  ASSERT_NE(lFirst, nullptr);
  ASSERT_NE(lSecond, nullptr);
  EXPECT_EQ(lFirst->GetTypeID(), 0x4207F4);
  EXPECT_EQ(lSecond->GetTypeID(), 0x4207F6);
  EXPECT_EQ(QvPixelTypeFactory::CreatePixelType(11, PIXEL_TYPE_RGB, false, true, false, false, 0, true, 2),
            nullptr);
  EXPECT_EQ(QvPixelTypeFactory::CountPixelTypes(11, PIXEL_TYPE_RGB, false, true, false, false,
                                                PIXEL_TYPE_DUAL_LEFT_RIGHT, true),
            1u);
  EXPECT_EQ(QvPixelTypeFactory::CountPixelTypes(11, PIXEL_TYPE_RGB, false, true, false, false, 0, false), 1u);
  // High 32 bits in the colour space or the tap layout match nothing.
  EXPECT_EQ(QvPixelTypeFactory::CountPixelTypes(11, PIXEL_TYPE_RGB | (int64_t(1) << 32), false, true, false,
                                                false, 0, true),
            0u);
  EXPECT_EQ(QvPixelTypeFactory::CountPixelTypes(11, PIXEL_TYPE_RGB, false, true, false, false,
                                                PIXEL_TYPE_DUAL_LEFT_RIGHT | (int64_t(1) << 32), true),
            0u);
}

TEST(QvPixelTypeFactory, ConvertersFirstKeepsThePairUntilReplaced) {
  const PixelTypeID kFrom = 0x107F8, kTo = 0x207F8;
  // Constructing a converter is enough to enter it in the catalogue: lFirst is found below without
  // a registration call. Constructing lSecond for the same pair does not displace it.
  QvIdentityConverter lFirst(kFrom, kTo, 1, 1);
  QvIdentityConverter lSecond(kFrom, kTo, 1, 1);
  EXPECT_EQ(&QvPixelTypeFactory::GetConverter(kFrom, kTo), &lFirst);
  EXPECT_EQ(QvPixelTypeFactory::RegisterPixelConverter(lSecond), QV_RESULT_INVALID_ARGUMENT);
  // Receives the converter that was displaced, so a caller can put it back later.
  const QvPixelConverter* lPrevious = nullptr;
  EXPECT_EQ(QvPixelTypeFactory::ReplacePixelConverter(lSecond, &lPrevious), QV_RESULT_OK);
  EXPECT_EQ(lPrevious, &lFirst);
  EXPECT_EQ(&QvPixelTypeFactory::GetConverter(kFrom, kTo), &lSecond);
  // Onto a free pair: the previous one is null.
  QvIdentityConverter lThird(kTo, kFrom, 1, 1);
  QvIdentityConverter lFourth(kTo, kFrom, 1, 1);
  // The out pointer may be null when the caller has no use for the displaced converter.
  EXPECT_EQ(QvPixelTypeFactory::ReplacePixelConverter(lFourth, nullptr), QV_RESULT_OK);
  EXPECT_EQ(&QvPixelTypeFactory::GetConverter(kTo, kFrom), &lFourth);
  // The converters end before the factory: leave it with converters that outlive the test.
  static QvIdentityConverter sKeepFrom(kFrom, kTo, 1, 1), sKeepTo(kTo, kFrom, 1, 1);
  QvPixelTypeFactory::ReplacePixelConverter(sKeepFrom, nullptr);
  QvPixelTypeFactory::ReplacePixelConverter(sKeepTo, nullptr);
}

TEST(QvPixelTypeFactory, EnumerationAndCloning) {
  const PixelTypeID kSource = 0x107F9, kNew = 0x107FA, kEmpty = 0x107FB;
  // Constructed in the order F3, F1, F2, while the enumeration has to give F1, F2, F3: it is
  // sorted by destination identifier. They are static because the catalogue refers to them after
  // the test.
  static QvIdentityConverter s3(kSource, 0x207F3, 1, 4), s1(kSource, 0x207F1, 1, 4),
      s2(kSource, 0x207F2, 1, 4);
  struct Case {
    uint32_t mIndex;
    bool mFound;
    PixelTypeID mDestination;
  };
  // Index 3 is one past the last converter: the call returns false and leaves the output at the -7
  // it was preset to.
  const Case kCases[] = {{0, true, 0x207F1}, {1, true, 0x207F2}, {2, true, 0x207F3}, {3, false, -7}};
  for (const Case& lCase : kCases) {
    PixelTypeID lResult = -7;
    EXPECT_EQ(QvPixelTypeFactory::EnumConverterFrom(lCase.mIndex, kSource, lResult), lCase.mFound);
    EXPECT_EQ(lResult, lCase.mDestination) << lCase.mIndex;
  }
  EXPECT_EQ(QvPixelTypeFactory::ClonePixelConverters(kEmpty, kNew), QV_RESULT_NOT_FOUND);
  EXPECT_EQ(QvPixelTypeFactory::ClonePixelConverters(kSource, kNew), QV_RESULT_OK);
  // Cloning enters the same converter objects under the new source identifier and copies none of
  // them. The object found for kNew is s2 itself, which still reports kSource as its source type.
  EXPECT_EQ(&QvPixelTypeFactory::GetConverter(kNew, 0x207F2), &s2);
  EXPECT_EQ(s2.GetSourceType(), kSource);
  // All three pairs of kNew exist by now, so the second call has nothing to add and answers as it
  // did for a source without converters.
  EXPECT_EQ(QvPixelTypeFactory::ClonePixelConverters(kSource, kNew), QV_RESULT_NOT_FOUND);
  PixelTypeID lSource = 0;
  // Sources are enumerated in ascending order as well: 0x107F9 first, then the cloned 0x107FA.
  // Index 2 fails and leaves lSource at the last value found.
  ASSERT_TRUE(QvPixelTypeFactory::EnumConverterTo(0, 0x207F2, lSource));
  EXPECT_EQ(lSource, kSource);
  ASSERT_TRUE(QvPixelTypeFactory::EnumConverterTo(1, 0x207F2, lSource));
  EXPECT_EQ(lSource, kNew);
  EXPECT_FALSE(QvPixelTypeFactory::EnumConverterTo(2, 0x207F2, lSource));
  EXPECT_EQ(lSource, kNew);
}

TEST(QvPixelTypeFactory, ConverterQueriesOfPixelTypes) {
  // Neither type is registered with the factory: the queries need only the identifiers the two
  // objects carry. Direction matters, so A to B exists while B to A does not.
  const QvPixelType lA(0x107FC, 8, 1, false), lB(0x207FC, 8, 1, false);
  static QvIdentityConverter sAToB(0x107FC, 0x207FC, 1, 1);
  EXPECT_TRUE(lA.HasConverterTo(lB));
  EXPECT_FALSE(lB.HasConverterTo(lA));
  EXPECT_EQ(lB.HasConverterFrom(lA), lA.HasConverterTo(lB));
  EXPECT_EQ(lA.HasConverterFrom(lB), lB.HasConverterTo(lA));
  EXPECT_EQ(&lA.GetConverterTo(lB), &sAToB);
  EXPECT_EQ(&lB.GetConverterFrom(lA), &sAToB);
}

// A pair without a registered converter: one shared converter that converts nothing, from the factory
// and from both queries of the pixel types; each of its conversions is refused with 35 and writes
// nothing. The pointer lookup (and the flat one) answers null, and the catalogue does not list it.
TEST(QvPixelTypeFactory, APairWithoutAConverterGivesTheConverterThatConvertsNothing) {
  const QvPixelType lA(0x107FD, 8, 1, false), lB(0x207FD, 8, 1, false);
  // The static converter for this pair is constructed only when control reaches its declaration
  // near the end of the test, so everything above it sees the pair without a converter.
  ASSERT_FALSE(QvPixelTypeFactory::HasConverter(0x107FD, 0x207FD));
  const QvPixelConverter& lNone = QvPixelTypeFactory::GetConverter(0x107FD, 0x207FD);
  EXPECT_EQ(&QvPixelTypeFactory::GetConverter(0x207FD, 0x107FD), &lNone);
  EXPECT_EQ(&lA.GetConverterTo(lB), &lNone);
  EXPECT_EQ(&lB.GetConverterFrom(lA), &lNone);
  EXPECT_EQ(0, lNone.GetSourceType());
  EXPECT_EQ(0, lNone.GetDestinationType());
  EXPECT_EQ(nullptr, QvPixelTypeFactory::FindConverter(0x107FD, 0x207FD));
  EXPECT_EQ(nullptr, QvPixelTypeFactory_GetConverter(0x107FD, 0x207FD));
  EXPECT_FALSE(QvPixelTypeFactory::HasConverter(0, 0)) << "the stand-in is not in the catalogue";

  // No source byte is 0 and the destination starts as zeros, so a single copied byte would show in
  // the comparison after the five calls.
  const uint8_t kSource[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t lDestination[8] = {};
  const QvRGBFilter lFilter(8);
  EXPECT_EQ(QV_RESULT_UNSUPPORTED_CONVERSION, lNone.Convert(kSource, 4, 2, lDestination, 4, 2, 4, 2, 0, 0));
  EXPECT_EQ(QV_RESULT_UNSUPPORTED_CONVERSION,
            lNone.Convert(lFilter, kSource, 4, 2, lDestination, 4, 2, 4, 2, 0, 0));
  EXPECT_EQ(QV_RESULT_UNSUPPORTED_CONVERSION, lNone.Convert(kSource, lDestination, 8));
  EXPECT_EQ(QV_RESULT_UNSUPPORTED_CONVERSION, lNone.Convert(kSource, lDestination));
  EXPECT_EQ(QV_RESULT_UNSUPPORTED_CONVERSION,
            QvPixelConverter_ConvertArea(&lNone, kSource, 4, 2, lDestination, 4, 2, 4, 2, 0, 0));
  EXPECT_EQ(std::vector<uint8_t>(8, 0), std::vector<uint8_t>(lDestination, lDestination + 8));

  // A registered pair beside them is still found, by reference and by pointer.
  static QvIdentityConverter sAToB(0x107FD, 0x207FD, 1, 1);
  EXPECT_EQ(&lA.GetConverterTo(lB), &sAToB);
  EXPECT_EQ(QvPixelTypeFactory::FindConverter(0x107FD, 0x207FD), &sAToB);
  // Only the direction A to B was registered; the reverse query still gives the same shared
  // object.
  EXPECT_EQ(&lA.GetConverterFrom(lB), &lNone);
}

}  // namespace
