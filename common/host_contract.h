/* host_contract.h - what crosses the boundary between a plug-in module and its host.
 *
 * Plain C, shared by the modules (common/ and every class folder) and by the host
 * emulator (host/). Everything a module obtains from the host arrives through the
 * resolver handed to REALPluginMain; nothing is linked.
 *
 * ABI rules:
 *  - Integer is int32_t, Int64 is int64_t, Double is double.
 *  - Boolean travels in a 32-bit slot (RBBoolean); only its low byte carries the value,
 *    both as an argument and as a result. Readers use QN_BOOL().
 *  - Object, Variant and interface-typed values are REALobject handles; String values are
 *    REALstring handles. Nil (NULL) is a valid handle everywhere: the empty string for
 *    strings.
 *  - Every method entry takes the instance first, then the declared arguments in order;
 *    a setter entry takes the assigned value last; a property getter takes the instance
 *    and the property's 32-bit parameter.
 */
#ifndef QN_HOST_CONTRACT_H
#define QN_HOST_CONTRACT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct REALobjectStruct *REALobject; /* opaque host object (or variant) */
typedef struct REALstringStruct *REALstring; /* opaque host string; NULL is "" */

typedef int32_t RBBoolean; /* 32-bit slot, value in the low byte */
#define QN_BOOL(b) (((uint32_t)(b)&0xFFu) != 0u)

/* Untyped entry as stored in the records; cast to the declared signature to call. */
typedef void (*REALproc)(void);

/* The resolver: a service name in, the service's entry (or NULL) out. */
typedef void *(*REALResolver)(const char *serviceName);

/* Bit value 4: console-safe (method, property and class flags). */
#define REALconsoleSafe 4u

/* Interface version announced through "RegisterPluginVersion" and put in every record. */
#define kQnPluginVersion 11

typedef struct REALmethodDefinition {
    REALproc function;       /* entry: (instance, args...) -> result */
    REALproc setterFunction; /* assignment entry: (instance, args..., value); NULL if none */
    const char *declaration; /* host-language declaration, e.g. "Count() as Integer" */
    uint32_t mFlags;         /* REALconsoleSafe in every record of the suite */
    uintptr_t reserved1;     /* zero */
    uintptr_t reserved2;     /* zero */
} REALmethodDefinition;

typedef struct REALproperty {
    const char *group;   /* NULL: no group */
    const char *name;    /* e.g. "LastError" */
    const char *type;    /* e.g. "Integer" */
    uint32_t flags;      /* REALconsoleSafe */
    REALproc getter;     /* (instance, int32_t param) -> value */
    REALproc setter;     /* NULL: read-only */
    int32_t param;       /* passed to the getter; zero in the suite */
    uintptr_t reserved1; /* zero */
    uintptr_t reserved2; /* zero */
} REALproperty;

typedef struct REALconstant {
    const char *declaration; /* "Name = value" */
    uintptr_t reserved1;     /* zero */
    uintptr_t reserved2;     /* zero */
} REALconstant;

typedef struct REALclassDefinition {
    uint32_t version;                /* kQnPluginVersion */
    const char *name;                /* class name */
    const char *superName;           /* NULL: no superclass */
    uint32_t dataSize;               /* bytes of instance data the host reserves */
    uintptr_t forSystemUse;          /* host word: set by the host at registration to the
                                        offset of the instance data inside an instance */
    void (*constructor)(REALobject); /* class constructor, NULL if none */
    void (*destructor)(REALobject);  /* class destructor, NULL if none */
    REALproperty *properties;        /* property records */
    uint32_t propertyCount;
    REALmethodDefinition *methods; /* base methods, then extended methods */
    uint32_t methodCount;          /* methods the host sees; raised on new hosts */
    const char *interfaces;        /* "IArray,IIterator", or NULL */
    REALconstant *constants;       /* constant records */
    uint32_t constantCount;
    uint32_t mFlags; /* REALconsoleSafe set at registration */
} REALclassDefinition;

typedef struct REALinterfaceDefinition {
    uint32_t version;              /* kQnPluginVersion */
    const char *name;              /* interface name */
    REALmethodDefinition *methods; /* declaration and flags only */
    uint32_t methodCount;
    uintptr_t reserved1; /* zero */
    uintptr_t reserved2; /* zero */
} REALinterfaceDefinition;

/* ---- Host services, by the name looked up through the resolver ---------------------- */

