// variants.cpp - the host's variant rules: equality, text form and integer value.
#include "host/host_impl.h"

#include <cmath>
#include <limits>

namespace qnhost::variants {
namespace {

bool IsNumber(VariantType t) {
    return t == VariantType::Integer || t == VariantType::Int64 || t == VariantType::Double;
}

// Leading optional sign and decimal digits, as the host's Val would read them for an
// integer; no digits gives 0.
int32_t ParseInteger(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i++] - '0');
        if (v > (int64_t{1} << 32)) break;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(negative ? -v : v));
}

int32_t DoubleToInt32(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

}  // namespace

bool Equal(const VariantValue &a, const VariantValue &b) {
    if (a.type == VariantType::Nil || b.type == VariantType::Nil) return a.type == b.type;
    if (IsNumber(a.type) && IsNumber(b.type)) {
        if (a.type == VariantType::Double || b.type == VariantType::Double) {
            double x = a.type == VariantType::Double ? a.d : static_cast<double>(a.i);
            double y = b.type == VariantType::Double ? b.d : static_cast<double>(b.i);
            return x == y;
        }
        return a.i == b.i;
    }
    if (a.type != b.type) return false;
    switch (a.type) {
        case VariantType::Boolean:
            return a.i == b.i;
        case VariantType::String:
            return a.s == b.s;
        case VariantType::Object:
            return a.o == b.o;
        default:
            return false;
    }
}

std::string Text(const VariantValue &v) {
    switch (v.type) {
        case VariantType::Nil:
            return "";
        case VariantType::Boolean:
            return v.i ? "True" : "False";
        case VariantType::Integer:
        case VariantType::Int64:
            return std::to_string(v.i);
        case VariantType::Double:
            return FormatDouble(v.d);
        case VariantType::String:
            return v.s;
        case VariantType::Object:
            return "";
    }
    return "";
}

bool IntegerValue(const VariantValue &v, int32_t *out) {
    switch (v.type) {
        case VariantType::Nil:
            *out = 0;
            return true;
        case VariantType::Boolean:
            *out = v.i ? 1 : 0;
            return true;
        case VariantType::Integer:
            *out = static_cast<int32_t>(v.i);
            return true;
        case VariantType::Int64:
            *out = static_cast<int32_t>(static_cast<uint32_t>(v.i));
            return true;
        case VariantType::Double:
            *out = DoubleToInt32(v.d);
            return true;
        case VariantType::String:
            *out = ParseInteger(v.s);
            return true;
        case VariantType::Object:
            return false;
    }
    return false;
}

}  // namespace qnhost::variants

namespace qnhost {

// An application object's Operator_Compare: one object argument, an Integer result, the
// parameter named as the class likes. Registered classes of the suite have none.
REALproc Host::Impl::compareOperator(REALobject obj, const char *by) {
    Record *r = check(obj, "VariantEqual", by);
    if (r == nullptr || r->kind != RecordKind::App) return nullptr;
    for (const AppObjectBuilder::Method &m : r->appMethods) {
        if (m.declaration.rfind("Operator_Compare(", 0) == 0 && m.argKinds.size() == 1 &&
            m.argKinds[0] == TypeKind::Object && m.resultKind == TypeKind::Integer) {
            return m.entry;
        }
    }
    return nullptr;
}

// The host's `=`: two objects whose first has an Operator_Compare are equal when it
// answers 0. Like every call the host makes into application code, that call holds no
// reference of its own on either object, so the method may let go of the caller's last
// one; nothing here touches either object after it returns.
bool Host::Impl::variantEqual(REALobject a, REALobject b, const char *by) {
    const VariantValue x = valueOf(a, "VariantEqual", by);
    const VariantValue y = valueOf(b, "VariantEqual", by);
    if (x.type == VariantType::Object && y.type == VariantType::Object && x.o != nullptr) {
        if (REALproc op = compareOperator(x.o, by)) {
            using OperatorCompare = int32_t (*)(REALobject self, REALobject other);
            return reinterpret_cast<OperatorCompare>(op)(x.o, y.o) == 0;
        }
    }
    return variants::Equal(x, y);
}

}  // namespace qnhost
