// BitArray against a bit-by-bit model, over a sequence of operations read from the input.
// After every step Count and the bytes of GetBytes must match the model, including the
// bits above Count in the last byte, which GetBytes hands out as they stand.
//
// Input: per step one operation byte, then its arguments (positions as 16-bit values,
// read mostly near the ends of the array, now and then far outside it).
#include "fuzz_support.h"
#include "fuzz_driven.h"
#include "tests/models/bit_model.h"

#include <iterator>
#include <sstream>

using namespace qnfuzz;

namespace {

using qnmodels::BitModel;
using qnmodels::kNone;

// Append and Insert do nothing once the model holds this many bits, and Resize picks from 0 up to
// and including it.
constexpr uint64_t kMaxBits = 4000;  // small arrays keep each input fast
constexpr int kMaxSteps = 300;

const char *const kBytesCtor = "Constructor(bytes as String,usedBitCount as Int64)";

// Holds the one BitArray under test. fromBytes and fresh assign a new object to o_, so later calls
// through call go to the replacement.
class Driver {
public:
    explicit Driver(Host &h) : h_(h), o_(h.create("BitArray")) {}
    void fromBytes(const std::string &bytes, int64_t used) {
        o_ = h_.create("BitArray", kBytesCtor, h_.str(bytes), used);
    }
    // R defaults to void, so calls without a result need no template argument. Arguments go on
    // with the types the caller gives them, which is why callers keep uint64_t for UInt64 and
    // int64_t for Int64.
    template <typename R = void, typename... A>
    R call(const char *decl, A... args) {
        return h_.call<R>(o_, decl, args...);
    }
    void fresh() { o_ = h_.create("BitArray"); }

private:
    Host &h_;
    Obj o_;
};

}  // namespace

// What this target drives (fuzz/check_coverage.sh).
const char *const kDriven[] = {
    "BitArray.Constructor(bytes as String,usedBitCount as Int64)",
    "BitArray.Append(value as Boolean)",
    "BitArray.Insert(where as UInt64,value as Boolean)",
    "BitArray.Remove(where as UInt64)",
    "BitArray.Remove(where as UInt64,count as Int64)",
    "BitArray.Resize(newCount as UInt64)",
    "BitArray.Swap(elementA as UInt64,elementB as UInt64)",
    "BitArray.Sort(ascending as Boolean)",
    "BitArray.GetAt(n as UInt64) as Boolean",
    "BitArray.SetAt(n as UInt64,value as Boolean)",
    "BitArray.Count() as UInt64",
    "BitArray.IndexOf(value as Boolean) as UInt64",
    "BitArray.IndexOf(start as UInt64,value as Boolean) as UInt64",
    "BitArray.GetBytes() as String",
    "BitArray.Operator_Redim(newSize as UInt64)",
};
QN_FUZZ_DRIVEN(kDriven)

namespace {

// One input: the array, its model and the story so far.
struct Run {
    // The model is default-constructed and the array comes from the plain constructor, so both
    // sides start from their empty state.
    Run(Host &host, Reader &input, std::ostringstream &st) : in(input), story(st), array(host) {}

    Reader &in;
    std::ostringstream &story;
    BitModel model;
    Driver array;

