// declaration.h - host-language declarations, parsed once, and the C++ types that may
// stand for each declared type at the call boundary.
#ifndef QNHOST_DECLARATION_H
#define QNHOST_DECLARATION_H

#include "common/host_contract.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qnhost {

// How a declared type travels across the boundary.
enum class TypeKind {
    None,     // no result ("Sub")
    Integer,  // int32_t
    UInt32,   // uint32_t
    Int64,    // int64_t
    UInt64,   // uint64_t
    Boolean,  // RBBoolean, low byte
    Double,   // double
    String,   // REALstring
    Object,   // REALobject: Object, Variant and every class or interface name
};

const char *TypeKindName(TypeKind kind);
// "Integer" -> Integer, "Variant" -> Object, "IComparer" -> Object, ...
TypeKind KindOfTypeName(std::string_view typeName);

struct Parameter {
    std::string name;
    std::string type;  // as written, e.g. "IVariantComparer"
    TypeKind kind = TypeKind::None;
    bool assigns = false;
};

// "Name(p as T,assigns v as U) as R": name, parameters in order, result.
struct Declaration {
    std::string text;
    std::string name;
    std::vector<Parameter> params;
    std::string resultType;  // empty when there is no result
    TypeKind result = TypeKind::None;
};

// nullopt when the text is not a well-formed declaration; `error` then says why.
std::optional<Declaration> ParseDeclaration(std::string_view text, std::string *error = nullptr);

}  // namespace qnhost

#endif  // QNHOST_DECLARATION_H
