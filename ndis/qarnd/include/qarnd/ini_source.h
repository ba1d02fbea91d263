// The keywords of a section of the protocol manager's PROTOCOL.INI image
// (read through ndis/lib's walker) as a KeywordSource.
#pragma once
#include <ndis/ini.h>
#include <qarnd/keywords.h>

namespace qarnd {

// Reads keyword line `index` of the section at *mod (a common::FarAddr).
bool ini_keyword_at(void* mod, unsigned index, Keyword* out);

inline KeywordSource ini_keyword_source(ndis::FarAddr* mod) { return KeywordSource{mod, ini_keyword_at}; }

}  // namespace qarnd
