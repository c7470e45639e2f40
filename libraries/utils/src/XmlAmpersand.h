// Load-time helpers of the XML document that its tests reach directly.
#pragma once

#include <qvp/visibility.h>

#include <string>

// Escapes every '&' that does not open one of "&#13;", "&#10;", "&#9;", "&quot;", "&lt;", "&gt;",
// "&amp;" (the token runs to the first ';', blank, CR, LF or tab). True when the text changed.
// Linear in the text's length, whatever it holds.
QV_INTERNAL bool ApplyAmpersandRule(std::string& aText);

// Whether parsing keeps blank-only text between elements. On until the first document of the process
// is written; writing switches it off for every later parse.
QV_INTERNAL bool XmlKeepBlanks();
QV_INTERNAL void SetXmlKeepBlanks(bool aKeep);
