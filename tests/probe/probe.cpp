// QnProbe - a module built only for the emulator's own tests. It uses the host services
// directly, well or badly on request, so the tests can prove that the ledger catches
// every misuse and that each service follows the host's rules.
#include "common/plugin.h"

namespace {

// The first keptCount slots of `kept` are in use, at most 4. `calls` goes up by one in each of the
// class's methods and is read back through the Calls property.
struct ProbeData {
    REALobject kept[4];  // locked by Keep, released by the class destructor
    int32_t keptCount;
    int32_t calls;
};

extern REALclassDefinition ProbeClass;  // defined with the tables below

ProbeData *Data(REALobject self) { return QnInstanceData<ProbeData>(self, &ProbeClass); }

QnLazyService<VariantEqualProc> gVariantEqual("VariantEqual");
QnLazyService<VariantToStringProc> gVariantToString("variantToString");
QnLazyService<GetPropValueIntProc> gGetPropValueInt("REALGetPropValueInt");
QnLazyService<StringGetCStringProc> gGetCString("StringGetCString");

// Gives back one lock per used slot, so an object kept twice is unlocked twice, matching the two
// locks Keep took.
void ProbeDestructor(REALobject self) {
    ProbeData *d = Data(self);
    for (int32_t i = 0; i < d->keptCount; ++i) EUnlockObject(d->kept[i]);
}

// The lock is not recorded in `kept`, so the destructor will not release it. It stays until
// someone calls Unlock, which lets a test leave a reference behind.
void Lock(REALobject self, REALobject o) {
    ++Data(self)->calls;
    ELockObject(o);
}
// Does not ask whether this object was locked before, so a test can give back more than was taken.
void Unlock(REALobject self, REALobject o) {
    ++Data(self)->calls;
    EUnlockObject(o);
}
void UnlockString(REALobject self, REALstring s) {
    ++Data(self)->calls;
    EUnlockString(s);
}
void Keep(REALobject self, REALobject o) {
    ProbeData *d = Data(self);
    ++d->calls;
    // A fifth object is counted as a call but neither locked nor stored, so the destructor still
    // has exactly the stored ones to release.
    if (d->keptCount == 4) return;
    ELockObject(o);
    d->kept[d->keptCount++] = o;
}
// Answers exactly 1 or 0, whatever other value the caller's Boolean carried.
RBBoolean Flag(REALobject self, RBBoolean b) {
    ++Data(self)->calls;
    return QN_BOOL(b) ? 1 : 0;
}
// The 32-bit argument is widened before the addition: 4294967296 and 1 give 4294967297, which
// shows whether both halves of the 64-bit value arrive and return.
int64_t Sum64(REALobject self, int64_t a, int32_t b) {
    ++Data(self)->calls;
    return a + b;
}
REALstring Echo(REALobject self, REALstring s) {
    ++Data(self)->calls;
    // The caller receives a reference of its own with the result. Without this lock, the argument
    // and the result would share one reference that gets released twice.
    ELockString(s);
    return s;
}
int32_t CallCompare(REALobject self, REALobject comparer, REALobject a, REALobject b) {
    ++Data(self)->calls;
    typedef int32_t (*CompareProc)(REALobject, REALobject, REALobject);
    // The method is looked up on the object by its full declaration, so the text has to match what
    // the comparer's class declares. The -99 below tells a test that the lookup failed.
    CompareProc compare = QnLoadObjectMethod<CompareProc>(comparer, "Compare(a as Object,b as Object) as Integer");
    return compare != nullptr ? compare(comparer, a, b) : -99;
}
REALobject CallGetNext(REALobject self, REALobject iterator) {
    ++Data(self)->calls;
    typedef REALobject (*GetNextProc)(REALobject);
    GetNextProc next = QnLoadObjectMethod<GetNextProc>(iterator, "GetNext() as Object");
    // Unlike Echo this takes no lock, as the result of GetNext already carries the reference. Null
    // can mean a missing method as well as a GetNext that returned null.
    return next != nullptr ? next(iterator) : nullptr;  // the reference passes on to our caller
}
RBBoolean Equal(REALobject self, REALobject a, REALobject b) {
    ++Data(self)->calls;
    return QN_BOOL(gVariantEqual.get()(a, b)) ? 1 : 0;
}
REALstring Text(REALobject self, REALobject v) {
    ++Data(self)->calls;
    return gVariantToString.get()(v);
}
int32_t IntValue(REALobject self, REALobject v) {
    ++Data(self)->calls;
    // The same odd number is the start value and the failure answer, so it also shows up if the
    // service reports success without writing a value.
    int32_t value = -12345;
    return QN_BOOL(gGetPropValueInt.get()(v, "IntegerValue", &value)) ? value : -12345;
}
int32_t ByteLength(REALobject self, REALstring s) {
    ++Data(self)->calls;
    // LenB is looked up again on each call. The C string is fetched just to see that the service
    // answers; its bytes are not read, and -1 means that one of the two was missing.
    LenBProc lenB = reinterpret_cast<LenBProc>(QnLoadGlobalMethodRaw(kQnLenBDeclaration));
    const char *bytes = gGetCString.get()(s);
    return lenB != nullptr && bytes != nullptr ? lenB(s) : -1;
}
REALstring Build(REALobject self, int32_t count) {
    ++Data(self)->calls;
    static const char kBytes[] = "abcdefgh";
    // The count goes to the host as given: 3 makes "abc".
    return EBuildString(kBytes, count);
}
RBBoolean Allocate(REALobject self, int32_t bytes) {
    ++Data(self)->calls;
    // A negative count turns into a huge size_t, -1 into the largest there is, which gives a test
    // a request that cannot be met.
    void *block = QnAlloc(static_cast<size_t>(bytes));
    QnFree(block);
    return block != nullptr ? 1 : 0;
}
// Does not count itself, so reading the property leaves the number unchanged.
int32_t Calls(REALobject self, int32_t) { return Data(self)->calls; }

// The command-line test expects 15 methods for this class, so adding or removing an entry means
// changing that number too.
REALmethodDefinition ProbeMethods[] = {
    QnMethod(Lock, "Lock(o as Object)"),
    QnMethod(Unlock, "Unlock(o as Object)"),
    QnMethod(UnlockString, "UnlockString(s as String)"),
    QnMethod(Keep, "Keep(o as Object)"),
    QnMethod(Flag, "Flag(b as Boolean) as Boolean"),
    QnMethod(Sum64, "Sum64(a as Int64,b as Integer) as Int64"),
    QnMethod(Echo, "Echo(s as String) as String"),
    QnMethod(CallCompare, "CallCompare(c as IComparer,a as Object,b as Object) as Integer"),
    QnMethod(CallGetNext, "CallGetNext(iter as IIterator) as Object"),
    QnMethod(Equal, "Equal(a as Variant,b as Variant) as Boolean"),
    QnMethod(Text, "Text(v as Variant) as String"),
    QnMethod(IntValue, "IntValue(v as Variant) as Integer"),
    QnMethod(ByteLength, "ByteLength(s as String) as Integer"),
    QnMethod(Build, "Build(count as Integer) as String"),
    QnMethod(Allocate, "Allocate(bytes as Integer) as Boolean"),
};

REALproperty ProbeProperties[] = {QnReadOnlyProperty("Calls", "Integer", Calls)};

REALclassDefinition ProbeClass = {
    .version = kQnPluginVersion,
    .name = "Probe",
    .dataSize = sizeof(ProbeData),
    .destructor = ProbeDestructor,
    .properties = ProbeProperties,
    .propertyCount = QnCount(ProbeProperties),
    .methods = ProbeMethods,
    .methodCount = QnCount(ProbeMethods),
};

// Declares an interface it does not implement and one no module registers.
REALmethodDefinition PretenderMethods[] = {
    QnMethod(Lock, "Lock(o as Object)"),
};
// The command-line test relies on this class failing: it expects a problem naming INoSuchInterface
// and exit status 1 whenever QnProbe is inspected.
REALclassDefinition PretenderClass = {
    .version = kQnPluginVersion,
    .name = "Pretender",
    .dataSize = sizeof(ProbeData),
    .methods = PretenderMethods,
    .methodCount = QnCount(PretenderMethods),
    .interfaces = "IArray,INoSuchInterface",
};

}  // namespace

void PluginEntry() {
    ELockObject = QnLookup<LockObjectProc>("REALLockObject");
    EUnlockObject = QnLookup<UnlockObjectProc>("REALUnlockObject");
    ELockString = QnLookup<LockStringProc>("REALLockString");
    EUnlockString = QnLookup<UnlockStringProc>("REALUnlockString");
    EBuildString = QnLookup<BuildStringProc>("REALBuildString");
    // On a host that is not supported the module loads but registers nothing.
    if (!QnIsSupportedHost(REALGetRBVersion())) return;
    // Comes before the registration, so that the host is handed a definition that already carries
    // the mark.
    SetClassConsoleSafe(&ProbeClass);
    REALRegisterClass(&ProbeClass);
    REALRegisterClass(&PretenderClass);
}
