// QnStringTokenizerArray - StringTokenizerArray: splits a string at every occurrence of
// one delimiter, all at once, and hands the tokens out by number or as an
// IStringIterator. Only where each token starts and how long it is (in characters) is
// kept; the token text is cut from the source each time it is asked for.
#include "tokenizers/string_access.h"

#include <assert.h>

namespace {

// One token: where it starts in the source and how many characters it has.
struct TokenSpan {
    int32_t start;   // 1-based character position of the first character
    int32_t length;  // characters; 0 for an empty token
};
static_assert(sizeof(TokenSpan) == 8, "two 32-bit integers per token");

struct StringTokenizerArrayData {
    REALstring source;     // one reference from construction to destruction
    REALstring delimiter;  // one reference from construction to destruction
    int32_t scanPos;       // where the next token starts while splitting; -1 once done
    int32_t delimLen;      // characters of delimiter
    TokenSpan *tokens;     // the token table, owned by the instance
    int32_t tokenCount;    // entries in use
    int32_t capacity;      // entries the table has room for
    int32_t cursor;        // tokens handed out by GetNext since construction / MoveFirst
};

constexpr int32_t kTableGrowth = 40;

extern REALclassDefinition StringTokenizerArrayClass;

StringTokenizerArrayData *DataOf(REALobject instance) {
    return QnInstanceData<StringTokenizerArrayData>(instance, &StringTokenizerArrayClass);
}

// Gives back what the instance holds and leaves it empty. Unlock accepts nil, so an
// instance whose constructor never ran is released safely too.
void ReleaseTokenizer(StringTokenizerArrayData *me) {
    EUnlockString(me->source);
    EUnlockString(me->delimiter);
    QnFree(me->tokens);
    me->source = nullptr;
    me->delimiter = nullptr;
    me->tokens = nullptr;
    me->tokenCount = 0;
    me->capacity = 0;
    me->cursor = 0;
    me->scanPos = -1;
}

// One step of the split: records the token that starts at scanPos and moves scanPos
// past the delimiter that ends it, or to -1 when it runs to the end of the source.
// When the table cannot grow the split ends with the tokens found so far.
void NextToken(StringTokenizerArrayData *me) {
    if (me->scanPos <= 0) return;
    if (me->tokenCount == me->capacity) {
        void *grown = me->capacity <= INT32_MAX - kTableGrowth
                          ? QnReallocZeroed(me->tokens, static_cast<size_t>(me->capacity),
                                            static_cast<size_t>(me->capacity) + kTableGrowth, sizeof(TokenSpan))
                          : nullptr;
        if (grown == nullptr) {
            me->scanPos = -1;
            return;
        }
        me->tokens = static_cast<TokenSpan *>(grown);
        me->capacity += kTableGrowth;
    }
    TokenSpan *span = &me->tokens[me->tokenCount];
    span->start = me->scanPos;
    int32_t found = EInStr(me->scanPos, me->source, me->delimiter);
    // A result before scanPos would break the host's promise; reading it as "none"
    // keeps the split finite whatever the host answers.
    if (found <= 0 || found < me->scanPos) {
        span->length = ELen(me->source) - me->scanPos + 1;
        me->scanPos = -1;
    } else {
        span->length = found - me->scanPos;
        me->scanPos = found + me->delimLen;
    }
    assert(span->length >= 0 && "a token never has a negative length");
    me->tokenCount++;
}

// ---- Registered methods ---------------------------------------------------------------

// Constructor(str as String,delim as String): splits str at every delim. An empty
// delimiter gives no tokens. Running out of memory keeps the tokens found so far.
// Called again on a constructed instance, it first gives back what the first call took.
void StringTokenizerArrayConstructor(REALobject instance, REALstring str, REALstring delim) {
    StringTokenizerArrayData *me = DataOf(instance);
    ELockString(str);
    ELockString(delim);
    ReleaseTokenizer(me);
    me->source = str;
    me->delimiter = delim;
    // Room for one entry, so the table is present even with no tokens; capacity stays 0
    // so the first token grows it to a full step.
    me->tokens = static_cast<TokenSpan *>(QnAllocZeroed(1, sizeof(TokenSpan)));
    me->delimLen = ELen(delim);
    me->scanPos = (me->delimLen != 0 && me->tokens != nullptr) ? 1 : -1;
    while (me->scanPos > 0) NextToken(me);
    me->cursor = 0;
}

void StringTokenizerArrayDestructor(REALobject instance) { ReleaseTokenizer(DataOf(instance)); }

// TokenCount property: the number of tokens.
int32_t TokenCount(REALobject instance, int32_t /*param*/) { return DataOf(instance)->tokenCount; }

// TokenAt(n as Integer) as String, also Operator_Subscript: token n, 1-based, as a new
// string carrying one reference for the caller; nil when n is outside 1..TokenCount.
REALstring TokenAt(REALobject instance, int32_t n) {
    StringTokenizerArrayData *me = DataOf(instance);
    if (n < 1 || n > me->tokenCount) return nullptr;
    const TokenSpan &span = me->tokens[n - 1];
    return EMid(me->source, span.start, span.length);
}

RBBoolean Iterator_HasNext(REALobject instance) {
    StringTokenizerArrayData *me = DataOf(instance);
    return me->cursor < me->tokenCount ? 1 : 0;
}

// GetNext() as String: the next token (one reference for the caller) and the cursor
// moves on; nil at the end, where the cursor stays.
REALstring Iterator_Next(REALobject instance) {
    StringTokenizerArrayData *me = DataOf(instance);
    if (me->cursor >= me->tokenCount) return nullptr;
    me->cursor++;
    return TokenAt(instance, me->cursor);
}

void Iterator_MoveFirst(REALobject instance) { DataOf(instance)->cursor = 0; }

// PeekNext() as String: what GetNext would return now, without moving; nil at the end.
REALstring Iterator_PeekNext(REALobject instance) {
    StringTokenizerArrayData *me = DataOf(instance);
    if (me->cursor >= me->tokenCount) return nullptr;
    return TokenAt(instance, me->cursor + 1);
}

// ---- Registration -----------------------------------------------------------------------

REALproperty StringTokenizerArrayProperties[] = {
    QnReadOnlyProperty("TokenCount", "Integer", TokenCount),
};

REALmethodDefinition StringTokenizerArrayMethods[] = {
    QnMethod(StringTokenizerArrayConstructor, "Constructor(str as String,delim as String)"),
    QnMethod(TokenAt, "TokenAt(n as Integer) as String"),
    QnMethod(Iterator_HasNext, "HasNext() as Boolean"),
    QnMethod(Iterator_Next, "GetNext() as String"),
    QnMethod(Iterator_MoveFirst, "MoveFirst()"),
    QnMethod(Iterator_PeekNext, "PeekNext() as String"),
    // extended
    QnMethod(TokenAt, "Operator_Subscript(index as Integer) as String"),
};

constexpr uint32_t kBaseMethods = 6, kExtendedMethods = 7;
static_assert(QnCount(StringTokenizerArrayMethods) == kExtendedMethods, "StringTokenizerArray method table");

REALclassDefinition StringTokenizerArrayClass = {
    .version = kQnPluginVersion,
    .name = "StringTokenizerArray",
    .dataSize = sizeof(StringTokenizerArrayData),
    .destructor = StringTokenizerArrayDestructor,
    .properties = StringTokenizerArrayProperties,
    .propertyCount = QnCount(StringTokenizerArrayProperties),
    .methods = StringTokenizerArrayMethods,
    .methodCount = kBaseMethods,
    .interfaces = "IStringIterator",
};

const QnClassEntry kClasses[] = {{&StringTokenizerArrayClass, kBaseMethods, kExtendedMethods}};

const QnServiceSlot kServices[] = {
    QnService("REALLockString", ELockString, QnNeed::Required),
    QnService("REALUnlockString", EUnlockString, QnNeed::Required),
    QnServicesByVersion(StringFunctionsByVersion<false>),
};

}  // namespace

void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses}); }
