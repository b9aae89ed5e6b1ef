// QnMSTList - StringMultiTokenizerList: splits a string lazily at the nearest of several
// delimiters, read from any IStringIterator the application passes (a StringArray, or an
// object of its own). A delimiter that no longer occurs in the rest of the source is
// dropped, so later tokens do not search for it again.
#include "common/call_out.h"
#include "tokenizers/string_access.h"

#include <assert.h>

namespace {

// One delimiter, in the order the application's iterator delivered it.
//
// Each record remembers its last search: the first occurrence at or after searchedFrom
// (or none). For any later position up to that occurrence the answer is the same, so a
// delimiter is searched again only once the cursor has passed its occurrence: a rare
// delimiter costs one search per occurrence, not one per token.
struct DelimRecord {
    REALstring delim;      // one reference while the record exists
    int32_t delimLen;      // characters, measured when the record was made; never 0
    DelimRecord *next;     // the following record, or nullptr for the last
    int32_t searchedFrom;  // start of the last search; 0 before the first
    int32_t foundAt;       // its answer: the occurrence, or 0 for none
};

struct StringTokenizerListData {
    REALstring source;         // one reference from construction to destruction
    int32_t pos;               // 1-based character position of the next token; -1 when none is left
    DelimRecord *delims;       // first record of the delimiter list; nullptr when empty
    int32_t delimCount;        // records reachable from delims
    REALobject delimIterator;  // the application's IStringIterator; one reference held
};

typedef RBBoolean (*IteratorHasNextProc)(REALobject iterator);
typedef REALstring (*IteratorGetNextProc)(REALobject iterator);
typedef void (*IteratorMoveFirstProc)(REALobject iterator);

extern REALclassDefinition StringMultiTokenizerListClass;

StringTokenizerListData *DataOf(REALobject instance) {
    return QnInstanceData<StringTokenizerListData>(instance, &StringMultiTokenizerListClass);
}

// ---- The delimiter list: every delimiter is locked in CreateDelim and unlocked in
// ExcuseDelim or ReleaseDelimChain, nowhere else.

// A record holding `delim` (locked here), or nullptr when memory runs out, in which case
// no reference is taken.
DelimRecord *CreateDelim(REALstring delim, int32_t length) {
    assert(length != 0 && "empty delimiters are never stored");
    DelimRecord *record = static_cast<DelimRecord *>(QnAllocZeroed(1, sizeof(DelimRecord)));
    if (record == nullptr) return nullptr;
    record->delim = delim;
    record->delimLen = length;
    record->next = nullptr;
    record->searchedFrom = 0;
    record->foundAt = 0;
    ELockString(delim);
    return record;
}

// Unlinks `record` (which follows `previous`, or is first when previous is nullptr),
// releases it and returns the record that followed it.
DelimRecord *ExcuseDelim(StringTokenizerListData *me, DelimRecord *previous, DelimRecord *record) {
    if (record == nullptr) return nullptr;
    assert((previous == nullptr ? me->delims : previous->next) == record && "record follows previous");
    DelimRecord *following = record->next;
    if (previous == nullptr) {
        me->delims = following;
    } else {
        previous->next = following;
    }
    EUnlockString(record->delim);
    QnFree(record);
    me->delimCount--;
    return following;
}

// Releases every record of the chain that starts at `record`, first to last.
void ReleaseDelimChain(DelimRecord *record) {
    while (record != nullptr) {
        DelimRecord *following = record->next;
        EUnlockString(record->delim);
        QnFree(record);
        record = following;
    }
}

void DeleteDelims(StringTokenizerListData *me) {
    ReleaseDelimChain(me->delims);
    me->delims = nullptr;
    me->delimCount = 0;
}

// Rebuilds the delimiter list from the application's iterator and starts again at the
// first token. The iterator's methods are looked up afresh each time (the object may
// have changed); an object without all three of them supplies no delimiters. The
// iterator is always read to its end. When a record cannot be allocated, the
// delimiters stored so far stay and the rest are read and dropped.
//
// The iterator's methods are application code and may call this instance again (its
// MoveFirst, NextToken, even Constructor). So the list is built apart and attached only
// when the read ends, the instance has no delimiters meanwhile, and the iterator is
// held by a reference of the read's own: a Constructor called meanwhile may drop the
// instance's reference on it. If such a Constructor replaced the iterator, its read
// stands and this one is dropped.
void ReadDelimiters(StringTokenizerListData *me) {
    REALobject iterator = me->delimIterator;
    IteratorHasNextProc hasNext = QnLoadObjectMethod<IteratorHasNextProc>(iterator, "HasNext() as Boolean");
    IteratorGetNextProc getNext = QnLoadObjectMethod<IteratorGetNextProc>(iterator, "GetNext() as String");
    IteratorMoveFirstProc moveFirst = QnLoadObjectMethod<IteratorMoveFirstProc>(iterator, "MoveFirst()");
    DeleteDelims(me);
    me->pos = -1;
    if (hasNext == nullptr || getNext == nullptr || moveFirst == nullptr) return;

    DelimRecord *first = nullptr, *last = nullptr;
    int32_t count = 0;
    bool storing = true;
    bool replaced;
    {
        QnHold holdIterator(iterator);
        moveFirst(iterator);
        while (QN_BOOL(hasNext(iterator))) {
            REALstring delim = getNext(iterator);  // carries one reference for us
            int32_t length = ELen(delim);
            if (length != 0 && storing) {
                DelimRecord *record = CreateDelim(delim, length);
                if (record == nullptr) {
                    storing = false;
                } else {
                    if (last == nullptr) {
                        first = record;
                    } else {
                        last->next = record;
                    }
                    last = record;
                    count++;
                }
            }
            EUnlockString(delim);
        }
        replaced = me->delimIterator != iterator;
    }  // the iterator goes here when a Constructor meanwhile let go of it

    if (replaced) {
        ReleaseDelimChain(first);
        return;
    }
    DeleteDelims(me);  // whatever a call from the iterator stored meanwhile
    me->delims = first;
    me->delimCount = count;
    me->pos = count != 0 ? 1 : -1;
}

// The first occurrence of the record's delimiter at or after pos, or 0 for none: the
// remembered answer while it still holds, else a new search.
int32_t NextOccurrence(const StringTokenizerListData *me, DelimRecord *record) {
    const int32_t pos = me->pos;
    const bool remembered =
        record->searchedFrom > 0 && record->searchedFrom <= pos && (record->foundAt == 0 || record->foundAt >= pos);
    if (!remembered) {
        int32_t found = EInStr(pos, me->source, record->delim);
        // A result before pos would break the host's promise; it counts as "none".
        record->searchedFrom = pos;
        record->foundAt = (found <= 0 || found < pos) ? 0 : found;
    }
    return record->foundAt;
}

// The token at pos (one reference for the caller) and where the next one starts (-1
// when the token runs to the end of the source). The token ends at the nearest
// delimiter; of several at that position the first in the list wins. With `excuse`,
// delimiters that no longer occur are removed from the list on the way.
REALstring CutToken(StringTokenizerListData *me, bool excuse, int32_t *nextPos) {
    *nextPos = -1;
    if (me->pos <= 0) return nullptr;
    int32_t best = 0, bestLen = 0;
    DelimRecord *previous = nullptr;
    DelimRecord *record = me->delims;
    while (record != nullptr) {
        const int32_t found = NextOccurrence(me, record);
        if (found == 0) {
            // Absent from pos on, so absent from every later position too.
            if (excuse) {
                record = ExcuseDelim(me, previous, record);
                continue;
            }
        } else if (best == 0 || found < best) {
            best = found;
            bestLen = record->delimLen;
        }
        previous = record;
        record = record->next;
    }
    if (best > 0) {
        *nextPos = best + bestLen;
        return EMid(me->source, me->pos, best - me->pos);
    }
    return EMid2(me->source, me->pos);
}

bool HasToken(REALobject instance) { return DataOf(instance)->pos > 0; }

// The iterator's methods (and the destructor of an iterator let go of) may also drop the
// tokenizer's last reference. A method that runs them holds the tokenizer (QnHold) for its
// whole length, so that it goes only once the method is done with it.

// ---- Registered methods ---------------------------------------------------------------

// Constructor(str as String,delims as IStringIterator): keeps the source and the
// iterator and reads the delimiters from it. A nil iterator, or one that yields no
// non-empty delimiter, leaves the instance finished. Called again, it gives back what it
// held; the previous iterator goes last, once the instance is built anew, because its
// destructor may be application code that uses this very instance.
void StringTokenizerListConstructor(REALobject instance, REALstring str, REALobject delims) {
    QnHold hold(instance);
    StringTokenizerListData *me = DataOf(instance);
    REALstring previousSource = me->source;
    REALobject previousIterator = me->delimIterator;
    ELockObject(delims);
    ELockString(str);
    me->delimIterator = delims;
    me->source = str;
    EUnlockString(previousSource);
    DeleteDelims(me);
    ReadDelimiters(me);
    EUnlockObject(previousIterator);
}

void StringTokenizerListDestructor(REALobject instance) {
    StringTokenizerListData *me = DataOf(instance);
    EUnlockString(me->source);
    DeleteDelims(me);
    EUnlockObject(me->delimIterator);
    me->source = nullptr;
    me->delimIterator = nullptr;
    me->pos = -1;
}

// HasMoreTokens property and HasNext(): true while a token is left. The getter takes
// the host's property parameter, so it is its own entry with the same answer.
RBBoolean HasMoreTokens(REALobject instance, int32_t /*param*/) { return HasToken(instance) ? 1 : 0; }
RBBoolean IteratorHasNext(REALobject instance) { return HasToken(instance) ? 1 : 0; }

// NextToken() as String, also GetNext(): the next token (one reference for the caller),
// moving past the delimiter that ends it; nil when no token is left.
REALstring NextToken(REALobject instance) {
    StringTokenizerListData *me = DataOf(instance);
    int32_t nextPos;
    REALstring token = CutToken(me, true, &nextPos);
    if (me->pos > 0) me->pos = nextPos;
    return token;
}

// SkipTokens(count as Integer): drops up to count tokens; stops at the end.
void SkipTokens(REALobject instance, int32_t count) {
    StringTokenizerListData *me = DataOf(instance);
    for (int32_t i = 0; i < count && me->pos > 0; i++) EUnlockString(NextToken(instance));
}

void IteratorMoveFirst(REALobject instance) {
    QnHold hold(instance);
    ReadDelimiters(DataOf(instance));
}

// PeekNext() as String: the token NextToken would return now (one reference for the
// caller), leaving the position and the delimiter list alone; nil when none is left.
REALstring IteratorPeekNext(REALobject instance) {
    int32_t nextPos;
    return CutToken(DataOf(instance), false, &nextPos);
}

// ---- Registration -----------------------------------------------------------------------

REALproperty StringMultiTokenizerListProperties[] = {
    QnReadOnlyProperty("HasMoreTokens", "Boolean", HasMoreTokens),
};

REALmethodDefinition StringMultiTokenizerListMethods[] = {
    QnMethod(StringTokenizerListConstructor, "Constructor(str as String,delims as IStringIterator)"),
    QnMethod(NextToken, "NextToken() as String"),
    QnMethod(SkipTokens, "SkipTokens(count as Integer)"),
    QnMethod(IteratorHasNext, "HasNext() as Boolean"),
    QnMethod(NextToken, "GetNext() as String"),
    QnMethod(IteratorMoveFirst, "MoveFirst()"),
    QnMethod(IteratorPeekNext, "PeekNext() as String"),
};

constexpr uint32_t kMethods = 7;  // no extended methods: the same on every host
static_assert(QnCount(StringMultiTokenizerListMethods) == kMethods, "StringMultiTokenizerList method table");

REALclassDefinition StringMultiTokenizerListClass = {
    .version = kQnPluginVersion,
    .name = "StringMultiTokenizerList",
    .dataSize = sizeof(StringTokenizerListData),
    .destructor = StringTokenizerListDestructor,
    .properties = StringMultiTokenizerListProperties,
    .propertyCount = QnCount(StringMultiTokenizerListProperties),
    .methods = StringMultiTokenizerListMethods,
    .methodCount = kMethods,
    .interfaces = "IStringIterator",
};

const QnClassEntry kClasses[] = {{&StringMultiTokenizerListClass, kMethods, kMethods}};

// The delimiters arrive from an application iterator, whose results are held and dropped
// through the object services.
const QnServiceSlot kServices[] = {
    QnService("REALLockString", ELockString, QnNeed::Required),
    QnService("REALUnlockString", EUnlockString, QnNeed::Required),
    QnService("REALUnlockObject", EUnlockObject, QnNeed::Required),
    QnService("REALLockObject", ELockObject, QnNeed::Required),
    QnServicesByVersion(StringFunctionsByVersion<true>),
};

}  // namespace

// The version is read before the first lookup here, unlike the other two tokenizers.
void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses, .versionFirst = true}); }
