// host.cpp - loading modules, registration, instances, application objects and calls.
#include "host/host_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qnhost {

namespace build {
// Without extern, a const at namespace scope would have internal linkage and need its value here.
extern const char *const kModuleDir;
extern const std::vector<std::string> kModuleNames;
}  // namespace build

namespace {

// The folder is cut off before the dot is looked for, so dots in folder names do not count.
// "out.d/Sort.v2.so" gives "Sort.v2": just the last extension goes.
std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string KindList(const TypeKind *kinds, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += TypeKindName(kinds[i]);
    }
    return "(" + out + ")";
}

// The counted method of `def` with exactly this declaration.
const REALmethodDefinition *FindMethod(const REALclassDefinition *def, std::string_view declaration) {
    for (uint32_t i = 0; i < def->methodCount; ++i) {
        const REALmethodDefinition &md = def->methods[i];
        if (md.declaration != nullptr && declaration == md.declaration) return &md;
    }
    return nullptr;
}

// A setter receives the assigned value after the declared parameters, with the kind of the
// declared result. For "Value(i as Integer) as String" the flag turns "(Integer)" into "(Integer,
// String)".
std::string DeclaredKinds(const Declaration &d, bool withResultAsValue) {
    std::string out;
    for (size_t i = 0; i < d.params.size(); ++i) {
        if (i) out += ", ";
        out += TypeKindName(d.params[i].kind);
    }
    if (withResultAsValue) out += std::string(d.params.empty() ? "" : ", ") + TypeKindName(d.result);
    return "(" + out + ")";
}

}  // namespace

// ---- Host lifetime --------------------------------------------------------------------------

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

// A host made over this one's modules still uses their images, so going on would leave it with
// pointers into unloaded code; the process stops instead. After that the order matters: records go
// first, because they refer to class definitions inside the modules, then the libraries are
// closed, and the folder with their copies goes last, since a platform such as Windows does not
// delete a file that is still loaded.
Host::~Host() {
    if (impl_->sharers.load() != 0) {
        std::fprintf(stderr, "qnhost: a host was destroyed while %d host(s) made over its modules live\n",
                     impl_->sharers.load());
        std::abort();
    }
    impl_->freeAll();
    // Undoes this host's share in the host whose modules it was made over, so that the other's
    // destructor can pass its own sharers test.
    if (impl_->loader != nullptr) impl_->loader->sharers.fetch_sub(1);
    for (auto &m : impl_->modules) {
        CloseLibrary(m->library);
        ReleaseSlot(m->slot);
    }
    RemoveTree(impl_->tempDir);
}

double Host::version() const { return impl_->options.version; }

// ---- Loading --------------------------------------------------------------------------------

