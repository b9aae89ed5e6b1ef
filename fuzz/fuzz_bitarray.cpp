// BitArray against a bit-by-bit model, over a sequence of operations read from the input.
// After every step Count and the bytes of GetBytes must match the model, including the
// bits above Count in the last byte, which GetBytes hands out as they stand.
//
// Input: per step one operation byte, then its arguments (positions as 16-bit values,
// read mostly near the ends of the array, now and then far outside it).
#include "fuzz_support.h"
#include "fuzz_driven.h"
#include "tests/models/bit_model.h"

#include <sstream>

using namespace qnfuzz;

namespace {

using qnmodels::BitModel;
using qnmodels::kNone;

constexpr uint64_t kMaxBits = 4000;  // small arrays keep each input fast
constexpr int kMaxSteps = 300;

const char *const kBytesCtor = "Constructor(bytes as String,usedBitCount as Int64)";

class Driver {
public:
    explicit Driver(Host &h) : h_(h), o_(h.create("BitArray")) {}
    void fromBytes(const std::string &bytes, int64_t used) { o_ = h_.create("BitArray", kBytesCtor, h_.str(bytes), used); }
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnBitVector"});
    Reader in(data, size);
    std::ostringstream story;
    {
        BitModel model;
        Driver array(h);
        // Mostly near the array (within Count + 2), sometimes anywhere below 65536, now and
        // then far past any array.
        auto position = [&]() -> uint64_t {
            const uint8_t kind = in.byte();
            const uint16_t v = in.u16();
            if (kind < 200) return v % (model.count + 3);
            if (kind < 240) return v;
            return kind & 1 ? kNone : (uint64_t{1} << 32) + (v & 3);
        };
        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const int op = in.byte() % 12;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0: {
                const bool v = in.bit();
                story << "Append " << v;
                if (model.count >= kMaxBits) break;
                model.append(v);
                array.call("Append(value as Boolean)", v);
                break;
            }
            case 1: {
                const uint64_t where = position();
                const bool v = in.bit();
                story << "Insert " << where << " " << v;
                if (model.count >= kMaxBits) break;
                model.insert(where, v);
                array.call("Insert(where as UInt64,value as Boolean)", where, v);
                break;
            }
            case 2: {
                const uint64_t where = position();
                story << "Remove " << where;
                model.remove(where, 1);
                array.call("Remove(where as UInt64)", where);
                break;
            }
            case 3: {
                const uint64_t where = position();
                const uint8_t kind = in.byte();
                const int64_t n = kind < 8 ? -static_cast<int64_t>(kind) : kind == 255 ? INT64_MAX : static_cast<int64_t>(in.u16() % 300);
                story << "Remove " << where << " count " << n;
                model.remove(where, n);
                array.call("Remove(where as UInt64,count as Int64)", where, n);
                break;
            }
            case 4: {
                const uint64_t n = in.u16() % (kMaxBits + 1);
                const bool redim = in.bit();
                story << (redim ? "Operator_Redim " : "Resize ") << n;
                model.resize(n);
                array.call(redim ? "Operator_Redim(newSize as UInt64)" : "Resize(newCount as UInt64)", n);
                break;
            }
            case 5: {
                const uint64_t n = position();
                const bool v = in.bit();
                story << "SetAt " << n << " " << v;
                model.setAt(n, v);
                array.call("SetAt(n as UInt64,value as Boolean)", n, v);
                break;
            }
            case 6: {
                const uint64_t a = position(), b = position();
                story << "Swap " << a << " " << b;
                model.swap(a, b);
                array.call("Swap(elementA as UInt64,elementB as UInt64)", a, b);
                break;
            }
            case 7: {
                const bool ascending = in.bit();
                story << "Sort " << ascending;
                if (!model.sort(ascending)) Fail("the model's sort left its range" + story.str());
                array.call("Sort(ascending as Boolean)", ascending);
                break;
            }
            case 8: {
                const bool v = in.bit();
                const uint64_t start = position();
                story << "IndexOf " << start << " " << v;
                const uint64_t got = array.call<uint64_t>("IndexOf(start as UInt64,value as Boolean) as UInt64", start, v);
                const uint64_t all = array.call<uint64_t>("IndexOf(value as Boolean) as UInt64", v);
                if (got != model.indexOf(start, v) || all != model.indexOf(0, v)) {
                    Fail("BitArray IndexOf gave " + std::to_string(got) + " (from 0: " + std::to_string(all) +
                         "), expected " + std::to_string(model.indexOf(start, v)) + " (from 0: " +
                         std::to_string(model.indexOf(0, v)) + ")" + story.str());
                }
                break;
            }
            case 9: {
                const uint64_t n = position();
                story << "GetAt " << n;
                const bool got = array.call<bool>("GetAt(n as UInt64) as Boolean", n);
                if (got != model.getAt(n)) Fail("BitArray GetAt gave " + std::to_string(got) + story.str());
                break;
            }
            case 10: {
                const std::string bytes = in.bytes(in.byte() % 48);
                const int64_t bits = static_cast<int64_t>(bytes.size()) * 8;
                const uint8_t kind = in.byte();
                const int64_t choices[] = {-1 - (kind >> 3), 0, bits, bits + 1 + (kind >> 3), (kind >> 3) % (bits + 1)};
                const int64_t used = choices[kind % 5];
                story << "Constructor(bytes " << Hex(bytes) << ", " << used << ")";
                model = BitModel();
                model.fromBytes(bytes, used);
                array.fromBytes(bytes, used);
                break;
            }
            default: {
                story << "new array";
                model = BitModel();
                array.fresh();
                break;
            }
            }
            const uint64_t count = array.call<uint64_t>("Count() as UInt64");
            if (count != model.count) {
                Fail("BitArray Count " + std::to_string(count) + ", expected " + std::to_string(model.count) + story.str());
            }
            const std::string got = array.call<Str>("GetBytes() as String").text();
            if (got != model.bytes()) {
                Fail("BitArray GetBytes differs" + story.str() + "\n got:      " + Hex(got) + "\n expected: " + Hex(model.bytes()));
            }
        }
    }
    EndInput(h, story.str());
    return 0;
}
