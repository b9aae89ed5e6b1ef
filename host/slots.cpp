// slots.cpp - the host services and framework functions, as the modules see them.
//
// A module's entries are plain C functions without context, so each loaded module copy
// gets a slot: a set of entries instantiated for that slot number, which know the host
// and the module they serve. That is how the lookup log and the ledger name the module
// behind every lookup, lock and unlock. Which services exist is service_table.h.
#include "host/host_impl.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qnhost {

// ---- Slots ------------------------------------------------------------------------------
namespace {

// Sets how many Entries<S> sets are instantiated. The slots are shared by all hosts in the
// process, so this also limits how many modules can be bound at one time; past it AcquireSlot
// returns -1.
constexpr int kMaxSlots = 128;

struct SlotBinding {
    // A null here is what marks the slot as free; AcquireSlot tests nothing else.
    Host::Impl *impl = nullptr;
    // Must stay valid while the slot is bound, because M() reads the name through it on demand.
    Module *module = nullptr;
};
SlotBinding gSlots[kMaxSlots];
// Covers acquiring and releasing. The entries read gSlots without it, so a slot has to be bound
// before its module makes a call and stay bound until its last call has returned.
std::mutex gSlotMutex;

// This thread's current host (CurrentHost). A module image is shared by every thread, so
// the host behind a service call is chosen per thread, not per slot.
thread_local Host::Impl *tCurrentHost = nullptr;

// The host that answers slot `loader`'s module on this thread.
Host::Impl &Route(Host::Impl *loader) {
    // The thread's current host is used if it is the loader or was set up on top of it. If
    // B.loader is A and B is current, a module loaded by A is answered by B; with no current host,
    // or an unrelated one, A answers.
    Host::Impl *current = tCurrentHost;
    return current != nullptr && (current == loader || current->loader == loader) ? *current : *loader;
}

// Shared bodies; the per-slot entries below only add the host and the module.
Record *StringRecord(Host::Impl &h, REALstring s, const char *op, const char *by) {
    // A null handle stands for the empty string here: it skips check() and is not a violation.
    // DoLen and DoInStr then give 0, and DoMid works on empty bytes.
    if (s == nullptr) return nullptr;
    Record *r = h.check(s, op, by);
    if (r != nullptr && r->kind != RecordKind::String) {
        h.violate(std::string(op) + " by " + by + " on a " + h.describeRecord(r) + ", not a string");
        return nullptr;
    }
    return r;
}

// A string record's character index, built once: records are immutable.
const text::CharIndex *CharsOf(Record *r) {
    if (r == nullptr) return nullptr;
    // The index is kept in the record, so repeated Len, InStr and Mid calls on one string scan it
    // once. Changing the bytes after this point would leave stale offsets.
    if (!r->chars.built()) r->chars.build(r->bytes);
    return &r->chars;
}

// The view points into the record, so it must not outlive it.
std::string_view BytesOf(Record *r) { return r != nullptr ? std::string_view(r->bytes) : std::string_view(); }

int32_t DoLen(Host::Impl &h, const char *by, REALstring s, const char *op) {
    Record *r = StringRecord(h, s, op, by);
    return r != nullptr ? CharsOf(r)->count() : 0;
}

int32_t DoInStr(Host::Impl &h, const char *by, int32_t start, REALstring source, REALstring find, const char *op) {
    Record *src = StringRecord(h, source, op, by);
    // Both operands are looked up before either result is tested, so a bad handle in the second is
    // reported even when the first is null.
    Record *what = StringRecord(h, find, op, by);
    if (src == nullptr || what == nullptr) return 0;
    return text::Find(src->bytes, what->bytes, start, CharsOf(src));
}

REALstring DoMid(Host::Impl &h, const char *by, REALstring source, int32_t start, int32_t length, const char *op) {
    Record *r = StringRecord(h, source, op, by);
    // text::Mid returns a view into the source record; copying it first makes the new string
    // independent of that record. A null source also ends in makeString, with empty text.
    return h.makeString(std::string(text::Mid(BytesOf(r), start, length, CharsOf(r))), op, by);
}

int32_t DoCompare(Host::Impl &h, const char *by, REALstring a, REALstring b, int32_t mode, const char *op) {
    // No character index is passed, since Compare steps through the characters itself.
    return text::Compare(h.bytesOf(a, op, by), h.bytesOf(b, op, by), mode);
}

// S gives every instantiation functions with their own addresses. The binding is read from
// gSlots[S] during the call, not stored in the function, so tables built once remain usable when a
// slot is released and bound again.
template <int S>
struct Entries {
    static Host::Impl &H() { return Route(gSlots[S].impl); }
    // Names the module bound to the slot, even when Route picks a host other than the one that
    // loaded it.
    static const char *M() { return gSlots[S].module->name.c_str(); }
    static void Count(Service s) { H().count(s); }

