// BitArray's element access through Item (read and assigned) and the subscript, on an
// array made by Constructor() and changed by Append, Insert, Remove and Resize, against a
// std::vector<bool>. Reads out of range give False and writes there are ignored (the array
// never grows by assignment); positions go up to Count+64 and include 2^64-1. Count after
// every step and every bit by GetAt at the end.
#include "fuzz_driven.h"

#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "BitArray.Constructor()", "BitArray.Append(value as Boolean)", "BitArray.Insert(where as UInt64,value as Boolean)",
    "BitArray.Remove(where as UInt64)", "BitArray.Resize(newCount as UInt64)", "BitArray.Item(n as UInt64) as Boolean",
    "BitArray.GetAt(n as UInt64) as Boolean", "BitArray.Count() as UInt64",
    "BitArray.Operator_Subscript(index as UInt64) as Boolean",
    "BitArray.Operator_Subscript(index as UInt64,assigns value as Boolean)",
};

constexpr int kMaxSteps = 300;

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnBitVector"});
    Reader in(data, size);
    std::ostringstream story;
    story << "BitArray";
    {
        Obj b = h.create("BitArray");  // runs Constructor()
        Note("BitArray.Constructor()");
        std::vector<bool> model;
        auto count = [&] { return static_cast<uint64_t>(model.size()); };
        auto pos = [&]() -> uint64_t {
            const uint8_t p = in.byte();
            if (p == 255) return UINT64_MAX;
            return p % (count() + 64);
        };

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const int op = in.byte() % 7;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0: {
                const bool v = in.bit();
                story << "Append " << v;
                Call(h, b, "Append(value as Boolean)", v);
                model.push_back(v);
                break;
            }
            case 1: {
                const uint64_t w = in.byte() % (count() + 1);
                const bool v = in.bit();
                story << "Insert " << v << " at " << w;
                Call(h, b, "Insert(where as UInt64,value as Boolean)", w, v);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(w), v);
                break;
            }
            case 2: {
                if (model.empty()) break;
                const uint64_t w = in.byte() % count();
                story << "Remove " << w;
                Call(h, b, "Remove(where as UInt64)", w);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(w));
                break;
            }
            case 3: {
                const uint64_t n = in.u16() % 600;
                story << "Resize " << n;
                Call(h, b, "Resize(newCount as UInt64)", n);
                model.resize(n, false);
                break;
            }
            case 4:
            case 5: {
                const uint64_t p = pos();
                const bool subscript = op == 5;
                story << (subscript ? "Operator_Subscript " : "Item ") << p;
                const bool got = subscript ? Call<bool>(h, b, "Operator_Subscript(index as UInt64) as Boolean", p)
                                           : Call<bool>(h, b, "Item(n as UInt64) as Boolean", p);
                const bool expected = p < count() && model[p];
                if (got != expected) Fail("BitArray read gave " + std::to_string(got) + story.str());
                break;
            }
            default: {
                const uint64_t p = pos();
                const bool v = in.bit(), subscript = in.bit();
                story << (subscript ? "Operator_Subscript " : "Item ") << p << " = " << v;
                if (subscript) Call(h, b, "Operator_Subscript(index as UInt64,assigns value as Boolean)", p, v);
                else Assign(h, b, "Item(n as UInt64) as Boolean", p, v);
                if (p < count()) model[p] = v;
                break;
            }
            }
            const uint64_t got = Call<uint64_t>(h, b, "Count() as UInt64");
            if (got != count()) Fail("BitArray Count " + std::to_string(got) + ", expected " + std::to_string(count()) + story.str());
        }
        for (uint64_t i = 0; i < count(); ++i) {
            if (Call<bool>(h, b, "GetAt(n as UInt64) as Boolean", i) != model[i]) {
                Fail("BitArray final walk: bit " + std::to_string(i) + " differs" + story.str());
            }
        }
    }
    EndInput(h, story.str());
    return 0;
}
