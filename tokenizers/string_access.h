// string_access.h - character-based access to host strings for the tokenizer modules.
//
// The tokenizers never read string bytes: they measure, search and cut host strings
// only through the slots below, so every position they hold is a 1-based character
// position and a character stored in several bytes counts once. The slots are filled
// once, while the module loads, from the framework functions on new hosts or from the
// DBCS services on old ones; there is no fallback from one set to the other.
//
// Compiled into each tokenizer module; each module asks for the slots it uses only.
#ifndef QN_TOKENIZERS_STRING_ACCESS_H
#define QN_TOKENIZERS_STRING_ACCESS_H

#include "common/plugin.h"

// ELockString, EUnlockString, ELockObject and EUnlockObject live in the common layer.
extern LoadGlobalMethodProc ELoadGlobalMethod;  // only when the framework set is chosen
extern LenProc ELen;                            // characters of a string; 0 for nil
// (start, source, find): position of find at or after start; <= 0 none. A match covers
// whole characters of source, so it spans exactly Len(find) of them: moving on by the
// delimiter's own length in characters skips the matched bytes, no more and no fewer,
// even in text that is not well-formed.
extern InStrProc EInStr;
extern Mid3Proc EMid;   // (source, start, length): new string, one reference for the caller
extern Mid2Proc EMid2;  // (source, start): to the end; new string, one reference for the caller

// Fills ELen, EInStr and EMid, and EMid2 when the module cuts to the end, from the set
// the host version selects; false when any of them is missing. A module lists this as the
// by-version hook of its service table (after the reference services it needs), so a
// module whose slots are incomplete registers nothing and no instance ever calls through
// an empty slot.
bool LoadStringFunctions(double version, bool cutToEnd);

template <bool CutToEnd>
bool StringFunctionsByVersion(double version) {
    return LoadStringFunctions(version, CutToEnd);
}

#endif  // QN_TOKENIZERS_STRING_ACCESS_H
