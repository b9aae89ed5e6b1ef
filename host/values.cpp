// values.cpp - what the application makes and holds: strings, variants, and the Obj/Str
// holders whose references the ledger counts apart.
#include "host/host_impl.h"

namespace qnhost {

// ---- Values ---------------------------------------------------------------------------------

Str Host::str(std::string_view bytes) {
    // Adopt takes over the reference that comes with the new string instead of adding one, so the
    // holder returned here accounts for exactly that reference.
    return Str::Adopt(*this, impl_->makeString(std::string(bytes), "", "application"));
}

std::string Host::Text(REALstring s) {
    if (s == nullptr) return "";
    // The magic is read before the record pointer, so a non-null handle must at least point to
    // readable memory; a mismatched magic or a cleared record then reads as empty text.
    auto *block = reinterpret_cast<const HandleBlock *>(s);
    if (block->magic != kHandleMagic || block->record == nullptr) return "";
    return block->record->bytes;
}

Obj Host::adoptVariant(VariantValue value) {
    return Obj::Adopt(*this, impl_->makeVariant(std::move(value), "", "application"));
}

namespace {

// Sets only the type; the caller must fill the member that variants.cpp reads for it: i for
// Integer, Int64 and Boolean, d for Double, s for String, o for Object.
VariantValue Holding(VariantType type) {
    VariantValue value;
    value.type = type;
    return value;
}

}  // namespace

Obj Host::variant() { return adoptVariant({}); }

Obj Host::variantInt(int32_t v) {
    VariantValue value = Holding(VariantType::Integer);
    // Shares the member i with Int64, which is why an Integer 5 and an Int64 5 compare equal in
    // variants::Equal.
    value.i = v;
    return adoptVariant(std::move(value));
}

Obj Host::variantInt64(int64_t v) {
    VariantValue value = Holding(VariantType::Int64);
    value.i = v;
    return adoptVariant(std::move(value));
}

Obj Host::variantDouble(double v) {
    VariantValue value = Holding(VariantType::Double);
    value.d = v;
    return adoptVariant(std::move(value));
}

Obj Host::variantBool(bool v) {
    VariantValue value = Holding(VariantType::Boolean);
    value.i = v ? 1 : 0;
    return adoptVariant(std::move(value));
}

Obj Host::variantString(std::string_view v) {
    VariantValue value = Holding(VariantType::String);
    value.s = std::string(v);
    return adoptVariant(std::move(value));
}

Obj Host::variantObject(REALobject v) {
    VariantValue value = Holding(VariantType::Object);
    value.o = v;
    return adoptVariant(std::move(value));
}

std::string Host::describe(REALobject obj) const {
    // Null is answered before check is asked, so "nil" means no object was given and "invalid"
    // means check refused the handle.
    if (obj == nullptr) return "nil";
    Record *r = impl_->check(obj, "describe", "application");
    return r != nullptr ? impl_->describeRecord(r) : "invalid";
}

bool Host::isVariant(REALobject obj) const {
    if (obj == nullptr) return false;
    Record *r = impl_->check(obj, "isVariant", "application");
    return r != nullptr && r->kind == RecordKind::Variant;
}

std::string Host::className(REALobject obj) const {
    if (obj == nullptr) return "";
    Record *r = impl_->check(obj, "className", "application");
    if (r == nullptr) return "";
    // An instance takes its name from its registered class definition, while an application object
    // carries its own; other kinds, such as variants, give an empty name.
    if (r->kind == RecordKind::Instance) return r->cls->def->name;
    if (r->kind == RecordKind::App) return r->appClass;
    return "";
}

// ---- Application holders ------------------------------------------------------------------

template <typename Handle>
Held<Handle> Held<Handle>::Adopt(Host &host, Handle handle) {
    Held held;
    // The count moves to the application without a new reference being taken. When the claim is
    // refused the holder stays empty, so its destructor releases nothing.
    if (handle != nullptr && host.claimForApplication(handle, +1)) {
        held.host_ = &host;
        held.handle_ = handle;
    }
    return held;
}

template <typename Handle>
Held<Handle> Held<Handle>::Retain(Host &host, Handle handle) {
    Held held;
    if (handle == nullptr) return held;
    // Unlike Adopt, this adds a reference, so whoever passed the handle still owes the release of
    // their own.
    host.retainForApplication(handle);
    held.host_ = &host;
    held.handle_ = handle;
    return held;
}

template <typename Handle>
Held<Handle>::Held(const Held &other) : host_(other.host_), handle_(other.handle_) {
    // Each copy holds a reference of its own, matched by one release in its destructor.
    if (handle_ != nullptr) host_->retainForApplication(handle_);
}

template <typename Handle>
Held<Handle>::~Held() {
    if (handle_ != nullptr) host_->releaseForApplication(handle_);
}

template <typename Handle>
Handle Held<Handle>::release() {
    Handle h = handle_;
    // Undoes the claim made by Adopt without dropping the reference, which passes to the caller.
    // Clearing handle_ afterwards keeps the destructor from releasing it as well.
    if (h != nullptr) host_->claimForApplication(h, -1);
    handle_ = nullptr;
    host_ = nullptr;
    return h;
}

std::string HandleText(const void *handle) { return Host::Text(static_cast<REALstring>(const_cast<void *>(handle))); }

// The member templates are defined in this source file, so other files can link only against the
// handle types instantiated here.
template class Held<REALobject>;
template class Held<REALstring>;

namespace detail {

REALstring MakeTempString(Host &host, TempStrings &temps, std::string_view text) {
    REALstring s = host.impl().makeString(std::string(text), "a call argument", "application");
    // No Held wraps this string, so its fresh record is marked as held once by the application
    // directly; temps keeps the handle until ReleaseAll unlocks it.
    reinterpret_cast<HandleBlock *>(s)->record->appHeld = 1;
    temps.strings.push_back(s);
    return s;
}

void TempStrings::ReleaseAll() {
    for (REALstring s : strings) host.impl().unlock(s, "application", true);
    // Emptying the list makes a second call harmless, since each stored handle stands for one
    // reference.
    strings.clear();
}

}  // namespace detail

}  // namespace qnhost