    // Mostly near the array (within Count + 2), sometimes anywhere below 65536, now and
    // then far past any array.
    uint64_t Position() {
        // Both reads come before any branch, so a position takes the same reads from the input
        // whichever range it falls in.
        const uint8_t kind = in.byte();
        const uint16_t v = in.u16();
        // Adding 3 keeps the divisor above zero for an empty array and reaches just past the end:
        // with count 0 the result is 0, 1 or 2.
        if (kind < 200) return v % (model.count + 3);
        if (kind < 240) return v;
        // Odd kinds give kNone. Even ones give 2^32 plus 0 to 3, so an index cut to 32 bits would
        // wrongly land on a low bit: v = 7 gives 4294967299, whose low half is 3.
        return kind & 1 ? kNone : (uint64_t{1} << 32) + (v & 3);
    }
};

void Append(Run &r) {
    const bool v = r.in.bit();
    r.story << "Append " << v;
    // The argument is already read and the step noted. Leaving before either side changes keeps
    // model and array equal.
    if (r.model.count >= kMaxBits) return;
    r.model.append(v);
    r.array.call("Append(value as Boolean)", v);
}

void Insert(Run &r) {
    const uint64_t where = r.Position();
    const bool v = r.in.bit();
    r.story << "Insert " << where << " " << v;
    // Tested before both inserts, so a full array skips the step on both sides, even for a
    // position far out of range.
    if (r.model.count >= kMaxBits) return;
    r.model.insert(where, v);
    r.array.call("Insert(where as UInt64,value as Boolean)", where, v);
}

void Remove(Run &r) {
    const uint64_t where = r.Position();
    r.story << "Remove " << where;
    // A single removal is modelled as a range of one, the same model path RemoveRange uses.
    r.model.remove(where, 1);
    r.array.call("Remove(where as UInt64)", where);
}

void RemoveRange(Run &r) {
    const uint64_t where = r.Position();
    const uint8_t kind = r.in.byte();
    // Kinds 0 to 7 give 0 down to -7, and 255 gives the largest count, where adding it to a
    // position could overflow. Only the remaining kinds read two more bytes, for 0 to 299.
    const int64_t n = kind < 8      ? -static_cast<int64_t>(kind)
                      : kind == 255 ? INT64_MAX
                                    : static_cast<int64_t>(r.in.u16() % 300);
    r.story << "Remove " << where << " count " << n;
    r.model.remove(where, n);
    r.array.call("Remove(where as UInt64,count as Int64)", where, n);
}

void Resize(Run &r) {
    const uint64_t n = r.in.u16() % (kMaxBits + 1);
    const bool redim = r.in.bit();
    r.story << (redim ? "Operator_Redim " : "Resize ") << n;
    // Both declarations are held to the same model operation, so Operator_Redim must behave
    // exactly as Resize does.
    r.model.resize(n);
    r.array.call(redim ? "Operator_Redim(newSize as UInt64)" : "Resize(newCount as UInt64)", n);
}

void SetAt(Run &r) {
    const uint64_t n = r.Position();
    const bool v = r.in.bit();
    r.story << "SetAt " << n << " " << v;
    r.model.setAt(n, v);
    r.array.call("SetAt(n as UInt64,value as Boolean)", n, v);
}

void Swap(Run &r) {
    // Separate declarators are initialised left to right, so a always takes the earlier input.
    // Reading both inside one call's argument list would leave that order open.
    const uint64_t a = r.Position(), b = r.Position();
    r.story << "Swap " << a << " " << b;
    r.model.swap(a, b);
    r.array.call("Swap(elementA as UInt64,elementB as UInt64)", a, b);
}

void Sort(Run &r) {
    const bool ascending = r.in.bit();
    r.story << "Sort " << ascending;
    r.model.sort(ascending);
    r.array.call("Sort(ascending as Boolean)", ascending);
}

void IndexOf(Run &r) {
    const bool v = r.in.bit();
    const uint64_t start = r.Position();
    r.story << "IndexOf " << start << " " << v;
    // The form without a start must agree with a search from 0, so each step checks both forms
    // against the same model function.
    const uint64_t got = r.array.call<uint64_t>("IndexOf(start as UInt64,value as Boolean) as UInt64", start, v);
    const uint64_t all = r.array.call<uint64_t>("IndexOf(value as Boolean) as UInt64", v);
    if (got != r.model.indexOf(start, v) || all != r.model.indexOf(0, v)) {
        Fail("BitArray IndexOf gave " + std::to_string(got) + " (from 0: " + std::to_string(all) + "), expected " +
             std::to_string(r.model.indexOf(start, v)) + " (from 0: " + std::to_string(r.model.indexOf(0, v)) + ")" +
             r.story.str());
    }
}

void GetAt(Run &r) {
    const uint64_t n = r.Position();
    r.story << "GetAt " << n;
    const bool got = r.array.call<bool>("GetAt(n as UInt64) as Boolean", n);
    if (got != r.model.getAt(n)) Fail("BitArray GetAt gave " + std::to_string(got) + r.story.str());
}

void FromBytes(Run &r) {
    const std::string bytes = r.in.bytes(r.in.byte() % 48);
    const int64_t bits = static_cast<int64_t>(bytes.size()) * 8;
    const uint8_t kind = r.in.byte();
    // kind % 5 selects the case and kind >> 3 (0 to 31) its size: negative, zero, exact, beyond
    // the bytes, or within them. With 2 bytes, kind 43 selects case 3 and gives 16 + 1 + 5 = 22.
    // The bits + 1 divisor also covers an empty string.
    const int64_t choices[] = {-1 - (kind >> 3), 0, bits, bits + 1 + (kind >> 3), (kind >> 3) % (bits + 1)};
    const int64_t used = choices[kind % 5];
    r.story << "Constructor(bytes " << Hex(bytes) << ", " << used << ")";
    r.model = BitModel();
    r.model.fromBytes(bytes, used);
    r.array.fromBytes(bytes, used);
}

void Fresh(Run &r) {
    r.story << "new array";
    r.model = BitModel();
    r.array.fresh();
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {Append, Insert, Remove,  RemoveRange, Resize,    SetAt,
                               Swap,   Sort,   IndexOf, GetAt,       FromBytes, Fresh};

// After every step: Count, and every byte GetBytes hands out.
void CheckStep(Run &r) {
    const uint64_t count = r.array.call<uint64_t>("Count() as UInt64");
    if (count != r.model.count) {
        Fail("BitArray Count " + std::to_string(count) + ", expected " + std::to_string(r.model.count) + r.story.str());
    }
    const std::string got = r.array.call<Str>("GetBytes() as String").text();
    if (got != r.model.bytes()) {
        Fail("BitArray GetBytes differs" + r.story.str() + "\n got:      " + Hex(got) +
             "\n expected: " + Hex(r.model.bytes()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnBitVector"});
    Reader in(data, size);
    std::ostringstream story;
    {
        // Run lives in this inner block so that its array handle is released before EndInput is
        // called. The reader and story it refers to are declared outside and outlive it.
        Run r(h, in, story);
        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const uint8_t op = in.byte();
            story << "\n step " << step << ": ";
            kOps[op % std::size(kOps)](r);
            // Runs after queries too, so a GetAt or IndexOf that altered the array would show at
            // that very step.
            CheckStep(r);
        }
    }
    EndInput(h, story.str());
    return 0;
}