bool Host::load(const std::string &path, std::string *error) {
    // Returns false so that a failing step can report and leave in one statement; the message is
    // dropped when the caller passed no error string.
    auto fail = [&](const std::string &message) {
        if (error != nullptr) *error = message;
        return false;
    };
    if (!FileExists(path)) return fail("cannot load '" + path + "': no such file");
    // The folder is made on the first load and reused by later ones; the destructor removes it,
    // including copies left behind by loads that failed.
    if (impl_->tempDir.empty()) {
        impl_->tempDir = MakeTempDir();
        if (impl_->tempDir.empty()) return fail("cannot load '" + path + "': no temporary folder");
    }
    // Each host loads a copy of its own: a module rewrites its static records when it
    // loads, so two hosts must never share one loaded image.
    auto m = std::make_unique<Module>();
    m->name = BaseName(path);
    m->path = path;
    // The serial number keeps copies apart when a module is loaded twice or two paths share a base
    // name: the first two loads of "Sort" become "0-Sort" and "1-Sort" plus the extension. It
    // advances even if the load then fails.
    m->copyPath = impl_->tempDir + "/" + std::to_string(impl_->loadSerial++) + "-" + m->name + ModuleExtension();
    std::string why;
    if (!CopyFileTo(path, m->copyPath, &why)) return fail("cannot load '" + path + "': " + why);
    // The system loader and the entry are trusted only with a file whose headers hold up:
    // either would crash the process on a cut file or a data symbol, not fail.
    switch (CheckModuleFile(m->copyPath, "REALPluginMain", &why)) {
        case ModuleFileCheck::Ok:
            break;
        case ModuleFileCheck::Malformed:
            return fail("'" + path + "' is not a loadable module: " + why);
        case ModuleFileCheck::NoEntry:
            return fail("'" + path + "' is not a plug-in module: no entry point REALPluginMain");
        case ModuleFileCheck::EntryNotCode:
            return fail("'" + path + "' is not a plug-in module: REALPluginMain is not a function");
    }
    m->library = OpenLibrary(m->copyPath, &why);
    if (m->library == nullptr) return fail("'" + path + "' is not a loadable module: " + why);
    auto main = reinterpret_cast<REALPluginMainProc>(FindSymbol(m->library, "REALPluginMain"));
    if (main == nullptr) {
        CloseLibrary(m->library);
        return fail("'" + path + "' is not a plug-in module: no entry point REALPluginMain");
    }
    // The slot is given the raw Module pointer, which stays valid when the unique_ptr is moved
    // into the list below. Until that move the destructor does not know this module, so a failure
    // here has to close the library itself.
    m->slot = AcquireSlot(impl_.get(), m.get());
    if (m->slot < 0) {
        CloseLibrary(m->library);
        return fail("cannot load '" + path + "': too many modules loaded in this process");
    }
    m->info.name = m->name;
    m->info.path = path;
    m->info.format = DescribeModuleFile(path);
    // Taken before the move, which leaves m null; the slot is still needed for the entry call.
    Module &loaded = *m;
    // Both lists grow together, because infoOf pairs modules[i] with infos[i]. They must grow
    // before the entry runs: registerClass and registerInterface add to the listed info, and a
    // module not yet in the list would have its classes recorded in its private copy, where
    // modules() does not show them.
    impl_->modules.push_back(std::move(m));
    impl_->infos.push_back(loaded.info);
    // The module registers with this host even on a thread where a host made over this
    // one is current.
    CurrentHost loading(*this);
    main(SlotResolver(loaded.slot));
    // A loaded module counts as success even if its registrations were faulty; those complaints
    // are collected in problems and come out through check().
    return true;
}

bool Host::loadModule(std::string_view name, std::string *error) {
    return load(BuildModuleDir() + "/" + ModuleFileName(name), error);
}

// QN_MODULE_DIR and QN_MODULE_EXT point a test run at another build of the same modules (the
// shipped files of another platform, loaded by the emulator's own loaders) without rebuilding.
std::string Host::BuildModuleDir() {
    const char *dir = std::getenv("QN_MODULE_DIR");
    // An empty variable counts as unset, here and for the extension in ModuleFileName.
    return dir != nullptr && *dir != '\0' ? dir : build::kModuleDir;
}
std::vector<std::string> Host::BuildModuleNames() { return build::kModuleNames; }
std::string Host::ModuleFileName(std::string_view name) {
    const char *ext = std::getenv("QN_MODULE_EXT");
    return std::string(name) + (ext != nullptr && *ext != '\0' ? ext : ModuleExtension());
}

// The reference follows later loads, but a pointer to one of its elements may not survive them, as
// the vector can reallocate when it grows.
const std::vector<ModuleInfo> &Host::modules() const { return impl_->infos; }

// infos holds copies made at load time, so updates have to go to the entry with the module's index
// rather than to m.info, which serves just as the fallback for a module this host does not list.
ModuleInfo &Host::Impl::infoOf(Module &m) {
    for (size_t i = 0; i < modules.size(); ++i) {
        if (modules[i].get() == &m) return infos[i];
    }
    return m.info;
}

