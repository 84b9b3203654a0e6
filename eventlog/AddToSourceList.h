// The list of an event log's sources: entries each ended by a zero character, one more zero after.
#pragma once

#include <string>

// Appends the name unless an entry equals it, ignoring letter case and surrounding spaces; returns
// whether it appended. An empty or blank name matches the empty entry of a well-formed list.
bool AddToSourceList(std::u16string& list, const std::u16string& name);
