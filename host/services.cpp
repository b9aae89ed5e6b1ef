// services.cpp - the host services and framework functions, as the modules see them.
//
// A module's entries are plain C functions without context, so each loaded module copy
// gets a slot: a set of entries instantiated for that slot number, which know the host
// and the module they serve. That is how the lookup log and the ledger name the module
// behind every lookup, lock and unlock.
#include "host_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace qnhost {

// ---- Strings: the host's character rules ------------------------------------------------
namespace text {
namespace {

// Length in bytes of the character starting at i: a well-formed UTF-8 sequence counts as
// one character; any byte that does not start one counts as a character of its own.
size_t CharLength(const std::string &b, size_t i) {
    // The caller must pass i < b.size(). The lead byte alone gives the expected length, and bytes
    // that cannot lead, such as 0x80 to 0xC1 and 0xF5 upward, are single characters.
    unsigned char c = static_cast<unsigned char>(b[i]);
    size_t n;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
    } else {
        return 1;
    }
    // A sequence cut off by the end, or broken by a byte that is not of the form 10xxxxxx, counts
    // its lead byte alone, and the scan resumes at the next byte. So E2 82 AC is one character,
    // but E2 82 at the end of a string is two.
    if (i + n > b.size()) return 1;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(b[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

void Index(Record *r) {
    // A charCount of 0 or more marks the index as built, so the work is done once per record. The
    // bytes must therefore stay unchanged afterwards, or the count and offsets would no longer fit
    // them.
    if (r->charCount >= 0) return;
    const std::string &b = r->bytes;
    r->ascii = std::none_of(b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // Pure ASCII text needs no offset list, because character and byte positions coincide.
    // charStarts is not filled in that case, so ByteOf and CharAt have to test `ascii` before
    // touching it.
    if (r->ascii) {
        r->charCount = static_cast<int32_t>(b.size());
        return;
    }
    r->charStarts.clear();
    for (size_t i = 0; i < b.size(); i += CharLength(b, i)) r->charStarts.push_back(static_cast<uint32_t>(i));
    r->charCount = static_cast<int32_t>(r->charStarts.size());
}

// Byte offset of the 0-based character index k (k == count gives the end).
size_t ByteOf(Record *r, int32_t k) {
    // Index must have run on the record first; Len does that for the callers here. For "é"
    // followed by "a", the starts are 0 and 2, so k = 1 gives 2 and k = 2 gives the size, 3.
    if (k >= r->charCount) return r->bytes.size();
    if (r->ascii) return static_cast<size_t>(k);
    return r->charStarts[static_cast<size_t>(k)];
}

// 0-based character index of a byte offset, or -1 when it is not a character start.
int32_t CharAt(Record *r, size_t byte) {
    if (r->ascii) return static_cast<int32_t>(byte);
    // charStarts is ascending, which allows a binary search. The end of the text is not in the
    // list, so for non-ASCII text it gives -1 and callers have to handle it themselves.
    auto it = std::lower_bound(r->charStarts.begin(), r->charStarts.end(), static_cast<uint32_t>(byte));
    if (it == r->charStarts.end() || *it != byte) return -1;
    return static_cast<int32_t>(it - r->charStarts.begin());
}

uint32_t Decode(const std::string &b, size_t i, size_t n) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    // The stray byte 0xFF becomes 0xDCFF, inside the surrogate range, so it does not compare equal
    // to the character U+00FF.
    if (n == 1) return c < 0x80 ? c : 0xDC00u + c;  // a stray byte sorts as itself, apart
    // The mask removes the length bits from the lead byte, and each following byte adds six bits.
    // C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
    return cp;
}

// Simple case folding for the scripts most text uses; everything else folds to itself.
uint32_t Fold(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    // In this block upper and lower case letters sit side by side, but which of them is even
    // changes along the way. 0x100 folds to 0x101, while between 0x139 and 0x148 the capitals are
    // odd, so 0x139 folds to 0x13A. The excluded code points do not belong to such a pair.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        bool evenUpper = (c < 0x138) || (c > 0x149 && c < 0x178);
        if (evenUpper) return (c % 2 == 0) ? c + 1 : c;
        return (c % 2 == 1) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

int32_t Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int32_t Len(Record *r) {
    if (r == nullptr) return 0;
    Index(r);
    return r->charCount;
}

int32_t InStr(Record *source, int32_t start, Record *find) {
    // An empty search string is not found anywhere, and neither is anything in a null string. The
    // result 0 means no match, since positions count from 1.
    if (source == nullptr || find == nullptr || find->bytes.empty()) return 0;
    int32_t len = Len(source);
    if (start < 1) start = 1;
    if (start > len) return 0;
    const std::string &hay = source->bytes;
    // ByteOf and CharAt rely on the index that Len(source) built above.
    size_t from = ByteOf(source, start - 1);
    for (;;) {
        size_t at = hay.find(find->bytes, from);
        if (at == std::string::npos) return 0;
        int32_t k = CharAt(source, at);
        // A match covers whole characters: it starts at one and ends where one ends.
        const size_t end = at + find->bytes.size();
        // The end of the text has to be tested separately because CharAt does not know it as a
        // character start. Searching "é" (C3 A9) for the lone byte A9 finds it at offset 1, which
        // is not a start, so the match is dropped and the search resumes one byte later.
        if (k >= 0 && (end == hay.size() || CharAt(source, end) >= 0)) return k + 1;
        from = at + 1;
    }
}

std::string Mid(Record *source, int32_t start, int32_t length) {
    if (source == nullptr) return "";
    int32_t len = Len(source);
    if (start < 1) start = 1;
    if (start > len || length == 0) return "";
    int32_t first = start - 1;
    // A negative length means up to the end. The length is compared with what is left instead of
    // being added to `first`, which could overflow. With 5 characters, start 4 and length 10,
    // first is 3, only 2 are left, and last becomes 5.
    int32_t last = (length < 0 || length > len - first) ? len : first + length;
    size_t b0 = ByteOf(source, first), b1 = ByteOf(source, last);
    return source->bytes.substr(b0, b1 - b0);
}

int32_t Compare(const std::string &a, const std::string &b, int32_t mode) {
    int bytes = a.compare(b);  // std::string compares as unsigned char
    // Mode 0 is a plain byte comparison; other modes ignore case. Identical strings return early
    // in either mode.
    if (mode == 0 || bytes == 0) return Sign(bytes);
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        size_t n = CharLength(a, i), m = CharLength(b, j);
        uint32_t x = Fold(Decode(a, i, n)), y = Fold(Decode(b, j, m));
        // The first pair of characters that differs after folding decides. In byte order "a" comes
        // after "B", but here "a" is compared with "b" and the result is -1.
        if (x != y) return x < y ? -1 : 1;
        i += n;
        j += m;
    }
    // One string ran out while everything before matched, so the longer one is greater.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return Sign(bytes);  // equal but for case: the byte order decides
}

}  // namespace text

// ---- Variants ---------------------------------------------------------------------------
namespace {

bool IsNumber(VariantType t) {
    return t == VariantType::Integer || t == VariantType::Int64 || t == VariantType::Double;
}

bool VariantsEqual(const VariantValue &a, const VariantValue &b) {
    // Nil equals only Nil, not 0 or an empty string.
    if (a.type == VariantType::Nil || b.type == VariantType::Nil) return a.type == b.type;
    // Numbers compare by value across their types, so the Integer 1 equals the Double 1.0. Boolean
    // is not counted as a number, so True and the Integer 1 fail the type test below.
    if (IsNumber(a.type) && IsNumber(b.type)) {
        if (a.type == VariantType::Double || b.type == VariantType::Double) {
            double x = a.type == VariantType::Double ? a.d : static_cast<double>(a.i);
            double y = b.type == VariantType::Double ? b.d : static_cast<double>(b.i);
            return x == y;
        }
        return a.i == b.i;
    }
    if (a.type != b.type) return false;
    switch (a.type) {
        case VariantType::Boolean: return a.i == b.i;
        case VariantType::String: return a.s == b.s;
        case VariantType::Object: return a.o == b.o;
        default: return false;
    }
}

std::string VariantText(const VariantValue &v) {
    switch (v.type) {
        case VariantType::Nil: return "";
        case VariantType::Boolean: return v.i ? "True" : "False";
        case VariantType::Integer:
        case VariantType::Int64: return std::to_string(v.i);
        case VariantType::Double: return FormatDouble(v.d);
        case VariantType::String: return v.s;
        case VariantType::Object: return "";
    }
    return "";
}

// Leading optional sign and decimal digits, as the host's Val would read them for an
// integer; no digits gives 0.
int32_t ParseInteger(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i++] - '0');
        // Stopping here keeps v * 10 within 64 bits however many digits follow.
        if (v > (int64_t{1} << 32)) break;
    }
    // Going through uint32_t keeps the low 32 bits, so "4294967295" gives -1 and "2147483648"
    // gives the smallest int32_t. Text after the digits is ignored: " -12abc" gives -12.
    return static_cast<int32_t>(static_cast<uint32_t>(negative ? -v : v));
}

int32_t DoubleToInt32(double d) {
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so those cases
    // are settled before the cast. 3e9 gives 2147483647, and values in range lose their fraction
    // toward zero: -2.9 gives -2.
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

}  // namespace

// ---- Slots ------------------------------------------------------------------------------
namespace {

constexpr int kMaxSlots = 128;

// A null impl marks a free slot. The binding does not own either pointer; releasing the slot just
// clears them.
struct SlotBinding {
    Host::Impl *impl = nullptr;
    Module *module = nullptr;
};
SlotBinding gSlots[kMaxSlots];
// Guards taking and giving back slots. The entries read their binding without it, so a slot must
// stay bound for as long as its module can still call in.
std::mutex gSlotMutex;

// These numbers index both kEntryNames and the array from Entries::Table(), so the three lists
// must keep the same order. A swapped row would hand a module a function with a different
// signature under the name it asked for.
enum ServiceIndex : int {
    kRegisterPluginVersion,
    kGetRBVersion,
    kRegisterClass,
    kRegisterInterface,
    kLockObject,
    kUnlockObject,
    kLockString,
    kUnlockString,
    kLoadObjectMethod,
    kLoadGlobalMethod,
    kStringGetCString,
    kBuildString,
    kStringStrCompare,
    kVariantEqual,
    kVariantToString,
    kGetPropValueInt,
    kDBCSLen,
    kDBCSInStr,
    kDBCSMid3,
    kDBCSMid2,
    kAllocationGate,
    kResolverNames,  // entries below are reached through "REALLoadGlobalMethod" only
    kLenB = kResolverNames,
    kLen,
    kInStr,
    kMid3,
    kMid2,
    kStrComp,
    kEntryCount
};

const char *const kEntryNames[kEntryCount] = {
    "RegisterPluginVersion",
    "REALGetRBVersion",
    "PluginRegisterClass",
    "PluginRegisterInterface",
    "REALLockObject",
    "REALUnlockObject",
    "REALLockString",
    "REALUnlockString",
    "REALLoadObjectMethod",
    "REALLoadGlobalMethod",
    "StringGetCString",
    "REALBuildString",
    "StringStrCompare",
    "VariantEqual",
    "variantToString",
    "REALGetPropValueInt",
    "StringDBCSLen",
    "StringDBCSInStr",
    "StringDBCSMid3",
    "StringDBCSMid2",
    "QnHost.AllocationGate",
    "LenB( s as string ) as integer",
    "Len(str as String) as Integer",
    "InStr(start as Integer,source as String,find as String) as Integer",
    "Mid(source as String,start as Integer,length as Integer) as String",
    "Mid(source as String,start as Integer) as String",
    "StrComp(a as String,b as String,compareMode as Integer) as Integer",
};

// Shared bodies; the per-slot entries below only add the host and the module.
Record *StringRecord(Host::Impl &h, REALstring s, const char *op, const char *by) {
    // A null string passes without complaint and yields nullptr, which the text functions treat as
    // empty. A record of another kind is reported as a violation and then also treated as empty,
    // so the module's call still returns a value.
    if (s == nullptr) return nullptr;
    Record *r = h.check(s, op, by);
    if (r != nullptr && r->kind != RecordKind::String) {
        h.violate(std::string(op) + " by " + by + " on a " + h.describeRecord(r) + ", not a string");
        return nullptr;
    }
    return r;
}

int32_t DoLen(Host::Impl &h, const char *by, REALstring s, const char *op) {
    return text::Len(StringRecord(h, s, op, by));
}

int32_t DoInStr(Host::Impl &h, const char *by, int32_t start, REALstring source, REALstring find, const char *op) {
    return text::InStr(StringRecord(h, source, op, by), start, StringRecord(h, find, op, by));
}

REALstring DoMid(Host::Impl &h, const char *by, REALstring source, int32_t start, int32_t length, const char *op) {
    return h.makeString(text::Mid(StringRecord(h, source, op, by), start, length), op, by);
}

int32_t DoCompare(Host::Impl &h, const char *by, REALstring a, REALstring b, int32_t mode, const char *op) {
    return text::Compare(h.bytesOf(a, op, by), h.bytesOf(b, op, by), mode);
}

// A module calls these without a context argument, so the template number S stands in for one. The
// host and module are looked up in gSlots on each call, which lets the same functions serve
// another module once the slot has been released and bound again.
template <int S>
struct Entries {
    // The pointer is not tested: an entry may be called only while its slot is bound.
    static Host::Impl &H() { return *gSlots[S].impl; }
    static const char *M() { return gSlots[S].module->name.c_str(); }
    static void Count(Service s) { H().count(s); }