typedef void (*RegisterPluginVersionProc)(int32_t version);          /* "RegisterPluginVersion" */
typedef double (*GetRBVersionProc)(void);                            /* "REALGetRBVersion" */
typedef void (*RegisterClassProc)(REALclassDefinition *def);         /* "PluginRegisterClass" */
typedef void (*RegisterInterfaceProc)(REALinterfaceDefinition *def); /* "PluginRegisterInterface" */
typedef void (*LockObjectProc)(REALobject obj);                      /* "REALLockObject" */
typedef void (*UnlockObjectProc)(REALobject obj);                    /* "REALUnlockObject" */
typedef void (*LockStringProc)(REALstring str);                      /* "REALLockString" */
typedef void (*UnlockStringProc)(REALstring str);                    /* "REALUnlockString" */
/* "REALLoadObjectMethod": the entry of obj's method with that exact declaration, or NULL */
typedef REALproc (*LoadObjectMethodProc)(REALobject obj, const char *declaration);
/* "REALLoadGlobalMethod": a framework function by module (always NULL) and declaration */
typedef REALproc (*LoadGlobalMethodProc)(const char *module, const char *declaration);
typedef const char *(*StringGetCStringProc)(REALstring str); /* "StringGetCString" */
/* "REALBuildString": a new string holding a copy of the bytes, one reference for the caller */
typedef REALstring (*BuildStringProc)(const void *bytes, int32_t byteCount);
/* "StringStrCompare" and framework "StrComp(...)": -1, 0 or +1 */
typedef int32_t (*StrCompareProc)(REALstring a, REALstring b, int32_t compareMode);
typedef RBBoolean (*VariantEqualProc)(REALobject a, REALobject b); /* "VariantEqual" */
typedef REALstring (*VariantToStringProc)(REALobject variant);     /* "variantToString" */
/* "REALGetPropValueInt": fills *value, returns success */
typedef RBBoolean (*GetPropValueIntProc)(REALobject obj, const char *propName, int32_t *value);

/* Framework functions, found through "REALLoadGlobalMethod", and their DBCS service twins
 * ("StringDBCSLen", "StringDBCSInStr", "StringDBCSMid3", "StringDBCSMid2"). Positions and
 * lengths count characters, 1-based. Strings returned carry one reference for the caller. */
typedef int32_t (*LenBProc)(REALstring s); /* kQnLenBDeclaration */
typedef int32_t (*LenProc)(REALstring s);  /* kQnLenDeclaration */
typedef int32_t (*InStrProc)(int32_t start, REALstring source, REALstring find);
typedef REALstring (*Mid3Proc)(REALstring source, int32_t start, int32_t length);
typedef REALstring (*Mid2Proc)(REALstring source, int32_t start);

/* The declarations the framework functions are found by, spelled once: the host matches
 * them byte for byte, so a typo would silently leave a slot empty. */
#define kQnLenBDeclaration "LenB( s as string ) as integer"
#define kQnLenDeclaration "Len(str as String) as Integer"
#define kQnInStrDeclaration "InStr(start as Integer,source as String,find as String) as Integer"
#define kQnMid3Declaration "Mid(source as String,start as Integer,length as Integer) as String"
#define kQnMid2Declaration "Mid(source as String,start as Integer) as String"
#define kQnStrCompDeclaration "StrComp(a as String,b as String,compareMode as Integer) as Integer"

/* The one export of every module. */
#if defined(_WIN32)
#define QN_EXPORT __declspec(dllexport)
#else
#define QN_EXPORT __attribute__((visibility("default")))
#endif

typedef void (*REALPluginMainProc)(REALResolver resolver);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record layouts, pinned: the host reads these records by offset, so a field moved or
 * resized must fail the build, on 32-bit pointers (the real target) and 64-bit alike.
 * P is one pointer; 32-bit fields before a pointer are padded to a full word. */
#ifdef __cplusplus
#define QN_LAYOUT_ASSERT(cond) static_assert(cond, #cond)
#else
#define QN_LAYOUT_ASSERT(cond) _Static_assert(cond, #cond)
#endif
#define QN_P sizeof(void *)
QN_LAYOUT_ASSERT(sizeof(REALproc) == QN_P && sizeof(uintptr_t) == QN_P);
QN_LAYOUT_ASSERT(offsetof(REALmethodDefinition, setterFunction) == 1 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALmethodDefinition, declaration) == 2 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALmethodDefinition, mFlags) == 3 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALmethodDefinition, reserved1) == 4 * QN_P);
QN_LAYOUT_ASSERT(sizeof(REALmethodDefinition) == 6 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALproperty, type) == 2 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALproperty, flags) == 3 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALproperty, getter) == 4 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALproperty, setter) == 5 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALproperty, param) == 6 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALproperty, reserved1) == 7 * QN_P);
QN_LAYOUT_ASSERT(sizeof(REALproperty) == 9 * QN_P);
QN_LAYOUT_ASSERT(sizeof(REALconstant) == 3 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, name) == 1 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, superName) == 2 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, dataSize) == 3 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, forSystemUse) == 4 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, constructor) == 5 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, destructor) == 6 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, properties) == 7 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, propertyCount) == 8 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, methods) == 9 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, methodCount) == 10 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, interfaces) == 11 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, constants) == 12 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, constantCount) == 13 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALclassDefinition, mFlags) == 13 * QN_P + 4);
QN_LAYOUT_ASSERT(sizeof(REALclassDefinition) == 13 * QN_P + 8); /* the two last words share 8 bytes */
QN_LAYOUT_ASSERT(offsetof(REALinterfaceDefinition, name) == 1 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALinterfaceDefinition, methods) == 2 * QN_P);
QN_LAYOUT_ASSERT(offsetof(REALinterfaceDefinition, methodCount) == 3 * QN_P);
QN_LAYOUT_ASSERT(sizeof(REALinterfaceDefinition) == 6 * QN_P);
#undef QN_P
#undef QN_LAYOUT_ASSERT

#endif /* QN_HOST_CONTRACT_H */
