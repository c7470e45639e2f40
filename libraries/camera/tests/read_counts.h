// Counting the reads of a repository's parameters through its get callback, with one read refused:
// how often a save runs each get hook, and what a save does when a read fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "QvParameterRepository.h"
#include "QvXMLDocument.h"
#include "temp_folder.h"

namespace qvtest {

struct Reads {
  std::map<uint32_t, int> mCount;
  uint32_t mRefused = QV_PARAMETER_INVALID_VALUE;
};

// The get callback; its context is a Reads.
inline uint32_t CountRead(uint32_t, uint32_t, uint32_t aID, const char*, void* aContext, int, const char*,
                          int64_t, double) {
  Reads& lReads = *static_cast<Reads*>(aContext);
  ++lReads.mCount[aID];
  return aID == lReads.mRefused ? uint32_t(QV_RESULT_NOT_SUPPORTED) : 0u;
}

// Each parameter a repository writes to a document, read once.
inline std::map<uint32_t, int> OncePerPersistent(const QvParameterRepository& aRepository) {
  std::map<uint32_t, int> lOnce;
  for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i)
    if (aRepository.IsPersistentByIndex(i)) lOnce[aRepository.GetIdentifier(i)] = 1;
  return lOnce;
}

// The identifier of the last parameter a repository writes to a document.
inline uint32_t LastPersistent(const QvParameterRepository& aRepository) {
  uint32_t lID = QV_PARAMETER_INVALID_VALUE;
  for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i)
    if (aRepository.IsPersistentByIndex(i)) lID = aRepository.GetIdentifier(i);
  return lID;
}

// aSave over the document in aFile, the last parameter aRefusing writes refused: the save fails,
// having read that parameter once and others before it, and the document written out again is the
// file byte for byte.
template <class Save>
void ExpectARefusedReadChangesNothing(QvParameterRepository& aRefusing, const std::string& aFile,
                                      Save&& aSave) {
  const std::string lBefore = ReadFile(aFile);
  Reads lReads;
  lReads.mRefused = LastPersistent(aRefusing);
  ASSERT_NE(QV_PARAMETER_INVALID_VALUE, lReads.mRefused);
  QvXMLDocument lDocument(aFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  aRefusing.RegisterCallback(QV_PARAMETER_CALLBACK_GET, CountRead, &lReads);
  const QvResult lResult = aSave(lDocument);
  aRefusing.RegisterCallback(QV_PARAMETER_CALLBACK_GET, nullptr, nullptr);
  EXPECT_NE(QV_RESULT_OK, lResult);
  EXPECT_EQ(1, lReads.mCount[lReads.mRefused]) << "the refused parameter was not read once";
  EXPECT_LT(2u, lReads.mCount.size()) << "the save stopped before the element was under way";
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  EXPECT_EQ(lBefore, ReadFile(aFile));
}

}  // namespace qvtest
