// host_impl.h - the emulator's private state: handle blocks, records, modules, classes.
#ifndef QNHOST_HOST_IMPL_H
#define QNHOST_HOST_IMPL_H

#include "host/host.h"
#include "host/platform.h"
#include "host/service_table.h"
#include "host/text.h"

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qnhost {

struct Record;

// What a handle points at. The instance data of a class lives at kDataOffset from the
// handle, the place written into every class definition's host word, so classes that
// share method functions find their data through any of their definitions.
struct HandleBlock {
    uint32_t magic;
    uint32_t reserved;
    Record *record;
};
constexpr uint32_t kHandleMagic = 0x51484E44u;  // "QHND"
constexpr size_t kDataAlign = 16;
constexpr size_t kDataOffset = (sizeof(HandleBlock) + kDataAlign - 1) / kDataAlign * kDataAlign;

enum class RecordKind : uint8_t { String, Variant, Instance, App };
enum class RecordState : uint8_t { Live, Destroying, Freed };

enum class VariantType : uint8_t { Nil, Boolean, Integer, Int64, Double, String, Object };

struct VariantValue {
    VariantType type = VariantType::Nil;
    int64_t i = 0;
    double d = 0;
    std::string s;
    REALobject o = nullptr;  // the variant holds one reference on it
};

struct Module;
struct ClassEntry;

struct Record {
    RecordKind kind;
    RecordState state = RecordState::Live;
    int32_t refs = 1;
    int32_t appHeld = 0;
    uint64_t serial = 0;
    HandleBlock *block = nullptr;
    Host::Impl *impl = nullptr;
    // Who made it: what, and by whom (static texts or module names, which outlive it).
    const char *madeBy = "";
    const char *madeVia = "";
    struct Event {
        const char *what;
        const char *by;
        int32_t refsAfter;
    };
    std::vector<Event> history;

    // String
    std::string bytes;
    text::CharIndex chars;  // built on first use

    // Variant
    VariantValue value;

    // Instance
    ClassEntry *cls = nullptr;

    // Application object
    std::string appClass;
    std::vector<AppObjectBuilder::Method> appMethods;
    std::function<void()> appDestructor;
};

struct ClassEntry {
    REALclassDefinition *def = nullptr;
    Module *module = nullptr;
};

struct InterfaceEntry {
    REALinterfaceDefinition *def = nullptr;
    Module *module = nullptr;
};

struct Module {
    std::string name;
    std::string path;
    std::string copyPath;
    LibraryHandle library = nullptr;
    int slot = -1;
    ModuleInfo info;
};

struct Host::Impl {
    explicit Impl(Host &h, HostOptions o) : self(h), options(std::move(o)) {}

    Host &self;
    HostOptions options;

    // Modules and what they registered.
    std::vector<std::unique_ptr<Module>> modules;
    std::vector<ModuleInfo> infos;
    std::vector<std::unique_ptr<ClassEntry>> classes;
    std::map<std::string, ClassEntry *, std::less<>> classByName;
    std::vector<InterfaceEntry> interfaces;
    std::vector<std::string> problems;
    std::string tempDir;
    int loadSerial = 0;

    // Resolver log and call counts.
    std::vector<ServiceLookup> lookups;
    std::array<uint64_t, static_cast<size_t>(Service::Count)> calls{};

    // Ledger.
    std::unordered_set<Record *> live;
    std::vector<Record *> quarantine;
    uint64_t nextSerial = 1;
    std::vector<std::string> violations;
    std::function<void(const std::string &)> onViolation;
    bool recordReleases = false;
    std::vector<Host::Release> releases;

    // Allocation gate.
    int64_t allocationsLeft = -1;
    uint64_t allocationCount = 0;

    // Parsed declarations, by text.
    std::unordered_map<std::string, std::optional<Declaration>> declarations;

    // ---- ledger.cpp
    void violate(const std::string &message);
    Record *newRecord(RecordKind kind, size_t dataSize, const char *via, const char *by);
    // The record of a non-nil handle, or nullptr after reporting a violation.
    Record *check(const void *handle, const char *operation, const char *by);
    void note(Record *r, const char *what, const char *by);
    void lock(const void *handle, const char *by, bool byApplication);
    void unlock(const void *handle, const char *by, bool byApplication);
    void destroy(Record *r);
    void freeAll();
    std::string describeRecord(const Record *r) const;
    std::string storyOf(const Record *r) const;

    REALstring makeString(std::string bytes, const char *via, const char *by);
    REALobject makeVariant(VariantValue value, const char *via, const char *by);
    const std::string &bytesOf(REALstring s, const char *operation, const char *by);
    VariantValue valueOf(REALobject obj, const char *operation, const char *by);
    // ---- variants.cpp
    // "VariantEqual": the host's `=`, which may run the first object's Operator_Compare.
    bool variantEqual(REALobject a, REALobject b, const char *by);
    REALproc compareOperator(REALobject obj, const char *by);

    // ---- host.cpp
    const Declaration *declaration(const std::string &text);
    const REALmethodDefinition *findMethod(const ClassEntry &cls, std::string_view declaration) const;
    REALproc objectMethod(REALobject obj, const char *declaration, const char *by);
    void registerClass(Module &m, REALclassDefinition *def);
    void registerInterface(Module &m, REALinterfaceDefinition *def);
    ModuleInfo &infoOf(Module &m);

    // ---- slots.cpp
    void *resolve(int slot, const char *name);
    REALproc globalMethod(int slot, const char *declaration);
    bool withheld(std::string_view name) const;
    void count(Service s) { ++calls[static_cast<size_t>(s)]; }
};

std::string FormatDouble(double d);  // shortest form that reads back the same

// Slots bind a module copy to its host: the C entries handed to a module carry no
// context, so each slot has its own set of entries (slots.cpp).
int AcquireSlot(Host::Impl *impl, Module *module);
void ReleaseSlot(int slot);
REALResolver SlotResolver(int slot);

// The variant rules of the host's services (variants.cpp).
namespace variants {
bool Equal(const VariantValue &a, const VariantValue &b);  // "VariantEqual"
std::string Text(const VariantValue &v);                   // "variantToString"
// "REALGetPropValueInt" with "IntegerValue"; false when the value has no integer form.
bool IntegerValue(const VariantValue &v, int32_t *out);
}  // namespace variants

}  // namespace qnhost

#endif  // QNHOST_HOST_IMPL_H
