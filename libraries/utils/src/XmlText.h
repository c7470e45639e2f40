// What a well-formed XML file can hold: character data and element/attribute names. Texts outside
// these rules would be written into a file that can no longer be read back.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlstring.h>
#include <libxml/chvalid.h>
#include <libxml/tree.h>

#include <cstring>

inline bool IsXMLText(const char* aText, size_t aLength) {
  const unsigned char* lText = reinterpret_cast<const unsigned char*>(aText);
  int lLeft = int(aLength);
  while (lLeft > 0) {
    int lLength = lLeft;
    int lChar = xmlGetUTF8Char(lText, &lLength);
    if (lChar < 0 || !xmlIsCharQ(lChar)) return false;
    lText += lLength;
    lLeft -= lLength;
  }
  return true;
}

inline bool IsXMLText(const char* aText) { return IsXMLText(aText, strlen(aText)); }

inline bool IsXMLName(const char* aName) {
  return IsXMLText(aName) && xmlValidateName(reinterpret_cast<const xmlChar*>(aName), 0) == 0;
}