const REALclassDefinition *Host::findClass(std::string_view name) const {
    auto it = impl_->classByName.find(name);
    return it == impl_->classByName.end() ? nullptr : it->second->def;
}

const REALinterfaceDefinition *Host::findInterface(std::string_view name) const {
    for (const InterfaceEntry &e : impl_->interfaces) {
        if (e.def->name != nullptr && name == e.def->name) return e.def;
    }
    return nullptr;
}

const std::vector<ServiceLookup> &Host::lookups() const { return impl_->lookups; }

std::vector<std::string> Host::lookupsOf(std::string_view module) const {
    std::vector<std::string> out;
    for (const ServiceLookup &l : impl_->lookups) {
        if (l.module == module) out.push_back(l.name);
    }
    return out;
}

// Negative values collapse to -1, which keeps them distinct from 0, a real count with nothing
// left.
void Host::failAllocationsAfter(int64_t n) { impl_->allocationsLeft = n < 0 ? -1 : n; }
uint64_t Host::allocationCount() const { return impl_->allocationCount; }

// ---- Registration ---------------------------------------------------------------------------

const Declaration *Host::Impl::declaration(const std::string &text) {
    auto it = declarations.find(text);
    // A failed parse is cached too, as an empty optional, so malformed text is parsed once and
    // yields nullptr from then on.
    if (it == declarations.end()) it = declarations.emplace(text, ParseDeclaration(text)).first;
    return it->second ? &*it->second : nullptr;
}

// Two faults keep a class out: a missing name and a name already taken, where the first
// registration stands. The others are noted in problems while the class is still registered, so
// later code can meet null entries and declarations that do not parse, and has to test for them.
void Host::Impl::registerClass(Module &m, REALclassDefinition *def) {
    std::string where = m.name + ": class ";
    if (def == nullptr || def->name == nullptr) {
        problems.push_back(m.name + ": a class definition without a name was registered");
        return;
    }
    where += def->name;
    if (def->version != kQnPluginVersion) {
        problems.push_back(where + ": record version " + std::to_string(def->version) + ", expected " +
                           std::to_string(kQnPluginVersion));
    }
    if (classByName.count(std::string_view(def->name)) != 0) {
        problems.push_back(where + ": registered twice");
        return;
    }
    for (uint32_t i = 0; i < def->methodCount; ++i) {
        const REALmethodDefinition &md = def->methods[i];
        std::string error;
        if (md.declaration == nullptr || !ParseDeclaration(md.declaration, &error)) {
            problems.push_back(where + ": method " + std::to_string(i) + ": " +
                               (md.declaration ? error : std::string("no declaration")));
        } else if (md.function == nullptr) {
            problems.push_back(where + ": method \"" + md.declaration + "\" has no entry");
        }
    }
    for (uint32_t i = 0; i < def->propertyCount; ++i) {
        const REALproperty &p = def->properties[i];
        if (p.name == nullptr || p.type == nullptr || p.getter == nullptr) {
            problems.push_back(where + ": property " + std::to_string(i) + " lacks a name, type or getter");
        }
    }
    // Constants are tested just for an '='; neither the name nor the value is parsed.
    for (uint32_t i = 0; i < def->constantCount; ++i) {
        const char *d = def->constants[i].declaration;
        if (d == nullptr || std::strchr(d, '=') == nullptr) {
            problems.push_back(where + ": constant " + std::to_string(i) + " is not \"Name = value\"");
        }
    }
    // Every class finds its instance data at the same place: classes that share method
    // functions reach any instance through one definition.
    def->forSystemUse = kDataOffset;
    // The entry lives on the heap so that the raw pointer kept in classByName, and later in
    // instance records, stays valid when the classes vector grows. That pointer has to be taken
    // before the unique_ptr is moved.
    auto entry = std::make_unique<ClassEntry>();
    entry->def = def;
    entry->module = &m;
    classByName.emplace(std::string(def->name), entry.get());
    classes.push_back(std::move(entry));
    infoOf(m).classes.push_back(def);
}