    // Passes the slot number rather than M(), because resolve needs it to pick the entry from the
    // right table.
    QNHOST_MODULE_CALLABLE static void *Resolve(const char *name) { return H().resolve(S, name); }

    QNHOST_MODULE_CALLABLE static void RegisterPluginVersion(int32_t version) {
        Count(Service::RegisterPluginVersion);
        H().infoOf(*gSlots[S].module).pluginVersion = version;
    }
    QNHOST_MODULE_CALLABLE static double GetRBVersion() {
        Count(Service::GetRBVersion);
        return H().options.version;
    }
    QNHOST_MODULE_CALLABLE static void RegisterClass(REALclassDefinition *def) {
        Count(Service::RegisterClass);
        H().registerClass(*gSlots[S].module, def);
    }
    QNHOST_MODULE_CALLABLE static void RegisterInterface(REALinterfaceDefinition *def) {
        Count(Service::RegisterInterface);
        H().registerInterface(*gSlots[S].module, def);
    }
    QNHOST_MODULE_CALLABLE static void LockObject(REALobject o) {
        Count(Service::LockObject);
        H().lock(o, M(), false);
    }
    QNHOST_MODULE_CALLABLE static void UnlockObject(REALobject o) {
        Count(Service::UnlockObject);
        H().unlock(o, M(), false);
    }
    QNHOST_MODULE_CALLABLE static void LockString(REALstring s) {
        Count(Service::LockString);
        H().lock(s, M(), false);
    }
    QNHOST_MODULE_CALLABLE static void UnlockString(REALstring s) {
        Count(Service::UnlockString);
        H().unlock(s, M(), false);
    }
    QNHOST_MODULE_CALLABLE static REALproc LoadObjectMethod(REALobject o, const char *declaration) {
        Count(Service::LoadObjectMethod);
        return H().objectMethod(o, declaration, M());
    }
    // `module` has no influence on the result: globalMethod matches on the declaration alone.
    QNHOST_MODULE_CALLABLE static REALproc LoadGlobalMethod(const char *module, const char *declaration) {
        Count(Service::LoadGlobalMethod);
        (void)module;
        return H().globalMethod(S, declaration);
    }
    QNHOST_MODULE_CALLABLE static const char *StringGetCString(REALstring s) {
        Count(Service::StringGetCString);
        // No length goes with the pointer, so text holding a zero byte looks shorter to a caller
        // that treats it as a C string.
        return H().bytesOf(s, "StringGetCString", M()).c_str();
    }
    QNHOST_MODULE_CALLABLE static REALstring BuildString(const void *bytes, int32_t count) {
        Count(Service::BuildString);
        // A negative count, or null bytes with a positive count, is reported and then treated as
        // zero, so the module still gets the result of makeString on empty text. Null bytes with a
        // count of 0 are accepted silently.
        if (count < 0 || (bytes == nullptr && count > 0)) {
            H().violate(std::string("REALBuildString by ") + M() + " with a byte count of " + std::to_string(count));
            count = 0;
        }
        // The explicit count keeps embedded zero bytes, and the test keeps a null pointer away
        // from the std::string constructor.
        std::string copy = count > 0 ? std::string(static_cast<const char *>(bytes), static_cast<size_t>(count)) : "";
        return H().makeString(std::move(copy), "REALBuildString", M());
    }
    QNHOST_MODULE_CALLABLE static int32_t StringStrCompare(REALstring a, REALstring b, int32_t mode) {
        Count(Service::StringStrCompare);
        return DoCompare(H(), M(), a, b, mode, "StringStrCompare");
    }
    QNHOST_MODULE_CALLABLE static RBBoolean VariantEqual(REALobject a, REALobject b) {
        Count(Service::VariantEqual);
        return H().variantEqual(a, b, M()) ? 1 : 0;
    }
    QNHOST_MODULE_CALLABLE static REALstring VariantToString(REALobject v) {
        Count(Service::VariantToString);
        return H().makeString(variants::Text(H().valueOf(v, "variantToString", M())), "variantToString", M());
    }
    QNHOST_MODULE_CALLABLE static RBBoolean GetPropValueInt(REALobject o, const char *name, int32_t *value) {
        Count(Service::GetPropValueInt);
        // "IntegerValue" is the one property answered. Other names and null arguments return 0
        // before check() is reached, so they cause no handle lookup.
        if (o == nullptr || name == nullptr || value == nullptr || std::strcmp(name, "IntegerValue") != 0) return 0;
        Record *r = H().check(o, "REALGetPropValueInt", M());
        if (r == nullptr || r->kind != RecordKind::Variant) return 0;
        return variants::IntegerValue(r->value, value) ? 1 : 0;
    }
    QNHOST_MODULE_CALLABLE static int32_t DBCSLen(REALstring s) {
        Count(Service::DBCSLen);
        return DoLen(H(), M(), s, "StringDBCSLen");
    }
    QNHOST_MODULE_CALLABLE static int32_t DBCSInStr(int32_t start, REALstring source, REALstring find) {
        Count(Service::DBCSInStr);
        return DoInStr(H(), M(), start, source, find, "StringDBCSInStr");
    }
    QNHOST_MODULE_CALLABLE static REALstring DBCSMid3(REALstring source, int32_t start, int32_t length) {
        Count(Service::DBCSMid3);
        return DoMid(H(), M(), source, start, length, "StringDBCSMid3");
    }
    QNHOST_MODULE_CALLABLE static REALstring DBCSMid2(REALstring source, int32_t start) {
        Count(Service::DBCSMid2);
        // A negative length makes text::Mid run to the end of the source.
        return DoMid(H(), M(), source, start, -1, "StringDBCSMid2");
    }
    // Not counted: allocationCount() is the gate's own count.
    QNHOST_MODULE_CALLABLE static int32_t AllocationGate(size_t) {
        Host::Impl &h = H();
        ++h.allocationCount;
        // A negative allowance means no limit, and zero refuses. Starting from 2, two calls return
        // 1 and the third returns 0, as do later ones while the allowance stays at 0.
        // allocationCount includes the refused calls, so it is then 3; the requested size plays no
        // part.
        if (h.allocationsLeft < 0) return 1;
        if (h.allocationsLeft == 0) return 0;
        --h.allocationsLeft;
        return 1;
    }
    QNHOST_MODULE_CALLABLE static int32_t LenB(REALstring s) {
        Count(Service::LenB);
        // Counts bytes where Len counts characters: a two-byte UTF-8 character gives 2 here and 1
        // there.
        return static_cast<int32_t>(H().bytesOf(s, "LenB", M()).size());
    }
    QNHOST_MODULE_CALLABLE static int32_t Len(REALstring s) {
        Count(Service::Len);
        return DoLen(H(), M(), s, "Len");
    }
    QNHOST_MODULE_CALLABLE static int32_t InStr(int32_t start, REALstring source, REALstring find) {
        Count(Service::InStr);
        return DoInStr(H(), M(), start, source, find, "InStr");
    }
    // Shares its body with DBCSMid3; the two differ in the counter they raise and the operation
    // name they pass on.
    QNHOST_MODULE_CALLABLE static REALstring Mid3(REALstring source, int32_t start, int32_t length) {
        Count(Service::Mid3);
        return DoMid(H(), M(), source, start, length, "Mid");
    }
    QNHOST_MODULE_CALLABLE static REALstring Mid2(REALstring source, int32_t start) {
        Count(Service::Mid2);
        return DoMid(H(), M(), source, start, -1, "Mid");
    }
    QNHOST_MODULE_CALLABLE static int32_t StrComp(REALstring a, REALstring b, int32_t mode) {
        Count(Service::StrComp);
        return DoCompare(H(), M(), a, b, mode, "StrComp");
    }