    static void *Resolve(const char *name) { return H().resolve(S, name); }

    static void RegisterPluginVersion(int32_t version) {
        Count(Service::RegisterPluginVersion);
        H().infoOf(*gSlots[S].module).pluginVersion = version;
    }
    static double GetRBVersion() {
        Count(Service::GetRBVersion);
        return H().options.version;
    }
    static void RegisterClass(REALclassDefinition *def) {
        Count(Service::RegisterClass);
        H().registerClass(*gSlots[S].module, def);
    }
    static void RegisterInterface(REALinterfaceDefinition *def) {
        Count(Service::RegisterInterface);
        H().registerInterface(*gSlots[S].module, def);
    }
    static void LockObject(REALobject o) {
        Count(Service::LockObject);
        H().lock(o, M(), false);
    }
    static void UnlockObject(REALobject o) {
        Count(Service::UnlockObject);
        H().unlock(o, M(), false);
    }
    static void LockString(REALstring s) {
        Count(Service::LockString);
        H().lock(s, M(), false);
    }
    static void UnlockString(REALstring s) {
        Count(Service::UnlockString);
        H().unlock(s, M(), false);
    }
    static REALproc LoadObjectMethod(REALobject o, const char *declaration) {
        Count(Service::LoadObjectMethod);
        return H().objectMethod(o, declaration, M());
    }
    static REALproc LoadGlobalMethod(const char *module, const char *declaration) {
        Count(Service::LoadGlobalMethod);
        (void)module;
        // The declaration alone selects the function; the module name passed by the caller plays
        // no part.
        return H().globalMethod(S, declaration);
    }
    static const char *StringGetCString(REALstring s) {
        Count(Service::StringGetCString);
        return H().bytesOf(s, "StringGetCString", M()).c_str();
    }
    static REALstring BuildString(const void *bytes, int32_t count) {
        Count(Service::BuildString);
        // A null pointer is accepted with a count of 0. A negative count, or a null pointer with
        // bytes promised, is reported and an empty string is built instead. Zero bytes inside the
        // data are kept, because the count sets the length.
        if (count < 0 || (bytes == nullptr && count > 0)) {
            H().violate(std::string("REALBuildString by ") + M() + " with a byte count of " + std::to_string(count));
            count = 0;
        }
        std::string copy = count > 0 ? std::string(static_cast<const char *>(bytes), static_cast<size_t>(count)) : "";
        return H().makeString(std::move(copy), "REALBuildString", M());
    }
    static int32_t StringStrCompare(REALstring a, REALstring b, int32_t mode) {
        Count(Service::StringStrCompare);
        return DoCompare(H(), M(), a, b, mode, "StringStrCompare");
    }
    static RBBoolean VariantEqual(REALobject a, REALobject b) {
        Count(Service::VariantEqual);
        return VariantsEqual(H().valueOf(a, "VariantEqual", M()), H().valueOf(b, "VariantEqual", M())) ? 1 : 0;
    }
    static REALstring VariantToString(REALobject v) {
        Count(Service::VariantToString);
        return H().makeString(VariantText(H().valueOf(v, "variantToString", M())), "variantToString", M());
    }
    static RBBoolean GetPropValueInt(REALobject o, const char *name, int32_t *value) {
        Count(Service::GetPropValueInt);
        // Only the property "IntegerValue" is answered. Whenever the function returns 0, *value
        // has not been written, so a module must test the result before using it.
        if (o == nullptr || name == nullptr || value == nullptr || std::strcmp(name, "IntegerValue") != 0) return 0;
        Record *r = H().check(o, "REALGetPropValueInt", M());
        if (r == nullptr || r->kind != RecordKind::Variant) return 0;
        const VariantValue &v = r->value;
        switch (v.type) {
            case VariantType::Nil: *value = 0; return 1;
            case VariantType::Boolean: *value = v.i ? 1 : 0; return 1;
            case VariantType::Integer: *value = static_cast<int32_t>(v.i); return 1;
            // Keeps the low 32 bits, so 4294967297 becomes 1. A Double is limited to the int32_t
            // range instead.
            case VariantType::Int64: *value = static_cast<int32_t>(static_cast<uint32_t>(v.i)); return 1;
            case VariantType::Double: *value = DoubleToInt32(v.d); return 1;
            case VariantType::String: *value = ParseInteger(v.s); return 1;
            case VariantType::Object: return 0;
        }
        return 0;
    }
    static int32_t DBCSLen(REALstring s) {
        Count(Service::DBCSLen);
        return DoLen(H(), M(), s, "StringDBCSLen");
    }
    static int32_t DBCSInStr(int32_t start, REALstring source, REALstring find) {
        Count(Service::DBCSInStr);
        return DoInStr(H(), M(), start, source, find, "StringDBCSInStr");
    }
    static REALstring DBCSMid3(REALstring source, int32_t start, int32_t length) {
        Count(Service::DBCSMid3);
        return DoMid(H(), M(), source, start, length, "StringDBCSMid3");
    }
    static REALstring DBCSMid2(REALstring source, int32_t start) {
        Count(Service::DBCSMid2);
        // The length -1 is text::Mid's sign for the rest of the string.
        return DoMid(H(), M(), source, start, -1, "StringDBCSMid2");
    }
    static int32_t AllocationGate(size_t) {
        Host::Impl &h = H();
        ++h.allocationCount;
        // A negative allocationsLeft means no limit, and 0 refuses this and later requests. A
        // positive value counts down, so with 2 the first two calls return 1 and the third returns
        // 0. The requested size is ignored, but refused calls are still counted.
        if (h.allocationsLeft < 0) return 1;
        if (h.allocationsLeft == 0) return 0;
        --h.allocationsLeft;
        return 1;
    }
    static int32_t LenB(REALstring s) {
        Count(Service::LenB);
        return static_cast<int32_t>(H().bytesOf(s, "LenB", M()).size());
    }
    static int32_t Len(REALstring s) {
        Count(Service::Len);
        return DoLen(H(), M(), s, "Len");
    }
    static int32_t InStr(int32_t start, REALstring source, REALstring find) {
        Count(Service::InStr);
        return DoInStr(H(), M(), start, source, find, "InStr");
    }
    static REALstring Mid3(REALstring source, int32_t start, int32_t length) {
        Count(Service::Mid3);
        return DoMid(H(), M(), source, start, length, "Mid");
    }
    static REALstring Mid2(REALstring source, int32_t start) {
        Count(Service::Mid2);
        return DoMid(H(), M(), source, start, -1, "Mid");
    }
    static int32_t StrComp(REALstring a, REALstring b, int32_t mode) {
        Count(Service::StrComp);
        return DoCompare(H(), M(), a, b, mode, "StrComp");
    }