void Host::Impl::registerInterface(Module &m, REALinterfaceDefinition *def) {
    if (def == nullptr || def->name == nullptr) {
        problems.push_back(m.name + ": an interface definition without a name was registered");
        return;
    }
    std::string where = m.name + ": interface " + def->name;
    // Comparing with strcmp needs no null test on e.def->name, because nameless definitions are
    // turned away above and never reach the list.
    for (const InterfaceEntry &e : interfaces) {
        if (std::strcmp(e.def->name, def->name) == 0) {
            problems.push_back(where + ": registered twice");
            return;
        }
    }
    // As with classes, a bad method declaration is noted but does not keep the interface out.
    for (uint32_t i = 0; i < def->methodCount; ++i) {
        std::string error;
        const char *d = def->methods[i].declaration;
        if (d == nullptr || !ParseDeclaration(d, &error)) {
            problems.push_back(where + ": method " + std::to_string(i) + ": " + (d ? error : "no declaration"));
        }
    }
    interfaces.push_back({def, &m});
    infoOf(m).interfaces.push_back(def);
}

std::vector<InterfaceCheck> Host::interfacesOf(const REALclassDefinition *cls) const {
    std::vector<InterfaceCheck> out;
    if (cls == nullptr || cls->interfaces == nullptr) return out;
    std::string_view names = cls->interfaces;
    // The list is split at commas and names are taken exactly as written, without trimming. Empty
    // pieces are skipped, so "IA,,IB" gives two results.
    while (!names.empty()) {
        size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        if (name.empty()) continue;
        InterfaceCheck c;
        c.name = std::string(name);
        const REALinterfaceDefinition *iface = findInterface(name);
        c.registered = iface != nullptr;
        // For an unregistered interface the loop does not run: missing stays empty and registered
        // = false carries the news. An empty missing list therefore means a full match just when
        // registered is true.
        for (uint32_t i = 0; iface != nullptr && i < iface->methodCount; ++i) {
            const char *d = iface->methods[i].declaration;
            // The class must repeat the interface's declaration character for character, including
            // case, spacing and parameter names; "Compare(a as Integer)" does not satisfy
            // "Compare(b as Integer)".
            if (d != nullptr && FindMethod(cls, d) == nullptr) c.missing.push_back(d);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Interfaces are compared anew on each call instead of at registration, because a class may be
// registered before the module that brings its interface. Call it once the modules that belong
// together are loaded, or such an interface is reported as unregistered.
std::vector<std::string> Host::check() const {
    std::vector<std::string> out = impl_->problems;
    for (const auto &entry : impl_->classes) {
        std::string where = entry->module->name + ": class " + entry->def->name;
        for (const InterfaceCheck &c : interfacesOf(entry->def)) {
            if (!c.registered) out.push_back(where + " declares " + c.name + ", which no loaded module registered");
            for (const std::string &d : c.missing) {
                out.push_back(where + " declares " + c.name + " but has no method \"" + d + "\"");
            }
        }
    }
    return out;
}

const REALmethodDefinition *Host::Impl::findMethod(const ClassEntry &cls, std::string_view declaration) const {
    return FindMethod(cls.def, declaration);
}

REALproc Host::Impl::objectMethod(REALobject obj, const char *declaration, const char *by) {
    // A null argument or an absent method gives a silent nullptr, so a caller can probe for a
    // method. Callers that need the method, such as resolveCall, report its absence themselves.
    if (obj == nullptr || declaration == nullptr) return nullptr;
    Record *r = check(obj, "REALLoadObjectMethod", by);
    if (r == nullptr) return nullptr;
    if (r->kind == RecordKind::Instance) {
        const REALmethodDefinition *md = findMethod(*r->cls, declaration);
        return md != nullptr ? md->function : nullptr;
    }
    if (r->kind == RecordKind::App) {
        for (const AppObjectBuilder::Method &m : r->appMethods) {
            if (m.declaration == declaration) return m.entry;
        }
    }
    return nullptr;
}

// ---- Instances ------------------------------------------------------------------------------

Obj Host::instantiate(std::string_view className) {
    auto it = impl_->classByName.find(className);
    if (it == impl_->classByName.end()) {
        impl_->violate("create: no registered class named " + std::string(className));
        return Obj();
    }
    ClassEntry *cls = it->second;
    Record *r = impl_->newRecord(RecordKind::Instance, cls->def->dataSize, "create", "application");
    r->cls = cls;
    auto handle = reinterpret_cast<REALobject>(r->block);
    // The handle is adopted before the constructor runs, so the reference already has an owner
    // while module code works on the object.
    Obj obj = Obj::Adopt(*this, handle);
    if (cls->def->constructor != nullptr) cls->def->constructor(handle);
    return obj;
}

// Adds the host-language constructor to what instantiate does: the definition's own constructor
// runs first, then "Constructor()" if the class has a method with exactly that text. A constructor
// that takes parameters is not called here.
Obj Host::create(std::string_view className) {
    Obj obj = instantiate(className);
    // An unknown class gives an empty Obj, and this test keeps the lookup below from dereferencing
    // the end iterator.
    if (obj) {
        const ClassEntry &cls = *impl_->classByName.find(className)->second;
        if (impl_->findMethod(cls, "Constructor()") != nullptr) call<void>(obj, "Constructor()");
    }
    return obj;
}

// ---- Calls ----------------------------------------------------------------------------------

namespace {

// Kinds must be equal, with no widening, because the entry is called through the exact C types
// they stand for: passing Integer where Int64 is declared would make the entry read its arguments
// wrongly. The first mismatch is described in why, which must not be null.
bool KindsMatch(const Declaration &d, bool setter, const TypeKind *kinds, size_t count, TypeKind result,
                std::string *why) {
    // A setter for "Value(i as Integer) as String" takes two arguments, the index and then the new
    // value, so one is added to the declared count.
    size_t params = d.params.size() + (setter ? 1 : 0);
    if (count != params) {
        *why = "declared with " + std::to_string(params) + " argument(s), called with " + std::to_string(count);
        return false;
    }
    for (size_t i = 0; i < d.params.size(); ++i) {
        if (kinds[i] != d.params[i].kind) {
            *why = "argument " + std::to_string(i + 1) + " (" + d.params[i].name + ") is declared " + d.params[i].type +
                   " but the caller passed " + TypeKindName(kinds[i]) + "; declared " + DeclaredKinds(d, setter) +
                   ", passed " + KindList(kinds, count);
            return false;
        }
    }
    if (setter) {
        // count equals params here and a setter has at least one argument, so count - 1 is a valid
        // index. For a setter the result argument is ignored; the declared result describes the
        // assigned value.
        if (kinds[count - 1] != d.result) {
            *why = std::string("the assigned value is declared ") + TypeKindName(d.result) + " but the caller passed " +
                   TypeKindName(kinds[count - 1]);
            return false;
        }
    } else if (result != d.result) {
        *why = std::string("the result is declared ") + TypeKindName(d.result) + " but the caller expects " +
               TypeKindName(result);
        return false;
    }
    return true;
}

}  // namespace

// Works from the object towards the types: the handle is checked, then the entry is found by exact
// declaration text, and last the caller's kinds are compared. Each refusal ends in nullptr, so the
// caller must test the result before calling through it.
REALproc Host::resolveCall(REALobject self, std::string_view declaration, bool setter, const TypeKind *kinds,
                           size_t count, TypeKind result) {
    std::string what = std::string(setter ? "assignment to \"" : "call of \"") + std::string(declaration) + "\"";
    if (self == nullptr) {
        impl_->violate(what + " on nil");
        return nullptr;
    }
    Record *r = impl_->check(self, setter ? "assignment" : "call", "application");
    if (r == nullptr) return nullptr;
    REALproc entry = nullptr;
    if (r->kind == RecordKind::Instance) {
        const REALmethodDefinition *md = impl_->findMethod(*r->cls, declaration);
        if (md == nullptr) {
            impl_->violate(what + ": class " + r->cls->def->name + " has no such method among its " +
                           std::to_string(r->cls->def->methodCount) + " counted methods");
            return nullptr;
        }
        entry = setter ? md->setterFunction : md->function;
        if (entry == nullptr) {
            impl_->violate(what + ": class " + r->cls->def->name + " registers no " + (setter ? "setter" : "entry"));
            return nullptr;
        }
    } else if (r->kind == RecordKind::App && !setter) {
        // objectMethod wants a terminated string, which a string_view does not promise. The
        // temporary std::string lives until the end of this statement, long enough for the call.
        entry = impl_->objectMethod(self, std::string(declaration).c_str(), "application");
        if (entry == nullptr) {
            impl_->violate(what + ": object of " + r->appClass + " has no such method");
            return nullptr;
        }
    } else {
        impl_->violate(what + " on a " + impl_->describeRecord(r));
        return nullptr;
    }
    // Finding the method does not prove that its text parses, since registerClass keeps methods
    // with malformed declarations; hence the null test below.
    const Declaration *d = impl_->declaration(std::string(declaration));
    std::string why;
    if (d == nullptr || !KindsMatch(*d, setter, kinds, count, result, &why)) {
        impl_->violate(what + " refused: " + (d == nullptr ? std::string("the declaration does not parse") : why));
        return nullptr;
    }
    return entry;
}

// On success the getter comes back together with the param registered for that property; on a
// refusal *param is left untouched, so it must not be used after a nullptr.
REALproc Host::resolveProperty(REALobject self, std::string_view name, TypeKind result, int32_t *param) {
    std::string what = "property \"" + std::string(name) + "\"";
    if (self == nullptr) {
        impl_->violate(what + " of nil");
        return nullptr;
    }
    Record *r = impl_->check(self, "property", "application");
    if (r == nullptr) return nullptr;
    if (r->kind != RecordKind::Instance) {
        impl_->violate(what + " of a " + impl_->describeRecord(r));
        return nullptr;
    }
    const REALclassDefinition *def = r->cls->def;
    for (uint32_t i = 0; i < def->propertyCount; ++i) {
        const REALproperty &p = def->properties[i];
        if (p.name == nullptr || name != p.name) continue;
        // A property without a type is read as "", which KindOfTypeName maps to Object, so it
        // matches just a caller that expects an object.
        if (KindOfTypeName(p.type ? p.type : "") != result) {
            impl_->violate(what + " of " + def->name + " is declared " + (p.type ? p.type : "?") +
                           " but the caller expects " + TypeKindName(result));
            return nullptr;
        }
        *param = p.param;
        return p.getter;
    }
    impl_->violate(what + ": class " + def->name + " has no such property");
    return nullptr;
}

// Like resolveCall but with no object at hand: the entry belongs to the class and the same one
// serves its instances. Handles are thus not checked here, and setters cannot be bound, as
// KindsMatch is told setter = false.
REALproc Host::resolveClassMethod(std::string_view className, std::string_view declaration, const TypeKind *kinds,
                                  size_t count, TypeKind result) {
    std::string what = "bind of \"" + std::string(declaration) + "\" on " + std::string(className);
    auto it = impl_->classByName.find(className);
    if (it == impl_->classByName.end()) {
        impl_->violate(what + ": no such class");
        return nullptr;
    }
    const REALmethodDefinition *md = impl_->findMethod(*it->second, declaration);
    // A method registered without an entry is reported in the same words as one that does not
    // exist.
    if (md == nullptr || md->function == nullptr) {
        impl_->violate(what + ": no such method");
        return nullptr;
    }
    const Declaration *d = impl_->declaration(std::string(declaration));
    std::string why;
    if (d == nullptr || !KindsMatch(*d, false, kinds, count, result, &why)) {
        impl_->violate(what + " refused: " + (d == nullptr ? std::string("the declaration does not parse") : why));
        return nullptr;
    }
    return md->function;
}

// ---- Application objects ------------------------------------------------------------------

void AppObjectBuilder::addMethod(std::string_view declaration, TypeKind resultKind, std::vector<TypeKind> argKinds,
                                 REALproc entry, std::shared_ptr<void> callable) {
    Host::Impl &impl = host_.impl();
    std::string what = className_ + " method \"" + std::string(declaration) + "\"";
    // AppThunkTable builds kMaxAppMethods entries, indexes 0 to 15, so a seventeenth method would
    // have no thunk of its own.
    if (methods_.size() >= detail::kMaxAppMethods) {
        impl.violate(what + ": an application object has at most " + std::to_string(detail::kMaxAppMethods) +
                     " methods");
        return;
    }
    const Declaration *d = impl.declaration(std::string(declaration));
    std::string why;
    if (d == nullptr || !KindsMatch(*d, false, argKinds.data(), argKinds.size(), resultKind, &why)) {
        impl.violate(what + " refused: " + (d == nullptr ? std::string("the declaration does not parse") : why));
        return;
    }
    // The position in this list has to equal the index compiled into entry, because AppThunk<I>
    // fetches its callable from appMethods[I]. Reordering the list or removing from it would make
    // an entry run another method's function, possibly with other types.
    methods_.push_back({std::string(declaration), std::move(argKinds), resultKind, entry, std::move(callable)});
}

// The methods are moved out, so the builder is spent afterwards: a second make() would give an
// object without them.
Obj AppObjectBuilder::make() { return host_.adoptAppObject(className_, std::move(methods_), std::move(destructor_)); }

Obj Host::adoptAppObject(std::string className, std::vector<AppObjectBuilder::Method> methods,
                         std::function<void()> destructor) {
    // The data size is 0 because an application object has no module-side instance data; its state
    // lives in the callables stored in the record.
    Record *r = impl_->newRecord(RecordKind::App, 0, "", "application");
    r->appClass = std::move(className);
    r->appMethods = std::move(methods);
    r->appDestructor = std::move(destructor);
    return Obj::Adopt(*this, reinterpret_cast<REALobject>(r->block));
}

namespace detail {

// Finds the std::function behind a thunk. The magic is tested before the record pointer is
// followed, so a pointer that is not a host handle is turned down early. The host comes from the
// record, not from whichever one is current on the thread. On nullptr the thunk returns a zero
// value without calling anything; otherwise the pointer is still owned by the record.
void *AppCallable(REALobject self, size_t index) {
    auto *block = reinterpret_cast<HandleBlock *>(self);
    if (self == nullptr || block->magic != kHandleMagic || block->record == nullptr) return nullptr;
    Record *r = block->record->impl->check(self, "application method call", "module");
    if (r == nullptr || r->kind != RecordKind::App || index >= r->appMethods.size()) return nullptr;
    return r->appMethods[index].callable.get();
}

// Tests nothing, so it may be used just after AppCallable has accepted the same handle, which is
// the order AppThunk keeps.
Host *AppHost(REALobject self) { return &reinterpret_cast<HandleBlock *>(self)->record->impl->self; }

// Called from the thunk's catch blocks, because a C++ exception must not unwind through the
// module's frames. It becomes a violation that names the method, and the thunk then returns a zero
// value. The text in what is copied into the message while the exception is still alive.
void AppMethodFailed(REALobject self, size_t index, const char *what) {
    Record *r = reinterpret_cast<HandleBlock *>(self)->record;
    std::string decl = index < r->appMethods.size() ? r->appMethods[index].declaration : "?";
    r->impl->violate("application method \"" + decl + "\" of " + r->appClass + " threw: " + what);
}

}  // namespace detail

}  // namespace qnhost