    template <typename F>
    static void *P(F f) {
        // The table stores untyped pointers, so the signature is lost here. Whoever calls the
        // entry must cast it back to the exact function type.
        return reinterpret_cast<void *>(f);
    }
    // One entry per row of the service table, in its order.
    static std::array<void *, kServiceCount> Table() {
// Uses the id column alone, so a row added to the service table needs a static function of that
// same name in Entries or this does not compile. EntryOf indexes the result by s.id, which is why
// row order and id values must agree.
#define QNHOST_SERVICE_ENTRY(id, name, shortName, viaGlobalMethod, logged) P(&id),
        return {QNHOST_SERVICES(QNHOST_SERVICE_ENTRY)};
#undef QNHOST_SERVICE_ENTRY
    }
};

template <int... S>
std::array<std::array<void *, kServiceCount>, kMaxSlots> MakeTables(std::integer_sequence<int, S...>) {
    // The pack expands in ascending order, so element i holds the entries of Entries<i>.
    return {Entries<S>::Table()...};
}
template <int... S>
std::array<REALResolver, kMaxSlots> MakeResolvers(std::integer_sequence<int, S...>) {
    return {&Entries<S>::Resolve...};
}

const std::array<std::array<void *, kServiceCount>, kMaxSlots> &Tables() {
    // Built on first use, with initialization that C++ makes thread-safe, so it does not depend on
    // the order in which globals are constructed.
    static const auto tables = MakeTables(std::make_integer_sequence<int, kMaxSlots>());
    return tables;
}
const std::array<REALResolver, kMaxSlots> &Resolvers() {
    static const auto resolvers = MakeResolvers(std::make_integer_sequence<int, kMaxSlots>());
    return resolvers;
}

// The row of the service a module asks for by `name`, among the resolver's services or
// the framework functions; nullptr when the host has no such service.
const ServiceInfo *FindService(const char *name, bool viaGlobalMethod) {
    if (name == nullptr) return nullptr;
    for (const ServiceInfo &s : kServices) {
        // The route has to match as well as the name: a framework function asked for through the
        // resolver is not found, and the reverse holds too.
        if (s.viaGlobalMethod == viaGlobalMethod && std::strcmp(s.name, name) == 0) return &s;
    }
    return nullptr;
}

void *EntryOf(int slot, const ServiceInfo &s) { return Tables()[static_cast<size_t>(slot)][static_cast<size_t>(s.id)]; }

}  // namespace