    template <typename F>
    static void *P(F f) {
        return reinterpret_cast<void *>(f);
    }
    // The functions have different signatures and are stored as plain pointers, so the compiler
    // cannot notice a wrong order here; the sequence must be that of ServiceIndex.
    static std::array<void *, kEntryCount> Table() {
        return {P(&RegisterPluginVersion), P(&GetRBVersion), P(&RegisterClass), P(&RegisterInterface),
                P(&LockObject),            P(&UnlockObject), P(&LockString),    P(&UnlockString),
                P(&LoadObjectMethod),      P(&LoadGlobalMethod), P(&StringGetCString), P(&BuildString),
                P(&StringStrCompare),      P(&VariantEqual), P(&VariantToString), P(&GetPropValueInt),
                P(&DBCSLen),               P(&DBCSInStr),    P(&DBCSMid3),      P(&DBCSMid2),
                P(&AllocationGate),        P(&LenB),         P(&Len),           P(&InStr),
                P(&Mid3),                  P(&Mid2),         P(&StrComp)};
    }
};

template <int... S>
std::array<std::array<void *, kEntryCount>, kMaxSlots> MakeTables(std::integer_sequence<int, S...>) {
    // The pack expands S from 0 to kMaxSlots - 1 in order, so the position in the array is the
    // slot number. MakeResolvers depends on the same order.
    return {Entries<S>::Table()...};
}
template <int... S>
std::array<REALResolver, kMaxSlots> MakeResolvers(std::integer_sequence<int, S...>) {
    return {&Entries<S>::Resolve...};
}

const std::array<std::array<void *, kEntryCount>, kMaxSlots> &Tables() {
    // Built on first use and constant afterwards. The tables hold only function addresses, so they
    // do not change when slots are bound or released.
    static const auto tables = MakeTables(std::make_integer_sequence<int, kMaxSlots>());
    return tables;
}
const std::array<REALResolver, kMaxSlots> &Resolvers() {
    static const auto resolvers = MakeResolvers(std::make_integer_sequence<int, kMaxSlots>());
    return resolvers;
}

int FindEntry(const char *name, int from, int to) {
    // A null name from a module counts as unknown. The range [from, to) keeps the two ways of
    // asking apart: a framework declaration is not found through the resolver, nor a resolver name
    // through globalMethod.
    if (name == nullptr) return -1;
    for (int i = from; i < to; ++i) {
        if (std::strcmp(kEntryNames[i], name) == 0) return i;
    }
    return -1;
}

}  // namespace

int AcquireSlot(Host::Impl *impl, Module *module) {
    std::lock_guard<std::mutex> guard(gSlotMutex);
    for (int i = 0; i < kMaxSlots; ++i) {
        // The lowest free slot is taken. `impl` must not be null, or the slot would still look
        // free and be handed out again; -1 means that all slots are in use.
        if (gSlots[i].impl == nullptr) {
            gSlots[i] = {impl, module};
            return i;
        }
    }
    return -1;
}

void ReleaseSlot(int slot) {
    // The range test makes it harmless to pass on the -1 of a failed AcquireSlot.
    if (slot < 0 || slot >= kMaxSlots) return;
    std::lock_guard<std::mutex> guard(gSlotMutex);
    gSlots[slot] = {};
}

// Unlike ReleaseSlot, this does not test its argument, so the caller has to rule out -1 first.
REALResolver SlotResolver(int slot) { return Resolvers()[static_cast<size_t>(slot)]; }

bool Host::Impl::withheld(std::string_view name) const {
    // Names must match in full, so a framework function is withheld by its complete declaration,
    // not by a short form such as "Len".
    return std::find(options.withheld.begin(), options.withheld.end(), name) != options.withheld.end();
}

void *Host::Impl::resolve(int slot, const char *name) {
    int index = FindEntry(name, 0, kResolverNames);
    if (index == kAllocationGate) return Tables()[static_cast<size_t>(slot)][kAllocationGate];  // not logged
    // The index is tested first because a null name gives -1, and building a string_view from a
    // null pointer is undefined.
    bool answer = index >= 0 && !withheld(name);
    // Failed lookups are logged as well, with `answer` false both for unknown names and for
    // withheld ones. globalMethod logs in the same way, with true in the field before it.
    lookups.push_back({gSlots[slot].module->name, name != nullptr ? name : "(null)", false, answer});
    return answer ? Tables()[static_cast<size_t>(slot)][static_cast<size_t>(index)] : nullptr;
}

REALproc Host::Impl::globalMethod(int slot, const char *declaration) {
    int index = FindEntry(declaration, kResolverNames, kEntryCount);
    bool answer = index >= 0 && !withheld(declaration);
    lookups.push_back({gSlots[slot].module->name, declaration != nullptr ? declaration : "(null)", true, answer});
    return answer ? reinterpret_cast<REALproc>(Tables()[static_cast<size_t>(slot)][static_cast<size_t>(index)])
                  : nullptr;
}

uint64_t Host::callCount(std::string_view service) const {
    static const std::pair<std::string_view, Service> kShortNames[] = {
        {"LenB", Service::LenB}, {"Len", Service::Len}, {"InStr", Service::InStr}, {"StrComp", Service::StrComp}};
    // "Mid" names two entries, one with a length and one without, so their counts are added. The
    // other short names each stand for a single entry.
    if (service == "Mid") {
        return impl_->calls[static_cast<size_t>(Service::Mid3)] + impl_->calls[static_cast<size_t>(Service::Mid2)];
    }
    for (const auto &[name, s] : kShortNames) {
        if (service == name) return impl_->calls[static_cast<size_t>(s)];
    }
    for (int i = 0; i < kEntryCount; ++i) {
        if (i == kAllocationGate || service != kEntryNames[i]) continue;
        // The entry order above follows Service's order, but for the gate.
        int s = i < kAllocationGate ? i : i - 1;
        return impl_->calls[static_cast<size_t>(s)];
    }
    return 0;
}

}  // namespace qnhost
