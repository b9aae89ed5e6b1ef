// QnStringTokenizerList - StringTokenizerList: splits a string at one delimiter lazily,
// one token per NextToken, keeping only the position where the next token starts.
#include "string_access.h"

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

#define QN_METHOD(fn, decl) {reinterpret_cast<REALproc>(&fn), nullptr, decl, REALconsoleSafe, 0, 0}

REALproperty StringTokenizerListProperties[] = {
    {nullptr, "HasMoreTokens", "Boolean", REALconsoleSafe, reinterpret_cast<REALproc>(&HasMoreTokens), nullptr, 0,
     0, 0},
};

REALmethodDefinition StringTokenizerListMethods[] = {
    QN_METHOD(StringTokenizerListConstructor, "Constructor(str as String,delim as String)"),
    QN_METHOD(NextToken, "NextToken() as String"),
    QN_METHOD(SkipTokens, "SkipTokens(count as Integer)"),
    QN_METHOD(IteratorHasNext, "HasNext() as Boolean"),
    QN_METHOD(NextToken, "GetNext() as String"),
    QN_METHOD(IteratorMoveFirst, "MoveFirst()"),
    QN_METHOD(IteratorPeekNext, "PeekNext() as String"),
};

#undef QN_METHOD

constexpr uint32_t kMethods = 7;  // no extended methods: the same on every host
static_assert(sizeof(StringTokenizerListMethods) / sizeof(StringTokenizerListMethods[0]) == kMethods,
              "StringTokenizerList method table");

REALclassDefinition StringTokenizerListClass = {
    kQnPluginVersion,
    "StringTokenizerList",
    nullptr,
    sizeof(ListTokenizerData),
    0,
    nullptr,
    StringTokenizerListDestructor,
    StringTokenizerListProperties,
    sizeof(StringTokenizerListProperties) / sizeof(StringTokenizerListProperties[0]),
    StringTokenizerListMethods,
    kMethods,
    "IStringIterator",
    nullptr,
    0,
    0,
};

}  // namespace

void PluginEntry() {
    StringAccessLoad load = LoadStringFunctions({false, false, true});
    if (!QnIsSupportedHost(load.version)) return;
    if (!load.complete) return;
    SetClassConsoleSafe(&StringTokenizerListClass);
    REALRegisterClass(&StringTokenizerListClass);
}
