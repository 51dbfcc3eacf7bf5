// Snowball stemming of one word (libstemmer, one stemmer per algorithm and thread); the
// stemming operations of TnvStrings use it. algorithm is a libstemmer name ("german").
#pragma once

#include "foundation/nvBase.h"

namespace nv {

// The stem of word; word itself when the algorithm is unknown.
String SnowballStem(const char *algorithm, const String &word);

} // namespace nv
