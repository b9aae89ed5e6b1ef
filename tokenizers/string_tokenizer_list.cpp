// QnStringTokenizerList - StringTokenizerList: splits a string at one delimiter lazily,
// one token per NextToken, keeping only the position where the next token starts.
#include "tokenizers/string_access.h"

namespace {

struct ListTokenizerData {
    REALstring source;     // one reference from construction to destruction
    REALstring delimiter;  // one reference from construction to destruction
    int32_t pos;           // 1-based character position of the next token; -1 when none is left
    int32_t delimLen;      // characters of delimiter, measured once by the constructor
};

extern REALclassDefinition StringTokenizerListClass;

ListTokenizerData *DataOf(REALobject instance) {
    return QnInstanceData<ListTokenizerData>(instance, &StringTokenizerListClass);
}

// The token at pos and where the one after it starts (-1 when it runs to the end).
// The string carries one reference for the caller; nil when no token is left.
REALstring CutToken(const ListTokenizerData *me, int32_t *nextPos) {
    *nextPos = -1;
    if (me->pos <= 0) return nullptr;
    int32_t found = EInStr(me->pos, me->source, me->delimiter);
    // A result before pos would break the host's promise; reading it as "none" keeps
    // the walk finite whatever the host answers.
    if (found <= 0 || found < me->pos) return EMid2(me->source, me->pos);
    *nextPos = found + me->delimLen;
    return EMid(me->source, me->pos, found - me->pos);
}

bool HasToken(REALobject instance) { return DataOf(instance)->pos > 0; }

// ---- Registered methods ---------------------------------------------------------------

// Constructor(str as String,delim as String): starts at the first token; an empty
// delimiter gives no tokens. Called again, it first gives back what it held.
void StringTokenizerListConstructor(REALobject instance, REALstring str, REALstring delim) {
    ListTokenizerData *me = DataOf(instance);
    ELockString(str);
    ELockString(delim);
    EUnlockString(me->source);
    EUnlockString(me->delimiter);
    me->source = str;
    me->delimiter = delim;
    me->delimLen = ELen(delim);
    me->pos = me->delimLen != 0 ? 1 : -1;
}

void StringTokenizerListDestructor(REALobject instance) {
    ListTokenizerData *me = DataOf(instance);
    EUnlockString(me->source);
    EUnlockString(me->delimiter);
    me->source = nullptr;
    me->delimiter = nullptr;
    me->pos = -1;
}

// HasMoreTokens property and HasNext(): true while a token is left. The getter takes
// the host's property parameter, so it is its own entry with the same answer.
RBBoolean HasMoreTokens(REALobject instance, int32_t /*param*/) { return HasToken(instance) ? 1 : 0; }
RBBoolean IteratorHasNext(REALobject instance) { return HasToken(instance) ? 1 : 0; }

// NextToken() as String, also GetNext(): the next token (one reference for the caller),
// moving past the delimiter that ends it; nil when no token is left.
REALstring NextToken(REALobject instance) {
    ListTokenizerData *me = DataOf(instance);
    int32_t nextPos;
    REALstring token = CutToken(me, &nextPos);
    if (me->pos > 0) me->pos = nextPos;
    return token;
}

// SkipTokens(count as Integer): drops up to count tokens; stops at the end.
void SkipTokens(REALobject instance, int32_t count) {
    ListTokenizerData *me = DataOf(instance);
    for (int32_t i = 0; i < count && me->pos > 0; i++) EUnlockString(NextToken(instance));
}

void IteratorMoveFirst(REALobject instance) {
    ListTokenizerData *me = DataOf(instance);
    me->pos = me->delimLen != 0 ? 1 : -1;
}

// PeekNext() as String: the token NextToken would return now (one reference for the
// caller), without moving; nil when no token is left.
REALstring IteratorPeekNext(REALobject instance) {
    int32_t nextPos;
    return CutToken(DataOf(instance), &nextPos);
}

// ---- Registration -----------------------------------------------------------------------

REALproperty StringTokenizerListProperties[] = {
    QnReadOnlyProperty("HasMoreTokens", "Boolean", HasMoreTokens),
};

REALmethodDefinition StringTokenizerListMethods[] = {
    QnMethod(StringTokenizerListConstructor, "Constructor(str as String,delim as String)"),
    QnMethod(NextToken, "NextToken() as String"),
    QnMethod(SkipTokens, "SkipTokens(count as Integer)"),
    QnMethod(IteratorHasNext, "HasNext() as Boolean"),
    QnMethod(NextToken, "GetNext() as String"),
    QnMethod(IteratorMoveFirst, "MoveFirst()"),
    QnMethod(IteratorPeekNext, "PeekNext() as String"),
};

constexpr uint32_t kMethods = 7;  // no extended methods: the same on every host
static_assert(QnCount(StringTokenizerListMethods) == kMethods, "StringTokenizerList method table");

REALclassDefinition StringTokenizerListClass = {
    .version = kQnPluginVersion,
    .name = "StringTokenizerList",
    .dataSize = sizeof(ListTokenizerData),
    .destructor = StringTokenizerListDestructor,
    .properties = StringTokenizerListProperties,
    .propertyCount = QnCount(StringTokenizerListProperties),
    .methods = StringTokenizerListMethods,
    .methodCount = kMethods,
    .interfaces = "IStringIterator",
};

const QnClassEntry kClasses[] = {{&StringTokenizerListClass, kMethods, kMethods}};

const QnServiceSlot kServices[] = {
    QnService("REALLockString", ELockString, QnNeed::Required),
    QnService("REALUnlockString", EUnlockString, QnNeed::Required),
    QnServicesByVersion(StringFunctionsByVersion<true>),
};

}  // namespace

#if defined(__APPLE__)
// The macOS build has always registered its class on hosts of every version, with no
// 5.5 lower bound; applications built for macOS may rely on it, so it stays.
constexpr bool kEveryHostVersion = true;
#else
constexpr bool kEveryHostVersion = false;
#endif

void PluginEntry() {
    QnRegisterModule({.services = kServices, .classes = kClasses, .everyHostVersion = kEveryHostVersion});
}
