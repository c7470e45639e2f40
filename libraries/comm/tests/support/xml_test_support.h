// Helpers of the tests that read and edit configuration documents: an element's name, the list of an
// element's children, a text with parts replaced and a text loaded as a document.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "QvXMLDocument.h"
#include "temp_folder.h"

namespace xmltest {

inline std::string Name(const QvXMLDocument& aDocument) {
  QvString lName;
  aDocument.GetName(lName);
  return lName.c_str();
}

// The names of the children of the current element, "name" attributes in brackets.
inline std::string Children(QvXMLDocument& aDocument) {
  std::string lList;
  if (aDocument.GotoFirstChild() != QV_RESULT_OK) return lList;
  do {
    std::string lName = Name(aDocument);
    if (lName == "text") continue;
    QvString lAttribute;
    if (aDocument.GetAttribute("name", lAttribute) == QV_RESULT_OK)
      lName += std::string("[") + lAttribute.c_str() + "]";
    lList += (lList.empty() ? "" : " ") + lName;
  } while (aDocument.GotoNextElement() == QV_RESULT_OK);
  aDocument.GotoParentElement();
  return lList;
}

// aText with each of the texts found replaced by its partner (the first occurrence of each).
inline std::string Edit(std::string aText,
                        std::initializer_list<std::pair<std::string, std::string>> aEdits) {
  for (const auto& [lFind, lReplace] : aEdits) {
    size_t lAt = aText.find(lFind);
    EXPECT_NE(std::string::npos, lAt) << lFind;
    if (lAt != std::string::npos) aText.replace(lAt, lFind.size(), lReplace);
  }
  return aText;
}

// aText written to the file aName of the folder and read back as a document, the cursor on its root.
inline std::unique_ptr<QvXMLDocument> Loaded(const qvtest::TempFolder& aFolder, const std::string& aText,
                                             const std::string& aName = "document.xml") {
  const std::string lFile = aFolder.File(aName);
  qvtest::WriteFile(lFile, aText);
  auto lDocument = std::make_unique<QvXMLDocument>(lFile.c_str());
  EXPECT_EQ(QV_RESULT_OK, lDocument->LoadDocument());
  return lDocument;
}

}  // namespace xmltest
