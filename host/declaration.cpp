// declaration.cpp - parsing of host-language method declarations.
#include "host/declaration.h"

#include <cctype>

namespace qnhost {

const char *TypeKindName(TypeKind kind) {
    switch (kind) {
        case TypeKind::None:
            return "nothing";
        case TypeKind::Integer:
            return "Integer";
        case TypeKind::UInt32:
            return "UInt32";
        case TypeKind::Int64:
            return "Int64";
        case TypeKind::UInt64:
            return "UInt64";
        case TypeKind::Boolean:
            return "Boolean";
        case TypeKind::Double:
            return "Double";
        case TypeKind::String:
            return "String";
        case TypeKind::Object:
            return "Object";
    }
    return "?";
}

namespace {

// Sizes are compared first so that one index serves both strings. The casts matter because
// std::tolower is undefined for negative values, which bytes above 127 have where char is signed.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Empty text and a leading digit fail. ParseDeclaration relies on this to refuse leftovers: for "x
// as T as U", SplitAs stops at the first "as" and hands back "T as U", whose spaces fail here.
bool IsIdentifier(std::string_view s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

// Splits "x as T" (case-insensitive "as") into x and T.
bool SplitAs(std::string_view s, std::string_view *left, std::string_view *right) {
    // The bound leaves room for a space, "as" and another space, so s[i + 3] stays in range. In "x
    // as T" the match is at i = 1: the left part is "x" and the right part starts at 5, giving
    // "T".
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (std::isspace(static_cast<unsigned char>(s[i])) && EqualsNoCase(s.substr(i + 1, 2), "as") &&
            std::isspace(static_cast<unsigned char>(s[i + 3]))) {
            *left = Trim(s.substr(0, i));
            *right = Trim(s.substr(i + 4));
            return true;
        }
    }
    return false;
}

bool Fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

}  // namespace

// A name outside this list is not an error: it becomes Object, which is how class and interface
// names get their kind. A misspelt "Integr" therefore also comes back as Object, and so does empty
// text.
TypeKind KindOfTypeName(std::string_view t) {
    if (EqualsNoCase(t, "Integer") || EqualsNoCase(t, "Int32")) return TypeKind::Integer;
    if (EqualsNoCase(t, "UInt32")) return TypeKind::UInt32;
    if (EqualsNoCase(t, "Int64")) return TypeKind::Int64;
    if (EqualsNoCase(t, "UInt64")) return TypeKind::UInt64;
    if (EqualsNoCase(t, "Boolean")) return TypeKind::Boolean;
    if (EqualsNoCase(t, "Double")) return TypeKind::Double;
    if (EqualsNoCase(t, "String")) return TypeKind::String;
    return TypeKind::Object;
}

std::optional<Declaration> ParseDeclaration(std::string_view text, std::string *error) {
    Declaration d;
    d.text = std::string(text);
    // Taking the first '(' and the last ')' leaves a stray parenthesis inside a parameter, where
    // IsIdentifier refuses it, instead of cutting the list short.
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        Fail(error, "no parameter list in \"" + d.text + "\"");
        return std::nullopt;
    }
    std::string_view name = Trim(text.substr(0, open));
    if (!IsIdentifier(name)) {
        Fail(error, "bad method name in \"" + d.text + "\"");
        return std::nullopt;
    }
    d.name = std::string(name);

    std::string_view params = Trim(text.substr(open + 1, close - open - 1));
    while (!params.empty()) {
        size_t comma = params.find(',');
        std::string_view one = Trim(params.substr(0, comma));
        params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
        Parameter p;
        if (one.size() > 8 && EqualsNoCase(one.substr(0, 8), "assigns ")) {
            p.assigns = true;
            one = Trim(one.substr(8));
        }
        std::string_view pname, ptype;
        if (!SplitAs(one, &pname, &ptype) || !IsIdentifier(pname) || !IsIdentifier(ptype)) {
            Fail(error, "bad parameter \"" + std::string(one) + "\" in \"" + d.text + "\"");
            return std::nullopt;
        }
        p.name = std::string(pname);
        p.type = std::string(ptype);
        p.kind = KindOfTypeName(ptype);
        d.params.push_back(std::move(p));
        // A trailing comma leaves params empty and would end the loop unnoticed, so "F(a as T,)"
        // is refused here. Leading and doubled commas need no such test, because their empty piece
        // already fails SplitAs.
        if (comma != std::string_view::npos && Trim(params).empty()) {
            Fail(error, "empty parameter in \"" + d.text + "\"");
            return std::nullopt;
        }
    }
    // Written as i + 1 < size because size() - 1 would wrap to a huge unsigned value for an empty
    // list.
    for (size_t i = 0; i + 1 < d.params.size(); ++i) {
        if (d.params[i].assigns) {
            Fail(error, "only the last parameter may be 'assigns' in \"" + d.text + "\"");
            return std::nullopt;
        }
    }

    std::string_view tail = Trim(text.substr(close + 1));
    if (!tail.empty()) {
        // The shortest result is "as R", four characters. Since tail is trimmed, a space at index
        // 2 then guarantees that some type text follows it. With no tail at all, result keeps its
        // default, None.
        if (tail.size() < 4 || !EqualsNoCase(tail.substr(0, 2), "as") ||
            !std::isspace(static_cast<unsigned char>(tail[2]))) {
            Fail(error, "bad result in \"" + d.text + "\"");
            return std::nullopt;
        }
        std::string_view rtype = Trim(tail.substr(3));
        if (!IsIdentifier(rtype)) {
            Fail(error, "bad result type in \"" + d.text + "\"");
            return std::nullopt;
        }
        d.resultType = std::string(rtype);
        d.result = KindOfTypeName(rtype);
    }
    return d;
}

}  // namespace qnhost
