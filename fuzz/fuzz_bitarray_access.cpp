// BitArray's element access through Item (read and assigned) and the subscript, on an
// array made by Constructor() and changed by Append, Insert, Remove and Resize, against a
// std::vector<bool>. Reads out of range give False and writes there are ignored (the array
// never grows by assignment); positions go up to Count+64 and include 2^64-1. Count after
// every step and every bit by GetAt at the end.
#include "fuzz_driven.h"

#include <iterator>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "BitArray.Constructor()",
    "BitArray.Append(value as Boolean)",
    "BitArray.Insert(where as UInt64,value as Boolean)",
    "BitArray.Remove(where as UInt64)",
    "BitArray.Resize(newCount as UInt64)",
    "BitArray.Item(n as UInt64) as Boolean",
    "BitArray.GetAt(n as UInt64) as Boolean",
    "BitArray.Count() as UInt64",
    "BitArray.Operator_Subscript(index as UInt64) as Boolean",
    "BitArray.Operator_Subscript(index as UInt64,assigns value as Boolean)",
};

constexpr int kMaxSteps = 300;

// One input: the array, its bits and the story so far.
struct Run {
    Run(Reader &input, std::ostringstream &st) : in(input), story(st) {}

    Host &h = TheHost({"QnInterfaces", "QnBitVector"});
    Reader &in;
    std::ostringstream &story;
    Obj b;
    std::vector<bool> model;

    uint64_t Count() const { return static_cast<uint64_t>(model.size()); }
    uint64_t Pos() {
        const uint8_t p = in.byte();
        if (p == 255) return UINT64_MAX;
        return p % (Count() + 64);
    }
};

void Append(Run &r) {
    const bool v = r.in.bit();
    r.story << "Append " << v;
    Call(r.h, r.b, "Append(value as Boolean)", v);
    r.model.push_back(v);
}

void Insert(Run &r) {
    const uint64_t w = r.in.byte() % (r.Count() + 1);
    const bool v = r.in.bit();
    r.story << "Insert " << v << " at " << w;
    Call(r.h, r.b, "Insert(where as UInt64,value as Boolean)", w, v);
    r.model.insert(r.model.begin() + static_cast<std::ptrdiff_t>(w), v);
}

void Remove(Run &r) {
    if (r.model.empty()) return;
    const uint64_t w = r.in.byte() % r.Count();
    r.story << "Remove " << w;
    Call(r.h, r.b, "Remove(where as UInt64)", w);
    r.model.erase(r.model.begin() + static_cast<std::ptrdiff_t>(w));
}

void Resize(Run &r) {
    const uint64_t n = r.in.u16() % 600;
    r.story << "Resize " << n;
    Call(r.h, r.b, "Resize(newCount as UInt64)", n);
    r.model.resize(n, false);
}

void Read(Run &r, bool subscript) {
    const uint64_t p = r.Pos();
    r.story << (subscript ? "Operator_Subscript " : "Item ") << p;
    const bool got = subscript ? Call<bool>(r.h, r.b, "Operator_Subscript(index as UInt64) as Boolean", p)
                               : Call<bool>(r.h, r.b, "Item(n as UInt64) as Boolean", p);
    const bool expected = p < r.Count() && r.model[p];
    if (got != expected) Fail("BitArray read gave " + std::to_string(got) + r.story.str());
}
void ReadItem(Run &r) { Read(r, false); }
void ReadSubscript(Run &r) { Read(r, true); }

void Write(Run &r) {
    const uint64_t p = r.Pos();
    const bool v = r.in.bit(), subscript = r.in.bit();
    r.story << (subscript ? "Operator_Subscript " : "Item ") << p << " = " << v;
    if (subscript)
        Call(r.h, r.b, "Operator_Subscript(index as UInt64,assigns value as Boolean)", p, v);
    else
        Assign(r.h, r.b, "Item(n as UInt64) as Boolean", p, v);
    if (p < r.Count()) r.model[p] = v;
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {Append, Insert, Remove, Resize, ReadItem, ReadSubscript, Write};

void CheckStep(Run &r) {
    const uint64_t got = Call<uint64_t>(r.h, r.b, "Count() as UInt64");
    if (got != r.Count()) {
        Fail("BitArray Count " + std::to_string(got) + ", expected " + std::to_string(r.Count()) + r.story.str());
    }
}

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in(data, size);
    std::ostringstream story;
    story << "BitArray";
    Run r(in, story);
    r.b = r.h.create("BitArray");  // runs Constructor()
    Note("BitArray.Constructor()");
    for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
        const uint8_t op = in.byte();
        story << "\n step " << step << ": ";
        kOps[op % std::size(kOps)](r);
        CheckStep(r);
    }
    for (uint64_t i = 0; i < r.Count(); ++i) {
        if (Call<bool>(r.h, r.b, "GetAt(n as UInt64) as Boolean", i) != r.model[i]) {
            Fail("BitArray final walk: bit " + std::to_string(i) + " differs" + story.str());
        }
    }
    r.b.reset();
    EndInput(r.h, story.str());
    return 0;
}