// Takes the lowest free slot: with 0 to 2 in use and 1 released, the next module gets 1. `impl`
// must not be null, or the slot would still look free.
int AcquireSlot(Host::Impl *impl, Module *module) {
    std::lock_guard<std::mutex> guard(gSlotMutex);
    for (int i = 0; i < kMaxSlots; ++i) {
        if (gSlots[i].impl == nullptr) {
            gSlots[i] = {impl, module};
            return i;
        }
    }
    return -1;
}

void ReleaseSlot(int slot) {
    // Out-of-range numbers are ignored, so the -1 of a failed AcquireSlot can be passed in.
    if (slot < 0 || slot >= kMaxSlots) return;
    std::lock_guard<std::mutex> guard(gSlotMutex);
    // Clears both pointers, which frees the slot. The old module must make no further calls
    // through its entries, since they dereference this binding.
    gSlots[slot] = {};
}

// `slot` must come from a successful AcquireSlot; the index is not checked, and -1 would turn into
// a huge one.
REALResolver SlotResolver(int slot) { return Resolvers()[static_cast<size_t>(slot)]; }

// Returns the former host so that the caller can put it back afterwards, which lets such switches
// nest. Other threads are unaffected.
Host::Impl *ExchangeCurrentHost(Host::Impl *impl) {
    Host::Impl *previous = tCurrentHost;
    tCurrentHost = impl;
    return previous;
}

bool Host::Impl::withheld(std::string_view name) const {
    return std::find(options.withheld.begin(), options.withheld.end(), name) != options.withheld.end();
}

void *Host::Impl::resolve(int slot, const char *name) {
    const ServiceInfo *s = FindService(name, false);
    // A service not marked `logged` is answered before the withheld test, so withholding it has no
    // effect and the request leaves no log row.
    if (s != nullptr && !s->logged) return EntryOf(slot, *s);
    // The order matters: a row is found only for a non-null name, so withheld() is not handed a
    // null pointer to turn into a string_view.
    bool answer = s != nullptr && !withheld(name);
    // Refused and unknown names are recorded too, with `answer` false. The flag before it is false
    // here and true in globalMethod, telling the two routes apart.
    lookups.push_back({gSlots[slot].module->name, name != nullptr ? name : "(null)", false, answer});
    return answer ? EntryOf(slot, *s) : nullptr;
}

// Has no shortcut for unlogged services, unlike resolve: each request is recorded, whether or not
// it is answered.
REALproc Host::Impl::globalMethod(int slot, const char *declaration) {
    const ServiceInfo *s = FindService(declaration, true);
    bool answer = s != nullptr && !withheld(declaration);
    lookups.push_back({gSlots[slot].module->name, declaration != nullptr ? declaration : "(null)", true, answer});
    return answer ? reinterpret_cast<REALproc>(EntryOf(slot, *s)) : nullptr;
}

// By the name a module asks for, or by the short name ("Mid" counts both forms).
uint64_t Host::callCount(std::string_view service) const {
    uint64_t total = 0;
    for (const ServiceInfo &s : kServices) {
        // Rows sharing a short name are summed: two Mid3 calls and three Mid2 calls give 5 for
        // "Mid". A name matching no row gives 0.
        if (service == s.name || (s.shortName != nullptr && service == s.shortName)) {
            total += impl_->calls[static_cast<size_t>(s.id)];
        }
    }
    return total;
}

}  // namespace qnhost
