// ledger.cpp - host records and the reference ledger.
//
// Every object, variant and string the host makes is a record behind a handle block.
// References are counted per record; the application's own holders (Obj, Str) are
// counted apart, so a leak is any reference beyond them. A freed record stays in
// quarantine (its block is not returned to the heap) so that a later lock, unlock or use
// is reported with the record's story instead of touching freed memory.
#include "host/host_impl.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

namespace qnhost {

namespace {

// Once a record holds this many events, note() drops its second-oldest, so the first event stays
// in the history beside the latest 23.
constexpr size_t kMaxHistory = 24;

const char *KindName(RecordKind kind) {
    switch (kind) {
        case RecordKind::String:
            return "string";
        case RecordKind::Variant:
            return "variant";
        case RecordKind::Instance:
            return "instance";
        case RecordKind::App:
            return "object";
    }
    return "record";
}

// Printable ASCII is kept; quotes, backslashes and other bytes become \xNN, so a newline reads
// \x0A. At most 40 bytes are shown and a 41st adds the ellipsis. The loop variable is unsigned so
// that bytes from 0x80 up print as two hex digits rather than a sign-extended number.
std::string Quote(const std::string &bytes) {
    std::string out = "\"";
    size_t shown = 0;
    for (unsigned char c : bytes) {
        if (++shown > 40) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace

// std::to_chars gives the shortest text that reads back as the same double, whatever the locale.
// It writes no terminator, so the string is cut at result.ptr.
std::string FormatDouble(double d) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, result.ptr);
}

// The message is stored before the handler runs, so takeViolations() returns it whether or not a
// handler is set. Only without a handler does it go to stderr.
void Host::Impl::violate(const std::string &message) {
    violations.push_back(message);
    if (onViolation) {
        onViolation(message);
    } else {
        std::fprintf(stderr, "qnhost: %s\n", message.c_str());
    }
}

// The record keeps the pointers via and by rather than copies, and storyOf() reads them later,
// even for a quarantined record, so the text must outlive the record. Pass an empty via, not null,
// when there is none: storyOf() looks at its first character.
Record *Host::Impl::newRecord(RecordKind kind, size_t dataSize, const char *via, const char *by) {
    // The block is allocated with an explicit alignment, so each matching operator delete must
    // pass kDataAlign too.
    void *memory = ::operator new(kDataOffset + dataSize, std::align_val_t(kDataAlign));
    std::memset(memory, 0, kDataOffset + dataSize);
    auto *block = static_cast<HandleBlock *>(memory);
    auto *r = new Record();
    r->kind = kind;
    r->serial = nextSerial++;
    r->block = block;
    r->impl = this;
    r->madeVia = via;
    r->madeBy = by;
    // The magic and the link back to the record are what check() uses to turn a handle into its
    // record.
    block->magic = kHandleMagic;
    block->record = r;
    live.insert(r);
    return r;
}

// Turns a handle into its record, or reports a violation and returns null. The handle must not be
// null, because the block is read at once. Only the Freed state is refused: a record in Destroying
// still passes, so a destructor can lock, unlock and use its own object.
Record *Host::Impl::check(const void *handle, const char *operation, const char *by) {
    auto *block = static_cast<const HandleBlock *>(handle);
    if (block->magic != kHandleMagic || block->record == nullptr || block->record->impl != this) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s by %s: %p is not a handle of this host", operation, by, handle);
        violate(buf);
        return nullptr;
    }
    Record *r = block->record;
    if (r->state == RecordState::Freed) {
        violate(std::string(operation) + " by " + by + " of a freed " + storyOf(r));
        return nullptr;
    }
    return r;
}

void Host::Impl::note(Record *r, const char *what, const char *by) {
    if (!options.history) return;
    // Erasing at begin() + 1 spares the first event, which shows how the record's life began.
    if (r->history.size() == kMaxHistory) r->history.erase(r->history.begin() + 1);
    r->history.push_back({what, by, r->refs});
}

// An application lock raises both counters, so appHeld is a part of refs and not an addition to
// it. The difference refs - appHeld is what leaks() looks at.
void Host::Impl::lock(const void *handle, const char *by, bool byApplication) {
    if (handle == nullptr) return;
    Record *r = check(handle, "lock", by);
    if (r == nullptr) return;
    ++r->refs;
    if (byApplication) ++r->appHeld;
    note(r, "lock", by);
}

// Drops one reference and destroys the record at zero. A module may not eat into the application's
// share: with refs 2 and appHeld 2, a module unlock brings refs to 1, below appHeld, so it is
// reported and refs goes back to 2.
void Host::Impl::unlock(const void *handle, const char *by, bool byApplication) {
    if (handle == nullptr) return;
    Record *r = check(handle, "unlock", by);
    if (r == nullptr) return;
    if (r->refs <= 0) {
        violate(std::string("unlock by ") + by + " below zero: " + storyOf(r));
        return;
    }
    --r->refs;
    if (byApplication) {
        --r->appHeld;
    } else if (r->refs < r->appHeld) {
        // Noted before the report, so the story's history already ends with the offending unlock
        // and its lowered count.
        note(r, "unlock", by);
        violate(std::string("over-release by ") + by + ": it dropped a reference the application holds: " + storyOf(r));
        // The reference was the application's: keep the record alive for its holder.
        ++r->refs;
        return;
    }
    note(r, byApplication ? "release" : "unlock", by);
    // Logged before destroy(), so releases made by a destructor follow this one in the list.
    if (recordReleases && !byApplication) releases.push_back({handle, r->refs});
    // A destructor that locks and unlocks its own object brings refs back to zero while the state
    // is Destroying. The state test keeps destroy() from starting a second time.
    if (r->refs == 0 && r->state == RecordState::Live) destroy(r);
}

// Runs the cleanup for the record's kind first and marks it Freed afterwards, so handle calls made
// during the cleanup are still accepted by check().
void Host::Impl::destroy(Record *r) {
    r->state = RecordState::Destroying;
    switch (r->kind) {
        case RecordKind::Instance:
            if (r->cls != nullptr && r->cls->def->destructor != nullptr) {
                r->cls->def->destructor(reinterpret_cast<REALobject>(r->block));
            }
            break;
        case RecordKind::Variant:
            // Gives back the reference makeVariant() took. This may destroy the held object in
            // turn.
            if (r->value.type == VariantType::Object) unlock(r->value.o, "host (variant)", false);
            break;
        case RecordKind::App:
            if (r->appDestructor) {
                // Moved into a local so that the callable and its captures go away at the end of
                // this block, even when the call throws.
                std::function<void()> destructor = std::move(r->appDestructor);
                try {
                    destructor();
                } catch (...) {
                    // The exception stops here and becomes a violation, so it does not unwind
                    // through whoever dropped the last reference.
                    violate("the destructor of an object of " + r->appClass + " threw");
                }
            }
            r->appMethods.clear();  // drops the callables and what they captured
            break;
        case RecordKind::String:
            break;
    }
    r->state = RecordState::Freed;
    note(r, "freed", "host");
    live.erase(r);
    // Without quarantine the record is deleted here, so callers must not touch r once destroy()
    // returns.
    if (options.quarantine) {
        quarantine.push_back(r);
    } else {
        ::operator delete(r->block, std::align_val_t(kDataAlign));
        delete r;
    }
}

// Live records join the quarantine list first, so a single loop releases both groups. Application
// destructors are dropped without being called.
void Host::Impl::freeAll() {
    // Leaked records are freed without running module code: the modules may be on their
    // way out, and a leak has already been reported by the test that made it.
    for (Record *r : live) quarantine.push_back(r);
    live.clear();
    for (Record *r : quarantine) {
        r->appMethods.clear();
        r->appDestructor = nullptr;
        ::operator delete(r->block, std::align_val_t(kDataAlign));
        delete r;
    }
    quarantine.clear();
}

// A held object is shown only as "(Object)" and its handle is not followed, so a variant can be
// described whatever became of the object in it.
std::string Host::Impl::describeRecord(const Record *r) const {
    std::ostringstream out;
    out << KindName(r->kind) << " #" << r->serial;
    switch (r->kind) {
        case RecordKind::String:
            out << " " << Quote(r->bytes);
            break;
        case RecordKind::Variant: {
            const VariantValue &v = r->value;
            switch (v.type) {
                case VariantType::Nil:
                    out << " (nil)";
                    break;
                case VariantType::Boolean:
                    out << " (Boolean " << (v.i ? "True" : "False") << ")";
                    break;
                case VariantType::Integer:
                    out << " (Integer " << v.i << ")";
                    break;
                case VariantType::Int64:
                    out << " (Int64 " << v.i << ")";
                    break;
                case VariantType::Double:
                    out << " (Double " << FormatDouble(v.d) << ")";
                    break;
                case VariantType::String:
                    out << " (String " << Quote(v.s) << ")";
                    break;
                case VariantType::Object:
                    out << " (Object)";
                    break;
            }
            break;
        }
        case RecordKind::Instance:
            out << " of " << (r->cls ? r->cls->def->name : "?");
            break;
        case RecordKind::App:
            out << " of " << r->appClass;
            break;
    }
    return out.str();
}

// Builds the text used in violations and leak reports, for example: string #7 "ab", made by X,
// refs 1 (1 held by the application); history: lock(X)->1. The number after each arrow is refs as
// it stood when the event was noted.
std::string Host::Impl::storyOf(const Record *r) const {
    std::ostringstream out;
    out << describeRecord(r) << ", made by " << r->madeBy;
    if (*r->madeVia) out << " through " << r->madeVia;
    out << ", refs " << r->refs;
    if (r->appHeld) out << " (" << r->appHeld << " held by the application)";
    if (r->state == RecordState::Freed) out << ", freed";
    if (!r->history.empty()) {
        out << "; history:";
        for (const Record::Event &e : r->history) out << " " << e.what << "(" << e.by << ")->" << e.refsAfter;
    }
    return out.str();
}

REALstring Host::Impl::makeString(std::string bytes, const char *via, const char *by) {
    Record *r = newRecord(RecordKind::String, 0, via, by);
    r->bytes = std::move(bytes);
    return reinterpret_cast<REALstring>(r->block);
}

// An Object value with a null handle is stored as Nil, so a variant of type Object has a non-null
// handle. The variant takes its own reference on that object, which destroy() gives back.
REALobject Host::Impl::makeVariant(VariantValue value, const char *via, const char *by) {
    Record *r = newRecord(RecordKind::Variant, 0, via, by);
    if (value.type == VariantType::Object && value.o == nullptr) value.type = VariantType::Nil;
    if (value.type == VariantType::Object) lock(value.o, "host (variant)", false);
    r->value = std::move(value);
    return reinterpret_cast<REALobject>(r->block);
}

// Returns a reference into the record, so it must not be used after the record is deleted. Null, a
// refused handle and a handle of another kind yield one shared empty string; null is not a
// violation.
const std::string &Host::Impl::bytesOf(REALstring s, const char *operation, const char *by) {
    static const std::string empty;
    if (s == nullptr) return empty;
    Record *r = check(s, operation, by);
    if (r == nullptr) return empty;
    if (r->kind != RecordKind::String) {
        violate(std::string(operation) + " by " + by + " on a " + describeRecord(r) + ", not a string");
        return empty;
    }
    return r->bytes;
}

// The result takes no reference on an object inside it; the caller must lock the object to keep
// it. Null and refused handles give a default-constructed value.
VariantValue Host::Impl::valueOf(REALobject obj, const char *operation, const char *by) {
    VariantValue v;
    if (obj == nullptr) return v;
    Record *r = check(obj, operation, by);
    if (r == nullptr) return v;
    if (r->kind == RecordKind::Variant) return r->value;
    if (r->kind == RecordKind::String) {
        violate(std::string(operation) + " by " + by + " on a string handle passed as an object");
        return v;
    }
    // An object that is not a variant stands for a variant holding it.
    v.type = VariantType::Object;
    v.o = obj;
    return v;
}

// ---- Host: ledger queries --------------------------------------------------------------

void Host::onViolation(std::function<void(const std::string &)> handler) { impl_->onViolation = std::move(handler); }

std::vector<std::string> Host::takeViolations() {
    std::vector<std::string> out;
    // Swapping empties the stored list, so each violation is handed out once.
    out.swap(impl_->violations);
    return out;
}

// A record leaks when refs exceeds appHeld: refs 3 with 2 held by the application is a leak, 2
// with 2 is not. Sorting by serial lists the leaks in creation order.
std::vector<std::string> Host::leaks() const {
    std::vector<const Record *> found;
    for (const Record *r : impl_->live) {
        if (r->refs > r->appHeld) found.push_back(r);
    }
    std::sort(found.begin(), found.end(), [](const Record *a, const Record *b) { return a->serial < b->serial; });
    std::vector<std::string> out;
    for (const Record *r : found) out.push_back(impl_->storyOf(r));
    return out;
}

size_t Host::liveRecords() const { return impl_->live.size(); }

// Ends the protection of quarantined handles: their blocks go back to the heap, so these handles
// must not be passed to the host again, not even to isFreed() or story().
void Host::emptyQuarantine() {
    for (Record *r : impl_->quarantine) {
        ::operator delete(r->block, std::align_val_t(kDataAlign));
        delete r;
    }
    impl_->quarantine.clear();
}

// Zero stands for nil, while -1 means check() refused the handle and has recorded a violation.
int32_t Host::refs(const void *handle) const {
    if (handle == nullptr) return 0;
    Record *r = impl_->check(handle, "refs", "application");
    if (r == nullptr) return -1;
    return r->refs;
}

// Reads the block directly instead of calling check(), so asking about a freed handle records no
// violation.
bool Host::isFreed(const void *handle) const {
    if (handle == nullptr) return false;
    auto *block = static_cast<const HandleBlock *>(handle);
    return block->magic == kHandleMagic && block->record != nullptr && block->record->state == RecordState::Freed;
}

std::string Host::story(const void *handle) const {
    if (handle == nullptr) return "nil";
    auto *block = static_cast<const HandleBlock *>(handle);
    if (block->magic != kHandleMagic || block->record == nullptr) return "not a host handle";
    return impl_->storyOf(block->record);
}

void Host::recordReleases(bool on) { impl_->recordReleases = on; }
const std::vector<Host::Release> &Host::releases() const { return impl_->releases; }
void Host::clearReleases() { impl_->releases.clear(); }

void Host::retainForApplication(const void *handle) { impl_->lock(handle, "application", true); }
void Host::releaseForApplication(const void *handle) { impl_->unlock(handle, "application", true); }

// Moves existing references between the module's share and the application's: refs stays as it is
// and only appHeld changes. With refs 1 and appHeld 0, a delta of 1 makes appHeld 1 and the record
// no longer counts as a leak.
bool Host::claimForApplication(const void *handle, int delta) {
    Record *r = impl_->check(handle, delta > 0 ? "adopt" : "release", "application");
    if (r == nullptr) return false;
    r->appHeld += delta;
    return true;
}

}  // namespace qnhost
